#include "player/StreamRecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace velmora {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;
// NAME_MAX is 255 bytes; room is left for " (999)" and the extension.
constexpr int kMostNameBytes = 200;

struct Container {
  const char* muxer;
  const char* extension;
};

// Where each codec goes as it is: its own raw form where it has one that
// carries tags, else the container a station sends it in.
Container containerFor(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_MP3:
      return {"mp3", "mp3"};
    case AV_CODEC_ID_AAC:
      return {"adts", "aac"};
    case AV_CODEC_ID_VORBIS:
      return {"ogg", "ogg"};
    case AV_CODEC_ID_OPUS:
      return {"ogg", "opus"};
    case AV_CODEC_ID_FLAC:
      return {"flac", "flac"};
    default:
      return {"matroska", "mka"};
  }
}

bool sameFormat(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->sample_rate == b->sample_rate &&
         a->ch_layout.nb_channels == b->ch_layout.nb_channels &&
         a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

QString systemWords(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

Recording::Failure::Kind kindOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return Recording::Failure::DiskFull;
    case EFBIG:
      return Recording::Failure::FileTooLarge;
    default:
      return Recording::Failure::CannotWrite;
  }
}

// Stripped of what a file system or a file manager would read as something
// else: separators, the characters other systems forbid, control
// characters; no leading or trailing dots or spaces (a hidden file, "..").
QString cleanName(const QString& text) {
  static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
  QString out;
  out.reserve(text.size());
  for (const QChar c : text)
    out += (c.unicode() < 0x20 || c.unicode() == 0x7f || kForbidden.contains(c)) ? QChar(u'_') : c;
  out = out.simplified();
  const auto trimmable = [](QChar c) { return c == u'.' || c.isSpace(); };
  while (!out.isEmpty() && trimmable(out.front())) out.remove(0, 1);
  while (!out.isEmpty() && trimmable(out.back())) out.chop(1);
  while (out.toUtf8().size() > kMostNameBytes) {
    out.chop(out.size() >= 2 && out.back().isLowSurrogate() ? 2 : 1);
    while (!out.isEmpty() && trimmable(out.back())) out.chop(1);
  }
  return out;
}

}  // namespace

std::shared_ptr<StreamRecorder> StreamRecorder::create(Options options, Failure* failure) {
  // A file size limit must end a recording with EFBIG, not the program.
  static const bool ignored = [] { return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
  std::error_code error;
  const std::filesystem::path folder(options.folder.toStdString());
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error) && !error)
    error = std::make_error_code(std::errc::not_a_directory);
  if (!error && ::access(folder.c_str(), W_OK | X_OK) != 0)
    error = std::error_code(errno, std::generic_category());
  if (error) {
    if (failure) {
      failure->kind = kindOf(error.value());
      failure->path = options.folder;
      failure->detail = systemWords(error.value());
    }
    return nullptr;
  }
  std::shared_ptr<StreamRecorder> recorder(new StreamRecorder(std::move(options)));
  recorder->thread_ = std::thread([r = recorder.get()] { r->run(); });
  return recorder;
}

StreamRecorder::StreamRecorder(Options options) : options_(std::move(options)) {
  title_ = options_.title.trimmed();
}

StreamRecorder::~StreamRecorder() { stop(); }

