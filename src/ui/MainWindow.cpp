/*
 * Builds the main window as one vertical stack: menu bar, station panel, search field, table and
 * bottom bar. The constructor creates the views from top to bottom and gives the spare height to
 * the table. It connects no signals; MainWindowController does that and fills in the station data,
 * reaching the views through the public pointers. Widgets get a parent as they are made, so Qt
 * deletes them with the window. The tab order is set last, since it links widgets that must
 * already exist.
 */
#include "ui/MainWindow.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QPainter>

#include "ui/Controls.h"
#include "ui/Images.h"
#include "ui/StationTableModel.h"
#include "ui/StatusLine.h"
#include "ui/StyledTextLabel.h"
#include "ui/TableViews.h"

namespace velmora {
namespace {

// Makes a 16 by 16 picture label for an end of the volume slider. The pixmap is requested with the
// parent's device pixel ratio, so parent must not be null.
QLabel* icon(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(images::pixmap(QLatin1String(name), QSize(16, 16), parent->devicePixelRatioF()));
  label->setAccessibleName(QString());
  return label;
}

}  // namespace

// Qt::Window keeps this a separate top-level window even when a parent is passed.
MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("MainWindowController"));
  setWindowTitle(tr("Velmora"));
  setWindowIcon(images::icon(QStringLiteral("velmora")));
  setMinimumSize(560, 380);
  resize(760, 560);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  menuBar = new QMenuBar(this);
  root->setMenuBar(menuBar);
  root->setSpacing(0);

  // The station panel.
  auto* panel = new QWidget(this);
  stationPanel = panel;
  panel->setObjectName(QStringLiteral("stationPanel"));
  // Makes the panel emit customContextMenuRequested, which the controller answers with the Copy
  // Title menu.
  panel->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(14, 12, 14, 10);
  panelLayout->setSpacing(14);

  imgStationImage = new ClickableImageView(panel);
  imgStationImage->setFixedSize(kCoverSide, kCoverSide);
  imgStationImage->setAccessibleName(tr("Station cover"));
  panelLayout->addWidget(imgStationImage, 0, Qt::AlignTop);

  auto* info = new QVBoxLayout;
  info->setSpacing(2);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(4);
  txtStationName = new ElidedLabel(panel);
  txtStationName->setTextFormat(Qt::PlainText);
  txtStationName->setFont(statusline::systemFont(17, true));
  // Ignored takes the text's width out of the layout's reckoning, so a long station name cannot
  // widen the window; the stretch of 1 given below hands the label the space the buttons leave.
  txtStationName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  txtStationName->setAccessibleName(tr("Station"));
  btnFavorites = new ImageButton(panel);
  btnWebsite = new ImageButton(panel);
  btnWebsite->setImages(QStringLiteral("website"), QStringLiteral("website_pressed"));
  btnWebsite->setAccessibleName(tr("Station details"));
  btnSettings = new ImageButton(panel);
  btnSettings->setImages(QStringLiteral("settings"), QStringLiteral("settings_pressed"));
  btnSettings->setAccessibleName(tr("Settings"));
  btnSettings->setToolTip(tr("Settings"));
  nameRow->addWidget(txtStationName, 1);
  nameRow->addWidget(btnFavorites);
  nameRow->addWidget(btnWebsite);
  nameRow->addWidget(btnSettings);
  // The row keeps its height when its buttons hide, so nothing below moves
  // when a station shows.
  auto* nameRowBox = new QWidget(panel);
  // Installing the layout makes its widgets children of nameRowBox, though they were created with
  // panel as parent.
  nameRowBox->setLayout(nameRow);
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRowBox->setFixedHeight(30);
  info->addWidget(nameRowBox);

  txtStationDescription = new StyledTextLabel(panel);
  txtStationDescription->setAccessibleName(tr("Station status"));
  info->addWidget(txtStationDescription);

  // What the station says it plays now, on a line of its own; the line
  // keeps its height while empty, so nothing moves when a title comes.
  txtNowPlaying = new ElidedLabel(panel);
  txtNowPlaying->setTextFormat(Qt::PlainText);
  txtNowPlaying->setFont(statusline::systemFont(12, false));
  txtNowPlaying->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Measured after setFont() above; taken before it, the height would belong to the default font.
  txtNowPlaying->setFixedHeight(txtNowPlaying->fontMetrics().height() + 2);
  txtNowPlaying->setAccessibleName(tr("Now playing"));
  info->addWidget(txtNowPlaying);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  btnPlay = new ImageButton(panel);
  btnPlay->setFixedSize(48, 48);
  controls->addWidget(btnPlay);
  controls->addSpacing(10);
  controls->addWidget(icon("volume_low", panel));
  volumeSlider = new VolumeSlider(panel);
  volumeSlider->setAccessibleName(tr("Volume"));
  volumeSlider->setToolTip(tr("Volume"));
  volumeSlider->setFixedWidth(170);
  controls->addWidget(volumeSlider);
  controls->addWidget(icon("volume_high", panel));
  controls->addSpacing(10);
  btnRecord = new ImageButton(panel);
  btnRecord->setFixedSize(24, 24);
  btnRecord->setImages(QStringLiteral("record"), QStringLiteral("record_pressed"));
  controls->addWidget(btnRecord);
  controls->addStretch(1);
  info->addLayout(controls);
  // Stretch 1 gives info the width beside the cover, whose own stretch is 0.
  panelLayout->addLayout(info, 1);
  root->addWidget(panel);

  // The search field.
  auto* searchBar = new QWidget(this);
  auto* searchLayout = new QHBoxLayout(searchBar);
  searchLayout->setContentsMargins(12, 2, 12, 8);
  searchField = new SearchField(searchBar);
  searchField->setPlaceholderText(tr("Search stations"));
  searchField->setAccessibleName(tr("Search stations"));
  searchLayout->addWidget(searchField);
  root->addWidget(searchBar);

  // The station table.
  stationsTable = new MainTableView(this);
  stationsTable->setAccessibleName(tr("Stations"));
  // Taking the focus when the pointer passes would pull it out of the search
  // field while the listener types.
  stationsTable->setTakesFocusOnHover(false);
  // The one item here with a stretch, so the table takes the height gained when the window grows.
  root->addWidget(stationsTable, 1);

  // Belongs to no layout: as a child of the viewport it floats over the rows, and the controller's
  // event filter gives it the viewport's size whenever that changes.
  lblEmptyList = new QLabel(stationsTable->viewport());
  lblEmptyList->setAlignment(Qt::AlignCenter);
  // It repeats what was typed into the search.
  lblEmptyList->setTextFormat(Qt::PlainText);
  lblEmptyList->setWordWrap(true);
  lblEmptyList->setForegroundRole(QPalette::PlaceholderText);
  lblEmptyList->hide();

  // The bar at the bottom.
  bottomGradientView = new ColorGradientView(this);
  bottomGradientView->setFixedHeight(30);
  auto* bar = new QHBoxLayout(bottomGradientView);
  bar->setContentsMargins(12, 0, 8, 0);
  // A long notice (a path, a station's name) is cut short with "…" rather
  // than under the button beside it.
  lblListStatus = new ElidedLabel(bottomGradientView);
  lblListStatus->setTextFormat(Qt::PlainText);
  lblListStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  btnPoweredBy =
      new QPushButton(tr("Powered by the Velmora station directory"), bottomGradientView);
  btnPoweredBy->setFlat(true);
  btnPoweredBy->setCursor(Qt::PointingHandCursor);
  // The bar keeps its own light colours on any palette, so its texts do too.
  QPalette onBar = bottomGradientView->palette();
  // The Disabled group keeps its inherited colours. 85 of 255 is one third, the same grey that
  // awakeFromNib() later sets on the button.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    onBar.setColor(g, QPalette::WindowText, QColor(85, 85, 85));
    onBar.setColor(g, QPalette::ButtonText, QColor(85, 85, 85));
  }
  lblListStatus->setPalette(onBar);
  btnPoweredBy->setPalette(onBar);
  bar->addWidget(lblListStatus, 1);
  bar->addWidget(btnPoweredBy);
  root->addWidget(bottomGradientView);

  // Each call links one pair, so the chain runs search, table, play, volume, record, favourite,
  // website, settings, link. The order of creation, which Qt would otherwise go by, puts the
  // panel's buttons before the search field.
  setTabOrder(searchField, stationsTable);
  setTabOrder(stationsTable, btnPlay);
  setTabOrder(btnPlay, volumeSlider);
  setTabOrder(volumeSlider, btnRecord);
  setTabOrder(btnRecord, btnFavorites);
  setTabOrder(btnFavorites, btnWebsite);
  setTabOrder(btnWebsite, btnSettings);
  setTabOrder(btnSettings, btnPoweredBy);
}

}  // namespace velmora
