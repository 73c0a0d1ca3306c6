#pragma once
// The extension's widget bundle: the capture-modes widget and, from platform
// 18.0 on, the control, decided each time the host evaluates it.

#include "platform/widgetkit/Extension.h"
#include "platform/widgetkit/Widget.h"

class VantorelleWidgetsList : public widgetkit::WidgetBundle {
public:
    /// Opens the extension's bundle in the folder the host names.
    explicit VantorelleWidgetsList(const widgetkit::HostContext& context);
    std::vector<widgetkit::WidgetItem> body() const override;
    std::string localizedString(const std::string& key) const override;
};
