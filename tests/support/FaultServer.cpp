/*
 * Opens a loopback socket and answers any request with one prepared response, then stalls, resets
 * or closes as the options say. The constructor binds and listens before it starts the thread, so
 * the port is already known when it returns. run() takes one connection at a time from request to
 * ending, and puts stalled sockets aside in a list until shutdown. The destructor raises quit_,
 * joins the thread and then closes the listening socket, which the thread polls until it ends.
 */
#include "FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace velmora::test {

FaultServer::FaultServer(Options options) : options_(std::move(options)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (options_.mode == Mode::Serve) thread_ = std::thread([this] { run(); });
}

FaultServer::~FaultServer() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

QString FaultServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

void FaultServer::run() {
  std::vector<int> held;
  while (!quit_) {
    pollfd pfd{listenFd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice quit_ even when nobody connects.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // Read the request head (we answer any request the same way).
    QByteArray request;
    char buf[4096];
    while (!request.contains("\r\n\r\n")) {
      pollfd rp{fd, POLLIN, 0};
      if (::poll(&rp, 1, 2000) <= 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, n);
    }
    const QByteArray body =
        options_.prefixBytes < 0 ? options_.body : options_.body.left(options_.prefixBytes);
    QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: " + options_.contentType + "\r\n";
    // The whole body's size is announced even when a prefix is sent: with 1000 bytes and a prefix
    // of 400, the client is told 1000 and gets 400.
    if (options_.declareLength)
      head += "Content-Length: " + QByteArray::number(options_.body.size()) + "\r\n";
    head += "\r\n";
    const QByteArray all = head + body;
    qsizetype sent = 0;
    while (sent < all.size()) {
      // MSG_NOSIGNAL makes a write to a departed client return an error instead of raising
      // SIGPIPE, which by default ends the process.
      const ssize_t n = ::send(fd, all.constData() + sent, size_t(all.size() - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += n;
    }
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.delayBeforeAfterMs);
    while (!quit_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    switch (options_.after) {
      case After::Hold:
        held.push_back(fd);
        break;
      case After::Reset: {
        linger l{1, 0};  // close() now sends RST
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        break;
      }
      case After::Close:
        ::close(fd);
        break;
    }
  }
  for (int fd : held) ::close(fd);
}

}  // namespace velmora::test
