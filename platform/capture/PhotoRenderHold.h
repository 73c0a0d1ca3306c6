#pragma once
// A test's hold on one photo render. With VANTORELLE_HOLD_PHOTO_RENDER set
// (not "0"), the first strip of the first photo render stops until
// releaseHeldPhotoRender(), which the program calls when its quit gives up
// waiting for photos; it goes on a second later, as a large photo on a busy
// machine would still be running then. Should the process's own teardown
// (the end of an ordinary exit) begin while that strip still runs, it is
// said on stderr and the process aborts: a render then meets objects being
// destroyed, which a test is to see every time rather than by chance.
// Without the variable nothing waits. Callable from any thread.

namespace capture {

/// Held for the length of each photo strip.
class PhotoRenderHold {
public:
    PhotoRenderHold();
    ~PhotoRenderHold();
    PhotoRenderHold(const PhotoRenderHold&) = delete;
    PhotoRenderHold& operator=(const PhotoRenderHold&) = delete;

private:
    bool held_ = false;
};

/// Lets the held render go on, and every later one pass.
void releaseHeldPhotoRender();

} // namespace capture