void StreamRecorder::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // One caller joins; the writer itself never does (it stops by failing).
  std::lock_guard lock(joinMutex_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

QStringList StreamRecorder::files() const {
  std::lock_guard lock(mutex_);
  return files_;
}

void StreamRecorder::title(const QByteArray& bytes) {
  const QString text =
      (options_.decodeTitle ? options_.decodeTitle(bytes) : QString::fromUtf8(bytes)).trimmed();
  // A station that clears its title (between programmes) keeps the file.
  if (text.isEmpty()) return;
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  Item item;
  item.title = text;
  queue_.push_back(std::move(item));
  wake_.notify_all();
}

void StreamRecorder::packet(const AVStream* stream, const AVPacket* packet) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  if (queuedBytes_ > kMostQueuedBytes) {
    // A gap in a recording is no recording: the writer stops it.
    overrun_ = true;
    wake_.notify_all();
    return;
  }
  if (!format_ || !sameFormat(format_.get(), stream->codecpar)) {
    std::shared_ptr<AVCodecParameters> format(
        avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    if (!format || avcodec_parameters_copy(format.get(), stream->codecpar) < 0) return;
    format_ = std::move(format);
  }
  Item item;
  item.packet = av_packet_clone(packet);
  if (!item.packet) return;
  item.format = format_;
  item.timeBaseNum = stream->time_base.num;
  item.timeBaseDen = stream->time_base.den;
  queuedBytes_ += item.packet->size;
  queue_.push_back(std::move(item));
  wake_.notify_all();
}

void StreamRecorder::run() {
  for (;;) {
    Item item;
    bool overrun = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || overrun_ || !queue_.empty(); });
      overrun = std::exchange(overrun_, false);
      if (queue_.empty() && !overrun) break;  // stopping, and all written
      if (!queue_.empty()) {
        item = std::move(queue_.front());
        queue_.pop_front();
        if (item.packet) queuedBytes_ -= item.packet->size;
      }
    }
    // The disk fell this far behind the station: what it missed is lost.
    if (!failed_ && overrun)
      fail(Failure::CannotWrite, path_.isEmpty() ? options_.folder : path_, EIO);
    write(item);
    av_packet_free(&item.packet);
  }
  closeFile();
}

void StreamRecorder::write(Item& item) {
  if (failed_) return;
  if (!item.packet) {
    if (item.title != title_) {
      title_ = item.title;
      titleChanged_ = true;
    }
    return;
  }
  if (!muxer_ || titleChanged_ || item.format != fileFormat_) {
    closeFile();
    titleChanged_ = false;
    if (!openFile(item)) return;
  }
  AVPacket* packet = item.packet;
  const AVRational from{item.timeBaseNum, item.timeBaseDen};
  // The file's own clock from its start: a reconnect's player starts its
  // timestamps again, a file must not.
  int64_t duration = packet->duration;
  if (duration <= 0 && packet->pts != AV_NOPTS_VALUE && lastPts_ != INT64_MIN)
    duration = packet->pts - lastPts_;
  if (duration <= 0) duration = 1;
  lastPts_ = packet->pts;
  packet->pts = packet->dts = nextPts_;
  packet->duration = duration;
  nextPts_ += duration;
  packet->stream_index = 0;
  packet->pos = -1;
  av_packet_rescale_ts(packet, from, muxer_->streams[0]->time_base);
  const int wrote = av_write_frame(muxer_, packet);
  if (wrote >= 0) avio_flush(io_);
  if (wrote < 0 || io_->error < 0 || writeError_) {
    fail(kindOf(writeError_ ? writeError_ : EIO), path_, writeError_ ? writeError_ : EIO);
    return;
  }
  whole_ = written_;
  ++packetsInFile_;
}

