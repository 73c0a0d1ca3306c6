/*
 * Runs one extension's bundle as a home screen would: it picks a widget, keeps the entry to show,
 * and answers draws and taps. The constructor calls reloadGallery, which leaves a placeholder;
 * reloadTimeline then fetches real entries, and tick moves through them and reloads when due.
 * Drawing and tapping both go through layoutWidget, so a tap is tested against a layout built from
 * the current entry. Controls are kept apart and addressed by their index in bundle order.
 */
#include "platform/widgetkit/WidgetHost.h"

#include "platform/ui/Font.h"
#include "platform/widgetkit/WidgetRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace widgetkit {

QColor hostBackdrop() {
    return QColor(44, 62, 80);
}

std::optional<Date> nextReloadDate(const Timeline& timeline, Date now) {
    Date wanted;
    switch (timeline.policy.kind) {
    case TimelineReloadPolicy::Kind::never:
        return std::nullopt;
    case TimelineReloadPolicy::Kind::after:
        wanted = timeline.policy.date;
        break;
    case TimelineReloadPolicy::Kind::atEnd:
        // An empty timeline counts as ended now, so the next request falls at now +
        // minimumReloadInterval.
        wanted = timeline.entries.empty() ? now : timeline.entries.back()->date;
        break;
    }
    // A timeline whose end has already come would otherwise be asked for
    // again at once, and again.
    return std::max(wanted, now + minimumReloadInterval);
}

// Takes the first entry whatever its date, then each later one already due, so the vector must be
// in date order. With entries at 9:00, 10:00 and 11:00, 10:30 gives the 10:00 one and 8:00 gives
// the 9:00 one. Null entries are passed over; the result is null when nothing else is there.
std::shared_ptr<const TimelineEntry> entryAt(const Timeline& timeline, Date now) {
    std::shared_ptr<const TimelineEntry> shown;
    for (const auto& e : timeline.entries)
        if (e && (!shown || e->date <= now)) shown = e;
    return shown;
}

// Evaluates the body itself and does not use a host's stored items. A control with an intent gets
// a second line, for which an intent is created and described but not performed.
std::vector<std::string> galleryLines(const WidgetBundle& bundle) {
    std::vector<std::string> lines;
    for (const WidgetItem& item : bundle.body()) {
        if (auto w = std::get_if<WidgetConfiguration>(&item)) {
            std::string families;
            for (WidgetFamily f : w->supportedFamilies)
                families += (families.empty() ? "" : ",") + std::string(familyName(f));
            lines.push_back("widget " + w->kind + " \"" + bundle.resolve(w->displayName) + "\" \"" +
                            bundle.resolve(w->description) + "\" " + families);
        } else if (auto c = std::get_if<ControlConfiguration>(&item)) {
            lines.push_back("control " + c->kind + " \"" + bundle.resolve(c->displayName) + "\" label \"" +
                            bundle.localizedString(c->label.titleKey) + "\" image " + c->label.imageName);
            if (c->intent)
                if (const std::unique_ptr<AppIntent> intent = c->intent())
                    lines.push_back(describeIntent(*intent));
        }
    }
    return lines;
}

// The bundle must not be null, as reloadGallery uses it at once.
WidgetHost::WidgetHost(std::shared_ptr<WidgetBundle> bundle, std::filesystem::path resources, Actions actions)
    : bundle_(std::move(bundle)), resources_(std::move(resources)), actions_(std::move(actions)) {
    reloadGallery();
}

// The pointer is into widget_, so it must not be kept across reloadGallery, which resets that
// member.
const WidgetConfiguration* WidgetHost::widget() const {
    return widget_ ? &*widget_ : nullptr;
}

void WidgetHost::reloadGallery() {
    items_ = bundle_->body();
    controls_.clear();
    widget_.reset();
    for (const WidgetItem& item : items_) {
        if (auto w = std::get_if<WidgetConfiguration>(&item)) {
            const auto& f = w->supportedFamilies;
            // The first widget in bundle order that supports the medium size wins; later ones are
            // ignored.
            if (!widget_ && std::find(f.begin(), f.end(), WidgetFamily::systemMedium) != f.end())
                widget_ = *w;
        } else if (auto c = std::get_if<ControlConfiguration>(&item)) {
            controls_.push_back(*c);
        }
    }
    // timeline_ is not cleared here, and this flag is what keeps tick from showing an entry of the
    // old one.
    showsPlaceholder_ = true;
    entry_.reset();
    // With no date set, tick starts no reload, so reloadTimeline has to be called once to begin.
    nextReload_.reset();
    if (widget_ && widget_->provider) {
        TimelineProviderContext context{WidgetFamily::systemMedium, mediumWidgetWidth, mediumWidgetHeight,
                                        true};
        entry_ = widget_->provider->placeholder(context);
    }
}

