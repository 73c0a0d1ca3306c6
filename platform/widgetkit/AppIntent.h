#pragma once
// An action the system runs on the user's behalf, without the app's screens.
// `perform()` runs on the host's main thread and gives a result or an error.

#include "platform/widgetkit/LocalizedStringResource.h"

#include <optional>
#include <string>

namespace widgetkit {

/// The framework's empty result, or an error in words.
struct IntentResult {
    std::optional<std::string> error;
    bool ok() const { return !error; }
    static IntentResult result() { return {}; }
    static IntentResult failure(std::string message) { return {std::move(message)}; }
};

class AppIntent {
public:
    virtual ~AppIntent() = default;
    virtual LocalizedStringResource title() const = 0;
    /// The host brings the app to the front before it runs `perform()`.
    virtual bool openAppWhenRun() const { return false; }
    virtual bool isDiscoverable() const { return true; }
    virtual IntentResult perform() = 0;
    /// The framework's default: the intent type's name.
    virtual std::string persistentIdentifier() const;
};

/// One line naming the intent and its requirements: `intent VantorelleIntent
/// title "Vantorelle" openAppWhenRun true discoverable true`. The app and
/// the host print it, so the app's and the plug-in's copies of a type can be
/// compared.
std::string describeIntent(const AppIntent& intent);

} // namespace widgetkit
