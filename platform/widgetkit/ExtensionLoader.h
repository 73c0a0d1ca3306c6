#pragma once
// Finds and loads a widget extension: a folder "VantorelleWidgetNewExtension"
// holding the plug-in (<name>.so), Info.plist and Resources/. An extension
// whose Info.plist names a newer oldest platform than the one the host
// stands in for is refused, as that platform would not offer it. The
// plug-in is opened once and never unloaded: its code backs every view and
// closure it hands out. Main thread only.

#include "platform/widgetkit/Platform.h"
#include "platform/widgetkit/Widget.h"

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace widgetkit {

constexpr const char* extensionFolderName = "VantorelleWidgetNewExtension";
/// Info.plist's key for the oldest platform version the extension runs on.
constexpr const char* minimumPlatformKey = "WidgetKitMinimumPlatformVersion";

struct LoadedExtension {
    std::filesystem::path folder;    // the extension's own folder
    std::filesystem::path resources; // folder/Resources
    std::shared_ptr<WidgetBundle> bundle;
};

/// `folder` is the extension's folder or one that holds it. On failure gives
/// one line naming the folder and the cause.
std::variant<LoadedExtension, std::string> loadExtension(const std::filesystem::path& folder,
                                                         OSVersion platform);

} // namespace widgetkit
