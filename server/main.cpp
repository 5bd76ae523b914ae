// velmora-directory: the self-hostable station directory. The service itself
// lands with its own change; until then the binary only names itself.
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("velmora-directory (not yet serving)");
    return 0;
  }
  std::fputs("velmora-directory: not implemented yet\n", stderr);
  return 2;
}
