/*
 * Turns a resource folder into what a painter needs: a colour table read once at construction, and
 * SVG renderers opened on first use. Colour lookups go to the table, while hasImage and drawImage
 * both go through image(), which keeps its result per name, failures included. The const lookups
 * still write to mutable members without a lock, which is why they belong on one thread.
 */
#include "platform/widgetkit/ExtensionResources.h"

#include "platform/foundation/SafeFile.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSvgRenderer>

#include <cstdio>

namespace widgetkit {

// A bad entry is left out and the others are kept; error then holds the last bad one, as each
// overwrites the text before it.
std::map<std::string, QColor> parseColors(const std::string& json, std::string* error) {
    std::map<std::string, QColor> colors;
    QJsonParseError parseError;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (!doc.isObject()) {
        // Valid JSON of another shape, such as an array, sets no parse error and so needs its own
        // text.
        if (error) *error = parseError.error ? parseError.errorString().toStdString() : "not an object";
        return colors;
    }
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        QColor c;
        if (it.value().isString()) {
            QString s = it.value().toString();
            // "#11223380" becomes "#80112233", an alpha of 128 out of 255.
            if (s.size() == 9 && s.startsWith('#')) // #RRGGBBAA -> Qt's #AARRGGBB
                s = "#" + s.mid(7, 2) + s.mid(1, 6);
            c = QColor::fromString(s);
        } else if (it.value().isObject()) {
            const QJsonObject o = it.value().toObject();
            // A component that is absent or no number counts as 0, an absent alpha as 1.
            c = QColor::fromRgbF(o.value("red").toDouble(), o.value("green").toDouble(),
                                 o.value("blue").toDouble(), o.value("alpha").toDouble(1));
        }
        // A value that is neither string nor object leaves c as constructed, which is invalid, so
        // it is reported here too.
        if (c.isValid())
            colors[it.key().toStdString()] = c;
        else if (error)
            *error = "colour \"" + it.key().toStdString() + "\" is not a colour";
    }
    return colors;
}

ExtensionResources::ExtensionResources(std::filesystem::path resources) : directory_(std::move(resources)) {
    // The extension may lie where others can write: a FIFO, a device or a
    // huge file there is refused with a line, and the colours stay unset.
    const auto file = directory_ / "Colors.json";
    std::vector<std::uint8_t> bytes;
    std::string error;
    const auto read = foundation::readRegularFile(file, maxColorsFileSize, bytes, &error);
    // Colors.json is optional, so its absence prints nothing here.
    if (read == foundation::SafeReadResult::missing) return;
    if (read == foundation::SafeReadResult::ok)
        colors_ = parseColors(std::string(bytes.begin(), bytes.end()), &error);
    else
        error = "cannot be read (" + error + ")";
    if (!error.empty()) std::fprintf(stderr, "widget host: %s: %s\n", file.c_str(), error.c_str());
}

// Defined here because destroying the renderers needs the complete QSvgRenderer, which the header
// only declares.
ExtensionResources::~ExtensionResources() = default;

void ExtensionResources::warnOnce(const std::string& what) const {
    if (warned_.insert(what).second)
        std::fprintf(stderr, "widget host: %s missing in %s\n", what.c_str(), directory_.c_str());
}

std::optional<QColor> ExtensionResources::color(const Color& c) const {
    if (c.kind == Color::Kind::rgb) return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity);
    auto it = colors_.find(c.name);
    if (it == colors_.end()) {
        warnOnce("colour \"" + c.name + "\"");
        return std::nullopt;
    }
    QColor q = it->second;
    // The two alphas multiply: 0.5 in Colors.json with an opacity of 0.5 draws at 0.25.
    q.setAlphaF(q.alphaF() * c.opacity);
    return q;
}

QSvgRenderer* ExtensionResources::image(const std::string& name) const {
    auto it = images_.find(name);
    if (it != images_.end()) return it->second.get();
    std::unique_ptr<QSvgRenderer> renderer;
    // Only plain names: an asset never reaches outside Resources/.
    const auto file = directory_ / (name + ".svg");
    std::error_code ec;
    if (!name.empty() && name.find('/') == std::string::npos && name[0] != '.' &&
        std::filesystem::is_regular_file(file, ec)) {
        renderer = std::make_unique<QSvgRenderer>(QString::fromStdString(file.string()));
        if (!renderer->isValid()) renderer.reset();
    }
    if (!renderer) warnOnce("image \"" + name + "\"");
    // A null renderer is stored as well, so a missing or invalid asset is not looked for on disk
    // again.
    return images_.emplace(name, std::move(renderer)).first->second.get();
}

bool ExtensionResources::hasImage(const std::string& name) const {
    return image(name) != nullptr;
}

bool ExtensionResources::drawImage(QPainter& painter, const std::string& name, const QRectF& target,
                                   const QColor& tint) const {
    QSvgRenderer* svg = image(name);
    if (!svg) return false;
    // A template: the shape's coverage in the tint colour, at device pixels.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QTransform t = painter.worldTransform();
    // The hypotenuse is the horizontal scale even under rotation. A 28-point square under a scale
    // of 2, on a device of ratio 1, gets 56 by 56 pixels.
    const qreal sx = std::max<qreal>(1.0, std::hypot(t.m11(), t.m12())) * scale;
    // At least one pixel each way, as a painter cannot open on an empty image.
    QImage pixels((target.size() * sx).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    pixels.fill(Qt::transparent);
    {
        QPainter p(&pixels);
        p.setRenderHint(QPainter::Antialiasing);
        svg->render(&p, QRectF(QPointF(), QSizeF(pixels.size())));
        // SourceIn keeps the alpha already drawn and replaces the colour, so the SVG's own colours
        // do not matter.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixels.rect(), tint);
    }
    painter.drawImage(target, pixels);
    return true;
}

} // namespace widgetkit
