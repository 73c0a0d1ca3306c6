/*
 * Opens the extension's bundle on construction, which must come before any caption is looked up,
 * since lookups go through that one shared bundle.
 */
#include "widget/VantorelleWidgetsList.h"

#include "platform/widgetkit/Platform.h"
#include "widget/ExtensionBundle.h"
#include "widget/VantorelleControlWidget.h"
#include "widget/VantorelleWidget.h"

VantorelleWidgetsList::VantorelleWidgetsList(const widgetkit::HostContext& context) {
    // A null folder becomes an empty path, since a path cannot be built from a null pointer.
    extension::setFolder(context.extensionFolder ? context.extensionFolder : "");
}

std::vector<widgetkit::WidgetItem> VantorelleWidgetsList::body() const {
    std::vector<widgetkit::WidgetItem> items{VantorelleWidget().body()};
    if (widgetkit::Platform::isAvailable({18, 0, 0})) items.emplace_back(VantorelleControlWidget().body());
    return items;
}

std::string VantorelleWidgetsList::localizedString(const std::string& key) const {
    return extension::mainBundle().localizedString(key);
}

WIDGETKIT_EXTENSION_MAIN(VantorelleWidgetsList)