bool StreamRecorder::openFile(const Item& first) {
  const Container container = containerFor(first.format->codec_id);
  const QString base =
      QDir(options_.folder)
          .filePath(fileNameFor(title_, options_.stationName, QDateTime::currentDateTime()));
  // Never over a file that is there already: a title heard twice is numbered.
  for (int n = 1; n < 1000 && fd_ < 0; ++n) {
    path_ = (n == 1 ? base : base + QStringLiteral(" (%1)").arg(n)) + u'.' +
            QLatin1String(container.extension);
    fd_ =
        ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    fail(kindOf(errno), errno == EEXIST ? path_ : options_.folder, errno);
    return false;
  }
  written_ = whole_ = 0;
  packetsInFile_ = 0;
  writeError_ = 0;
  nextPts_ = 0;
  lastPts_ = INT64_MIN;
  fileFormat_ = first.format;
  {
    std::lock_guard lock(mutex_);
    files_ << path_;
  }
  if (options_.fileStarted) options_.fileStarted(path_);

  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  io_ = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                    &StreamRecorder::writeBytes, nullptr)
               : nullptr;
  if (!io_) av_free(buffer);
  if (io_) avformat_alloc_output_context2(&muxer_, nullptr, container.muxer, nullptr);
  AVStream* stream = muxer_ ? avformat_new_stream(muxer_, nullptr) : nullptr;
  if (!stream || avcodec_parameters_copy(stream->codecpar, first.format.get()) < 0) {
    fail(Failure::CannotWrite, path_, ENOMEM);
    return false;
  }
  muxer_->pb = io_;
  muxer_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;  // the station's, not ours
  stream->codecpar->codec_tag = 0;
  stream->time_base = {first.timeBaseNum, first.timeBaseDen};
  const auto [artist, title] = artistAndTitle(title_.isEmpty() ? options_.stationName : title_);
  for (AVDictionary** tags : {&muxer_->metadata, &stream->metadata}) {
    if (!artist.isEmpty()) av_dict_set(tags, "artist", artist.toUtf8().constData(), 0);
    if (!title.isEmpty()) av_dict_set(tags, "title", title.toUtf8().constData(), 0);
    if (!options_.stationName.isEmpty())
      av_dict_set(tags, "album", options_.stationName.toUtf8().constData(), 0);
  }
  AVDictionary* settings = nullptr;
  // The frames as sent: no Xing frame of our own before them, and ID3v2.3,
  // which every player reads.
  av_dict_set(&settings, "write_xing", "0", 0);
  av_dict_set(&settings, "id3v2_version", "3", 0);
  av_dict_set(&settings, "write_id3v2", "1", 0);
  const int header = avformat_write_header(muxer_, &settings);
  av_dict_free(&settings);
  if (header >= 0) avio_flush(io_);
  if (header < 0 || io_->error < 0 || writeError_) {
    const int error = writeError_ ? writeError_ : EIO;
    fail(kindOf(error), path_, error);
    return false;
  }
  // The header alone plays as nothing: the file holds what is whole.
  whole_ = written_;
  return true;
}

void StreamRecorder::closeFile() {
  if (fd_ < 0) return;
  if (muxer_ && !failed_) {
    if (av_write_trailer(muxer_) >= 0) avio_flush(io_);
    if (io_->error >= 0 && !writeError_) whole_ = written_;
  }
  if (muxer_) avformat_free_context(muxer_);
  muxer_ = nullptr;
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  // Cut back to the last whole frame or page: what a failed write left
  // after it is half a frame.
  if (written_ != whole_ && ::ftruncate(fd_, whole_) != 0) {
    // Nothing more can be done for it; its decoder skips the broken end.
  }
  ::close(fd_);
  fd_ = -1;
  // A file that got no audio is none: a tag alone plays as nothing.
  if (packetsInFile_ == 0) {
    QFile::remove(path_);
    std::lock_guard lock(mutex_);
    files_.removeAll(path_);
  }
}

void StreamRecorder::fail(Failure::Kind kind, const QString& path, int error) {
  failed_ = true;
  closeFile();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Item& item : queue_) av_packet_free(&item.packet);
    queue_.clear();
    queuedBytes_ = 0;
  }
  if (options_.failed) {
    Failure failure;
    failure.kind = kind;
    failure.path = path;
    failure.detail = systemWords(error);
    options_.failed(failure);
  }
}

int StreamRecorder::writeBytes(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<StreamRecorder*>(opaque);
  if (self->writeError_) return AVERROR(self->writeError_);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(self->fd_, buffer + done, size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      self->writeError_ = n < 0 ? errno : ENOSPC;
      return AVERROR(self->writeError_);
    }
    done += int(n);
    self->written_ += n;
  }
  return size;
}

QString StreamRecorder::fileNameFor(const QString& title, const QString& station,
                                    const QDateTime& time) {
  const QString name = cleanName(title);
  if (!name.isEmpty()) return name;
  QString from = cleanName(station);
  if (from.isEmpty()) from = QStringLiteral("Velmora");
  // Colons are no file name character elsewhere; dots read as well.
  return from + u' ' + time.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
}

std::pair<QString, QString> StreamRecorder::artistAndTitle(const QString& title) {
  const qsizetype dash = title.indexOf(QLatin1String(" - "));
  if (dash <= 0) return {QString(), title.trimmed()};
  return {title.left(dash).trimmed(), title.mid(dash + 3).trimmed()};
}

}  // namespace velmora
