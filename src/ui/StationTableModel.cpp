/*
 * Turns a list of stations into a table with four columns of text and one of marks. No rows are
 * stored: a request for a cell goes through stationAt() to the live list, and data() picks text,
 * tool tip, icon or screen-reader text by role. The predicates for own and favourite stations are
 * asked afresh on each request, so a change shows once the cell is painted again.
 */
#include "ui/StationTableModel.h"

#include "ui/Images.h"
#include "ui/PlainText.h"

namespace velmora {

StationTableModel::StationTableModel(const StationList& stations,
                                     std::function<bool(const StationObject&)> isFavorite,
                                     QObject* parent)
    : QAbstractTableModel(parent), stations_(stations), isFavorite_(std::move(isFavorite)) {}

StationTableModel::SortKey StationTableModel::sortKeyForColumn(int column) {
  switch (column) {
    case Name:
      return SortKey::MainText;
    case Frequency:
      return SortKey::Frequency;
    case Genre:
      return SortKey::StationGenre;
    case Location:
      return SortKey::LocationDescription;
    // The favourite column ends here too, as does any number that is not a column.
    default:
      return SortKey::None;
  }
}

StationRef StationTableModel::stationAt(int row) const {
  return row >= 0 && row < stations_.size() ? stations_.at(row) : nullptr;
}

int StationTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and the cells of a flat table have no children.
  return parent.isValid() ? 0 : int(stations_.size());
}

int StationTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant StationTableModel::data(const QModelIndex& index, int role) const {
  const StationRef s = stationAt(index.row());
  // An invalid index has row -1, so it ends here like a row past the end.
  if (!s) return {};
  const int column = index.column();
  // isOwn_ is empty until setOwnMark() is called, and calling an empty std::function throws.
  // isFavorite_ is called without such a test, so the constructor must be given a callable one.
  const auto own = [&] { return isOwn_ && isOwn_(*s); };
  const auto text = [&]() -> QString {
    switch (column) {
      case Name:
        return s->mainText;
      case Frequency:
        return s->frequency;
      case Genre:
        return s->stationGenre;
      case Location:
        return s->locationDescription;
      default:
        return {};
    }
  };
  switch (role) {
    case Qt::DisplayRole:
      if (column == Favorite) return {};
      return text();
    case Qt::ToolTipRole:
      if (column == Favorite) return own() ? tr("Your own station") : QVariant();
      return plaintext::forToolTip(text());
    case Qt::DecorationRole:
      if (column != Favorite) return {};
      // Own is tested before favourite, here and in the accessible text, so a station that is both
      // shows one mark and is read out to match.
      if (own()) return images::icon(QStringLiteral("icon_own"));
      if (isFavorite_(*s)) return images::icon(QStringLiteral("icon_heart"));
      return {};
    case Qt::AccessibleTextRole:
      if (column != Favorite) return {};
      if (own()) return tr("Your own station");
      return isFavorite_(*s) ? tr("Favorite") : QString();
    default:
      return {};
  }
}

QVariant StationTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case Name:
        return tr("Name");
      case Frequency:
        return tr("Frequency");
      case Genre:
        return tr("Genre");
      case Location:
        return tr("Location");
      default:
        return {};
    }
  }
  if (role == Qt::DecorationRole && section == Favorite)
    return images::icon(QStringLiteral("icon_heart"));
  if ((role == Qt::ToolTipRole || role == Qt::AccessibleTextRole) && section == Favorite)
    return tr("Favorite");
  return {};
}

}  // namespace velmora
