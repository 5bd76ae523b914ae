// The floor the directory benchmark compares against: the same HTTP stack
// (libmicrohttpd, the same event loops and thread count) answering a fixed
// body with no database work at all. Built and run by bench/directory_bench.py.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

MHD_Result answer(void* cls, MHD_Connection* c, const char*, const char*, const char*, const char*,
                  size_t*, void** state) {
  // The first call is the header block; answer on the second, as the service does.
  if (!*state) {
    *state = c;
    return MHD_YES;
  }
  auto* body = static_cast<std::string*>(cls);
  MHD_Response* r =
      MHD_create_response_from_buffer(body->size(), body->data(), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
  const MHD_Result queued = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return queued;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_floor BODY_BYTES THREADS\n");
    return 2;
  }
  std::string body(std::strtoul(argv[1], nullptr, 10), 'x');
  const unsigned threads = unsigned(std::strtoul(argv[2], nullptr, 10));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  MHD_Daemon* d =
      MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr,
                       nullptr, answer, &body, MHD_OPTION_THREAD_POOL_SIZE, threads,
                       MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                       size_t(32 * 1024), MHD_OPTION_SOCK_ADDR, &loopback, MHD_OPTION_END);
  if (!d) return 1;
  std::printf("%u\n", unsigned(MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port));
  std::fflush(stdout);
  pause();
}
