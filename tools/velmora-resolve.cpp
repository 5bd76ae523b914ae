// velmora-resolve: resolves a station's stream address the way Velmora does
// (playlists, pages that serve them, nested lists) and prints the playable
// addresses one per line (exit 0), or the error's domain and code (exit 1).
//
//   velmora-resolve [--web] URL
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "resolve/URLParser.h"

namespace {

class Printer : public velmora::URLParserDelegate {
 public:
  int status = 1;
  void gotURLParse(const QStringList& addresses, velmora::URLParser*) override {
    QTextStream out(stdout);
    for (const QString& a : addresses) out << a << '\n';
    status = addresses.isEmpty() ? 1 : 0;
    QCoreApplication::exit(status);
  }
  void urlParserError(const velmora::URLParserError& error, velmora::URLParser*) override {
    QTextStream out(stdout);
    out << error.domain << ' ' << error.code;
    if (!error.description.isEmpty()) out << " (" << error.description << ')';
    out << '\n';
    status = 1;
    QCoreApplication::exit(status);
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  bool web = false;
  QString address;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--web")) {
      web = true;
    } else if (argv[i][0] == '-' || !address.isEmpty()) {
      std::fputs("usage: velmora-resolve [--web] URL\n", stderr);
      return 2;
    } else {
      address = QString::fromLocal8Bit(argv[i]);
    }
  }
  if (address.isEmpty()) {
    std::fputs("usage: velmora-resolve [--web] URL\n", stderr);
    return 2;
  }
  Printer printer;
  velmora::URLParser parser(&printer);
  parser.setWebStreamMode(web);
  // Inside the loop, so an answer that comes at once can end it.
  QTimer::singleShot(0, [&] { parser.parse(address); });
  return QCoreApplication::exec();
}
