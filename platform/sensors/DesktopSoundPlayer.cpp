/*
 * Turns a system sound into an event name and plays it on a serial queue, through libcanberra or a
 * player function given to the constructor. The caller's thread only looks up the name and queues
 * a block; the block runs the player and, after a failure, sets a flag that makes later blocks
 * return at once. The blocks share ownership of that state, so it lasts until the last of them has
 * run.
 */
#include "platform/sensors/DesktopSoundPlayer.h"

#include <canberra.h>

#include <cstdio>
#include <mutex>

namespace sensors {

namespace {

// The self-timer's tick: the theme's shortest blip, a quarter of a second,
// short enough for five a second in the countdown's last second.
constexpr const char* kCountdownTickEvent = "audio-volume-change";

/// One libcanberra context, made on the first sound.
class Canberra {
public:
    ~Canberra() {
        if (context_) ca_context_destroy(context_);
    }

    std::optional<std::string> play(const std::string& eventName) {
        if (!context_) {
            if (const int rc = ca_context_create(&context_); rc != CA_SUCCESS) {
                // Null again, so the destructor skips it and another call would try to create the
                // context anew.
                context_ = nullptr;
                return std::string(ca_strerror(rc));
            }
            ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Vantorelle", CA_PROP_APPLICATION_ID,
                                    "com.merrowfield.vantorelle", nullptr);
        }
        const int rc = ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventName.c_str(),
                                       CA_PROP_EVENT_DESCRIPTION, "Self-timer", nullptr);
        if (rc != CA_SUCCESS) return std::string(ca_strerror(rc));
        return std::nullopt;
    }

private:
    ca_context* context_ = nullptr;
};

} // namespace

struct DesktopSoundPlayer::State {
    EventPlayer player;
    std::mutex mutex;
    bool silent = false;
};

// The context is held by shared_ptr because std::function may copy its callable: copies of
// Canberra itself could each destroy the same context.
DesktopSoundPlayer::DesktopSoundPlayer()
    : DesktopSoundPlayer([canberra = std::make_shared<Canberra>()](const std::string& name) {
          return canberra->play(name);
      }) {}

DesktopSoundPlayer::DesktopSoundPlayer(EventPlayer player)
    : queue_(dispatch::makeSerialQueue("vantorelle.system-sound")), state_(std::make_shared<State>()) {
    state_->player = std::move(player);
}

void DesktopSoundPlayer::play(SystemSoundID sound) {
    const std::string name = eventName(sound);
    if (name.empty()) return;
    queue_->async([state = state_, name] {
        std::lock_guard lock(state->mutex);
        if (state->silent) return;
        if (auto failure = state->player(name)) {
            std::fprintf(stderr, "No event sounds: %s\n", failure->c_str());
            state->silent = true;
        }
    });
}

std::string DesktopSoundPlayer::eventName(SystemSoundID sound) {
    return sound == kSystemSoundCountdownTick ? kCountdownTickEvent : "";
}

} // namespace sensors
