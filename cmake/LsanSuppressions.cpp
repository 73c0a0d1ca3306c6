// Linked into every test executable of an AddressSanitizer build, and into
// the programs the tests start.
//
// The HEVC encoder that libheif drives keeps part of what each encoder opens
// (frame filters, its thread pool's node masks) past the encoder's close.
// Those allocations belong to the library, not to anything we hold, so they
// are left out of the leak report, as is the D-Bus library's own connection
// state, which Qt's X11 platform opens for the session and D-Bus keeps until
// the process ends. Qt PDF keeps part of what its document loader and its
// view's page renderer allocate after both are gone, and the view's scroller
// leaves its gesture registration behind. Every other leak still fails the
// test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libnuma.so\n"
           "leak:libdbus-1.so\n"
           "leak:libQt6Pdf.so\n"
           "leak:libQt6PdfWidgets.so\n"
           "leak:QScroller::grabGesture\n";
}
