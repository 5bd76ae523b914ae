#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

class QMenuBar;

namespace velmora {

class ClickableImageView;
class ColorGradientView;
class ImageButton;
class MainTableView;
class SearchField;
class StyledTextLabel;
class VolumeSlider;

// The main window's views, laid out: the station panel (cover, name, status
// line, play, favourite, website, volume, settings), the search field, the
// station table and the bar at the bottom. The controller fills and drives
// them; this class only builds them. The window owns its views, so the
// members are plain pointers into it.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  QMenuBar* menuBar = nullptr;  // filled by the application's shell
  MainTableView* stationsTable = nullptr;
  SearchField* searchField = nullptr;
  QWidget* stationPanel = nullptr;  // cover, name, status, title and controls
  QLabel* txtStationName = nullptr;
  QLabel* txtNowPlaying = nullptr;  // the title the station announces
  StyledTextLabel* txtStationDescription = nullptr;
  ClickableImageView* imgStationImage = nullptr;
  VolumeSlider* volumeSlider = nullptr;
  ImageButton* btnPlay = nullptr;
  ImageButton* btnRecord = nullptr;  // records the station that plays, or stops it
  ImageButton* btnFavorites = nullptr;
  ImageButton* btnWebsite = nullptr;
  ImageButton* btnSettings = nullptr;
  QPushButton* btnPoweredBy = nullptr;
  ColorGradientView* bottomGradientView = nullptr;
  QLabel* lblListStatus = nullptr;  // the list's size, or what a search is doing
  QLabel* lblEmptyList = nullptr;   // over the table while it has no rows

  static constexpr int kCoverSide = 84;
};

}  // namespace velmora
