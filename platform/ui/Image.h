#pragma once
// Images as the controls use them: named assets (SVG files drawn for this
// program in the resources' icons/ folder), system symbols by name, and
// raster images such as photo thumbnails. An image has a size in points and
// is drawn at whatever size and scale the painter asks for.
//
// Template images are drawn as a silhouette in the tint colour of the view
// that shows them; every icon asset is a template unless its SVG root
// carries data-rendering="original" (textures, the slider thumb, dividers).
// System symbols are templates. An empty or unknown name gives the null
// image, which views draw as nothing.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class Image {
public:
    enum class RenderingMode { automatic, alwaysOriginal, alwaysTemplate };

    /// The null image.
    Image() = default;

    /// The asset `name` from the icon registry; null when `name` is empty or
    /// no such asset exists.
    static Image named(const std::string& name);
    /// A system symbol ("square.fill", "circle", ...); null for an empty or
    /// unknown name.
    static Image systemNamed(const std::string& name);
    /// A raster image; `scale` pixels per point.
    static Image fromQImage(const QImage& image, double scale = 1);

    bool isNull() const { return !source_; }
    explicit operator bool() const { return !isNull(); }

    /// Size in points (zero for the null image).
    QSizeF size() const;
    /// The asset or symbol name; empty for raster images.
    const std::string& name() const;
    bool isSymbol() const;

    bool isTemplate() const;
    Image withRenderingMode(RenderingMode mode) const;

    /// Draws the image stretched into `target`. A template image is drawn as
    /// its silhouette in `tint`.
    void draw(QPainter& painter, const QRectF& target, const QColor& tint = Qt::black) const;

    /// The image rendered to pixels: `size` points at `scale` pixels per point
    /// (the image's own size when `size` is empty). Templates are tinted with
    /// `tint` when given, else drawn as they are.
    QImage render(QSizeF size = {}, double scale = 1, std::optional<QColor> tint = std::nullopt) const;

    /// Same source and rendering mode.
    bool operator==(const Image& other) const;

    struct Source;

private:
    explicit Image(std::shared_ptr<const Source> source, RenderingMode mode = RenderingMode::automatic);

    std::shared_ptr<const Source> source_;
    RenderingMode mode_ = RenderingMode::automatic;
};

/// Where named assets come from. By default the main bundle's resources'
/// icons/ folder; code may also register images under a name (tests, images
/// built at run time).
class ImageRegistry {
public:
    static ImageRegistry& shared();

    /// Folder of <name>.svg (and <name>.png) files.
    std::filesystem::path directory() const;
    void setDirectory(std::filesystem::path directory);

    /// The file of asset `name`, if there is one.
    std::optional<std::filesystem::path> pathForAsset(const std::string& name) const;
    bool contains(const std::string& name) const;

    void registerImage(const std::string& name, const Image& image);
    void unregisterImage(const std::string& name);
    /// Drops loaded assets so that changed files are read again.
    void clearCache();

    struct Impl;

private:
    ImageRegistry();
    std::shared_ptr<Impl> impl_;
    friend class Image;
};

/// The names of the system symbols that Image::systemNamed knows.
const std::vector<std::string>& systemSymbolNames();

} // namespace ui
