// velmora-directory against clients that mean it harm, over raw sockets on
// loopback: floods of headers and bodies, slow and idle connections, too many
// connections from one address, readers too slow to take their answer, and
// request lines that are not HTTP. Each is bounded, answered or cut off, and
// the service goes on serving.
// Distinct client addresses come from binding to 127.0.0.x.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Catalogue.h"
#include "Database.h"
#include "DirectoryServer.h"

using namespace velmora::test;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kKeyLine = std::string("api-key: ") + DirectoryServer::kKey + "\r\n";

// One client connection, closed when it goes.
class Socket {
 public:
  // narrow: the receive window and segment size of a slow internet link.
  // Loopback's 64 KiB segments let the kernel take megabytes of an answer
  // off the service at once, which no real link does.
  Socket(int port, const char* from = "127.0.0.1", bool narrow = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (narrow) {
      const int window = 4096, segment = 536;
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
      setsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // A service that stopped reading without closing fails the test, not hangs it.
    const timeval sendTimeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Whether all of it went; false once the service has closed the connection.
  bool send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // What arrives within `ms`: one whole answer (head and Content-Length
  // body), or everything up to the service closing the connection.
  std::string answer(int ms = 5000) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!complete(got)) {
      const int left = int(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
      char buffer[16384];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buffer, size_t(n));
    }
    return got;
  }

  // Whether the service has closed this connection, waiting up to `ms`.
  bool closedWithin(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!closed_ && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) closed_ = true;
    }
    return closed_;
  }

  // Takes what arrives `chunk` bytes at a time with `pause` between reads
  // until the service closes or resets the connection: how long after the
  // call that was, or nothing if it is still open after `bound`.
  std::optional<double> trickleUntilCut(size_t chunk, std::chrono::milliseconds pause,
                                        std::chrono::milliseconds bound, size_t* taken) {
    const Clock::time_point began = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };
    std::string buffer(chunk, '\0');
    while (Clock::now() - began < bound) {
      pollfd p{fd_, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) > 0) {
        // A reset shows at once, whatever is still unread before it.
        if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return since();
        const ssize_t n = ::recv(fd_, buffer.data(), chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return since();
        if (n > 0) *taken += size_t(n);
      }
      std::this_thread::sleep_for(pause);
    }
    return std::nullopt;
  }

 private:
  static bool complete(const std::string& got) {
    const size_t end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const size_t at = got.find("Content-Length: ");
    if (at == std::string::npos || at > end) return true;
    return got.size() >= end + 4 + std::stoul(got.substr(at + 16));
  }

  int fd_ = -1;
  bool closed_ = false;
};

int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string keyedGet(const std::string& target, const std::string& more = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: directory\r\n" + kKeyLine + more + "\r\n";
}

std::string chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 4096) {
    const std::string part = body.substr(at, 4096);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Hostile : testing::Test {
  DirectoryServer server;

  void start(const QString& extra = {}, std::function<void(const std::string&)> seed = {}) {
    DirectoryServer::Options o;
    o.extraService = extra;
    o.seed = std::move(seed);
    ASSERT_TRUE(server.start(o)) << qPrintable(server.error());
  }
  // Logins the service's database holds for a device.
  int64_t sessionsOf(const std::string& device) {
    velmora::directory::Database db(server.dbPath().toStdString());
    velmora::directory::Query q =
        db.connection().query("SELECT count(*) FROM sessions WHERE device = ?1");
    q.bind(1, device);
    return q.step() ? q.integer(0) : -1;
  }
  // A request of an ordinary client, on a connection of its own.
  int ordinaryStatus(const char* from = "127.0.0.1") {
    Socket s(server.port(), from);
    if (!s.ok() || !s.send(keyedGet("/local?size=2"))) return -1;
    return statusOf(s.answer());
  }
};

TEST_F(Hostile, HeaderFloodsAreRefusedAndMemoryStaysFlat) {
  start();
  ASSERT_EQ(ordinaryStatus(), 200);
  const long before = residentKiB(server.process().pid());

  // Four connections without a key, each offering 10,000 header lines of
  // 8 KiB (80 MB): the service stops reading long before, and says why.
  struct Flood {
    bool sentAll = true;
    std::string answer;
  } floods[4];
  std::vector<std::thread> threads;
  for (Flood& f : floods)
    threads.emplace_back([&f, port = server.port()] {
      Socket s(port);
      // Under 8 KiB a line: a cap on each line alone lets all of it in.
      const std::string line = "X-Flood: " + std::string(8000, 'a') + "\r\n";
      f.sentAll = s.send("GET /local HTTP/1.1\r\nHost: directory\r\n");
      for (int i = 0; i < 10000 && f.sentAll; ++i) f.sentAll = s.send(line);
      f.answer = s.answer();
    });
  for (std::thread& t : threads) t.join();
  for (const Flood& f : floods) {
    EXPECT_FALSE(f.sentAll) << "the service read 80 MB of headers";
    // The answer can be lost to the reset of a connection closed with
    // unread bytes; when it arrives, it says why.
    if (!f.answer.empty()) {
      EXPECT_EQ(statusOf(f.answer), 431) << f.answer.substr(0, 100);
    }
  }
  EXPECT_LT(residentKiB(server.process().pid()) - before, 16 * 1024);

  // Below what the HTTP library holds, the service's own caps: 100 headers
  // and 16 KiB of them, answered in the API's own form.
  const auto withHeaders = [](int count, size_t valueSize) {
    std::string more;
    // Host and api-key are two of them.
    for (int i = 2; i < count; ++i)
      more += "X-" + std::to_string(i) + ": " + std::string(valueSize, 'v') + "\r\n";
    return keyedGet("/local?size=1", more);
  };
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"100 headers", withHeaders(100, 8), 200},
      {"101 headers", withHeaders(101, 8), 431},
      {"17 KiB in 4 headers", withHeaders(4, 8700), 431},
  };
  for (const auto& c : cases) {
    Socket s(server.port());
    ASSERT_TRUE(s.send(c.request)) << c.what;
    const std::string answer = s.answer();
    EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.substr(0, 200);
    if (c.status == 431) {
      EXPECT_NE(answer.find("\"headers_too_large\""), std::string::npos) << answer;
      EXPECT_TRUE(s.closedWithin(2000)) << c.what;
    }
  }
  EXPECT_EQ(ordinaryStatus(), 200);
}

