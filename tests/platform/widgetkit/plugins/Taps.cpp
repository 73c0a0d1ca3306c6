// An extension whose whole widget is one link of the app's scheme and whose
// one control opens the app: what the host's taps start, without the
// camera's own extension.
#include "platform/widgetkit/Extension.h"

#include <limits>

using namespace widgetkit;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Answers every request at once, calling the completion before the method returns. All entries
// carry the same default date, as the widget's content does not depend on the entry.
struct Provider : TimelineProvider {
    std::shared_ptr<const TimelineEntry> placeholder(const TimelineProviderContext&) const override {
        return std::make_shared<TimelineEntry>(Date{});
    }
    void getSnapshot(const TimelineProviderContext&,
                     std::function<void(std::shared_ptr<const TimelineEntry>)> completion) const override {
        completion(std::make_shared<TimelineEntry>(Date{}));
    }
    void getTimeline(const TimelineProviderContext&,
                     std::function<void(Timeline)> completion) const override {
        Timeline timeline;
        timeline.entries.push_back(std::make_shared<TimelineEntry>(Date{}));
        completion(std::move(timeline));
    }
};

// The app is opened through the openAppWhenRun() flag; perform() itself has nothing to do.
struct OpenApp : AppIntent {
    LocalizedStringResource title() const override { return {"Open"}; }
    bool openAppWhenRun() const override { return true; }
    IntentResult perform() override { return IntentResult::result(); }
};

struct Bundle : WidgetBundle {
    std::vector<WidgetItem> body() const override {
        WidgetConfiguration widget;
        widget.kind = "Taps";
        widget.supportedFamilies = {WidgetFamily::systemMedium};
        widget.provider = std::make_shared<Provider>();
        widget.content = [](const TimelineEntry&) {
            // With both limits infinite the circle takes all the space offered, so the link around
            // it covers the widget and not just a part of it.
            FrameLimits fill;
            fill.maxWidth = infinity;
            fill.maxHeight = infinity;
            return Link("vantorelle://mode.photo", Circle().frame(fill));
        };
        ControlConfiguration control;
        control.kind = "taps.control";
        // A factory, so each call gives the caller an intent of its own.
        control.intent = [] { return std::make_unique<OpenApp>(); };
        return {widget, control};
    }
    // There is no string table: a key such as "Open" is its own text.
    std::string localizedString(const std::string& key) const override { return key; }
};

} // namespace

extern "C" __attribute__((visibility("default"))) WidgetBundle*
widgetkit_extension_main(const HostContext* context) {
    // The version is checked before anything is created, so a host with another interface gets
    // null and no bundle.
    if (!context || context->interfaceVersion != extensionInterfaceVersion) return nullptr;
    // Each successful call makes a new bundle and keeps no pointer to it here.
    return new Bundle;
}
