#pragma once
// A file on the photo library's disk that has no name yet: a resource is
// written into it before the change that adds it (a RAW photo's DNG, as it is
// made, rather than whole in memory first), and the change gives it its name
// in the library in place of copying its bytes. Nothing of it is left on the
// disk unless a change takes it, whatever becomes of the program.
//
// Threads: any; the file is written by one thread, then added and no longer
// written.

namespace photos {

class UnnamedFile {
public:
    /// Takes the descriptor, which it closes.
    explicit UnnamedFile(int descriptor) : descriptor_(descriptor) {}
    ~UnnamedFile();
    UnnamedFile(const UnnamedFile&) = delete;
    UnnamedFile& operator=(const UnnamedFile&) = delete;

    /// Open for reading and writing, at its start when made.
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

} // namespace photos