TEST_F(Hostile, BodiesOverTheLimitAreRefusedWithoutBeingKept) {
  start();
  const long before = residentKiB(server.process().pid());
  const std::string head = "POST /user/contact HTTP/1.1\r\nHost: directory\r\n" + kKeyLine +
                           "Content-Type: text/plain\r\n";

  {  // A length over the limit is refused before a byte of the body is read.
    Socket s(server.port());
    ASSERT_TRUE(s.send(head + "Content-Length: 12582912\r\n\r\n"));
    const std::string answer = s.answer();
    EXPECT_EQ(statusOf(answer), 413) << answer;
    EXPECT_TRUE(s.closedWithin(2000));
  }
  {  // A chunked body has no length: it is counted as it comes.
    Socket s(server.port());
    ASSERT_TRUE(s.send(head + "Transfer-Encoding: chunked\r\n\r\n" +
                       chunked(std::string(100 * 1024, 'x'))));
    const std::string answer = s.answer();
    EXPECT_EQ(statusOf(answer), 413) << answer;
    EXPECT_NE(answer.find("\"payload_too_large\""), std::string::npos) << answer;
  }
  {  // 12 MiB of it: cut off, never kept.
    Socket s(server.port());
    bool sentAll = s.send(head + "Transfer-Encoding: chunked\r\n\r\n");
    const std::string block = chunked(std::string(64 * 1024, 'x'));
    const std::string piece = block.substr(0, block.size() - 5);  // no end yet
    for (int i = 0; i < 192 && sentAll; ++i) sentAll = s.send(piece);
    EXPECT_FALSE(sentAll) << "the service read a 12 MiB body";
    EXPECT_TRUE(s.closedWithin(2000));
  }
  EXPECT_LT(residentKiB(server.process().pid()) - before, 16 * 1024);

  // A chunked body within the limit is read as any other.
  const std::string form =
      "--BOUNDARY\r\nContent-Disposition: form-data; name=\"device\"\r\n\r\nCHUNKED-1\r\n"
      "--BOUNDARY--\r\n";
  Socket s(server.port());
  ASSERT_TRUE(s.send("POST /user/login HTTP/1.1\r\nHost: directory\r\n" + kKeyLine +
                     "Content-Type: multipart/form-data; boundary=BOUNDARY\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n" +
                     chunked(form)));
  const std::string answer = s.answer();
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("\"token\""), std::string::npos) << answer;
}

