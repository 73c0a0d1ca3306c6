// Linked into every test executable of an AddressSanitizer build.
//
// The HEVC encoder that libheif drives keeps part of what each encoder opens
// (frame filters, its thread pool's node masks) past the encoder's close.
// Those allocations belong to the library, not to anything we hold, so they
// are left out of the leak report; every other leak still fails the test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libnuma.so\n";
}
