#pragma once
// Timelines: the entries a widget shows over time and when the host asks for
// the next ones. Providers answer on the host's main thread and may call
// their completion before they return.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace widgetkit {

using Date = std::chrono::system_clock::time_point;

/// One entry; a widget's own entry type derives from it.
struct TimelineEntry {
    explicit TimelineEntry(Date date) : date(date) {}
    virtual ~TimelineEntry() = default;
    Date date;
};

enum class WidgetFamily { systemSmall, systemMedium, systemLarge, systemExtraLarge };

const char* familyName(WidgetFamily family);

struct TimelineProviderContext {
    WidgetFamily family = WidgetFamily::systemMedium;
    double width = 0; // the widget's size in points
    double height = 0;
    bool isPreview = false; // the gallery asks
};

struct TimelineReloadPolicy {
    enum class Kind { atEnd, after, never };
    Kind kind = Kind::atEnd;
    Date date{}; // `after`

    static TimelineReloadPolicy atEnd() { return {}; }
    static TimelineReloadPolicy after(Date date) { return {Kind::after, date}; }
    static TimelineReloadPolicy never() { return {Kind::never, {}}; }
};

struct Timeline {
    std::vector<std::shared_ptr<const TimelineEntry>> entries;
    TimelineReloadPolicy policy;
};

class TimelineProvider {
public:
    virtual ~TimelineProvider() = default;
    virtual std::shared_ptr<const TimelineEntry>
    placeholder(const TimelineProviderContext& context) const = 0;
    virtual void getSnapshot(const TimelineProviderContext& context,
                             std::function<void(std::shared_ptr<const TimelineEntry>)> completion) const = 0;
    virtual void getTimeline(const TimelineProviderContext& context,
                             std::function<void(Timeline)> completion) const = 0;
};

} // namespace widgetkit
