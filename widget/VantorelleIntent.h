#pragma once
// Opens the app and does nothing else: it asks for no camera. The app builds
// the same source, so both copies have one title, flags and result.

#include "platform/widgetkit/AppIntent.h"

class VantorelleIntent : public widgetkit::AppIntent {
public:
    widgetkit::LocalizedStringResource title() const override;
    bool openAppWhenRun() const override { return true; }
    bool isDiscoverable() const override { return true; }
    /// On the host's main thread; the empty result, never an error.
    widgetkit::IntentResult perform() override;
};
