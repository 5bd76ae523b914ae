/*
 * Shows a small window beside a tray icon, with an arrow pointing at it, and hides it again.
 * setHasActivePanel is the switch: opening asks the delegate for the icon's rectangle, has
 * placePanel turn it into a frame and an arrow position, then fades and slides the window in;
 * closing fades it out and hides it from a timer. The window reports Escape, close requests and
 * lost activation as signals, which turn the switch off. A followed Session feeds the labels,
 * buttons and cover through the setters, while button clicks go out to the delegate.
 */
#include "app/PanelController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "player/Session.h"
#include "ui/Controls.h"
#include "ui/CoverLoader.h"
#include "ui/Images.h"
#include "ui/PlainText.h"
#include "ui/StatusLine.h"
#include "ui/StyledTextLabel.h"

namespace velmora {
namespace {

constexpr int kEdgeMargin = 8;
constexpr int kArrowHalf = 6;
constexpr int kArrowHeight = 8;
constexpr int kRadius = 6;
constexpr int kInset = 1;

// Halves go away from zero: 1528.5 gives 1529.
int roundHalfAway(float v) { return int(std::lround(v)); }

}  // namespace

// Centres the frame on the icon, then pushes it back inside. On a 1920 by 1080 area at (0, 0), a
// 22-pixel icon at (1800, 0) has its centre at x 1811: centring gives x 1529, the right limit 1920
// - 8 - 565 lowers it to 1347, and the arrow goes to 1811 - 1347 = 464, so it still points at the
// icon. y is 22, just under it.
PanelPlacement placePanel(const QRect& status, const QRect& available) {
  const int w = PanelController::kWidth;
  const int h = PanelController::kHeight;
  const float centreX = float(status.x()) + float(status.width()) * 0.5f;
  int x = roundHalfAway(centreX - w * 0.5f);
  // Inside the usable area on both sides (not only the right one).
  x = std::min(x, available.x() + available.width() - kEdgeMargin - w);
  // The left margin is applied last, so it wins when the area is too narrow for both.
  x = std::max(x, available.x() + kEdgeMargin);
  const bool below = status.center().y() < available.center().y();
  int y = below ? status.y() + status.height() : status.y() - h;
  // The inner max keeps the upper bound from dropping below the lower one in an area shorter than
  // the panel; std::clamp is undefined for such bounds.
  y = std::clamp(y, available.y(), std::max(available.y(), available.y() + available.height() - h));
  PanelPlacement p;
  p.frame = QRect(x, y, w, h);
  p.arrowDown = !below;
  // The tip stays where the shape can draw it, beside the rounded corners.
  p.arrowX = std::clamp(roundHalfAway(centreX) - x, kInset + kRadius + kArrowHalf,
                        w - kInset - kRadius - kArrowHalf);
  return p;
}

BackgroundView::BackgroundView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void BackgroundView::setArrowX(qint64 x) {
  if (x == arrowX_) return;
  arrowX_ = x;
  update();
}

void BackgroundView::setArrowDown(bool down) {
  if (down == arrowDown_) return;
  arrowDown_ = down;
  update();
}

// Traces one closed outline from the tip and round the body. Y() and far swap top and bottom, so
// the same path serves both directions: at 565 by 60 with the arrow down, Y(0) is 59, Y(8) is 51
// and far is 1.
void BackgroundView::paintEvent(QPaintEvent*) {
  // Drawn in a y-up frame, as the shape is defined, and flipped for an
  // arrow on the bottom edge.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF content = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
  const qreal minX = content.left(), maxX = content.right();
  const qreal top = content.top(), bottom = content.bottom();
  const qreal a = qreal(arrowX_);
  // y measured from the arrow's edge inward.
  const auto Y = [&](qreal fromArrowEdge) {
    return arrowDown_ ? bottom - fromArrowEdge : top + fromArrowEdge;
  };
  const qreal far = arrowDown_ ? top : bottom;  // the edge without the arrow
  const qreal farIn = arrowDown_ ? top + kRadius : bottom - kRadius;
  QPainterPath path;
  // placePanel keeps the tip between 13 and 552, so both ends of the arrow's base land on the
  // straight part of the edge, clear of the roundings.
  path.moveTo(a, Y(0));
  path.lineTo(a + kArrowHalf, Y(kArrowHeight));
  path.lineTo(maxX - kRadius, Y(kArrowHeight));
  // Both control points sit on the corner itself, which makes it tighter than a quarter circle of
  // the same radius.
  path.cubicTo(maxX, Y(kArrowHeight), maxX, Y(kArrowHeight), maxX, Y(kArrowHeight + kRadius));
  path.lineTo(maxX, farIn);
  path.cubicTo(maxX, far, maxX, far, maxX - kRadius, far);
  path.lineTo(minX + kRadius, far);
  path.cubicTo(minX, far, minX, far, minX, farIn);
  path.lineTo(minX, Y(kArrowHeight + kRadius));
  path.cubicTo(minX, Y(kArrowHeight), minX, Y(kArrowHeight), minX + kRadius, Y(kArrowHeight));
  path.lineTo(a - kArrowHalf, Y(kArrowHeight));
  path.closeSubpath();
  // A thin grey rim keeps the white shape apart from a white desktop.
  p.setPen(QPen(QColor(0, 0, 0, 60), 1));
  p.setBrush(Qt::white);
  p.drawPath(path);
}

Panel::Panel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::NoDropShadowWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(tr("Velmora"));
}

