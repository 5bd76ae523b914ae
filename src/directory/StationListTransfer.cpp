/*
 * Writes favourites and own stations out as station list bytes and adds stations from such bytes.
 * Each direction works through a queue: exportNext() and importNext() loop over entries that need
 * no request, return once a directory request is sent, and are entered again from its callback.
 * The results so far are kept in members, so one export must end before the next begins, and
 * likewise one import. The caller's function gets the report when the queue is empty.
 */
#include "directory/StationListTransfer.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include "directory/DataStore.h"
#include "directory/OwnStations.h"
#include "directory/Stream.h"

namespace velmora {

namespace {

// The address that plays outside Velmora too: the first stream that is not
// a web page.
QString playableAddress(const StationObject& s) {
  if (!s.streams) return {};
  for (const StreamRef& stream : *s.streams)
    if (stream && !stream->isWebStream() && !stream->url.isEmpty()) return stream->url;
  return {};
}

}  // namespace

StationListTransfer::StationListTransfer(DataStore& store, OwnStations& own, QObject* parent)
    : QObject(parent), store_(store), own_(own) {}

void StationListTransfer::exportStations(StationListFormat format,
                                         std::function<void(const Exported&)> done) {
  format_ = format;
  exportDone_ = std::move(done);
  exported_ = {};
  written_.clear();
  // The queue is a copy of the list, so favourites added or removed during the run do not disturb
  // it; the records in it are still shared.
  pendingExport_ = store_.favorites();
  exportNext();
}

void StationListTransfer::exportNext() {
  while (!pendingExport_.isEmpty()) {
    // The entry stays at the head while its details are asked for, so that the next pass looks at
    // it again with its streams filled.
    const StationRef s = pendingExport_.first();
    if (!s->streams && !s->stationId.isEmpty()) {
      // Its streams come with its details; asked once, then on.
      QPointer<StationListTransfer> self(this);
      // Success and failure go on the same way. An entry still without streams gets an empty list,
      // which leads the next pass to the skip below instead of the same request again.
      const auto next = [self, s] {
        if (!self) return;
        if (!s->streams) s->streams = QList<StreamRef>{};  // not asked again
        self->exportNext();
      };
      store_.fillStationDataForStation(s, next, next);
      return;
    }
    pendingExport_.removeFirst();
    const QString address = playableAddress(*s);
    if (address.isEmpty()) {
      exported_.left << StationListSkip{
          s->mainText, tr("no stream that plays outside Velmora (it plays in a web page, or the "
                          "directory did not answer)")};
      continue;
    }
    written_ << StationListEntry{s->mainText, address, s->stationId, s->stationGenre};
  }
  // The empty id matters on the way back: importNext() makes an entry without one a station of the
  // listener's own.
  for (const StationRef& s : own_.stations())
    written_ << StationListEntry{s->mainText, OwnStations::addressOf(*s), QString(),
                                 s->stationGenre};
  exported_.bytes = writeStationList(written_, format_);
  exported_.written = int(written_.size());
  // Moved to a local first, so the function stays alive while it runs even if it starts another
  // export and sets the member anew.
  if (auto done = std::move(exportDone_)) done(exported_);
}

void StationListTransfer::importFile(const QString& path,
                                     std::function<void(const Imported&)> done) {
  QFile file(path);
  // A directory can exist under this path too, hence isFile(). The failure is reported before this
  // method returns.
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
    Imported failed;
    failed.error = tr("“%1” could not be opened.").arg(path);
    done(failed);
    return;
  }
  // Bounded before it is read: a larger file is refused by the reader.
  importBytes(file.read(StationListLimits::kMaxBytes + 1), std::move(done));
}

void StationListTransfer::importBytes(const QByteArray& bytes,
                                      std::function<void(const Imported&)> done) {
  imported_ = {};
  const StationListRead read = readStationList(bytes);
  // The error is reported before any entry is queued, so neither the favourites nor the own
  // stations have changed.
  if (!read.ok()) {
    imported_.error = read.error;
    imported_.notAdded = read.skipped;
    imported_.unlistedNotAdded = read.unlistedSkips;
    done(imported_);
    return;
  }
  imported_.notAdded = read.skipped;
  imported_.unlistedNotAdded = read.unlistedSkips;
  pendingImport_ = read.entries;
  importDone_ = std::move(done);
  importNext();
}

