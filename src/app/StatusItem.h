#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>

#include <QMenu>

namespace velmora {

// The tray icon. On Linux it is a StatusNotifierItem where a host is
// registered on the session bus and an XEmbed icon otherwise; Qt picks one
// when the icon is first shown. Its images go out as pixmaps, and by their
// icon theme names where Velmora is installed.
class StatusItem : public QObject {
  Q_OBJECT

 public:
  explicit StatusItem(QObject* parent = nullptr);
  ~StatusItem() override;

  // Images by name, drawn while not highlighted / while highlighted.
  void setImage(const QString& name);
  void setAlternateImage(const QString& name);
  QString image() const { return image_; }
  QString alternateImage() const { return alternate_; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // What is drawn now.
  QString shownImage() const { return highlighted_ ? alternate_ : image_; }

  // The icon's place on the screen, where the tray says (XEmbed); empty
  // otherwise.
  QRect globalRect() const;
  void setContextMenu(QMenu* menu);
  void setToolTip(const QString& text);
  QSystemTrayIcon& tray() { return tray_; }
  // The name an image is installed under in the icon theme (hicolor,
  // status); empty for an image that is not.
  static QString themeName(const QString& image);

 Q_SIGNALS:
  // A left click, at this point of the screen.
  void clicked(const QPoint& global);
  void middleClicked();

 private:
  void refresh();
  void showMenuForHost();

  QSystemTrayIcon tray_;
  QPointer<QMenu> menu_;
  QString image_;
  QString alternate_;
  QString shown_;
  bool highlighted_ = false;
};

}  // namespace velmora
