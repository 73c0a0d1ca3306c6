#include "platform/capture/PhotoRenderHold.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace capture {
namespace {

constexpr auto kGoOnAfter = std::chrono::seconds(1);

struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool taken = false;
    bool open = false;
    bool running = false; // the held strip, from its hold to its end
};

// Never destroyed: the held render may outlive the program's own end.
Hold& hold() {
    static Hold* const h = new Hold;
    return *h;
}

bool holdAskedFor() {
    static const bool asked = [] {
        const char* value = std::getenv("VANTORELLE_HOLD_PHOTO_RENDER");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return asked;
}

// Made at the hold, so destroyed among the first objects of an ordinary
// exit's teardown.
struct TeardownWatch {
    ~TeardownWatch() {
        Hold& h = hold();
        std::lock_guard lock(h.mutex);
        if (!h.running) return;
        std::fputs("photo render held (VANTORELLE_HOLD_PHOTO_RENDER): still running as the program's objects are "
                   "torn down\n",
                   stderr);
        std::abort();
    }
};

} // namespace

PhotoRenderHold::PhotoRenderHold() {
    if (!holdAskedFor()) return;
    Hold& h = hold();
    {
        std::unique_lock lock(h.mutex);
        if (h.taken || h.open) return;
        h.taken = true;
        h.running = true;
        held_ = true;
    }
    static TeardownWatch watch;
    std::unique_lock lock(h.mutex);
    // The test that asked waits for this line before it quits the program.
    std::fputs("photo render held (VANTORELLE_HOLD_PHOTO_RENDER)\n", stderr);
    h.released.wait(lock, [&] { return h.open; });
    lock.unlock();
    std::this_thread::sleep_for(kGoOnAfter);
}

PhotoRenderHold::~PhotoRenderHold() {
    if (!held_) return;
    Hold& h = hold();
    std::lock_guard lock(h.mutex);
    h.running = false;
}

void releaseHeldPhotoRender() {
    Hold& h = hold();
    {
        std::lock_guard lock(h.mutex);
        h.open = true;
    }
    h.released.notify_all();
}

} // namespace capture
