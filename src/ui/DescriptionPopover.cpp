/*
 * Fills and shows the popup that describes one station. The popover takes a controller, asks it
 * for its view and puts that view in its own layout; the controller fills the view from its
 * station and answers the buttons by opening the browser. The two parts have different owners: the
 * popover owns the view as its parent widget and the controller through a unique_ptr.
 * setContentController() has to come before showRelativeTo(), because the size and place are
 * worked out from the content.
 */
#include "ui/DescriptionPopover.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/WebAddress.h"
#include "ui/StatusLine.h"

namespace velmora {

DescriptionPopupController::DescriptionPopupController(StationRef station, QString socialHost,
                                                       QObject* parent)
    : QObject(parent), station_(std::move(station)), socialHost_(std::move(socialHost)) {}

DescriptionPopupController::~DescriptionPopupController() = default;

QWidget* DescriptionPopupController::loadView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("DescriptionPopupController"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);
  lblStationName_ = new QLabel(view);
  // Station names are shown as literal text; with automatic detection a name that looks like
  // markup would be rendered as rich text.
  lblStationName_->setTextFormat(Qt::PlainText);
  lblStationName_->setWordWrap(true);
  txtDescription_ = new QTextBrowser(view);
  txtDescription_->setOpenLinks(false);
  txtDescription_->setFrameShape(QFrame::NoFrame);
  txtDescription_->setMinimumSize(300, 110);
  txtDescription_->setAccessibleName(tr("Station description"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnViewTwitter_ = new QPushButton(tr("Social Page"), view);
  btnViewWebsite_ = new QPushButton(tr("Visit Website"), view);
  btnViewWebsite_->setDefault(true);
  buttons->addWidget(btnViewTwitter_);
  buttons->addWidget(btnViewWebsite_);
  layout->addWidget(lblStationName_);
  layout->addWidget(txtDescription_, 1);
  layout->addLayout(buttons);
  connect(btnViewWebsite_, &QPushButton::clicked, this,
          &DescriptionPopupController::viewWebsitePressed);
  connect(btnViewTwitter_, &QPushButton::clicked, this,
          &DescriptionPopupController::viewTwitterPressed);
  // Needs the label, the browser and both buttons to exist, since it dereferences each of them.
  awakeFromNib();
  return view;
}

void DescriptionPopupController::awakeFromNib() {
  const StationObject& s = *station_;
  lblStationName_->setText(s.mainText);
  // Null, not emptiness, decides here: an empty but non-null description is shown as it is, and
  // the genre stands in only for a null one. With both null the browser stays blank.
  if (!s.fullDescription.isNull() || !s.stationGenre.isNull()) {
    txtDescription_->setPlainText(!s.fullDescription.isNull() ? s.fullDescription : s.stationGenre);
    txtDescription_->setFont(statusline::systemFont(13));
    // After the layout has settled, so the first line is what shows.
    QTimer::singleShot(0, txtDescription_, [view = txtDescription_] {
      // The captured copy is a QPointer, so it reads null if the browser went before the timer
      // fired.
      if (!view) return;
      view->moveCursor(QTextCursor::Start);
      view->verticalScrollBar()->setValue(0);
    });
    txtDescription_->update();
  }
  lblStationName_->setFont(statusline::systemFont(13, true));
  btnViewWebsite_->setVisible(!s.websiteUrl.isEmpty());
  btnViewTwitter_->setVisible(!s.twitter.isEmpty() && !socialHost_.isEmpty());
}

void DescriptionPopupController::viewWebsitePressed() {
  // As the directory wrote it: no escaping, no scheme added. Only a web
  // address: a directory entry must not open local files or other handlers.
  const QUrl url(station_->websiteUrl, QUrl::StrictMode);
  if (isWebAddress(url)) QDesktopServices::openUrl(url);
}

QUrl DescriptionPopupController::socialPageUrl(const QString& host, const QString& handle) {
  if (host.isEmpty()) return {};
  // Strict parsing makes a handle with characters not allowed in an address give an invalid URL
  // instead of a silently corrected one.
  return QUrl(QStringLiteral("http://%1/%2").arg(host, handle), QUrl::StrictMode);
}

void DescriptionPopupController::viewTwitterPressed() {
  const QUrl url = socialPageUrl(socialHost_, station_->twitter);
  if (isWebAddress(url)) QDesktopServices::openUrl(url);
}

DescriptionPopover::DescriptionPopover(QWidget* parent) : QFrame(parent, Qt::Popup) {
  setObjectName(QStringLiteral("DescriptionPopover"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setLayout(new QVBoxLayout);
  layout()->setContentsMargins(1, 1, 1, 1);
}

DescriptionPopover::~DescriptionPopover() = default;

void DescriptionPopover::setContentController(
    std::unique_ptr<DescriptionPopupController> controller) {
  // The old view has to leave the layout first, or the new one would be added beside it. On the
  // first call the pointer is null and the delete does nothing.
  delete content_.data();
  // The controller must not be null: it is dereferenced on the next line.
  controller_ = std::move(controller);
  content_ = controller_->loadView();
  layout()->addWidget(content_);
  setAccessibleName(controller_->station()->mainText);
}

void DescriptionPopover::showRelativeTo(QWidget* anchor) {
  adjustSize();
  resize(std::max(width(), 340), std::max(height(), 200));
  const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
  const QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
  const QRect avail = screen->availableGeometry();
  // Centred under the control, above it when the screen ends below.
  QPoint pos(a.center().x() - width() / 2, a.bottom() + 4);
  // With a screen bottom of 1079, a height of 200 and an anchor from 921 to 950, the popup would
  // start at 954 and end at 1154, so it moves up to 921 - 4 - 200 = 717.
  if (pos.y() + height() > avail.bottom()) pos.setY(a.top() - 4 - height());
  // The inner max keeps the upper bound from falling below the lower one when the popup is larger
  // than the screen, which std::clamp does not allow; the left and top edges win then.
  pos.setX(std::clamp(pos.x(), avail.left(), std::max(avail.left(), avail.right() - width())));
  pos.setY(std::clamp(pos.y(), avail.top(), std::max(avail.top(), avail.bottom() - height())));
  move(pos);
  setWindowOpacity(0.0);
  show();
  auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
  fade->setDuration(150);
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->start(QAbstractAnimation::DeleteWhenStopped);
  // Asked only after show(), because a child widget does not count as visible while its window is
  // hidden.
  if (controller_ && controller_->btnViewWebsite() && controller_->btnViewWebsite()->isVisible())
    controller_->btnViewWebsite()->setFocus(Qt::PopupFocusReason);
}

QString hyperlinkFromString(const QString& string, const QUrl& url) {
  if (string.isEmpty()) return {};
  // Both values go in with one arg() call: an encoded address can hold sequences such as %2F,
  // which a second, chained call would take for the place of the link text.
  return QStringLiteral("<a href=\"%1\" style=\"color:#0000ff; text-decoration:underline\">%2</a>")
      .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), string.toHtmlEscaped());
}

}  // namespace velmora
