#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <memory>

#include "directory/StationObject.h"

namespace velmora {

// The content of the description popover: the station's name, its long
// description (or its genre), and buttons to its web site and to its page
// on the social network. A new one is made for every opening and keeps its
// own reference to the station.
class DescriptionPopupController : public QObject {
  Q_OBJECT

 public:
  // `socialHost`: the social network's web host (a service setting); empty
  // hides the social button.
  DescriptionPopupController(StationRef station, QString socialHost, QObject* parent = nullptr);
  ~DescriptionPopupController() override;

  const StationRef& station() const { return station_; }
  // Builds and fills the view; the caller (the popover) takes it.
  QWidget* loadView();

  void viewWebsitePressed();
  void viewTwitterPressed();

  // The station's page on the social network: http://HOST/HANDLE, the handle
  // as it is. Invalid when it does not form an address.
  static QUrl socialPageUrl(const QString& host, const QString& handle);

  QLabel* lblStationName() const { return lblStationName_; }
  QTextBrowser* txtDescription() const { return txtDescription_; }
  QPushButton* btnViewWebsite() const { return btnViewWebsite_; }
  QPushButton* btnViewTwitter() const { return btnViewTwitter_; }

 private:
  void awakeFromNib();

  StationRef station_;
  QString socialHost_;
  QPointer<QLabel> lblStationName_;
  QPointer<QTextBrowser> txtDescription_;
  QPointer<QPushButton> btnViewWebsite_;
  QPointer<QPushButton> btnViewTwitter_;
};

// A small popup anchored under a control (above it when there is no room
// below). It closes on a click elsewhere and on Escape.
class DescriptionPopover : public QFrame {
  Q_OBJECT

 public:
  explicit DescriptionPopover(QWidget* parent = nullptr);
  ~DescriptionPopover() override;

  // Replaces the content with the controller's freshly loaded view.
  void setContentController(std::unique_ptr<DescriptionPopupController> controller);
  DescriptionPopupController* contentController() const { return controller_.get(); }
  void showRelativeTo(QWidget* anchor);

 private:
  std::unique_ptr<DescriptionPopupController> controller_;
  QPointer<QWidget> content_;
};

// Link text: the string as a link to `url`, blue and underlined (rich text
// for a QLabel). An empty string gives an empty text.
QString hyperlinkFromString(const QString& string, const QUrl& url);

}  // namespace velmora
