#pragma once
// The capture-modes widget: one static entry, medium size only, showing the
// photo and selfie modes as round icons with captions, each a link to the
// app in that mode. Evaluated on the host's main thread.

#include "platform/widgetkit/Timeline.h"
#include "platform/widgetkit/View.h"
#include "platform/widgetkit/Widget.h"
#include "widget/CaptureMode.h"

#include <string>
#include <vector>

struct SimpleEntry : widgetkit::TimelineEntry {
    SimpleEntry(widgetkit::Date date, bool isPreview) : TimelineEntry(date), isPreview(isPreview) {}
    bool isPreview; // the placeholder only
};

class Provider : public widgetkit::TimelineProvider {
public:
    std::shared_ptr<const widgetkit::TimelineEntry>
    placeholder(const widgetkit::TimelineProviderContext& context) const override;
    void getSnapshot(
        const widgetkit::TimelineProviderContext& context,
        std::function<void(std::shared_ptr<const widgetkit::TimelineEntry>)> completion) const override;
    void getTimeline(const widgetkit::TimelineProviderContext& context,
                     std::function<void(widgetkit::Timeline)> completion) const override;
};

/// The widget's container background, from platform 17.0 on.
struct WidgetBackground {
    widgetkit::View body(const widgetkit::View& content) const;
};

struct VantorelleWidgetEntryView {
    SimpleEntry entry;

    widgetkit::View body() const;
    static widgetkit::View modeCell(const CaptureMode& mode);
    /// The ring with its red disc, then the mode's image.
    static std::vector<widgetkit::View> modeIcon(const CaptureMode& mode);
};

struct VantorelleWidget {
    std::string kind = "VantorelleWidget";
    widgetkit::WidgetConfiguration body() const;
};
