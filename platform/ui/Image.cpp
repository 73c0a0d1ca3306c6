/*
 * Supplies images from asset files, bitmaps and symbols drawn in code, and paints them in their
 * own colours or tinted. Image::named and Image::systemNamed find or build a Source and keep it in
 * the registry, so repeated lookups share it; an Image pairs a Source with a rendering mode.
 * Image::draw paints an original directly, while a template is first rendered as a silhouette in
 * the tint at the target's pixel size and kept in the tint cache. Image::render paints into a new
 * bitmap without that cache. Changing the directory drops the loaded sources and the tints
 * together.
 */
#include "platform/ui/Image.h"

#include "platform/ui/BorderCache.h"

#include "platform/foundation/Bundle.h"

#include <QFile>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

namespace ui {

// The drawable content behind an Image. The factories below fill a source in and then hand it on
// as const, so copies and cache entries can share one. size() is in points.
struct Image::Source {
    virtual ~Source() = default;
    virtual QSizeF size() const = 0;
    /// Draws the image in its own colours stretched into `target`.
    virtual void paint(QPainter& painter, const QRectF& target) const = 0;

    std::string name;
    bool symbol = false;
    bool templateByDefault = false;
};

namespace {

struct SvgSource : Image::Source {
    mutable QSvgRenderer renderer; // QSvgRenderer::render is not const
    QSizeF svgSize;

    QSizeF size() const override { return svgSize; }
    void paint(QPainter& painter, const QRectF& target) const override { renderer.render(&painter, target); }
};

struct RasterSource : Image::Source {
    QImage image;
    double scale = 1;

    // Points, not pixels: 44 pixels at scale 2 report 22.
    QSizeF size() const override { return QSizeF(image.width() / scale, image.height() / scale); }
    void paint(QPainter& painter, const QRectF& target) const override {
        // Saved and restored so the smoothing hint does not stay on the caller's painter.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        painter.restore();
    }
};

struct SymbolSource : Image::Source {
    // Draws into a 24 by 24 box.
    std::function<void(QPainter&)> draw;
    QSizeF symbolSize{22, 22};

    QSizeF size() const override { return symbolSize; }
    void paint(QPainter& painter, const QRectF& target) const override {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(target.topLeft());
        // Pen widths scale too: a 48 by 48 target doubles the box, so the 2 wide pen becomes 4.
        // Unequal sides stretch the symbol.
        painter.scale(target.width() / 24.0, target.height() / 24.0);
        draw(painter);
        painter.restore();
    }
};

// The pixels per point the painter draws at, counting its transform.
double effectiveScale(const QPainter& painter) {
    double dpr = 1;
    if (painter.device()) dpr = painter.device()->devicePixelRatioF();
    const QTransform& m = painter.combinedTransform();
    // These are the lengths of the transformed unit vectors, so rotation leaves them unchanged:
    // after a quarter turn m11 is 0 and m12 is 1, still length 1. The larger axis decides, and the
    // small floor keeps the scale above 0.
    const double sx = std::hypot(m.m11(), m.m12());
    const double sy = std::hypot(m.m21(), m.m22());
    return dpr * std::max({sx, sy, 1e-3});
}

// Tinted renders of template images, keyed by source, pixel size and tint.
class TintCache {
public:
    std::optional<QImage> find(const void* source, QSize pixels, QRgb tint) {
        auto it = entries_.find({source, pixels.width(), pixels.height(), tint});
        if (it == entries_.end()) return std::nullopt;
        return it->second;
    }
    void insert(const void* source, QSize pixels, QRgb tint, const QImage& image) {
        // At 256 entries the whole cache is emptied instead of evicting one, which bounds its size
        // without tracking use; later draws render again what they need.
        if (entries_.size() >= 256) entries_.clear();
        entries_[{source, pixels.width(), pixels.height(), tint}] = image;
    }
    void clear() { entries_.clear(); }

private:
    std::map<std::tuple<const void*, int, int, QRgb>, QImage> entries_;
};

TintCache& tintCache() {
    static TintCache cache;
    return cache;
}

QImage tintedSilhouette(const Image::Source& source, QSize pixels, const QColor& tint) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it must be cleared before SourceIn reads its
    // alpha.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        source.paint(p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // SourceIn keeps the tint only where the image already has alpha and multiplies the two: a
        // half covered edge pixel under a half transparent tint ends at a quarter. The source's
        // own colours vanish.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
    }
    return image;
}

