/*
 * Plays a looped programme to HTTP listeners over raw sockets, paced by the clock and not by what
 * a listener has taken. One thread accepts connections, picks a planned step by order of arrival
 * and gives each socket a thread of its own, which sends head, burst and live audio, then acts out
 * the step's end. A refusal begun in a connection's thread reaches the accept loop through a
 * deadline under the mutex. The destructor raises a quit flag that these threads poll, then joins
 * them.
 */
#include "LiveStreamServer.h"

#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::test {
namespace {

// A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a listener that has
// gone into a false result; a SIGPIPE would end the test process.
bool sendAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

LiveStreamServer::LiveStreamServer(Options options) : options_(std::move(options)) {
  // Moving the start back makes position() begin above zero: 10 s on air at 16000 bytes a second
  // is 160000, enough for a full 65536-byte first burst.
  start_ -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options_.onAirSeconds));
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  // The port was left at 0 for the system to choose a free one, so it has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

LiveStreamServer::~LiveStreamServer() {
  quit_ = true;
  // The accept thread goes first: it appends to threads_, which must not change during the loop
  // below.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread& t : threads_) t.join();
  ::close(listenFd_);
}

QString LiveStreamServer::url() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_) + options_.path;
}

void LiveStreamServer::acceptAgain() {
  std::lock_guard lock(mutex_);
  refuseUntil_ = {};
}

int64_t LiveStreamServer::position() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  return int64_t(seconds * options_.bytesPerSecond);
}

QByteArray LiveStreamServer::sweepMp3(int seconds) {
  QProcess ffmpeg;
  ffmpeg.start(
      QStringLiteral("ffmpeg"),
      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
       QStringLiteral("-i"),
       // Phase 2π(200t + 10t²): the pitch is 200 + 20t Hz.
       QStringLiteral("aevalsrc=0.25*sin(2*PI*(200*t+10*t*t)):s=44100:d=%1").arg(seconds),
       QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
       QStringLiteral("128k"), QStringLiteral("-f"), QStringLiteral("mp3"), QStringLiteral("-")});
  ffmpeg.waitForFinished(120000);
  return ffmpeg.readAllStandardOutput();
}

void LiveStreamServer::acceptLoop() {
  int index = 0;
  while (!quit_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    bool refuse;
    {
      std::lock_guard lock(mutex_);
      refuse = std::chrono::steady_clock::now() < refuseUntil_;
    }
    // A refused connection is accepted and then reset, and takes no step of the plan, as index has
    // not moved yet.
    if (refuse) {
      ++refused_;
      linger l{1, 0};  // a reset, as a server that is down for a moment answers
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
      continue;
    }
    ++connections_;
    const Step step = index < int(options_.plan.size()) ? options_.plan[size_t(index)] : Step{};
    ++index;
    // index is already advanced, so 1 means the first connection. A firstBurstBytes of 0 is
    // honoured as no burst.
    const int burst = index == 1 && options_.firstBurstBytes >= 0 ? options_.firstBurstBytes
                                                                  : options_.burstBytes;
    threads_.emplace_back([this, fd, step, burst] { serve(fd, step, burst); });
  }
}

