/*
 * Supplies timeline entries and turns each into a view tree. The provider marks only the
 * placeholder as a preview. The configuration's content callback wraps an entry in
 * VantorelleWidgetEntryView, whose body reads that flag to pick a caption set and lays out five
 * slots. modeCell and modeIcon build a filled slot's picture and caption, while its link goes in a
 * separate row.
 */
#include "widget/VantorelleWidget.h"

#include "platform/widgetkit/Platform.h"
#include "widget/CaptureModes.h"

#include <limits>
#include <optional>

using namespace widgetkit;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int slotCount = 5;
constexpr double slotSpacing = 5;
constexpr double slotPadding = 5;
constexpr double topPadding = 5;
constexpr double ringWidth = 2;
constexpr double discInset = 2;
constexpr double iconMaxWidth = 45;
constexpr double iconMaxHeight = 60;
constexpr double imageSize = 23;
constexpr double captionSize = 11;
constexpr double captionMinimumScale = 0.4;
constexpr int captionLines = 3;
constexpr double captionPadding = 2;

Color widgetBackgroundColor() {
    return Color::named("WidgetBackground");
}

Date now() {
    return std::chrono::system_clock::now();
}

} // namespace

std::shared_ptr<const TimelineEntry> Provider::placeholder(const TimelineProviderContext&) const {
    return std::make_shared<SimpleEntry>(now(), true);
}

void Provider::getSnapshot(const TimelineProviderContext&,
                           std::function<void(std::shared_ptr<const TimelineEntry>)> completion) const {
    completion(std::make_shared<SimpleEntry>(now(), false));
}

// The completion runs before this returns, with a single entry dated now; its false flag selects
// the suite's language rather than the preview captions.
void Provider::getTimeline(const TimelineProviderContext&, std::function<void(Timeline)> completion) const {
    Timeline timeline;
    timeline.entries.push_back(std::make_shared<SimpleEntry>(now(), false));
    timeline.policy = TimelineReloadPolicy::atEnd();
    completion(std::move(timeline));
}

// Below 17.0 the content comes back unchanged. The background call in the widget's configuration
// is applied on every version.
View WidgetBackground::body(const View& content) const {
    if (Platform::isAvailable({17, 0, 0}))
        return AnyView(content.containerBackground(widgetBackgroundColor()));
    return content;
}

std::vector<View> VantorelleWidgetEntryView::modeIcon(const CaptureMode& mode) {
    StrokeStyle ring;
    ring.lineWidth = ringWidth;
    FrameLimits iconLimits;
    iconLimits.maxWidth = iconMaxWidth;
    iconLimits.maxHeight = iconMaxHeight;
    // Returned as a list, not one view, so that modeCell's ZStack takes both as its layers. The
    // disc is inset by 2 on each side: a circle 45 across leaves a disc of 41.
    return {
        ZStack(Alignment::center(), {Circle().stroke(Color::gray(), ring),
                                     Circle().fill(Color::rgb(1, 0, 0, 0.5)).padding(discInset)})
            .frame(iconLimits),
        Image(mode.icon).resizable().frame(imageSize, imageSize).foregroundColor(Color::white()),
    };
}

View VantorelleWidgetEntryView::modeCell(const CaptureMode& mode) {
    // A long caption may wrap to three lines and shrink to 0.4 of its size, from 11 down to 4.4.
    const View caption = Text(mode.name)
                             .font(Font{"AvenirNext-Regular", captionSize}.smallCapitals())
                             .minimumScaleFactor(captionMinimumScale)
                             .lineLimit(captionLines)
                             .multilineTextAlignment(TextAlignment::center)
                             .padding(captionPadding)
                             .foregroundColor(Color::white());
    FrameLimits wide;
    wide.maxWidth = infinity;
    return VStack(HorizontalAlignment::center, std::nullopt,
                  {ZStack(Alignment::center(), modeIcon(mode)), caption, Spacer()})
        .frame(wide);
}

View VantorelleWidgetEntryView::body() const {
    // A new instance each time: the captions follow the suite's language now.
    const CaptureModes captureModes;
    const auto& modes = entry.isPreview ? captureModes.previewModes : captureModes.defaultModes;
    std::vector<View> links, cells;
    // With two modes, slots 0 and 1 are filled and 2 to 4 get nullopt. The filled test guards
    // modes[i] against running past the end; a sixth mode would not be shown.
    for (int i = 0; i < slotCount; ++i) {
        const bool filled = i < static_cast<int>(modes.size());
        links.push_back(
            OptionalView(filled ? std::optional<View>(Link(modes[i].url, EmptyView())) : std::nullopt));
        // Modifiers on the slot list reach each slot.
        cells.push_back(OptionalView(filled ? std::optional<View>(modeCell(modes[i])) : std::nullopt)
                            .padding(slotPadding)
                            .modifier(WidgetBackground()));
    }
    // Both rows hold their slots in one order with equal spacing, which pairs link i with cell i;
    // change them together.
    return ZStack(Alignment::center(),
                  {HStack(VerticalAlignment::top, slotSpacing, links).padding(slotPadding),
                   HStack(VerticalAlignment::top, slotSpacing, cells)})
        .padding(topPadding, Edge::top);
}

WidgetConfiguration VantorelleWidget::body() const {
    WidgetConfiguration c;
    c.kind = kind;
    c.displayName = {"Vantorelle"};
    c.description = {"Capture modes"};
    c.supportedFamilies = {WidgetFamily::systemMedium};
    c.provider = std::make_shared<Provider>();
    c.content = [](const TimelineEntry& entry) {
        // An entry of another type is accepted: it keeps its date and counts as not a preview.
        const auto* simple = dynamic_cast<const SimpleEntry*>(&entry);
        const SimpleEntry e = simple ? *simple : SimpleEntry(entry.date, false);
        FrameLimits fill;
        fill.maxWidth = infinity;
        fill.maxHeight = infinity;
        return VantorelleWidgetEntryView{e}.body().frame(fill).background(widgetBackgroundColor(), Edge::all);
    };
    return c;
}
