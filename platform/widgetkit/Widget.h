#pragma once
// What an extension offers: widgets (a timeline provider and the view of an
// entry) and controls (a button running an intent), listed by a widget
// bundle whose body the host evaluates at each request.

#include "platform/widgetkit/AppIntent.h"
#include "platform/widgetkit/LocalizedStringResource.h"
#include "platform/widgetkit/Timeline.h"
#include "platform/widgetkit/View.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace widgetkit {

struct WidgetConfiguration {
    std::string kind;
    LocalizedStringResource displayName;
    LocalizedStringResource description;
    std::vector<WidgetFamily> supportedFamilies;
    std::shared_ptr<const TimelineProvider> provider;
    std::function<View(const TimelineEntry&)> content;
};

/// A control's label: a title key of the extension's tables and an image asset.
struct ControlLabel {
    std::string titleKey;
    std::string imageName;
};

struct ControlConfiguration {
    std::string kind;
    LocalizedStringResource displayName;
    ControlLabel label;
    /// A new intent for each press.
    std::function<std::unique_ptr<AppIntent>()> intent;
};

using WidgetItem = std::variant<WidgetConfiguration, ControlConfiguration>;

class WidgetBundle {
public:
    virtual ~WidgetBundle() = default;
    /// Evaluated afresh at each request of the host.
    virtual std::vector<WidgetItem> body() const = 0;
    /// The extension's text for a key of its tables (the key when missing).
    virtual std::string localizedString(const std::string& key) const = 0;
    std::string resolve(const LocalizedStringResource& r) const { return localizedString(r.key); }
};

} // namespace widgetkit
