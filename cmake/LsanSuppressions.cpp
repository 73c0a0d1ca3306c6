// Linked into every test executable of an AddressSanitizer build, and into
// the programs the tests start.
//
// The HEVC encoder that libheif drives keeps buffers it allocates (its
// frame filters') and its thread pool's node masks past each encoder's
// close. The program codes its pictures in a helper process for that reason,
// which is ended before they add up; the helper, and the tests that code a
// picture in their own process, still see them. Their stacks end in x265's
// own allocator (the unwinder cannot walk x265's frames), so that allocator
// and the pool's masks are what is left out of the leak report, not every
// allocation x265 is part of. So is the D-Bus library's own
// connection state, which Qt's X11 platform opens for the session and D-Bus
// keeps until the process ends. Qt PDF keeps part of what its document
// loader and its view's page renderer allocate after both are gone, and the
// view's scroller leaves its gesture registration behind. Every other leak
// still fails the test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:x265_malloc\n"
           "leak:ThreadPool::allocThreadPools\n"
           "leak:libdbus-1.so\n"
           "leak:libQt6Pdf.so\n"
           "leak:libQt6PdfWidgets.so\n"
           "leak:QScroller::grabGesture\n";
}
