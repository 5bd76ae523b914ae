#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "player/Recording.h"

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace velmora {

// The engine's Recording: the players' readers hand it each audio packet
// as the demuxer gives it (after the input's join, so nothing twice) and
// each title where it begins; a thread of its own copies them into files
// through FFmpeg's muxers (MP3 and ADTS as raw frames with an ID3v2 tag,
// Vorbis and Opus in Ogg with comments, FLAC, anything else in Matroska).
//
// A file is written up to whole frames (Ogg pages) only: when a write
// fails, the file is cut back to the last whole one, so it plays to its
// end, and the recording stops and says why.
//
// Threads: packet() and title() on a reader thread (one player's at a
// time); stop() and files() from any thread; the writing on its own.
class StreamRecorder : public Recording {
 public:
  // Null, with *failure saying why, when the folder cannot be made or
  // written.
  static std::shared_ptr<StreamRecorder> create(Options options, Failure* failure);
  ~StreamRecorder() override;
  StreamRecorder(const StreamRecorder&) = delete;
  StreamRecorder& operator=(const StreamRecorder&) = delete;

  void stop() override;
  QStringList files() const override;

  // A title the station announced; the packets after it are its file's.
  void title(const QByteArray& bytes);
  // An audio packet of `stream`, as demuxed. Copied (by reference).
  void packet(const AVStream* stream, const AVPacket* packet);

  // The file name for a title, without its extension: the characters file
  // systems or file managers take for something else replaced, bounded in
  // length; the station and `time` when the title leaves nothing.
  static QString fileNameFor(const QString& title, const QString& station, const QDateTime& time);
  // "Artist - Title" as the tags' artist and title (no artist without " - ").
  static std::pair<QString, QString> artistAndTitle(const QString& title);

  // Audio queued for the writer at most, as bytes: a disk this far behind
  // counts as one that cannot be written.
  static constexpr int64_t kMostQueuedBytes = 16 * 1024 * 1024;

 private:
  explicit StreamRecorder(Options options);

  struct Item {
    AVPacket* packet = nullptr;                 // or else a title
    std::shared_ptr<AVCodecParameters> format;  // the packet's stream's, shared while unchanged
    int timeBaseNum = 0, timeBaseDen = 1;
    QString title;
  };
  void run();
  void write(Item& item);
  bool openFile(const Item& first);
  // Ends the file: its trailer written (when nothing failed), closed.
  void closeFile();
  void fail(Failure::Kind kind, const QString& path, int error);
  static int writeBytes(void* opaque, uint8_t* buffer, int size);

  const Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;                     // guarded by mutex_
  int64_t queuedBytes_ = 0;                    // guarded by mutex_
  bool overrun_ = false;                       // guarded by mutex_: audio was dropped
  bool stopping_ = false;                      // guarded by mutex_
  QStringList files_;                          // guarded by mutex_
  std::shared_ptr<AVCodecParameters> format_;  // guarded by mutex_: the last packet's
  QString pendingTitle_;                       // guarded by mutex_: before the first packet
  std::thread thread_;
  std::mutex joinMutex_;  // one stop() joins the thread

  // The writing thread's.
  QString title_;  // the title the open file is named after
  bool titleChanged_ = false;
  bool failed_ = false;
  std::shared_ptr<AVCodecParameters> fileFormat_;
  AVFormatContext* muxer_ = nullptr;
  AVIOContext* io_ = nullptr;
  int fd_ = -1;
  QString path_;
  int64_t written_ = 0;  // bytes in the file that a write completed
  int64_t whole_ = 0;    // of them, up to the last whole packet
  int64_t packetsInFile_ = 0;
  int writeError_ = 0;   // errno of the write that failed
  int64_t nextPts_ = 0;  // in the input's time base
  int64_t lastPts_ = INT64_MIN;
};

}  // namespace velmora
