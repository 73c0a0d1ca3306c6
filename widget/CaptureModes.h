#pragma once
// The widget's capture modes, photo then selfie, built afresh by each
// instance: `previewModes` with captions from the extension's main bundle,
// `defaultModes` with those of the first language under "AppleLanguages" in
// the suite "group.vantorelle" (the desktop's languages when the suite has
// none). Reads only; called where the host evaluates views.

#include "platform/foundation/UserDefaults.h"
#include "widget/CaptureMode.h"

#include <memory>
#include <string>
#include <vector>

class CaptureModes {
public:
    CaptureModes();

    std::vector<CaptureMode> defaultModes;
    std::shared_ptr<foundation::UserDefaults> userDefaults;
    std::vector<CaptureMode> previewModes;

    /// A language that may name a folder: letters, digits, "-" and "_", 1 to
    /// 35 characters, a letter first.
    static bool isLanguageTag(const std::string& language);
};
