// Linked into every test executable of a ThreadSanitizer build.
//
// Qt is not built with ThreadSanitizer. Its raster painter and image scaling
// hand work to Qt's own thread pool, synchronised with futex-based locks the
// sanitizer cannot see, so every hand-off is reported as a race inside Qt.
// Ignoring the interceptors Qt itself calls (allocation, memmove) silences
// those while our own code, and its use of Qt values, stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n";
}
