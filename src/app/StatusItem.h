#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/WheelSteps.h"

class QMenu;
class QSystemTrayIcon;

namespace velmora {

class StatusNotifierItem;

// The tray icon. Where a panel hosts StatusNotifierItems on the session bus
// it is one of those, our own (Qt's drops the click point and the wheel);
// elsewhere an XEmbed icon through Qt's tray class. Which one is settled
// when the icon is made. Its images go out as pixmaps, and by their icon
// theme names where Velmora is installed.
class StatusItem : public QObject {
  Q_OBJECT

 public:
  enum class Kind { StatusNotifierItem, XEmbed };

  explicit StatusItem(Kind kind, QObject* parent = nullptr);
  ~StatusItem() override;

  // The kind of tray the desktop offers now: a StatusNotifierItem host
  // first, else an XEmbed tray; none while there is neither.
  static std::optional<Kind> availableKind();
  Kind kind() const { return sni_ ? Kind::StatusNotifierItem : Kind::XEmbed; }
  // The StatusNotifierItem, for a kind that has one.
  StatusNotifierItem* notifierItem() const { return sni_.get(); }

  // Images by name, drawn while not highlighted / while highlighted.
  void setImage(const QString& name);
  void setAlternateImage(const QString& name);
  QString image() const { return image_; }
  QString alternateImage() const { return alternate_; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  // What is drawn now.
  QString shownImage() const { return highlighted_ ? alternate_ : image_; }
  bool isShown() const;

  // The icon's place on the screen, where the tray says (XEmbed); empty
  // otherwise.
  QRect globalRect() const;
  void setContextMenu(QMenu* menu);
  // Plain text; each kind of tray gets it in the form it reads.
  void setToolTip(const QString& text);
  // Shows `text` in the tool tip instead for a moment (a new volume).
  void showBriefly(const QString& text);
  static constexpr int kBriefMs = 1500;
  // The tool tip as shown now, as rich text.
  QString toolTip() const;
  // The name an image is installed under in the icon theme (hicolor,
  // status); empty for an image that is not.
  static QString themeName(const QString& image);

 Q_SIGNALS:
  // A left click, at this point of the screen.
  void clicked(const QPoint& global);
  void middleClicked();
  // The wheel turned over the icon: whole notches, positive for louder.
  void volumeStepsRequested(int steps);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void showToolTip();
  void showMenuAt(const QPoint& at);
  void stepVolume(int steps);

  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<StatusNotifierItem> sni_;
  QPointer<QMenu> menu_;
  WheelSteps wheel_;
  QString image_;
  QString alternate_;
  QString shown_;
  QString toolTip_;
  QString brief_;
  QTimer briefTimer_;
  bool highlighted_ = false;
};

}  // namespace velmora
