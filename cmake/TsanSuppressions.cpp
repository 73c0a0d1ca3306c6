// Linked into every test executable of a ThreadSanitizer build, and into the
// programs the tests start.
//
// Qt is not built with ThreadSanitizer: the sanitizer sees none of Qt's own
// loads, stores and locks, only the library calls Qt makes (memcpy, malloc,
// free). What Qt copies out of our buffers on our threads and on the main
// thread (a QByteArray made from our bytes, QImage::copy) is checked like our
// own code, so our writes racing Qt's copies are reported. Qt's own
// hand-off of a call queued from one of our threads to the interface thread
// (the call's event, its place in the event list) would be reported too; the
// one place that queues across threads, the main loop's adapter
// (platform/ui/QtMainLoop.cpp), leaves its thread unwatched for that call.
//
// Qt's own threads are another matter. Its raster painter and its image
// conversion and scaling hand segments to the global QThreadPool, which
// always starts at least one thread and offers no way to run them on the
// caller. The hand-offs go through futex-based locks the sanitizer cannot
// see, so every segment would be reported as a race. No suppression can
// name those reports: the pool's frames have no symbols in the distribution's
// Qt, the same library frames sit on the main thread's side of a real race,
// and this runtime does not match thread creation stacks. So the threads of
// a QThreadPool run with the sanitizer's reads and writes ignored, the way
// OpenCV below is kept on the calling thread; so do the helper threads Qt's
// other libraries start for themselves (D-Bus, the xcb event reader, file
// information), whose hand-offs are just as hidden. Every other thread Qt
// starts stays watched: a QThread of ours, a plain QThread that objects of
// ours were moved to, QThread::create. As a pool starts its threads it
// cannot be told whose work they will run, so a pool of ours would go
// unwatched too: the project's code hands no work to a QThreadPool or to
// QtConcurrent, and the sanitizer build refuses to configure where it does
// (tests/sanitizer/CMakeLists.txt). What goes unchecked is a race between
// one of our threads and one of Qt's workers; the same race against the main
// thread's side of the hand-off still shows.
//
// The same holds for two libraries below Qt and the HEIC encoder: GLib (its
// slice allocator hands blocks between threads through per-thread caches),
// libnuma (the encoder's threads fill its lazily made CPU masks) and the
// encoder itself (its worker threads clear and copy the blocks the encoding
// thread allocated, handed over through its own lock-free queue). None of
// them copies our bytes, so the calls they make are ignored as a whole.
//
// OpenCV's thread pool has the same trouble (its workers wait on flags the
// sanitizer does not see as synchronisation). Suppressing it would also hide
// races in the loop bodies we hand it, so instead OpenCV runs its parallel
// loops on the calling thread here: every thread watched is one of ours.
//
// A library left out by called_from_lib is left out for every call it
// makes, close included: the sanitizer would not see the xcb plugin close a
// descriptor libxcb received from the X server, and the next file opened
// with that number by openat (which the sanitizer does not follow: the
// safe-file helper's reads), on one of our threads, would look like a race
// with the receipt. So every close goes to the sanitizer through the close
// below, as a call of ours: a descriptor's end is always seen, whichever
// library ends it.
//
// QProcess starts its child with a vfork-style clone that shares the
// parent's memory until the exec. The sanitizer's bookkeeping for the child
// (the child's fork hooks, the descriptors it closes, the exec that never
// returns) then lands in the parent's thread: afterwards the parent no
// longer sees its own mutexes, so accesses made under a lock are reported
// with stacks that cannot be restored, plain races go unseen, and the
// parent counts as a forked child that may not start threads. The runtime
// turns vfork() into fork() for that reason; the clone below does the same
// for Qt's clone, so the child gets its own copy to scribble on.

#include <opencv2/core/utility.hpp>

#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libnuma.so.1\n"
           "called_from_lib:libx265.so.199\n"
           // Qt's xcb plugin reads X events on a thread of its own and hands
           // them to the interface thread through its own lock-free list.
           // (Its close, as every library's, is let through below.)
           "called_from_lib:libQt6XcbQpa.so.6\n"
           // libxcb takes its extension and I/O locks in either order on the
           // one thread that talks to the display.
           "deadlock:libxcb.so.1\n"
           // At exit libxcb frees its connection while the xcb plugin's
           // event thread, which Qt does not join, may still hold its lock.
           "mutex:libxcb.so.1\n";
}

namespace {

// Before main, so before any test hands OpenCV work.
[[maybe_unused]] const bool openCVOnTheCallingThread = [] {
    cv::setNumThreads(1);
    return true;
}();

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool inQtCore(const void* code) {
    Dl_info info;
    return dladdr(code, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "/libQt6Core.so");
}

// Whether a thread Qt Core starts is one of Qt's own. A QThread's is started
// by QThread::start (the first frame in Qt Core) with the QThread as
// `argument`; it is Qt's when QThread::start was called by a QThreadPool
// making a thread for itself (Qt exports the pool's code under the names of
// QThreadPool and its private class), or when the QThread's class is one of
// another Qt library (its virtual table lives there). A thread Qt Core starts
// some other way runs none of our code.
bool isQtsOwnThread(const void* argument) {
    void* frames[8];
    const int count = backtrace(frames, 8);
    for (int i = 0; i + 1 < count; ++i) {
        if (!inQtCore(frames[i])) continue;
        Dl_info info;
        if (dladdr(frames[i], &info) == 0 || !info.dli_sname ||
            std::strcmp(info.dli_sname, "_ZN7QThread5startENS_8PriorityE") != 0)
            return true;
        if (inQtCore(frames[i + 1]) && dladdr(frames[i + 1], &info) != 0 && info.dli_sname &&
            (std::strncmp(info.dli_sname, "_ZN18QThreadPoolPrivate", 23) == 0 ||
             std::strncmp(info.dli_sname, "_ZN11QThreadPool", 16) == 0))
            return true;
        const void* const table = *static_cast<void* const*>(argument);
        return dladdr(table, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "/libQt6") &&
               !std::strstr(info.dli_fname, "/libQt6Core.so");
    }
    return true;
}

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* runUnobserved(void* handedOver) {
    const ThreadStart start = *static_cast<ThreadStart*>(handedOver);
    delete static_cast<ThreadStart*>(handedOver);
    __tsan_ignore_thread_begin();
    void* const result = start.routine(start.argument);
    __tsan_ignore_thread_end();
    return result;
}

} // namespace

// Qt Core starts its threads, QThread's, from QThread::start.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = next<Create>("pthread_create");
    if (!inQtCore(__builtin_return_address(0)) || !isQtsOwnThread(argument))
        return create(thread, attributes, routine, argument);
    auto* const start = new ThreadStart{routine, argument};
    const int result = create(thread, attributes, runUnobserved, start);
    if (result != 0)
        delete start;
    return result;
}

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept {
    va_list rest;
    va_start(rest, argument);
    pid_t* const parentTid = va_arg(rest, pid_t*);
    void* const tls = va_arg(rest, void*);
    pid_t* const childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VFORK) && !(flags & CLONE_THREAD))
        flags &= ~CLONE_VM;
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto realClone = next<Clone>("clone");
    return realClone(function, stack, flags, argument, parentTid, tls, childTid);
}

// The sanitizer's close, called from here rather than from a library that
// called_from_lib leaves out.
extern "C" int close(int fd) {
    using Close = int (*)(int);
    static const auto realClose = next<Close>("close");
    return realClose(fd);
}