TEST_F(Hostile, SlowAndIdleClientsAreCutOffAndNeverStarveAnOrdinaryOne) {
  start(QStringLiteral("request_timeout = 2"));
  // 300 idle connections from ten addresses (30 each, within the limit per
  // address), and 20 that trickle a header line every half second.
  std::vector<std::unique_ptr<Socket>> idle, slow;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i / 30);
    idle.push_back(std::make_unique<Socket>(server.port(), from.c_str()));
    ASSERT_TRUE(idle.back()->ok());
  }
  for (int i = 0; i < 20; ++i) {
    const std::string from = "127.0.0." + std::to_string(20 + i / 10);
    slow.push_back(std::make_unique<Socket>(server.port(), from.c_str()));
    ASSERT_TRUE(slow.back()->send("GET /local HTTP/1.1\r\n"));
  }
  // And one whose body arrives a byte at a time.
  auto slowBody = std::make_unique<Socket>(server.port(), "127.0.0.30");
  ASSERT_TRUE(slowBody->send("POST /user/login HTTP/1.1\r\nHost: directory\r\n" + kKeyLine +
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 1000\r\n\r\n"));

  // Each goes on until it is cut off, or for 8 s.
  std::vector<double> cutAfter(slow.size() + 1, 0);
  const Clock::time_point began = Clock::now();
  std::thread trickler([&] {
    const auto allCut = [&] {
      return std::all_of(cutAfter.begin(), cutAfter.end(), [](double t) { return t > 0; });
    };
    for (int n = 0; !allCut() && Clock::now() - began < std::chrono::seconds(8); ++n) {
      const double at = std::chrono::duration<double>(Clock::now() - began).count();
      for (size_t i = 0; i < slow.size(); ++i)
        if (!cutAfter[i] && !slow[i]->send("X-Slow-" + std::to_string(n) + ": y\r\n"))
          cutAfter[i] = at;
      if (!cutAfter.back() && !slowBody->send("d")) cutAfter.back() = at;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  // Meanwhile an ordinary client is answered at once, on one kept-alive
  // connection and on new ones. (A starved service answers never; 2 s
  // leaves room for a loaded machine.)
  Socket ordinary(server.port());
  for (int i = 0; i < 10; ++i) {
    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(ordinary.send(keyedGet("/local?size=2")));
    EXPECT_EQ(statusOf(ordinary.answer(2000)), 200) << "request " << i;
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2)) << "request " << i;
    EXPECT_EQ(ordinaryStatus(), 200) << "request " << i;
  }

  // Every slow one is cut off though it kept sending, and every idle one is
  // closed, within a few seconds of the 2 s allowed.
  EXPECT_TRUE(ordinary.closedWithin(6000)) << "an idle kept-alive connection stayed open";
  trickler.join();
  for (size_t i = 0; i < cutAfter.size(); ++i) {
    EXPECT_GT(cutAfter[i], 1.5) << "slow client " << i << " cut before its time";
    EXPECT_TRUE(cutAfter[i] > 0 && cutAfter[i] < 7) << "slow client " << i << ": " << cutAfter[i];
  }
  int stillOpen = 0;
  for (auto& s : idle) stillOpen += !s->closedWithin(100);
  EXPECT_EQ(stillOpen, 0);
  EXPECT_EQ(ordinaryStatus(), 200);
}

// 400 stations of 5 KB each: a list answer of 2 MB, far more than the
// kernel takes off the service for a client on a narrow link.
void seedLargeStations(const std::string& path) {
  namespace directory = velmora::directory;
  directory::Database db(path);
  directory::Connection& c = db.connection();
  directory::Transaction t(c);
  for (int i = 0; i < 400; ++i) {
    directory::StationRecord s;
    s.id = "large-" + std::to_string(i);
    s.source = "test";
    s.name = "Large " + std::to_string(i);
    s.description = std::string(5000, 'd');
    s.popularity = 1000 + i;
    s.streams.push_back({"mp3", "http://127.0.0.1:9/large-" + std::to_string(i) + ".mp3"});
    directory::Catalogue::upsert(c, s);
  }
  directory::Catalogue::refreshSearch(c);
  t.commit();
}

// A whole answer: its head and as many bytes of body as it announced.
bool whole(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  const size_t at = answer.find("Content-Length: ");
  return end != std::string::npos && at < end &&
         answer.size() == end + 4 + std::stoul(answer.substr(at + 16));
}

TEST_F(Hostile, AnAnswerNotTakenWithinTheTimeoutIsCutOff) {
  start(QStringLiteral("request_timeout = 3"), seedLargeStations);
  const std::string large = keyedGet("/local?size=400");
  // Taken at full speed, the answer comes whole, again and again on one
  // connection.
  const auto takeAtFullSpeed = [&](Socket& s) {
    if (!s.send(large)) return std::string("not sent");
    return s.answer(5000);
  };
  {
    Socket fast(server.port());
    for (int i = 0; i < 3; ++i) {
      const std::string answer = takeAtFullSpeed(fast);
      ASSERT_EQ(statusOf(answer), 200) << answer.substr(0, 200);
      ASSERT_TRUE(whole(answer)) << answer.size() << " bytes";
      ASSERT_GT(answer.size(), 2'000'000u);
    }
  }

  // Eight clients from eight addresses ask for it and take it 512 bytes at a
  // time, often enough that the connection never sits idle, far too slowly
  // to have it all within the 3 s allowed.
  struct Slow {
    std::optional<double> cutAfter;
    size_t taken = 0;
  };
  std::vector<Slow> slow(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < slow.size(); ++i)
    readers.emplace_back([&, i] {
      const std::string from = "127.0.0." + std::to_string(50 + i);
      Socket s(server.port(), from.c_str(), true);
      if (s.send(large))
        slow[i].cutAfter = s.trickleUntilCut(512, std::chrono::milliseconds(10),
                                             std::chrono::seconds(12), &slow[i].taken);
    });

  // Meanwhile ordinary clients are answered at once, the large answer too.
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(ordinaryStatus(), 200) << "request " << i;
    Socket fast(server.port());
    const std::string answer = takeAtFullSpeed(fast);
    EXPECT_TRUE(statusOf(answer) == 200 && whole(answer)) << "request " << i;
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2)) << "request " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  for (std::thread& t : readers) t.join();

  for (size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(slow[i].cutAfter) << "slow reader " << i << " still connected after 12 s, "
                                  << slow[i].taken << " bytes taken";
    EXPECT_GT(*slow[i].cutAfter, 2.5) << "slow reader " << i << " cut before its time";
    EXPECT_LT(*slow[i].cutAfter, 7.0) << "slow reader " << i;
    EXPECT_LT(slow[i].taken, 2'000'000u) << "slow reader " << i;
  }
  EXPECT_EQ(ordinaryStatus(), 200);
}