void StationListTransfer::addOwn(const StationListEntry& entry) {
  OwnStations::Fields fields{entry.name, entry.address, entry.genre, {}};
  // A nameless entry is called by its host and path, without scheme, port or query, because
  // problemWith() refuses an empty name.
  if (OwnStations::cleanName(fields.name).isEmpty()) {
    const QUrl url(entry.address);
    fields.name = url.host() + url.path();
  }
  // add() would refuse the same fields but only return null, so the reason is fetched here first.
  if (const QString problem = own_.problemWith(fields); !problem.isEmpty()) {
    // Already there is no loss; anything else is said.
    const StationRef same = own_.findByAddress(entry.address);
    imported_.notAdded << StationListSkip{entry.name.isEmpty() ? entry.address : entry.name,
                                          same ? tr("already one of your stations") : problem};
    return;
  }
  if (own_.add(fields)) ++imported_.own;
}

void StationListTransfer::importNext() {
  while (!pendingImport_.isEmpty()) {
    // Unlike the export, this takes the entry off the queue before its request, so both callbacks
    // can simply go on with the next one.
    const StationListEntry entry = pendingImport_.takeFirst();
    if (entry.stationId.isEmpty()) {
      addOwn(entry);
      continue;
    }
    // Comparing ids first spares a request for a station that is a favourite already.
    const bool already =
        std::any_of(store_.favorites().begin(), store_.favorites().end(),
                    [&](const StationRef& f) { return f->stationId == entry.stationId; });
    if (already) {
      imported_.notAdded << StationListSkip{entry.name.isEmpty() ? entry.address : entry.name,
                                            tr("already a favorite")};
      continue;
    }
    // Only a station the directory knows becomes a favourite.
    auto station = std::make_shared<StationObject>();
    station->stationId = entry.stationId;
    station->mainText = entry.name.isEmpty() ? entry.address : entry.name;
    station->stationGenre = entry.genre.isEmpty() ? QString() : entry.genre;
    station->subText = station->desc = station->stationGenre;
    QPointer<StationListTransfer> self(this);
    store_.fillStationDataForStation(
        station,
        [self, station] {
          if (!self) return;
          // Checked again because the favourites may have changed while the request was out. This
          // test goes by name, so a favourite of the same name under another id counts as well.
          if (containsEqual(self->store_.favorites(), station.get())) {
            self->imported_.notAdded
                << StationListSkip{station->mainText, tr("already a favorite")};
          } else {
            self->store_.addFavorite(station);
            ++self->imported_.favorites;
          }
          self->importNext();
        },
        [self, entry] {
          if (!self) return;
          // Not (or no longer) in the directory: it plays by its address.
          self->addOwn(entry);
          self->importNext();
        });
    // The callbacks carry on from here; staying in the loop would send several requests at once.
    return;
  }
  if (auto done = std::move(importDone_)) done(imported_);
}

QString StationListTransfer::summary(const Imported& imported, QString* details) {
  QString text;
  if (!imported.error.isEmpty()) {
    text = imported.error;
  } else {
    text = tr("Favorites added: %1. Your own stations added: %2.")
               .arg(imported.favorites)
               .arg(imported.own);
  }
  // With 3 listed skips and 5 unlisted ones the text says 8, and the details hold three lines and
  // "and 5 more not added".
  const int notAdded = int(imported.notAdded.size()) + imported.unlistedNotAdded;
  // After an error the count is left out of the text, but the details still list what was skipped.
  if (notAdded > 0 && imported.error.isEmpty())
    text += QLatin1Char(' ') + tr("Not added: %1.").arg(notAdded);
  if (details) {
    QStringList lines;
    for (const StationListSkip& skip : imported.notAdded)
      lines << tr("%1: %2").arg(skip.text, skip.reason);
    if (imported.unlistedNotAdded > 0)
      lines << tr("and %1 more not added").arg(imported.unlistedNotAdded);
    *details = lines.join(QLatin1Char('\n'));
  }
  return text;
}

}  // namespace velmora