// --- system symbols ---------------------------------------------------------

QPen symbolPen() {
    QPen pen(Qt::black, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Starts at the lower tip and runs up the left side to the notch at (12, 6.4), then mirrors it
// about x = 12: 2.5 on the left matches 21.5 on the right.
QPainterPath heartPath() {
    QPainterPath path;
    path.moveTo(12, 20.5);
    path.cubicTo(5, 15.5, 2.5, 12, 2.5, 8.5);
    path.cubicTo(2.5, 5.5, 4.8, 3.5, 7.3, 3.5);
    path.cubicTo(9.2, 3.5, 10.9, 4.6, 12, 6.4);
    path.cubicTo(13.1, 4.6, 14.8, 3.5, 16.7, 3.5);
    path.cubicTo(19.2, 3.5, 21.5, 5.5, 21.5, 8.5);
    path.cubicTo(21.5, 12, 19, 15.5, 12, 20.5);
    path.closeSubpath();
    return path;
}

// Head and shoulders are separate paths: filled, a gap of 2 units stays between the head's bottom
// at 11.5 and the shoulders at 13.5.
void drawPerson(QPainter& p, bool fill) {
    QPainterPath head;
    head.addEllipse(QPointF(12, 7.5), 4, 4);
    QPainterPath body;
    body.moveTo(4, 21);
    body.cubicTo(4, 15.5, 7.5, 13.5, 12, 13.5);
    body.cubicTo(16.5, 13.5, 20, 15.5, 20, 21);
    body.closeSubpath();
    if (fill) {
        p.fillPath(head, Qt::black);
        p.fillPath(body, Qt::black);
    } else {
        p.setPen(symbolPen());
        p.drawPath(head);
        p.drawPath(body);
    }
}

void drawInfo(QPainter& p, bool fill) {
    if (fill) {
        QPainterPath circle;
        circle.addEllipse(QPointF(12, 12), 10, 10);
        QPainterPath mark;
        mark.addEllipse(QPointF(12, 7.5), 1.4, 1.4);
        mark.addRoundedRect(QRectF(10.8, 10.5, 2.4, 7.5), 1.2, 1.2);
        // The mark is cut out as a hole, not painted in another colour, because tinting would give
        // both the same colour. Dot and bar do not overlap: one ends at 8.9, the other starts at
        // 10.5.
        p.fillPath(circle.subtracted(mark), Qt::black);
    } else {
        p.setPen(symbolPen());
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        // Without a pen the dot keeps its radius of 1.3; the 2 wide outline would make it 2.3.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
    }
}

// Built once on first use and then fixed. The drawings set pens and brushes without putting them
// back, because SymbolSource::paint saves and restores the painter around them. The map's sorted
// keys also give systemSymbolNames its order.
const std::map<std::string, std::function<void(QPainter&)>>& symbolDrawings() {
    static const std::map<std::string, std::function<void(QPainter&)>> drawings = {
        {"square.fill",
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawRoundedRect(QRectF(3, 3, 18, 18), 3.5, 3.5);
         }},
        {"circle",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
         }},
        {"cube",
         [](QPainter& p) {
             p.setPen(symbolPen());
             QPainterPath c;
             c.moveTo(12, 2.5);
             c.lineTo(20.5, 7);
             c.lineTo(20.5, 17);
             c.lineTo(12, 21.5);
             c.lineTo(3.5, 17);
             c.lineTo(3.5, 7);
             c.closeSubpath();
             // Three edges meet at (12, 11.5), as far below the side corners at 7 as the top
             // corner at 2.5 lies above them.
             c.moveTo(3.5, 7);
             c.lineTo(12, 11.5);
             c.lineTo(20.5, 7);
             c.moveTo(12, 11.5);
             c.lineTo(12, 21.5);
             p.drawPath(c);
         }},
        {"xmark",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawLine(QPointF(5.5, 5.5), QPointF(18.5, 18.5));
             p.drawLine(QPointF(18.5, 5.5), QPointF(5.5, 18.5));
         }},
        {"checkmark",
         [](QPainter& p) {
             p.setPen(symbolPen());
             QPainterPath c;
             c.moveTo(4, 12.5);
             c.lineTo(9.5, 18);
             c.lineTo(20, 5.5);
             p.drawPath(c);
         }},
        {"person", [](QPainter& p) { drawPerson(p, false); }},
        {"person.fill", [](QPainter& p) { drawPerson(p, true); }},
        {"heart",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawPath(heartPath());
         }},
        {"heart.fill", [](QPainter& p) { p.fillPath(heartPath(), Qt::black); }},
        {"info.circle", [](QPainter& p) { drawInfo(p, false); }},
        {"info.circle.fill", [](QPainter& p) { drawInfo(p, true); }},
        {"square.and.arrow.up",
         [](QPainter& p) {
             p.setPen(symbolPen());
             QPainterPath box;
             box.moveTo(8.5, 9.5);
             box.lineTo(5.5, 9.5);
             box.lineTo(5.5, 21);
             box.lineTo(18.5, 21);
             box.lineTo(18.5, 9.5);
             box.lineTo(15.5, 9.5);
             p.drawPath(box);
             p.drawLine(QPointF(12, 2.5), QPointF(12, 14.5));
             p.drawLine(QPointF(8.5, 6), QPointF(12, 2.5));
             p.drawLine(QPointF(15.5, 6), QPointF(12, 2.5));
         }},
        {"trash",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
             p.drawLine(QPointF(9.5, 6), QPointF(10, 3.5));
             p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
             p.drawLine(QPointF(14, 3.5), QPointF(14.5, 6));
             QPainterPath bin;
             bin.moveTo(5.5, 6);
             bin.lineTo(6.8, 21);
             bin.lineTo(17.2, 21);
             bin.lineTo(18.5, 6);
             p.drawPath(bin);
             p.drawLine(QPointF(10, 10), QPointF(10.3, 17));
             p.drawLine(QPointF(14, 10), QPointF(13.7, 17));
         }},
        {"checkerboard.rectangle",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 2.5, 2.5);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             // Cells of 4 units fill x 4 to 20 and y 6 to 18, half a unit inside the frame's inner
             // edge. Six of the twelve are painted: row 0, column 0 is, row 0, column 1 is not.
             for (int row = 0; row < 3; ++row)
                 for (int col = 0; col < 4; ++col)
                     if ((row + col) % 2 == 0) p.drawRect(QRectF(4 + col * 4, 6 + row * 4, 4, 4));
         }},
        {"camera.aperture",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
             QPen thin = symbolPen();
             thin.setWidthF(1.5);
             p.setPen(thin);
             for (int i = 0; i < 6; ++i) {
                 const double a = i * M_PI / 3;
                 // Each blade runs from the rim to a point 60 degrees further round at radius 4:
                 // for i = 0 from (21.5, 12) to about (14, 15.5), which gives the swirl.
                 const QPointF inner(12 + 4 * std::cos(a + M_PI / 3), 12 + 4 * std::sin(a + M_PI / 3));
                 const QPointF outer(12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a));
                 p.drawLine(outer, inner);
             }
         }},
        {"stopwatch",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawEllipse(QPointF(12, 13.5), 8, 8);
             p.drawLine(QPointF(10, 2.5), QPointF(14, 2.5));
             p.drawLine(QPointF(12, 2.5), QPointF(12, 5.5));
             p.drawLine(QPointF(12, 13.5), QPointF(12, 9));
             p.drawLine(QPointF(18, 6), QPointF(19.5, 4.5));
         }},
        {"thermometer",
         [](QPainter& p) {
             p.setPen(symbolPen());
             QPainterPath tube;
             tube.moveTo(10, 14.5);
             tube.lineTo(10, 5);
             // Negative sweeps run clockwise, so this caps the tube from its left wall over the
             // top to the right.
             tube.arcTo(QRectF(10, 3, 4, 4), 180, -180);
             tube.lineTo(14, 14.5);
             // The bulb has its centre at (12, 17) and radius 4, so at 60 and 120 degrees it meets
             // the walls at x = 14 and x = 10; the 300 degree sweep goes the long way round
             // underneath.
             tube.arcTo(QRectF(8, 13, 8, 8), 60, -300);
             p.drawPath(tube);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QPointF(12, 17), 2, 2);
             p.drawRect(QRectF(11.2, 9, 1.6, 7));
         }},
        {"eyedropper",
         [](QPainter& p) {
             p.setPen(symbolPen());
             p.drawLine(QPointF(4, 20), QPointF(5.5, 18.5));
             QPainterPath stem;
             stem.moveTo(5.5, 18.5);
             stem.lineTo(14, 10);
             p.drawPath(stem);
             p.drawLine(QPointF(12, 8), QPointF(16, 12));
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             QPainterPath bulb;
             bulb.addRoundedRect(QRectF(-2.5, -4.5, 5, 9), 2.5, 2.5);
             p.translate(16.5, 7.5);
             p.rotate(45);
             p.drawPath(bulb);
             p.resetTransform();
         }},
        {"bolt",
         [](QPainter& p) {
             QPainterPath bolt;
             bolt.moveTo(13.5, 2);
             bolt.lineTo(5, 13.5);
             bolt.lineTo(11, 13.5);
             bolt.lineTo(10, 22);
             bolt.lineTo(19, 10);
             bolt.lineTo(13, 10);
             bolt.closeSubpath();
             p.setPen(symbolPen());
             p.drawPath(bolt);
         }},
    };
    return drawings;
}

} // namespace

