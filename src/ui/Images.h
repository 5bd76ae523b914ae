#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace velmora::images {

// The application's images, looked up by name ("play", "heart_on",
// "cover_default", ...). They are SVGs in the resources, rendered for the
// screen's scale factor, so they stay sharp at any scale.

// `logicalSize` empty: the image's own size.
QPixmap pixmap(const QString& name, QSize logicalSize = {}, qreal devicePixelRatio = 1.0);
// Every size the platform asks for, rendered from the vector image.
QIcon icon(const QString& name);
// The image's own size in logical pixels; empty when there is no such image.
QSize naturalSize(const QString& name);
bool exists(const QString& name);

}  // namespace velmora::images
