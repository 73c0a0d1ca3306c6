// tsan-race-probe <case>: one small scene for the sanitizer's rules, run by
// SanitizerRulesTest. Each race case hands bytes from one of our threads to
// the main thread with no synchronisation at all (a relaxed flag orders
// nothing), so the sanitizer must report it however the threads are timed.
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include "platform/gpu/Parallel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> written{false};

// A plain loop, not memset: the compiler expands a memset it can see into
// stores the sanitizer does not check.
void fill(unsigned char* bytes, std::size_t count, unsigned char value) {
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = value;
}

void waitUntilWritten() {
    while (!written.load(std::memory_order_relaxed))
        std::this_thread::yield();
}

// Our thread fills a buffer; the main thread copies it through Qt's memcpy.
int bytesCopiedByQt() {
    static unsigned char bytes[256];
    std::thread writer([] {
        fill(bytes, sizeof bytes, 'v');
        written.store(true, std::memory_order_relaxed);
    });
    waitUntilWritten();
    const QByteArray copy(reinterpret_cast<const char*>(bytes), sizeof bytes);
    writer.join();
    return copy.size() == sizeof bytes ? 0 : 1;
}

int imageCopiedByQt() {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    uchar* const pixels = image.bits();
    std::thread writer([pixels] {
        fill(pixels, 64 * 4, 0xff);
        written.store(true, std::memory_order_relaxed);
    });
    waitUntilWritten();
    const QImage copy = image.copy(0, 0, 64, 8);
    writer.join();
    return copy.isNull() ? 1 : 0;
}

// Work Qt splits over its own thread pool: conversion, smooth scaling and
// raster fills of images large enough to be cut into segments. Clean.
int qtsOwnThreads() {
    QImage image(1024, 1024, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(image.rect(), QColor(200, 10, 10, 128));
        painter.drawImage(QRect(0, 0, 1024, 1024), image.scaled(700, 700, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    const QImage converted = image.convertToFormat(QImage::Format_RGB888).scaled(
        1500, 1500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    unsigned sum = 0;
    for (int y = 0; y < converted.height(); y += 97)
        sum += converted.constScanLine(y)[y % 1500];
    std::printf("%u\n", sum);
    return converted.isNull() ? 1 : 0;
}

// Code of ours on a thread Qt starts (here QThread::create's) is watched
// like any thread of ours: its write races our thread's read. (One word:
// the sanitizer keeps a few accesses per word, so byte by byte over a
// buffer, the reads could push the writes out before one clashes.)
[[gnu::noinline]] void writeOnQtsThread(long* value) {
    *value = 1;
}

[[gnu::noinline]] long readOnOurThread(const long* value) {
    return *value;
}

int oursOnAQtThread() {
    static long value = 0;
    QThread* const qtsThread = QThread::create([] {
        writeOnQtsThread(&value);
        written.store(true, std::memory_order_relaxed);
    });
    qtsThread->start();
    long read = 0;
    std::thread ours([&read] {
        waitUntilWritten();
        read = readOnOurThread(&value);
    });
    ours.join();
    qtsThread->wait();
    delete qtsThread;
    return read == 1 ? 0 : 1;
}

// Two bands of the band pool write one value: they run side by side on the
// pool's thread and the caller's, so the sanitizer must see the race. The
// bands wait for each other (a relaxed count orders nothing) so that they
// cannot run one after the other on one thread, and the second writes only
// once the first has (two writes at the very same moment can both slip past
// the sanitizer's check); where the pool runs them one after the other
// anyway, the waits give up and nothing races.
[[gnu::noinline]] void writeFromABand(int* value, int band) {
    *value = band;
}

int bandsRacing() {
    gpu::BandPool pool(2);
    static int value = -1;
    std::atomic<int> started{0}, wrote{0};
    pool.run(2, [&](int band, int) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        auto waitFor = [&](std::atomic<int>& count, int n) {
            while (count.load(std::memory_order_relaxed) < n && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        };
        started.fetch_add(1, std::memory_order_relaxed);
        waitFor(started, 2);
        if (band == 1) waitFor(wrote, 1);
        writeFromABand(&value, band);
        wrote.fetch_add(1, std::memory_order_relaxed);
    });
    return started.load() == 2 ? 0 : 1;
}

bool startAProcess() {
    QProcess process;
    process.start("/bin/true", {});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

// Starting a process while another thread runs leaves the main thread seen
// as before: an unsynchronised write after it is still a race...
int raceAfterStartingAProcess() {
    static int value = 0;
    std::thread other([] {
        value = 1;
        written.store(true, std::memory_order_relaxed);
    });
    if (!startAProcess())
        return 1;
    waitUntilWritten();
    value = 2;
    other.join();
    return value == 2 ? 0 : 1;
}

// ...and values both threads touch under one lock are still no race.
int lockedAfterStartingAProcess() {
    static std::mutex lock;
    static long value = 0;
    std::atomic<bool> stop{false};
    std::thread other([&stop] {
        while (!stop.load()) {
            const std::lock_guard guard(lock);
            ++value;
        }
    });
    if (!startAProcess())
        return 1;
    for (int i = 0; i < 10000; ++i) {
        const std::lock_guard guard(lock);
        ++value;
    }
    stop = true;
    other.join();
    return value >= 10000 ? 0 : 1;
}

// A descriptor one thread made, ended by a library the rules leave out (as
// the xcb plugin ends one libxcb received on its event thread), and its
// number taken again by another thread through openat, which the sanitizer
// does not follow (as the safe-file helper opens): no race, the end is seen.
int descriptorEndedByALibraryLeftOut() {
    using Close = int (*)(int, void**);
    // GLib's close, called from inside GLib (which the rules leave out).
    void* const glib = dlopen("libglib-2.0.so.0", RTLD_NOW);
    const auto gClose = glib ? reinterpret_cast<Close>(dlsym(glib, "g_close")) : nullptr;
    if (!gClose) return 1;
    std::atomic<bool> ended{false};
    // Started first, so that nothing orders its work after the maker's.
    std::thread opener([&ended] {
        while (!ended.load(std::memory_order_relaxed))
            std::this_thread::yield();
        const int fd = ::openat(AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC);
        struct stat st {};
        const bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
        if (fd >= 0) ::close(fd);
        written.store(ok, std::memory_order_relaxed);
    });
    int fd = -1;
    std::thread maker([&fd] { fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); });
    maker.join();
    if (fd < 0 || !gClose(fd, nullptr)) return 1;
    ended.store(true, std::memory_order_relaxed);
    opener.join();
    return written.load() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::string_view scene = argc > 1 ? argv[1] : "";
    if (scene == "bytes-copied-by-qt")
        return bytesCopiedByQt();
    if (scene == "image-copied-by-qt")
        return imageCopiedByQt();
    if (scene == "qts-own-threads")
        return qtsOwnThreads();
    if (scene == "ours-on-a-qt-thread")
        return oursOnAQtThread();
    if (scene == "bands-racing")
        return bandsRacing();
    if (scene == "race-after-starting-a-process")
        return raceAfterStartingAProcess();
    if (scene == "locked-after-starting-a-process")
        return lockedAfterStartingAProcess();
    if (scene == "descriptor-ended-by-a-library-left-out") return descriptorEndedByALibraryLeftOut();
    std::fprintf(stderr, "unknown scene: %s\n", argv[argc > 1 ? 1 : 0]);
    return 2;
}
