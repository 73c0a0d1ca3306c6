#!/usr/bin/env python3
"""Floods the running program's watch link and instance socket as a hostile
same-user process would, and prints how long `vantorelle-remote capture` and
a second start take meanwhile, with the program's memory, each beside the
same figure measured in this run with no flood (the baseline). Under each
flood the remote tries 20 times; the line says how many of them were
answered within 1 s.

    bench/app/peer_floods.py BUILD_DIR [SECONDS_PER_FLOOD] [NAME_PART]

NAME_PART runs only the floods whose name holds it, or one of several parts
given with commas (the baseline always runs). The program runs offscreen with a private home of its own."""

import json, os, socket, struct, subprocess, sys, tempfile, threading, time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/default")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 8.0
only = sys.argv[3] if len(sys.argv) > 3 else ""
tries = 20
program = os.path.join(build, "app", "vantorelle")
remote = os.path.join(build, "app", "vantorelle-remote")

home = tempfile.mkdtemp(prefix="vantorelle-floods-")
runtime = os.path.join(home, "runtime")
for d in ("runtime", "config", "library", "data"):
    os.makedirs(os.path.join(home, d))
os.chmod(runtime, 0o700)
env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
           XDG_DATA_HOME=os.path.join(home, "data"), VANTORELLE_PHOTO_LIBRARY=os.path.join(home, "library"),
           QT_QPA_PLATFORM="offscreen")
watch_sock = os.path.join(runtime, "vantorelle", "watch.sock")
instance_sock = os.path.join(runtime, "vantorelle", "instance.sock")


def frame(obj):
    data = json.dumps(obj).encode()
    return struct.pack(">I", len(data)) + data


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def timed(argv, said=None):
    start = time.monotonic()
    run = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
    if said is not None and run.returncode != 0:
        said.add(run.stderr.decode(errors="replace").strip().splitlines()[-1:][0] if run.stderr else "")
    return time.monotonic() - start, run.returncode


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s


def flood(path, payload, stop, count=None):
    """One peer sending `payload` over and over (never reading)."""
    sent = 0
    while not stop.is_set() and (count is None or sent < count):
        try:
            s = connect(path)
            s.settimeout(0.5)
            while not stop.is_set() and (count is None or sent < count):
                s.sendall(payload)
                sent += 1
        except OSError:
            time.sleep(0.01)  # closed by the program: come back
    return sent


def memory_under(name, start_flood, pid):
    """The program's memory before, under and after the flood alone."""
    before = rss_mb(pid)
    stop = threading.Event()
    threads = start_flood(stop)
    peak = before
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        peak = max(peak, rss_mb(pid))
        time.sleep(0.1)
    stop.set()
    for th in threads:
        th.join(timeout=5)
    time.sleep(1)
    print(f"{name:42s} memory before {before:7.1f} MB  peak under flood {peak:7.1f} MB  "
          f"after {rss_mb(pid):7.1f} MB", flush=True)


def answers_under(name, start_flood):
    """How long the remote and a second start take while the flood goes on."""
    stop = threading.Event()
    threads = start_flood(stop)
    time.sleep(1)
    times, statuses, said = [], [], set()
    for _ in range(tries):
        t, status = timed([remote, "capture", "--wait", "0"], said)
        times.append(t)
        statuses.append(status)
        time.sleep(0.3)
    start, start_status = timed([program, "vantorelle://mode.selfie"])
    stop.set()
    for th in threads:
        th.join(timeout=5)
    within = sum(1 for t, status in zip(times, statuses) if status == 0 and t < 1.0)
    exits = {code: statuses.count(code) for code in sorted(set(statuses))}
    print(f"{name:42s} remote answered within 1 s {within:2d} of {tries}, median {sorted(times)[tries // 2]:6.3f} s "
          f"worst {max(times):6.3f} s (exits {exits})  second start {start:6.3f} s (exit {start_status})",
          flush=True)
    for text in sorted(said):
        print(f"{'':42s} the remote said: {text}", flush=True)


def spread(one, n):
    """A flood of `n` threads, each running one(stop)."""
    def start(stop):
        threads = [threading.Thread(target=one, args=(stop,)) for _ in range(n)]
        for t in threads:
            t.start()
        return threads
    return start


def peers(path, payload, n=8, count=None):
    return spread(lambda stop: flood(path, payload, stop, count), n)


def silent(path, n=8):
    def start(stop):
        held = [connect(path) for _ in range(n)]

        def keep():
            stop.wait()
            for s in held:
                s.close()
        t = threading.Thread(target=keep)
        t.start()
        return [t]
    return start


def churn(path, n=4):
    """Attacker threads that connect, say nothing for a second, and again."""
    def one(stop):
        while not stop.is_set():
            try:
                s = connect(path)
                stop.wait(1.0)
                s.close()
            except OSError:
                time.sleep(0.01)

    return spread(one, n)


def bursts(path, n=4, each=64, pause=0.01):
    """Attacker threads that open `each` connections at once, hold them for
    `pause` seconds without a word, close them and again."""
    def one(stop):
        while not stop.is_set():
            held = []
            for _ in range(each):
                try:
                    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    s.setblocking(False)
                    s.connect(path)
                    held.append(s)
                except OSError:
                    s.close()
            stop.wait(pause)
            for s in held:
                s.close()

    return spread(one, n)


def rejoin(path, n=8):
    """Silent peers that connect again the moment they are closed."""
    def one(stop):
        while not stop.is_set():
            try:
                s = connect(path)
                s.settimeout(0.2)
                while not stop.is_set():
                    try:
                        if not s.recv(65536):
                            break  # closed by the program: back at once
                    except socket.timeout:
                        continue
                s.close()
            except OSError:
                pass

    return spread(one, n)


log = open(os.path.join(tempfile.gettempdir(), "peer_floods-program.log"), "w")
proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=log)
try:
    for _ in range(600):
        if os.path.exists(watch_sock) and os.path.exists(instance_sock):
            break
        time.sleep(0.1)
    time.sleep(2)
    big = frame({"message": {"action": "none", "pad": "x" * (43 * 1024)}, "replyID": 1})
    small = frame({"message": {"action": "none"}, "replyID": 1})
    floods = [
        ("baseline (no flood)", lambda stop: []),
        ("watch: 8 peers x 43 KiB frames", peers(watch_sock, big)),
        ("watch: 8 peers x 100,000 small frames", peers(watch_sock, small, count=100000)),
        ("watch: 8 idle peers", silent(watch_sock)),
        ("watch: 4 threads x 64 connections / 10 ms", bursts(watch_sock)),
        ("watch: 8 silent peers back when closed", rejoin(watch_sock)),
        ("instance: 8 silent peers", silent(instance_sock)),
        ("instance: 4 threads of silent peers", churn(instance_sock)),
    ]
    floods = [f for i, f in enumerate(floods) if i == 0 or any(part in f[0] for part in only.split(","))]
    for name, start in floods:
        memory_under(name, start, proc.pid)
    for name, start in floods:
        answers_under(name, start)
finally:
    proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
    subprocess.run(["rm", "-rf", home])
