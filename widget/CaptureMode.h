#pragma once
// One capture mode the widget offers: its caption, icon and link.

#include <string>

struct CaptureMode {
    std::string name; // already localised, shown as it is
    std::string icon; // an image asset of the extension
    std::string url;  // opens the app in this mode

    friend bool operator==(const CaptureMode&, const CaptureMode&) = default;
};
