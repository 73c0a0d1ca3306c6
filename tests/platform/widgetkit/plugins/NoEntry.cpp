// A shared library without the extension entry.
extern "C" __attribute__((visibility("default"))) int somethingElse() {
    return 1;
}
