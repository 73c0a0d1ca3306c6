/*
 * Keeps the settings in memory and writes them through to the user defaults. load() builds a fresh
 * dictionary from the key table and puts it in data_; reads are then answered from data_ alone,
 * while set() and save() send the whole of it back. mutex_ guards data_ and stays held during the
 * write, so saves go out one after another. The constructors read nothing, so load() has to run
 * before the stored values can be seen; sharedSettings() takes care of that for the common
 * instance.
 */
#include "core/SettingsData.h"

#include "platform/foundation/UserDefaults.h"

#include <array>
#include <utility>

namespace {

// The kind steers load() only; set() compares neither key nor type with it.
enum class KeyKind {
    boolean,
    integer,
    string,
    resetAtLoad,  // the default, whatever is stored
    focusAidState // 0 off, 1 while touching, 2 always
};

struct KeySpec {
    const char* key;
    KeyKind kind;
    foundation::Value defaultValue;
};

// In load order.
const std::array<KeySpec, 22>& keySpecs() {
    // The array size must match the number of rows, since a leftover entry would have a null key,
    // from which load() builds a string. Each default must also have the type its readers ask for,
    // or they use their own fallback.
    static const std::array<KeySpec, 22> specs = {{
        {"hapticFeedback", KeyKind::boolean, true},
        {"focusPeaking", KeyKind::boolean, true},
        {"zebraPattern", KeyKind::boolean, false},
        {"isoShutterPriority", KeyKind::boolean, true},
        {"histogram", KeyKind::boolean, true},
        {"zoom", KeyKind::boolean, false},
        {"location", KeyKind::boolean, false},
        {"stabilization", KeyKind::boolean, true},
        {"externalLensSelector", KeyKind::boolean, false},
        {"mirrorFrontCamera", KeyKind::boolean, false},
        {"imageQuality", KeyKind::integer, 3},
        {"uiLock", KeyKind::resetAtLoad, 0},
        {"copyrightText", KeyKind::string, ""},
        {"grid", KeyKind::integer, 1},
        {"levels3D", KeyKind::boolean, false},
        {"crop", KeyKind::integer, 1},
        {"format", KeyKind::integer, 2},
        {"timer", KeyKind::resetAtLoad, 1},
        {"flash", KeyKind::integer, 1},
        {"torchLevel", KeyKind::integer, 100},
        {"focusPeakingState", KeyKind::focusAidState, 0},
        {"focusLoupeState", KeyKind::focusAidState, 0},
    }};
    return specs;
}

} // namespace

SettingsData::SettingsData() = default;

// Only the address is kept, so the given defaults must outlive this object.
SettingsData::SettingsData(foundation::UserDefaults& defaults) : defaults_(&defaults) {}

foundation::UserDefaults& SettingsData::defaults() const {
    return defaults_ ? *defaults_ : foundation::UserDefaults::standard();
}

void SettingsData::load() {
    // Held throughout so that a write racing the load cannot be lost in the
    // swap; the user defaults do not call back into the store.
    std::lock_guard lock(mutex_);
    foundation::UserDefaults& store = defaults();
    foundation::Dictionary loaded;
    for (const KeySpec& entry : keySpecs()) {
        const std::string key = entry.key;
        // Comes before the store is asked: uiLock is 0 and timer is 1 after every load, although
        // set() writes them out like the other keys.
        if (entry.kind == KeyKind::resetAtLoad) {
            loaded[key] = entry.defaultValue;
            continue;
        }
        // Absence is checked apart because the typed reads below give a plain value, which could
        // not tell a missing imageQuality (default 3) from a stored one.
        if (!store.object(key)) {
            loaded[key] = entry.defaultValue;
            continue;
        }
        switch (entry.kind) {
        case KeyKind::boolean:
            loaded[key] = store.boolForKey(key);
            break;
        case KeyKind::integer:
            loaded[key] = static_cast<long long>(store.integerForKey(key));
            break;
        case KeyKind::focusAidState: {
            const std::int64_t state = store.integerForKey(key);
            // An unknown state counts as off: 3 and -1 both become 0.
            loaded[key] = static_cast<long long>(state >= 0 && state <= 2 ? state : 0);
            break;
        }
        case KeyKind::string:
            // Something without a string form (data, a date, an array) is
            // left out; readers then use their own fallback.
            if (auto text = store.stringForKey(key)) loaded[key] = std::move(*text);
            break;
        case KeyKind::resetAtLoad:
            break;
        }
    }
    // Replaces everything, so a key that is not in the table does not survive a reload in memory.
    data_ = std::move(loaded);
}

foundation::Dictionary SettingsData::data() const {
    std::lock_guard lock(mutex_);
    return data_;
}

std::optional<foundation::Value> SettingsData::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = data_.find(key);
    if (found == data_.end()) return std::nullopt;
    return found->second;
}

bool SettingsData::set(const std::string& key, foundation::Value value) {
    // Null has no property-list form; storing it would poison every save.
    if (value.isNull()) return false;
    std::lock_guard lock(mutex_);
    data_[key] = std::move(value);
    return saveLocked();
}

bool SettingsData::save() {
    std::lock_guard lock(mutex_);
    return saveLocked();
}

// Takes no lock itself; the caller must already hold mutex_.
bool SettingsData::saveLocked() {
    foundation::UserDefaults& store = defaults();
    store.setValues(data_);
    return store.synchronize();
}

// The table's keys in load order, built once. A key is listed even if load() left its value out.
const std::vector<std::string>& SettingsData::loadedKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> result;
        for (const KeySpec& entry : keySpecs())
            result.emplace_back(entry.key);
        return result;
    }();
    return keys;
}

std::shared_ptr<SettingsData> sharedSettings() {
    // Never destroyed: other threads may still save while the process exits.
    static const auto* instance = new std::shared_ptr<SettingsData>([] {
        // Runs once, even when several threads ask first at the same moment, so no caller receives
        // the store before it is loaded.
        auto settings = std::make_shared<SettingsData>();
        settings->load();
        return settings;
    }());
    return *instance;
}
