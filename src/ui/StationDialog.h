#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

#include "directory/OwnStations.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace velmora {

class StationProbe;

// "Add Station" and "Edit Station": a name, the address of a stream,
// playlist or page, and optionally a genre and a cover. The address is
// tried before the station is kept; when it does not play the listener
// hears why and may keep it anyway or change it. Window-modal on `parent`.
class StationDialog : public QDialog {
  Q_OBJECT

 public:
  // `editing` null: a new station, its fields filled from `fields`.
  StationDialog(OwnStations& own, StationRef editing, const OwnStations::Fields& fields,
                QWidget* parent = nullptr);
  // A new station is this one, played by its address (OwnStations::add).
  void setAdopted(StationRef station) { adopt_ = std::move(station); }
  ~StationDialog() override;

  QLineEdit* nameField = nullptr;
  QLineEdit* addressField = nullptr;
  QLineEdit* genreField = nullptr;
  QLineEdit* coverField = nullptr;
  QLabel* lblProblem = nullptr;  // what is wrong, or that the address is being tried
  QPushButton* btnSave = nullptr;
  // Asked when the address did not play (for tests): "Keep Anyway" or "Change".
  QMessageBox* doesNotPlayAlert() const { return alert_; }
  OwnStations& own() const { return own_; }

 Q_SIGNALS:
  // Added or changed, and kept.
  void saved(const StationRef& station);

 private:
  void trySave();
  void keep();
  void setBusy(bool busy);
  OwnStations::Fields fields() const;

  OwnStations& own_;
  StationRef editing_;
  StationRef adopt_;
  std::unique_ptr<StationProbe> probe_;
  QPointer<QMessageBox> alert_;
};

}  // namespace velmora
