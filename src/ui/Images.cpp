/*
 * Turns SVG resources into pixmaps and icons, looked up by name. Everything goes through
 * renderer(), which parses an image on first use and keeps it; pixmap() adds a second cache of
 * finished bitmaps, and the icon engine draws from both. An unknown name gives a null renderer,
 * which the functions here turn into an empty result or no drawing.
 */
#include "ui/Images.h"

#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

namespace velmora::images {
namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/images/%1.svg").arg(name); }

// One parsed renderer per image for the life of the program: the images are
// few and small, and buttons repaint them often.
QSvgRenderer* renderer(const QString& name) {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;  // main thread only
  auto it = renderers.find(name);
  if (it == renderers.end()) {
    auto r = std::make_shared<QSvgRenderer>(resourcePath(name));
    // A failed load is stored as null, so a missing image is not looked for again. Entries are
    // never removed, which keeps the returned pointers valid.
    it = renderers.insert(name, r->isValid() ? r : nullptr);
  }
  return it->get();
}

// Renders the vector image at whatever size and scale a QIcon user asks for.
class SvgIconEngine : public QIconEngine {
 public:
  explicit SvgIconEngine(QString name) : name_(std::move(name)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    if (QSvgRenderer* r = renderer(name_)) {
      // Multiplied with the painter's own opacity: at 0.5 a disabled icon is drawn at 0.2.
      if (mode == QIcon::Disabled) painter->setOpacity(painter->opacity() * 0.4);
      r->render(painter, rect);
    }
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    QPixmap p = images::pixmap(name_, size, scale);
    if (mode != QIcon::Disabled || p.isNull()) return p;
    QPixmap faded(p.size());
    // The copy needs the same ratio before painting, so that the source covers it pixel for pixel.
    faded.setDevicePixelRatio(p.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.4);
    painter.drawPixmap(0, 0, p);
    Q_UNUSED(state);
    return faded;
  }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  // A copy carries only the name; the parsed renderer is shared.
  QIconEngine* clone() const override { return new SvgIconEngine(name_); }
  QString key() const override { return QStringLiteral("velmora-svg"); }

 private:
  QString name_;
};

}  // namespace

bool exists(const QString& name) { return renderer(name) != nullptr; }

QSize naturalSize(const QString& name) {
  QSvgRenderer* r = renderer(name);
  return r ? r->defaultSize() : QSize();
}

QPixmap pixmap(const QString& name, QSize logicalSize, qreal devicePixelRatio) {
  QSvgRenderer* r = renderer(name);
  if (!r) return {};
  // A size with either side zero or negative counts as empty, so 24x0 also gives the image's own
  // size.
  if (logicalSize.isEmpty()) logicalSize = r->defaultSize();
  if (devicePixelRatio <= 0) devicePixelRatio = 1.0;
  // The ratio is part of the key because 24x24 at 1 and at 2 are different bitmaps.
  const QString key = QStringLiteral("velmora:%1:%2x%3@%4")
                          .arg(name)
                          .arg(logicalSize.width())
                          .arg(logicalSize.height())
                          .arg(devicePixelRatio);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  // A 24x24 image at ratio 1.5 gets 36x36 device pixels.
  QPixmap p(logicalSize * devicePixelRatio);
  p.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is changed and cached.
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    r->render(&painter, QRectF(QPointF(0, 0), QSizeF(p.size())));
  }
  // Set only after painting: the drawing above counts in device pixels, and an earlier ratio would
  // scale it a second time and cut it off.
  p.setDevicePixelRatio(devicePixelRatio);
  QPixmapCache::insert(key, p);
  return p;
}

// The QIcon takes ownership of the engine. Nothing is parsed until the icon is first drawn or
// asked for a pixmap.
QIcon icon(const QString& name) { return QIcon(new SvgIconEngine(name)); }

}  // namespace velmora::images
