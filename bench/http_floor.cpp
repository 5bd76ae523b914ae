// The floor the directory benchmark compares against: the same HTTP stack,
// thread pool and keep-alive settings answering a fixed body with no
// database work at all. Built and run by bench/directory_bench.py.
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_floor BODY_BYTES THREADS\n");
    return 2;
  }
  const std::string body(std::strtoul(argv[1], nullptr, 10), 'x');
  const size_t threads = std::strtoul(argv[2], nullptr, 10);
  httplib::Server s;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  s.set_keep_alive_max_count(1000);
  s.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  const int port = s.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  s.listen_after_bind();
}
