#pragma once

#include <QAbstractTableModel>

#include <functional>

#include "directory/StationObject.h"

namespace velmora {

// The station table's rows, produced on demand from a list the window owns
// (`stations`). The window changes that list between beginReload() and
// endReload(): every list change and every sort reloads the table as a whole.
class StationTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { Name, Frequency, Genre, Location, Favorite, ColumnCount };
  // The key a column sorts by; none for the favourite column.
  enum class SortKey { None, MainText, Frequency, StationGenre, LocationDescription };
  static SortKey sortKeyForColumn(int column);

  StationTableModel(const StationList& stations,
                    std::function<bool(const StationObject&)> isFavorite,
                    QObject* parent = nullptr);

  // Around every change of the list: the table forgets its rows first.
  void beginReload() { beginResetModel(); }
  void endReload() { endResetModel(); }
  StationRef stationAt(int row) const;
  // Which rows are the listener's own stations: they get their own mark
  // where a favourite's heart goes.
  void setOwnMark(std::function<bool(const StationObject&)> isOwn) { isOwn_ = std::move(isOwn); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const StationList& stations_;  // owned by the window, outlives the model
  std::function<bool(const StationObject&)> isFavorite_;
  std::function<bool(const StationObject&)> isOwn_;
};

}  // namespace velmora
