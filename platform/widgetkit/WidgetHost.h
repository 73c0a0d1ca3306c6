#pragma once
// The host's side of one extension: the gallery of its bundle, the medium
// widget's entries (the placeholder, then the timeline, reloaded as its
// policy asks but never sooner than five minutes after a reload), and taps
// on the widget and on the controls. A tap on a link opens its URL; a tap
// elsewhere on the widget opens the app; a control runs its intent, opening
// the app first when the intent asks for it. Main thread only.

#include "platform/widgetkit/ExtensionResources.h"
#include "platform/widgetkit/Timeline.h"
#include "platform/widgetkit/Widget.h"
#include "platform/widgetkit/WidgetLayout.h"

#include <QColor>
#include <QImage>
#include <QPointF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace widgetkit {

/// The medium widget's size in points, without content margins.
constexpr double mediumWidgetWidth = 338;
constexpr double mediumWidgetHeight = 158;
/// A control's round button.
constexpr double controlDiameter = 64;
/// The shortest time between two timeline reloads.
constexpr std::chrono::minutes minimumReloadInterval{5};

/// The host's "home screen" behind the widget and the controls.
QColor hostBackdrop();

/// When to ask for the next timeline after `timeline` came at `now`.
std::optional<Date> nextReloadDate(const Timeline& timeline, Date now);
/// The entry to show at `now`: the last one dated no later, else the first.
std::shared_ptr<const TimelineEntry> entryAt(const Timeline& timeline, Date now);

/// The gallery: one line per widget and control, in the bundle's order.
std::vector<std::string> galleryLines(const WidgetBundle& bundle);

class WidgetHost {
public:
    struct Actions {
        std::function<bool(const std::string& url)> openUrl; // false: not opened
        std::function<bool()> openApp;                       // without a URL
    };

    WidgetHost(std::shared_ptr<WidgetBundle> bundle, std::filesystem::path resources, Actions actions);

    const WidgetBundle& bundle() const { return *bundle_; }
    const ExtensionResources& resources() const { return resources_; }

    /// The widget shown (the first one offering the medium family), if any.
    const WidgetConfiguration* widget() const;
    const std::vector<ControlConfiguration>& controls() const { return controls_; }

    /// Evaluates the bundle again and shows the widget's placeholder.
    void reloadGallery();
    /// Asks for the timeline now.
    void reloadTimeline(Date now);
    /// Reloads when due; true when it did.
    bool tick(Date now);
    std::optional<Date> nextReload() const { return nextReload_; }
    bool showsPlaceholder() const { return showsPlaceholder_; }
    std::shared_ptr<const TimelineEntry> entry() const { return entry_; }

    /// The current entry's view, laid out in the medium size.
    std::unique_ptr<WidgetLayout> layoutWidget() const;
    QImage renderWidget(double scale, bool outlineLinks = false) const;
    QImage renderControl(std::size_t index, double scale) const;

    /// A tap at `point` (widget points): true when something was opened.
    bool tapWidget(QPointF point);
    bool tapControl(std::size_t index);

private:
    std::shared_ptr<WidgetBundle> bundle_;
    ExtensionResources resources_;
    Actions actions_;
    std::vector<WidgetItem> items_;
    std::vector<ControlConfiguration> controls_;
    std::optional<WidgetConfiguration> widget_;
    std::shared_ptr<const TimelineEntry> entry_;
    Timeline timeline_;
    bool showsPlaceholder_ = true;
    std::optional<Date> nextReload_;
};

} // namespace widgetkit
