/*
 * Presents the title history to item views as a flat table of three columns. The history's signals
 * drive it: an added title becomes row 0 and a clearing resets the model, with the private copy
 * changed between the begin and end calls that views rely on. Reads go through entryAt(), which
 * checks the row.
 */
#include "ui/HistoryModel.h"

#include <QLocale>

#include "ui/PlainText.h"

namespace velmora {

HistoryModel::HistoryModel(TitleHistory& history, QObject* parent)
    : QAbstractTableModel(parent), history_(history), rows_(history.entries()) {
  connect(&history_, &TitleHistory::added, this, &HistoryModel::entryAdded);
  connect(&history_, &TitleHistory::cleared, this, &HistoryModel::historyCleared);
}

void HistoryModel::entryAdded() {
  const QList<TitleHistory::Entry>& entries = history_.entries();
  if (entries.isEmpty()) return;
  beginInsertRows({}, 0, 0);
  // Takes one entry for each signal, so the history must already hold the new title at its front
  // when it announces it.
  rows_.prepend(entries.constFirst());
  endInsertRows();
  // Past the bound, the oldest went.
  if (rows_.size() > entries.size()) {
    // For a history bounded at 3, the insertion makes 4 rows here against 3 entries, so row 3
    // alone is removed.
    beginRemoveRows({}, int(entries.size()), int(rows_.size() - 1));
    rows_.resize(entries.size());
    endRemoveRows();
  }
}

void HistoryModel::historyCleared() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// The pointer leads into rows_ and holds only until the next title arrives or the history is
// cleared.
const TitleHistory::Entry* HistoryModel::entryAt(int row) const {
  return row >= 0 && row < rows_.size() ? &rows_[row] : nullptr;
}

QString HistoryModel::heardText(const QDateTime& heard, const QDateTime& now) {
  const QDateTime local = heard.toLocalTime();
  const QLocale locale;
  // Calendar days are compared, not elapsed time: a title heard at 23:50 is shown with its date at
  // 00:10.
  if (local.date() == now.toLocalTime().date())
    return locale.toString(local.time(), QLocale::ShortFormat);
  return locale.toString(local, QLocale::ShortFormat);
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  // Rows have no children; without this a tree view would find the whole table again under each
  // row.
  return parent.isValid() ? 0 : int(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  // An invalid index has row -1, so it ends here too.
  const TitleHistory::Entry* entry = entryAt(index.row());
  if (!entry) return {};
  const auto text = [&]() -> QString {
    switch (index.column()) {
      case Title:
        return entry->title;
      case Station:
        return entry->station->mainText;
      case Heard:
        return heardText(entry->heard, QDateTime::currentDateTime());
      default:
        return {};
    }
  };
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return text();
    // The time column's tool tip gives the full date even for today's titles, where the cell shows
    // only the time.
    case Qt::ToolTipRole:
      // A long title or name is cut in its column; the tool tip has it
      // whole, as text (tool tips read markup otherwise).
      if (index.column() == Heard)
        return QLocale().toString(entry->heard.toLocalTime(), QLocale::LongFormat);
      return plaintext::forToolTip(text());
    default:
      return {};
  }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Title:
      return tr("Title");
    case Station:
      return tr("Station");
    case Heard:
      return tr("Heard");
    default:
      return {};
  }
}

}  // namespace velmora
