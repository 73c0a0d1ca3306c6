#pragma once
// The extension's resources as the host draws them: named colours from
// Resources/Colors.json and SVG image assets Resources/<name>.svg, drawn
// tinted (as templates) in the view's foreground colour. A missing colour or
// image gives nothing and one warning on stderr per name. Main thread only.

#include "platform/widgetkit/View.h"

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QSvgRenderer;

namespace widgetkit {

class ExtensionResources {
public:
    /// Resources of the folder `resources` (the extension's Resources/).
    explicit ExtensionResources(std::filesystem::path resources);
    ~ExtensionResources();
    ExtensionResources(const ExtensionResources&) = delete;
    ExtensionResources& operator=(const ExtensionResources&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    /// An RGB colour as it is; a named one from Colors.json.
    std::optional<QColor> color(const Color& color) const;
    bool hasImage(const std::string& name) const;
    /// Draws the asset stretched into `target` in `tint`; false when missing.
    bool drawImage(QPainter& painter, const std::string& name, const QRectF& target,
                   const QColor& tint) const;

private:
    QSvgRenderer* image(const std::string& name) const;
    void warnOnce(const std::string& what) const;

    std::filesystem::path directory_;
    std::map<std::string, QColor> colors_;
    mutable std::map<std::string, std::unique_ptr<QSvgRenderer>> images_;
    mutable std::set<std::string> warned_;
};

/// Largest Colors.json read.
inline constexpr std::size_t maxColorsFileSize = 1024 * 1024;

/// Colors.json: {"Name": "#RRGGBB" | "#RRGGBBAA" | {"red":r,"green":g,"blue":b,"alpha":a}}, 0...1.
std::map<std::string, QColor> parseColors(const std::string& json, std::string* error = nullptr);

} // namespace widgetkit
