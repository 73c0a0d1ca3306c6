#pragma once
// The settings store: one dictionary loaded from the user defaults once and
// written back whole after every change. Every access to the dictionary and
// every save runs under one lock, so no reader sees it mid-change and saves
// never interleave; each operation is one step (no lock is held across calls).
//
// What the load puts in the dictionary, per key: the stored value read with
// the key type's getter, else the key's default. "timer" (1) and "uiLock" (0)
// are reset on every load; "externalLens" and "focusingMode" are never loaded
// and appear only once written; "copyrightText" stored as something without a
// string form is left out. "focusPeakingState" and "focusLoupeState" are only
// ever 0, 1 or 2: any other stored number loads as 0.

#include "core/Settings.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {
class UserDefaults;
}

class SettingsData : public Settings {
public:
    /// Over the standard user defaults (looked up at each use).
    SettingsData();
    /// Over the given user defaults, which must outlive the store.
    explicit SettingsData(foundation::UserDefaults& defaults);

    /// Refills the dictionary from the user defaults (see above).
    void load();

    foundation::Dictionary data() const override;
    std::optional<foundation::Value> object(const std::string& key) const override;
    bool set(const std::string& key, foundation::Value value) override;
    /// Writes every entry in one change, then synchronises; keys that are not
    /// in the dictionary stay as they are in the user defaults.
    bool save() override;

    /// The keys the load fills, in the order it reads them.
    static const std::vector<std::string>& loadedKeys();

private:
    foundation::UserDefaults& defaults() const;
    bool saveLocked();

    foundation::UserDefaults* defaults_ = nullptr;
    mutable std::mutex mutex_;
    foundation::Dictionary data_;
};

/// The process's one store, made and loaded from the standard user defaults
/// on first use (thread-safe) and kept until the process ends.
std::shared_ptr<SettingsData> sharedSettings();
