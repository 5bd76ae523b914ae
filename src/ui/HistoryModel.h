#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>

#include "player/TitleHistory.h"

namespace velmora {

// The history window's rows: the titles heard, newest first, following the
// history as it grows and is cleared. It keeps its own copy of the entries,
// so a view always hears of a row before it is asked for it.
class HistoryModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { Title, Station, Heard, ColumnCount };

  explicit HistoryModel(TitleHistory& history, QObject* parent = nullptr);

  // Null past the rows.
  const TitleHistory::Entry* entryAt(int row) const;
  // When a title was heard, as the list shows it: the time alone today,
  // with the date before.
  static QString heardText(const QDateTime& heard, const QDateTime& now);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void entryAdded();
  void historyCleared();

  TitleHistory& history_;
  QList<TitleHistory::Entry> rows_;
};

}  // namespace velmora