void WidgetHost::reloadTimeline(Date now) {
    if (!widget_ || !widget_->provider) return;
    TimelineProviderContext context{WidgetFamily::systemMedium, mediumWidgetWidth, mediumWidgetHeight, false};
    bool answered = false;
    widget_->provider->getTimeline(context, [&](Timeline timeline) {
        answered = true;
        timeline_ = std::move(timeline);
    });
    if (!answered) {
        std::fprintf(stderr, "widget host: the timeline provider did not answer\n");
        // The entry on show stays, and the next try waits for the minimum interval so that a
        // silent provider is not asked at each tick.
        nextReload_ = now + minimumReloadInterval;
        return;
    }
    // A timeline without usable entries leaves the current entry or placeholder in view, but its
    // policy still sets the next reload.
    if (auto e = entryAt(timeline_, now)) {
        entry_ = e;
        showsPlaceholder_ = false;
    }
    nextReload_ = nextReloadDate(timeline_, now);
}

// The result says whether a reload was tried; it is false when only the entry moved on. After a
// policy of never, the entries still advance this way.
bool WidgetHost::tick(Date now) {
    if (!nextReload_ || now < *nextReload_) {
        // Later entries of the same timeline come into view on their date.
        if (!showsPlaceholder_)
            if (auto e = entryAt(timeline_, now)) entry_ = e;
        return false;
    }
    reloadTimeline(now);
    return true;
}

std::unique_ptr<WidgetLayout> WidgetHost::layoutWidget() const {
    // Stays an empty view when there is no widget, content or entry, so callers get a valid, blank
    // layout and not null.
    View view;
    if (widget_ && widget_->content && entry_) view = widget_->content(*entry_);
    return std::make_unique<WidgetLayout>(view, QSizeF(mediumWidgetWidth, mediumWidgetHeight), resources_);
}

QImage WidgetHost::renderWidget(double scale, bool outlineLinks) const {
    const auto layout = layoutWidget();
    RenderOptions options;
    options.outlineLinks = outlineLinks;
    return renderLayout(*layout, resources_, scale, options);
}

namespace {

// The button itself.
const QColor controlFill(72, 72, 74);

} // namespace

QImage WidgetHost::renderControl(std::size_t index, double scale) const {
    // The round button with the control's image, its title below.
    constexpr double titleHeight = 20;
    // The extra 40 points of width leave 20 on each side of the circle, giving the title more room
    // than the button has. The size is in pixels, points times scale.
    QImage image(QSizeF(controlDiameter + 40, controlDiameter + titleHeight).toSize() * scale,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(hostBackdrop());
    // An unknown index gives the bare backdrop at the usual size.
    if (index >= controls_.size()) return image;
    const ControlConfiguration& c = controls_[index];
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are points. drawImage reads this scale from the painter, so at 2
    // the 28-point icon is rendered at 56 pixels.
    p.scale(scale, scale);
    const QRectF circle(20, 0, controlDiameter, controlDiameter);
    p.setPen(Qt::NoPen);
    p.setBrush(controlFill);
    p.drawEllipse(circle);
    const double icon = 28;
    resources_.drawImage(p, c.label.imageName,
                         QRectF(circle.center().x() - icon / 2, circle.center().y() - icon / 2, icon, icon),
                         Qt::white);
    p.setPen(Qt::white);
    p.setFont(ui::font("AvenirNext-Medium", 11));
    p.drawText(QRectF(0, controlDiameter, controlDiameter + 40, titleHeight), Qt::AlignCenter,
               QString::fromStdString(bundle_->localizedString(c.label.titleKey)));
    return image;
}

bool WidgetHost::tapWidget(QPointF point) {
    const auto layout = layoutWidget();
    // A link under the point decides alone: if its URL cannot be opened the tap fails and does not
    // fall back to opening the app.
    if (auto url = layout->linkAt(point)) return actions_.openUrl && actions_.openUrl(*url);
    return actions_.openApp && actions_.openApp();
}

bool WidgetHost::tapControl(std::size_t index) {
    if (index >= controls_.size() || !controls_[index].intent) return false;
    // Each press gets its own intent, so no state is carried from one press to the next.
    std::unique_ptr<AppIntent> intent = controls_[index].intent();
    if (!intent) return false;
    bool opened = true;
    // The app is opened before the intent runs. If that fails the intent is performed all the
    // same, but the result is false.
    if (intent->openAppWhenRun()) opened = actions_.openApp && actions_.openApp();
    const IntentResult result = intent->perform();
    if (!result.ok())
        std::fprintf(stderr, "widget host: %s failed: %s\n", bundle_->resolve(intent->title()).c_str(),
                     result.error->c_str());
    return opened && result.ok();
}

} // namespace widgetkit