// Keys that a focused child leaves unhandled arrive here too.
void Panel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Q_EMIT cancelled();
    return;
  }
  QWidget::keyPressEvent(event);
}

// ActivationChange comes on gaining as well as on losing the active state; the loss is picked out
// here, and a window already hidden is left out.
void Panel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
    Q_EMIT deactivated();
  QWidget::changeEvent(event);
}

void Panel::resizeEvent(QResizeEvent* event) {
  if (background_) background_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

// Sends a close request from the window system down the same path as Escape.
bool Panel::event(QEvent* event) {
  if (event->type() == QEvent::Close) {
    Q_EMIT cancelled();
    event->ignore();  // hidden by the controller, after its fade
    return true;
  }
  return QWidget::event(event);
}

// Builds the window once; later calls change its contents. With the cover visible, the texts get
// 565 - 28 for margins - 96 for the three fixed widgets - 30 for spacing = 411 pixels. The window
// has no parent, so the destructor deletes it.
PanelController::PanelController(PanelControllerDelegate* delegate, QObject* parent)
    : QObject(parent), delegate_(delegate), covers_(std::make_unique<CoverLoader>()) {
  panel_ = new Panel;
  panel_->resize(kWidth, kHeight);
  background_ = new BackgroundView(panel_);
  background_->setGeometry(0, 0, kWidth, kHeight);
  background_->lower();
  panel_->setBackground(background_);
  auto* row = new QHBoxLayout(panel_);
  row->setContentsMargins(14, kArrowHeight + 6, 14, 6);
  row->setSpacing(10);
  // The panel's size is fixed; the slide-in squeezes it, and the layout
  // must not push back.
  row->setSizeConstraint(QLayout::SetNoConstraint);
  imgIcon_ = new ClickableImageView(panel_);
  imgIcon_->setFixedSize(36, 36);
  imgIcon_->setScaledContents(true);
  imgIcon_->hide();
  lblStationName_ = new StyledTextLabel(panel_);
  lblStationName_->setBaseColor(QColor(0x33, 0x33, 0x33));
  // The panel is white in every palette: its text is made legible against
  // that, not against a dark theme's window colour.
  QPalette onWhite = lblStationName_->palette();
  onWhite.setColor(QPalette::Window, Qt::white);
  onWhite.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
  lblStationName_->setPalette(onWhite);
  lblStationName_->setPlainLine(tr("To begin, click on any station on the list below"));
  // Ignored, so a long name cannot widen the row: the label takes the width left over, and
  // refreshLabel fits the text to it.
  lblStationName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  btnPlay_ = new ImageButton(panel_);
  btnPlay_->setImages(QStringLiteral("play"), QStringLiteral("play_pressed"));
  btnPlay_->setEnabled(false);
  btnPlay_->setFixedSize(36, 36);
  btnPlay_->setAccessibleName(tr("Play"));
  lblTitle_ = new ElidedLabel(panel_);
  lblTitle_->setTextFormat(Qt::PlainText);
  lblTitle_->setFont(statusline::systemFont(11, false));
  lblTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  lblTitle_->setFixedHeight(lblTitle_->fontMetrics().height());
  QPalette titleInk = onWhite;
  titleInk.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
  lblTitle_->setPalette(titleInk);
  lblTitle_->setAccessibleName(tr("Now playing"));
  lblTitle_->hide();
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(0);
  texts->addStretch(1);
  texts->addWidget(lblStationName_);
  texts->addWidget(lblTitle_);
  texts->addStretch(1);
  row->addWidget(imgIcon_);
  row->addLayout(texts, 1);
  btnRecord_ = new ImageButton(panel_);
  btnRecord_->setFixedSize(24, 24);
  btnRecord_->setEnabled(false);
  setRecording(false, false);
  row->addWidget(btnRecord_);
  row->addWidget(btnPlay_);
  connect(btnPlay_, &QAbstractButton::clicked, this,
          [this] { delegate_->panelPlayPausePressed(); });
  connect(btnRecord_, &QAbstractButton::clicked, this, [this] { delegate_->panelRecordPressed(); });
  connect(panel_, &Panel::cancelled, this, [this] { setHasActivePanel(false); });
  connect(panel_, &Panel::deactivated, this, [this] {
    // After Escape the flag is already false, so a fading window that loses the focus does not
    // start the clock closedByClickElsewhereWithin reads.
    if (!hasActivePanel_) return;
    deactivatedAt_.start();
    setHasActivePanel(false);
  });
}

PanelController::~PanelController() { delete panel_; }

// A repeated value does nothing, so a signal from the panel during its fade changes nothing. The
// flag is set before the signal goes out, so listeners already read the new value, though the
// window has not changed yet.
void PanelController::setHasActivePanel(bool active) {
  if (active == hasActivePanel_) return;
  hasActivePanel_ = active;
  Q_EMIT hasActivePanelChanged(active);
  if (active)
    openPanel();
  else
    closePanel();
}

// Tries the delegate's rectangle, then a 22-pixel square around the click, then the primary
// screen. A click at (500, 10) gives a square at (489, -1). QPoint calls (0, 0) null, so that
// point counts as no click.
QRect PanelController::statusRect() const {
  const QRect given = delegate_->statusRectForPanelController(const_cast<PanelController*>(this));
  // The tray's rectangle, unless the click fell outside it: an XEmbed icon
  // under no window manager reports its place inside the tray, not on the
  // screen.
  if (given.isValid() && !given.isEmpty() && (clickPoint_.isNull() || given.contains(clickPoint_)))
    return given;
  // No rectangle from the tray (StatusNotifierItem): the point of the click.
  if (!clickPoint_.isNull()) return QRect(clickPoint_ - QPoint(11, 11), QSize(22, 22));
  // Neither: the top centre of the first screen.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect s = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  const int thickness = 22;
  return QRect(s.x() + roundHalfAway((s.width() - 22) * 0.5f), s.y() + thickness, 22, thickness);
}

// Serves a first opening and one that interrupts a fade-out. The place is worked out afresh, since
// the icon or the screen may have changed since the last time.
void PanelController::openPanel() {
  ++closeSerial_;  // a fade still running ends without hiding
  const QRect status = statusRect();
  const QScreen* screen = QGuiApplication::screenAt(status.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const PanelPlacement place = placePanel(status, available);
  background_->setArrowX(place.arrowX);
  background_->setArrowDown(place.arrowDown);
  // The arrow's side gets its 8 pixels on top of the usual 6, so the widgets stay centred in the
  // body and off the arrow.
  QHBoxLayout* row = static_cast<QHBoxLayout*>(panel_->layout());
  row->setContentsMargins(14, place.arrowDown ? 6 : kArrowHeight + 6, 14,
                          place.arrowDown ? kArrowHeight + 6 : 6);
  // A group still running would go on setting the opacity and geometry against the new one.
  if (animation_) animation_->stop();
  delete animation_;
  animation_ = new QParallelAnimationGroup(this);
  // From the icon's own rectangle, squeezed to the panel's width there.
  const QRect from(place.frame.x(), place.arrowDown ? status.y() - 1 : status.bottom(), kWidth, 1);
  // Transparent and one pixel tall before show(), so the full panel does not flash up first.
  panel_->setWindowOpacity(0.0);
  panel_->setGeometry(from);
  panel_->show();
  panel_->raise();
  // The window has to be active for Escape to reach it, and for a later loss of activation to
  // report a click elsewhere.
  panel_->activateWindow();
  panel_->setFocus();
  auto* fade = new QPropertyAnimation(panel_, "windowOpacity");
  fade->setDuration(kOpenMs);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  animation_->addAnimation(fade);
  auto* slide = new QPropertyAnimation(panel_, "geometry");
  slide->setDuration(kOpenMs);
  slide->setStartValue(from);
  slide->setEndValue(place.frame);
  animation_->addAnimation(slide);
  animation_->start();
  // The text is fitted to the label's width, which the layout may have changed on showing.
  refreshLabel();
}

// With no start value the fade begins at the current opacity, so closing a half-opened panel does
// not jump. Stopping the old group also leaves the geometry where the slide had got to.
void PanelController::closePanel() {
  if (!panel_ || !panel_->isVisible()) return;
  if (animation_) animation_->stop();
  delete animation_;
  animation_ = new QParallelAnimationGroup(this);
  auto* fade = new QPropertyAnimation(panel_, "windowOpacity");
  fade->setDuration(kCloseMs);
  fade->setEndValue(0.0);
  animation_->addAnimation(fade);
  animation_->start();
  // If this close gets serial 4 and a reopening raises it to 5, the timer still holds 4 and leaves
  // the window alone. Its 200 ms outlast the 100 ms fade.
  const int serial = ++closeSerial_;
  // Hidden once the fade is over, unless it was opened again meanwhile.
  QTimer::singleShot(kHideAfterMs, this, [this, serial] {
    if (serial == closeSerial_ && panel_ && !hasActivePanel_) panel_->hide();
  });
}

// The button stays enabled during a recording even when canRecord is false, so that it can be
// stopped.
void PanelController::setRecording(bool recording, bool canRecord) {
  recording_ = recording;
  btnRecord_->setEnabled(recording || canRecord);
  btnRecord_->setImages(
      recording ? QStringLiteral("recording") : QStringLiteral("record"),
      recording ? QStringLiteral("recording_pressed") : QStringLiteral("record_pressed"));
  const QString does = recording ? tr("Stop Recording") : tr("Record");
  btnRecord_->setToolTip(does);
  btnRecord_->setAccessibleName(does);
}

// The lambdas hold the session by reference. Qt drops the connections when the session or this
// controller is destroyed, so they do not outlive either.
void PanelController::follow(const Session& session) {
  const auto show = [this, &session] {
    // Comes first, because setStationInfo reads recording_ to choose its text.
    setRecording(session.isRecording(), session.canRecord());
    setStationInfo(session.station(), session.playerState(), session.isBuffering());
  };
  connect(&session, &Session::stationChanged, this, show);
  connect(&session, &Session::stateChanged, this, show);
  connect(&session, &Session::recordingChanged, this, show);
  connect(&session, &Session::titleChanged, this, &PanelController::setNowPlaying);
  const auto showSleep = [this, &session] {
    const SleepTimer& timer = session.sleepTimer();
    setSleepRemaining(timer.isActive() ? SleepTimer::formatRemaining(timer.remainingSeconds())
                                       : QString());
  };
  connect(&session, &Session::sleepTimerChanged, this, showSleep);
  showSleep();
}

void PanelController::setSleepRemaining(const QString& remaining) {
  if (remaining == sleepRemaining_) return;
  sleepRemaining_ = remaining;
  refreshLabel();
}

// Derives the status text, its colour and the play button from the state. The order of the tests
// matters: recording is a special case of state 3, and state 2 must be caught before the general
// buffering case. A null station leaves the panel as it was.
void PanelController::setStationInfo(const StationRef& station, int32_t state, bool buffering) {
  if (!station) return;
  btnPlay_->setEnabled(true);
  // Held weakly, so the panel does not keep the station alive; refreshLabel checks that it still
  // exists.
  chosenStation_ = station;
  imgIcon_->show();
  bool playing = false;
  if (state == 3 && recording_) {
    statusText_ = tr("recording");
    statusColor_ = statusline::recordingColor();
    playing = true;
  } else if (state == 3) {
    statusText_ = tr("playing now");
    statusColor_ = statusline::playingColor();
    playing = true;
  } else if (buffering && state == 2) {
    statusText_ = tr(" buffering");
    statusColor_ = statusline::playingColor();
    playing = true;
  } else if (buffering) {
    statusText_ = tr(" connecting");
    statusColor_ = statusline::connectingColor();
    playing = true;
  } else {
    statusText_.clear();
    statusColor_ = Qt::transparent;
  }
  // playing is also true while buffering or connecting, so the button offers pause then too.
  btnPlay_->setImages(playing ? QStringLiteral("pause") : QStringLiteral("play"),
                      playing ? QStringLiteral("pause_pressed") : QStringLiteral("play_pressed"));
  btnPlay_->setAccessibleName(playing ? tr("Pause") : tr("Play"));
  delegate_->changeStatusItem(playing);
  refreshLabel();
  // Every state of a play passes here (connecting, buffering, each round of
  // a reconnect): the cover is loaded once per station, or a slow one would
  // be restarted each time and never arrive.
  if (station == coverStation_.lock() && station->thumbNail == coverAddress_) return;
  // Noted before the load starts, so later calls for the same station and address return above,
  // even if no cover ever came.
  coverStation_ = station;
  coverAddress_ = station->thumbNail;
  QPointer<ClickableImageView> view = imgIcon_;
  const auto setCover = [view](const QPixmap& cover) {
    if (!view) return;
    view->setPixmap(cover.isNull() ? images::pixmap(QStringLiteral("cover_default"), {36, 36},
                                                    view->devicePixelRatioF())
                                   : cover);
  };
  setCover({});  // until the station's own arrives
  if (!station->thumbNail.isEmpty()) covers_->load(station->thumbNail, setCover);
}

// Qt tooltips show text that looks like markup as rich text, so the title goes through forToolTip.
// An empty title hides its line, and the stretches centre the station name again.
void PanelController::setNowPlaying(const QString& title) {
  title_ = title;
  lblTitle_->setText(title);
  lblTitle_->setToolTip(plaintext::forToolTip(title));
  lblTitle_->setVisible(!title.isEmpty());
}

// Rebuilds the station line from the stored status and sleep count, so either can change alone.
// Without a living station the old text stays.
void PanelController::refreshLabel() {
  const StationRef station = chosenStation_.lock();
  if (!station) return;
  const QString status = statusline::withSleepTimer(statusText_, sleepRemaining_);
  // Stopped, the status has no colour of its own for the count.
  const QColor color = statusText_.trimmed().isEmpty() && !sleepRemaining_.isEmpty()
                           ? statusline::connectingColor()
                           : statusColor_;
  lblStationName_->setStyledText(
      statusline::fitted(statusline::Variant::Panel, *station, status, color, 0,
                         std::optional<qreal>(lblStationName_->width()), lblStationName_->font(),
                         statusline::Fonts::system()));
}

}  // namespace velmora
