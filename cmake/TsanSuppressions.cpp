// Linked into every test executable of a ThreadSanitizer build, and into the
// programs the tests start.
//
// Qt is not built with ThreadSanitizer. Its raster painter and image scaling
// hand work to Qt's own thread pool, synchronised with futex-based locks the
// sanitizer cannot see, so every hand-off is reported as a race inside Qt.
// Ignoring the interceptors Qt itself calls (allocation, memmove) silences
// those while our own code, and its use of Qt values, stays checked. The
// same holds for two libraries below Qt and the HEIC encoder: GLib (its
// slice allocator hands blocks between Qt's threads through per-thread
// caches), libnuma (the encoder's threads fill its lazily made CPU masks) and
// the encoder itself (its worker threads clear and copy the blocks the
// encoding thread allocated, handed over through its own lock-free queue).
//
// OpenCV's thread pool has the same trouble (its workers wait on flags the
// sanitizer does not see as synchronisation). Suppressing it would also hide
// races in the loop bodies we hand it, so instead OpenCV runs its parallel
// loops on the calling thread here: every thread left is one of ours.

#include <opencv2/core/utility.hpp>

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libnuma.so.1\n"
           "called_from_lib:libx265.so.199\n"
           // Qt's xcb plugin reads X events on a thread of its own and hands
           // them to the interface thread through its own lock-free list.
           "called_from_lib:libQt6XcbQpa.so.6\n"
           // libxcb takes its extension and I/O locks in either order on the
           // one thread that talks to the display.
           "deadlock:libxcb.so.1\n"
           // At exit libxcb frees its connection while the xcb plugin's
           // event thread, which Qt does not join, may still hold its lock.
           "mutex:libxcb.so.1\n";
}

// Qt starts processes with a clone that shares the parent's memory until the
// exec, so the sanitizer's mark of a forked child lands in the parent too and
// the parent's next thread would end the run.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}

namespace {

// Before main, so before any test hands OpenCV work.
[[maybe_unused]] const bool openCVOnTheCallingThread = [] {
    cv::setNumThreads(1);
    return true;
}();

} // namespace
