#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

#include "directory/StationObject.h"

class QLabel;
class QPropertyAnimation;
class QParallelAnimationGroup;

namespace velmora {

class CoverLoader;
class ImageButton;
class StyledTextLabel;
class ClickableImageView;
class Session;

// Where the panel goes for a tray icon at `status` (global coordinates) on a
// screen whose usable area is `available`: centred on the icon, hanging below
// it when the icon is in the upper half of the screen and standing above it
// otherwise (Linux panels sit at the bottom as often as at the top), always
// inside the usable area.
struct PanelPlacement {
  QRect frame;
  int arrowX = 0;          // the arrow's tip, in the panel's coordinates
  bool arrowDown = false;  // the arrow on the bottom edge, pointing down
};
PanelPlacement placePanel(const QRect& status, const QRect& available);

// The panel's background: a white rounded shape with an arrow pointing at
// the tray icon.
class BackgroundView : public QWidget {
  Q_OBJECT

 public:
  explicit BackgroundView(QWidget* parent = nullptr);
  qint64 arrowX() const { return arrowX_; }
  void setArrowX(qint64 x);
  bool arrowDown() const { return arrowDown_; }
  void setArrowDown(bool down);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qint64 arrowX_ = 0;
  bool arrowDown_ = false;
};

// The panel window: frameless, on top, translucent around its shape.
class Panel : public QWidget {
  Q_OBJECT

 public:
  explicit Panel(QWidget* parent = nullptr);
  // Kept filling the panel as it grows while opening.
  void setBackground(QWidget* background) { background_ = background; }

 Q_SIGNALS:
  void cancelled();    // Escape
  void deactivated();  // a click elsewhere

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QWidget* background_ = nullptr;
};

class PanelController;

class PanelControllerDelegate {
 public:
  virtual ~PanelControllerDelegate() = default;
  // The tray icon's rectangle in global coordinates, or an empty one when
  // the tray does not say (StatusNotifierItem): the panel then uses the
  // point of the click.
  virtual QRect statusRectForPanelController(PanelController* controller) = 0;
  virtual void panelPlayPausePressed() = 0;
  // The record button: start or stop recording the station that plays.
  virtual void panelRecordPressed() {}
  virtual void changeStatusItem(bool playing) = 0;
};

// The tray's drop-down panel: the session's station with its cover and
// status, and play/pause. It follows the session it is given.
class PanelController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kWidth = 565;
  static constexpr int kHeight = 60;
  static constexpr int kOpenMs = 150;
  static constexpr int kCloseMs = 100;
  static constexpr int kHideAfterMs = 200;

  explicit PanelController(PanelControllerDelegate* delegate, QObject* parent = nullptr);
  ~PanelController() override;

  bool hasActivePanel() const { return hasActivePanel_; }
  void setHasActivePanel(bool active);

  // Where the next opening drops from when the tray gives no rectangle.
  void setClickPoint(const QPoint& global) { clickPoint_ = global; }

  // Shows the session's station, state and title from now on.
  void follow(const Session& session);
  // `state` is the player's (Player::State); `buffering`: asked to play and
  // not yet heard.
  void setStationInfo(const StationRef& station, int32_t state, bool buffering);
  // The title the station announces; empty when none.
  void setNowPlaying(const QString& title);
  // Whether the station is being recorded, and whether it can be.
  void setRecording(bool recording, bool canRecord);
  // The sleep timer's count ("29:59"), shown beside the status; empty: off.
  void setSleepRemaining(const QString& remaining);
  QString nowPlaying() const { return title_; }

  Panel* window() const { return panel_; }
  BackgroundView* backgroundView() const { return background_; }
  ImageButton* playButton() const { return btnPlay_; }
  ImageButton* recordButton() const { return btnRecord_; }
  StyledTextLabel* stationLabel() const { return lblStationName_; }
  QLabel* titleLabel() const { return lblTitle_; }
  ClickableImageView* coverView() const { return imgIcon_; }
  StationRef chosenStation() const { return chosenStation_.lock(); }
  // A click on the tray icon takes the focus from an open panel before the
  // click itself arrives: a panel closed that way this recently counts as
  // closed by the click, which must not open it again.
  bool closedByClickElsewhereWithin(int ms) const {
    return deactivatedAt_.isValid() && deactivatedAt_.elapsed() < ms;
  }
  // The rectangle the panel drops from, in global coordinates.
  QRect statusRect() const;

 Q_SIGNALS:
  void hasActivePanelChanged(bool active);

 private:
  void openPanel();
  void closePanel();
  void refreshLabel();

  PanelControllerDelegate* delegate_;
  bool hasActivePanel_ = false;
  QPoint clickPoint_;
  std::weak_ptr<StationObject> chosenStation_;
  QString statusText_;
  QColor statusColor_;
  QPointer<Panel> panel_;
  BackgroundView* background_ = nullptr;
  ImageButton* btnPlay_ = nullptr;
  ImageButton* btnRecord_ = nullptr;
  bool recording_ = false;
  QString sleepRemaining_;
  ClickableImageView* imgIcon_ = nullptr;
  StyledTextLabel* lblStationName_ = nullptr;
  QLabel* lblTitle_ = nullptr;  // under the station, while it announces a title
  QString title_;
  std::unique_ptr<CoverLoader> covers_;
  std::weak_ptr<StationObject> coverStation_;  // whose cover is shown or on its way
  QString coverAddress_;
  QParallelAnimationGroup* animation_ = nullptr;
  int closeSerial_ = 0;
  QElapsedTimer deactivatedAt_;
};

}  // namespace velmora
