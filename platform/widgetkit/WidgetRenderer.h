#pragma once
// Draws a laid-out view tree with QPainter: backgrounds, circles, tinted
// images and text in the design fonts. Main thread only.

#include "platform/widgetkit/ExtensionResources.h"
#include "platform/widgetkit/WidgetLayout.h"

#include <QImage>
#include <QPainter>

namespace widgetkit {

struct RenderOptions {
    bool outlineLinks = false; // the tap areas, for a person to check
};

void drawLayout(QPainter& painter, const WidgetLayout& layout, const ExtensionResources& resources,
                const RenderOptions& options = {});

/// The layout drawn into an image of its size at `scale` pixels per point.
QImage renderLayout(const WidgetLayout& layout, const ExtensionResources& resources, double scale,
                    const RenderOptions& options = {});

} // namespace widgetkit