TEST_F(Hostile, ConnectionsPerAddressAreCapped) {
  start(QStringLiteral("connections_per_address = 4"));
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Socket>(server.port(), "127.0.0.40"));
    ASSERT_TRUE(held.back()->send(keyedGet("/local?size=1")));
    EXPECT_EQ(statusOf(held.back()->answer()), 200) << i;
  }
  {  // A fifth from the same address is closed unanswered, and what it sent
     // at once is never acted on.
    // Sent while the service is paused, so the request is already there
    // when the connection is accepted and cut.
    ::kill(server.process().pid(), SIGSTOP);
    Socket fifth(server.port(), "127.0.0.40");
    fifth.send("POST /user/login HTTP/1.1\r\nHost: directory\r\n" + kKeyLine +
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 13\r\n\r\n"
               "device=FIFTH1");
    ::kill(server.process().pid(), SIGCONT);
    EXPECT_EQ(fifth.answer(), "");
    EXPECT_TRUE(fifth.closedWithin(2000));
  }
  EXPECT_EQ(sessionsOf("FIFTH1"), 0) << "a refused connection's login was carried out";
  EXPECT_EQ(ordinaryStatus("127.0.0.41"), 200) << "another address is not held back";
  // Once one of the four has gone, its place is free again.
  held.pop_back();
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {
    served = ordinaryStatus("127.0.0.40") == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

TEST_F(Hostile, RequestsThatAreNotHttpGetAnErrorAndTheServiceLivesOn) {
  start(QStringLiteral("request_timeout = 2"));
  // 0: the connection is closed without an answer (nothing an HTTP client
  // could read one from); for the first three, newer versions of the HTTP
  // library answer 400 instead, which is as good.
  const struct {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a word and no target", "GARBAGE\r\n\r\n", 0},
      {"a method alone", "GET\r\n\r\n", 0},
      {"bytes that are no text", std::string("\x00\x01\x02\xff\r\n\r\n", 8), 0},
      {"an unknown HTTP version", "GET /local HTTP/9.9\r\n" + kKeyLine + "\r\n", 505},
      {"a header line without a colon",
       "GET /local HTTP/1.1\r\nNoColonHere\r\n" + kKeyLine + "\r\n", 400},
      {"a target of 100 KB", keyedGet("/" + std::string(100000, 'a')), 414},
      {"a negative length", keyedGet("/local", "Content-Length: -5\r\n"), 400},
      {"a broken chunk size",
       "POST /user/login HTTP/1.1\r\nHost: d\r\nTransfer-Encoding: chunked\r\n" + kKeyLine +
           "\r\nzz\r\n",
       400},
      {"a NUL in the target", keyedGet(std::string("/lo\0cal", 7)), 404},
  };
  for (const auto& c : cases) {
    Socket s(server.port());
    ASSERT_TRUE(s.ok());
    s.send(c.request);
    const std::string answer = s.answer(6000);
    const int status = statusOf(answer);
    EXPECT_TRUE(status == c.status || (c.status == 0 && status == 400))
        << c.what << ": " << answer.substr(0, 120);
    EXPECT_TRUE(s.closedWithin(4000)) << c.what;
    EXPECT_EQ(ordinaryStatus(), 200) << "after " << c.what;
  }
}

}  // namespace