// --- registry ---------------------------------------------------------------

struct ImageRegistry::Impl {
    std::optional<std::filesystem::path> directory;
    // Looked up before files and kept by clearCache, since these images cannot be loaded again
    // from the directory.
    std::map<std::string, Image> registered;
    std::map<std::string, std::shared_ptr<const Image::Source>> loaded;
    // Symbols come from code, not from the directory, so clearCache leaves them.
    std::map<std::string, std::shared_ptr<const Image::Source>> symbols;
};

ImageRegistry::ImageRegistry() : impl_(std::make_shared<Impl>()) {}

ImageRegistry& ImageRegistry::shared() {
    static ImageRegistry registry;
    return registry;
}

std::filesystem::path ImageRegistry::directory() const {
    if (impl_->directory) return *impl_->directory;
    return foundation::Bundle::main().resourceDirectory() / "icons";
}

void ImageRegistry::setDirectory(std::filesystem::path directory) {
    impl_->directory = std::move(directory);
    clearCache();
}

namespace {
bool isPlainName(const std::string& name) {
    // Takes a single file name only; "sub/heart" or ".." would point away from the asset
    // directory's own files.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}
} // namespace

std::optional<std::filesystem::path> ImageRegistry::pathForAsset(const std::string& name) const {
    if (!isPlainName(name)) return std::nullopt;
    const std::filesystem::path dir = directory();
    // With both heart.svg and heart.png present the SVG wins. The error_code overload makes a
    // failed check count as absent instead of throwing.
    for (const char* ext : {".svg", ".png"}) {
        std::error_code ec;
        std::filesystem::path path = dir / (name + ext);
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

bool ImageRegistry::contains(const std::string& name) const {
    // Says that a file exists, not that it decodes; system symbols are not counted.
    return impl_->registered.count(name) > 0 || pathForAsset(name).has_value();
}

void ImageRegistry::registerImage(const std::string& name, const Image& image) {
    impl_->registered[name] = image;
}

void ImageRegistry::unregisterImage(const std::string& name) {
    impl_->registered.erase(name);
}

void ImageRegistry::clearCache() {
    // Tints are keyed by the address of their source, so they go when the sources do. Images
    // already handed out keep their source alive and render their tints again.
    impl_->loaded.clear();
    tintCache().clear();
}

// --- Image ------------------------------------------------------------------

Image::Image(std::shared_ptr<const Source> source, RenderingMode mode)
    : source_(std::move(source)), mode_(mode) {}

Image Image::named(const std::string& name) {
    if (name.empty()) return {};
    ImageRegistry::Impl& registry = *ImageRegistry::shared().impl_;
    // A registered image hides an asset file of the same name and comes back with the rendering
    // mode it was registered with.
    if (auto it = registry.registered.find(name); it != registry.registered.end()) return it->second;
    if (auto it = registry.loaded.find(name); it != registry.loaded.end()) return Image(it->second);

    const auto path = ImageRegistry::shared().pathForAsset(name);
    if (!path) return {};
    std::shared_ptr<Source> source;
    if (path->extension() == ".svg") {
        // Read into memory first, because the same bytes feed the renderer and the search for the
        // marker below.
        QFile file(QString::fromStdString(path->string()));
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray content = file.readAll();
        auto svg = std::make_shared<SvgSource>();
        if (!svg->renderer.load(content)) return {};
        svg->svgSize = QSizeF(svg->renderer.defaultSize());
        // An SVG is a template by default unless its text carries this marker exactly as written,
        // with double quotes; a PNG keeps its own colours.
        svg->templateByDefault = !content.contains("data-rendering=\"original\"");
        source = svg;
    } else {
        QImage image(QString::fromStdString(path->string()));
        if (image.isNull()) return {};
        auto raster = std::make_shared<RasterSource>();
        raster->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        source = raster;
    }
    source->name = name;
    // Only successes are remembered, so a name whose file was missing or broken is tried again at
    // the next call.
    registry.loaded[name] = source;
    return Image(source);
}

Image Image::systemNamed(const std::string& name) {
    if (name.empty()) return {};
    ImageRegistry::Impl& registry = *ImageRegistry::shared().impl_;
    if (auto it = registry.symbols.find(name); it != registry.symbols.end()) return Image(it->second);
    const auto& drawings = symbolDrawings();
    auto drawing = drawings.find(name);
    if (drawing == drawings.end()) return {};
    auto source = std::make_shared<SymbolSource>();
    source->draw = drawing->second;
    source->name = name;
    source->symbol = true;
    source->templateByDefault = true;
    registry.symbols[name] = source;
    return Image(source);
}

Image Image::fromQImage(const QImage& image, double scale) {
    if (image.isNull()) return {};
    auto raster = std::make_shared<RasterSource>();
    raster->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A scale of 0 or less falls back to 1, since size() divides by it.
    raster->scale = scale > 0 ? scale : 1;
    return Image(raster);
}

QSizeF Image::size() const {
    return source_ ? source_->size() : QSizeF(0, 0);
}

const std::string& Image::name() const {
    static const std::string empty;
    return source_ ? source_->name : empty;
}

bool Image::isSymbol() const {
    return source_ && source_->symbol;
}

bool Image::isTemplate() const {
    if (!source_) return false;
    switch (mode_) {
    case RenderingMode::alwaysTemplate:
        return true;
    case RenderingMode::alwaysOriginal:
        return false;
    case RenderingMode::automatic:
        break;
    }
    return source_->templateByDefault;
}

Image Image::withRenderingMode(RenderingMode mode) const {
    return Image(source_, mode);
}

void Image::draw(QPainter& painter, const QRectF& target, const QColor& tint) const {
    if (!source_ || target.isEmpty()) return;
    if (!isTemplate()) {
        source_->paint(painter, target);
        return;
    }
    const double scale = effectiveScale(painter);
    // Rounded up so the silhouette is not coarser than the target: 22.2 points at scale 2 need 45
    // pixels, not 44. The floor of 1 keeps tiny targets from giving an empty image.
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(target.width() * scale))),
                       std::max(1, static_cast<int>(std::ceil(target.height() * scale))));
    QImage silhouette;
    if (auto cached = tintCache().find(source_.get(), pixels, tint.rgba())) {
        silhouette = *cached;
    } else {
        silhouette = tintedSilhouette(*source_, pixels, tint);
        tintCache().insert(source_.get(), pixels, tint.rgba(), silhouette);
    }
    drawPixelImage(painter, target, silhouette);
}

QImage Image::render(QSizeF size, double scale, std::optional<QColor> tint) const {
    if (!source_) return {};
    if (size.isEmpty()) size = this->size();
    const QSize pixels(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
                       std::max(1, static_cast<int>(std::lround(size.height() * scale))));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF target(QPointF(0, 0), QSizeF(pixels));
        // Without a tint a template is painted in the colours its source holds.
        if (tint && isTemplate()) {
            p.drawImage(target, tintedSilhouette(*source_, pixels, *tint));
        } else {
            source_->paint(p, target);
        }
    }
    // Set after painting: earlier, the painter would have scaled its coordinates by it, and target
    // is in pixels.
    image.setDevicePixelRatio(scale);
    return image;
}

bool Image::operator==(const Image& other) const {
    // Compares the shared source, not the pixels: two named() calls for one asset match while it
    // stays cached, but two fromQImage copies of one bitmap do not.
    return source_ == other.source_ && mode_ == other.mode_;
}

const std::vector<std::string>& systemSymbolNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, drawing] : symbolDrawings())
            n.push_back(name);
        return n;
    }();
    return names;
}

} // namespace ui
