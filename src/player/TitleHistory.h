#pragma once

#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <mutex>
#include <optional>

#include "directory/StationObject.h"

namespace velmora {

// Every title the stations announced while the listener heard them, newest
// first: the title, the station that announced it (enough of it to play it
// again) and when it was first heard. Bounded, and kept across restarts in
// one file written atomically; a file that cannot be read is set aside
// (".bad" beside it) and the history starts empty.
//
// Threads: main thread only; the file is written on a thread of its own,
// from a snapshot taken when the history changed.
class TitleHistory : public QObject {
  Q_OBJECT

 public:
  struct Entry {
    QString title;
    // The station's name and directory id, what the panel shows of it, and
    // for a station of the listener's own address its streams. Not the
    // live record: the directory's list may have moved on.
    StationRef station;
    QDateTime heard;  // UTC
  };

  static constexpr qsizetype kMaxEntries = 1000;
  // Where a title is looked up on the web: "%s" stands for the title.
  static constexpr char kDefaultSearchUrl[] = "https://duckduckgo.com/?q=%s";

  // Reads `path`; an empty path keeps the history in memory only.
  explicit TitleHistory(QString path, QObject* parent = nullptr);
  ~TitleHistory() override;  // waits for the last write

  const QList<Entry>& entries() const { return entries_; }
  QString path() const { return path_; }

  // What a station announced, heard now (Session::playingTitleChanged).
  void hear(const StationRef& station, const QString& title);
  // A new entry at the top, unless the title is blank or the newest entry
  // already is this title from this station (servers repeat their blocks,
  // a reconnect announces the title again). The oldest goes past the bound.
  bool add(const StationRef& station, const QString& title, const QDateTime& heard);
  void clear();
  // Blocks until the history as it is now is on disk.
  void waitForWrites();

  // The station to play for `entry`: the record among `known` (the lists
  // on show) that is the same station, else the one kept, when it can be
  // played without them (a directory id, or addresses of its own); else null.
  static StationRef stationToPlay(const Entry& entry, const StationList& known);
  // The web search for `title` through `pattern` (an http(s) address, "%s"
  // where the escaped title goes, else it is appended); the default
  // pattern's when `pattern` makes no web address.
  static QUrl searchUrl(const QString& pattern, const QString& title);

 Q_SIGNALS:
  // A new entry is the first; the last may have gone past the bound.
  void added();
  void cleared();

 private:
  void load();
  void setAside(const QString& why);
  void scheduleWrite();
  void handOver();
  QCborValue encode() const;

  const QString path_;  // immutable after construction
  QList<Entry> entries_;
  bool writable_ = true;   // false when an unreadable file could not be set aside
  bool writeDue_ = false;  // a change waits to be handed to the writer
  QThreadPool writer_;     // one thread: the newest snapshot wins
  std::mutex mutex_;
  std::optional<QCborValue> pending_;  // guarded by mutex_
};

}  // namespace velmora