void LiveStreamServer::serve(int fd, Step step, int burstBytes) {
  // The request head; any request gets the station.
  QByteArray request;
  char buf[4096];
  while (!request.contains("\r\n\r\n") && !quit_) {
    pollfd rp{fd, POLLIN, 0};
    if (::poll(&rp, 1, 2000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, n);
  }
  const QByteArray& programme = options_.programme;
  // Unlooped positions become programme bytes here: with 1000 bytes, 900 to 1100 is the last 100
  // and then the first 100. The programme must not be empty.
  const auto at = [&](int64_t from, int64_t to) {
    QByteArray out;
    for (int64_t i = from; i < to;) {
      const int64_t offset = i % programme.size();
      const int64_t n = std::min<int64_t>(to - i, programme.size() - offset);
      out.append(programme.constData() + offset, n);
      i += n;
    }
    return out;
  };
  int64_t sent = position();
  const int64_t burstFrom = std::max<int64_t>(0, sent - burstBytes);
  const int64_t liveBytes = int64_t(step.seconds * options_.bytesPerSecond);
  const int metaInt = request.toLower().contains("icy-metadata: 1") ? options_.icyMetaInt : 0;
  // As Icecast does: a block after every metaInt bytes of audio, with the
  // text only when the title changed (an empty block otherwise).
  int64_t untilBlock = metaInt;
  QByteArray lastTitle;
  bool firstBlock = true;
  // untilBlock carries over between calls, so pieces must pass through in stream order. With
  // metaInt 1000 and pieces of 800, the first gets no block and the second gets one after 200
  // bytes.
  const auto withBlocks = [&](int64_t from, const QByteArray& audio) {
    if (!metaInt) return audio;
    QByteArray out;
    for (qsizetype i = 0; i < audio.size();) {
      const qsizetype n = std::min<qsizetype>(audio.size() - i, untilBlock);
      out.append(audio.constData() + i, n);
      i += n;
      untilBlock -= n;
      if (untilBlock > 0) break;
      untilBlock = metaInt;
      QByteArray title;
      // The last match wins, so titles must be sorted by rising from.
      for (const Options::Title& t : options_.titles)
        if (t.from <= from + i) title = t.text;
      if (title == lastTitle && !firstBlock) {
        out.append('\0');
        continue;
      }
      firstBlock = false;
      lastTitle = title;
      QByteArray text = "StreamTitle='" + title + "';";
      // The length byte counts units of 16: the title "Song" makes 19 bytes of text, so 2 blocks,
      // padded with 13 zeros.
      const int blocks = int((text.size() + 15) / 16);
      text.append(QByteArray(blocks * 16 - text.size(), '\0'));
      out.append(char(blocks));
      out.append(text);
    }
    return out;
  };
  QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: " + options_.contentType + "\r\n";
  if (metaInt) head += "icy-metaint: " + QByteArray::number(metaInt) + "\r\n";
  if (step.end == End::DeclaredBody)
    head += "Content-Length: " + QByteArray::number(sent - burstFrom + liveBytes) + "\r\n";
  head += "\r\n";
  bool open = sendAll(fd, head.constData(), head.size());
  if (open) {
    const QByteArray burst = withBlocks(burstFrom, at(burstFrom, sent));
    open = sendAll(fd, burst.constData(), burst.size());
  }
  const int64_t endAt = sent + liveBytes;
  bool refusing = false;
  // Refused from the moment the last byte goes out: a client that has a
  // declared body whole reconnects at once, before this thread (on a loaded
  // machine) would get to it afterwards.
  const auto refuseFromNow = [&] {
    if (refusing || step.refuseAfterSeconds <= 0) return;
    refusing = true;
    std::lock_guard lock(mutex_);
    refuseUntil_ = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(int64_t(step.refuseAfterSeconds * 1000));
  };
  while (open && !quit_ && (step.end == End::Never || sent < endAt)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t now = position();
    // A late wake-up sends all that has fallen due, but is cut at endAt so the stream stops on the
    // planned byte.
    if (step.end != End::Never) now = std::min(now, endAt);
    if (step.end != End::Never && now == endAt) refuseFromNow();
    const QByteArray live = withBlocks(sent, at(sent, now));
    open = sendAll(fd, live.constData(), live.size());
    sent = now;
  }
  // A listener that left early leaves faultAt_ as it was.
  if (open && step.end != End::Never) {
    std::lock_guard lock(mutex_);
    faultAt_ = std::chrono::steady_clock::now();
  }
  // Does nothing if the loop began the refusal; it covers a step of zero seconds or a listener
  // that left early.
  refuseFromNow();
  switch (step.end) {
    case End::Stall:
      while (!quit_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      break;
    case End::Reset: {
      // Linger with zero time makes the close below send a reset.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    default:
      break;
  }
  ::close(fd);
}

}  // namespace velmora::test
