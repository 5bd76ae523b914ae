#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

// A recording of a station as it sends its audio: the frames are copied
// into files, never decoded and encoded again. It is split at each title the
// station announces, one file per title ("Artist - Title.mp3"), or is one
// file named after the station and the time while it announces none.
//
// The players of one station (a reconnect's among them) feed the same
// recording, which joins what they receive as the playback does: nothing
// twice, nothing left out that the playback heard. The engine makes it
// (Player::record); the files are written on a thread of its own.
class Recording {
 public:
  // Why a recording stopped by itself.
  struct Failure {
    enum Kind {
      DiskFull,      // no space left on the device
      FileTooLarge,  // a file reached the largest size the system allows
      CannotWrite,   // the folder or a file in it cannot be made or written
    };
    Kind kind = CannotWrite;
    QString path;    // the folder or the file
    QString detail;  // the system's own words
  };

  struct Options {
    QString folder;       // made when missing
    QString stationName;  // names the file while the station announces no title
    QString title;        // what the station announced last, if anything
    // A title's bytes as sent, as text (the stream controller's decoding).
    QString (*decodeTitle)(const QByteArray& bytes) = nullptr;
    // On the recording's own thread: a file was begun at `path`.
    std::function<void(const QString& path)> fileStarted;
    // On the recording's own thread: it stopped by itself (a full disk, a
    // folder that cannot be written). What was written until then is kept,
    // and plays.
    std::function<void(const Failure& failure)> failed;
  };

  virtual ~Recording() = default;
  // Writes what has come, closes the file and returns; later audio is not
  // recorded. Any thread; a second call does nothing.
  virtual void stop() = 0;
  // The files begun so far, in order.
  virtual QStringList files() const = 0;
};

}  // namespace velmora
