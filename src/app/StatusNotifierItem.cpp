#include "app/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QtEndian>

#include <atomic>

#include "app/DBusMenu.h"

namespace velmora {

namespace {

// The sizes hosts ask for most (panels of 16 to 64 pixels, and twice that
// on dense screens is drawn from the theme name where there is one).
constexpr int kImageSizes[] = {16, 22, 24, 32, 48, 64};

QString escaped(const QString& plain) {
  return plain.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br/>"));
}

}  // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const SniImage& image) {
  arg.beginStructure();
  arg << image.width << image.height << image.argb;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniImage& image) {
  arg.beginStructure();
  arg >> image.width >> image.height >> image.argb;
  arg.endStructure();
  return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
  arg.beginStructure();
  arg << tip.iconName << tip.images << tip.title << tip.description;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
  arg.beginStructure();
  arg >> tip.iconName >> tip.images >> tip.title >> tip.description;
  arg.endStructure();
  return arg;
}

void StatusNotifierItem::registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<SniImage>();
    qDBusRegisterMetaType<SniImageList>();
    qDBusRegisterMetaType<SniToolTip>();
    return true;
  }();
  Q_UNUSED(registered);
  DBusMenuExporter::registerTypes();
}

bool StatusNotifierItem::hostAvailable(QDBusConnection bus) {
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString watcher = QLatin1String(kWatcherService);
  if (!bus.interface()->isServiceRegistered(watcher)) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      watcher, QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  // A panel that does not answer within this is no panel to show an icon in.
  const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
         reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

SniImageList StatusNotifierItem::imagesOf(const QIcon& icon) {
  SniImageList images;
  if (icon.isNull()) return images;
  for (const int size : kImageSizes) {
    QImage image = icon.pixmap(QSize(size, size)).toImage();
    if (image.isNull()) continue;
    image = image.convertToFormat(QImage::Format_ARGB32);
    SniImage out{image.width(), image.height(), {}};
    out.argb.resize(qsizetype(image.width()) * image.height() * 4);
    auto* to = reinterpret_cast<quint32*>(out.argb.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* from = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) *to++ = qToBigEndian(from[x]);
    }
    images << out;
  }
  return images;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  registerTypes();
  if (!bus_.isConnected()) return;
  // One name per item: a host tells items apart by it, and a second item
  // in the same process (the icon turned off and on) must not take the
  // first one's place before the host has seen it go.
  static std::atomic<int> count{0};
  const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(++count);
  if (!bus_.registerObject(QLatin1String(kItemPath), this,
                           QDBusConnection::ExportScriptableContents))
    return;
  if (!bus_.registerService(name)) {
    bus_.unregisterObject(QLatin1String(kItemPath));
    return;
  }
  service_ = name;
  watcher_ = new QDBusServiceWatcher(QLatin1String(kWatcherService), bus_,
                                     QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this,
          [this] { registerWithWatcher(); });
  registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
  if (service_.isEmpty()) return;
  // The watcher sees the name go, and the host drops the icon.
  bus_.unregisterObject(QLatin1String(kMenuPath));
  bus_.unregisterObject(QLatin1String(kItemPath));
  bus_.unregisterService(service_);
}

void StatusNotifierItem::registerWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(kWatcherService), QStringLiteral("/StatusNotifierWatcher"),
      QLatin1String(kWatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  call << service_;
  // Not waited for: a panel that is slow to answer must not hold up the
  // window; it reads the item when it gets to it.
  bus_.asyncCall(call);
}

void StatusNotifierItem::setIcon(const QString& themeName, const QIcon& drawn) {
  iconName_ = themeName;
  images_ = imagesOf(drawn);
  Q_EMIT NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& plainText) {
  if (plainText == toolTip_) return;
  toolTip_ = plainText;
  Q_EMIT NewToolTip();
}

SniToolTip StatusNotifierItem::toolTip() const {
  // The title stays empty, so hosts show the item's Title above it; all that
  // comes from the network is in the description, escaped, as hosts read it
  // as markup.
  return SniToolTip{{}, {}, {}, escaped(toolTip_)};
}

void StatusNotifierItem::setMenu(QMenu* menu) {
  bus_.unregisterObject(QLatin1String(kMenuPath));
  menu_.reset();
  if (menu && isRegistered()) {
    menu_ = std::make_unique<DBusMenuExporter>(menu);
    bus_.registerObject(QLatin1String(kMenuPath), menu_.get(),
                        QDBusConnection::ExportScriptableContents);
  }
  Q_EMIT NewMenu();
}

QDBusObjectPath StatusNotifierItem::menu() const {
  return QDBusObjectPath(menu_ ? QLatin1String(kMenuPath) : QLatin1String("/NO_DBUSMENU"));
}

void StatusNotifierItem::ContextMenu(int x, int y) {
  Q_EMIT contextMenuRequested(x == 0 && y == 0 ? QPoint() : QPoint(x, y));
}

void StatusNotifierItem::Activate(int x, int y) {
  Q_EMIT activated(x == 0 && y == 0 ? QPoint() : QPoint(x, y));
}

void StatusNotifierItem::SecondaryActivate(int x, int y) {
  Q_EMIT secondaryActivated(x == 0 && y == 0 ? QPoint() : QPoint(x, y));
}

void StatusNotifierItem::Scroll(int delta, const QString& orientation) {
  // KDE spells it "Vertical", the freedesktop draft "vertical".
  Q_EMIT scrolled(delta,
                  orientation.compare(QLatin1String("horizontal"), Qt::CaseInsensitive) == 0);
}

}  // namespace velmora
