#include "app/WebPlayerProcessHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "platform/WebAddress.h"

namespace velmora {
namespace {

// The window in the other process. Closing it asks the process to empty its
// page and quit (a line on its standard input); one that does not go in
// time is killed. The process ending on its own with status 0 means the
// user closed the window; any other end is a failure of the station.
class ProcessWindow : public WebPlayerWindow {
 public:
  ProcessWindow(std::unique_ptr<QProcess> process, std::function<void()> closedByUser,
                std::function<void()> failed)
      : process_(process.release()) {
    QObject::connect(process_, &QProcess::finished, process_,
                     [process = process_.data(), closedByUser = std::move(closedByUser),
                      failed = std::move(failed)](int code, QProcess::ExitStatus status) {
                       const bool asked = process->property("velmoraClosing").toBool();
                       process->deleteLater();
                       if (asked) return;
                       if (status == QProcess::NormalExit && code == 0) {
                         if (closedByUser) closedByUser();
                       } else if (failed) {
                         failed();
                       }
                     });
  }

  ~ProcessWindow() override { close(); }

  void close() override {
    QProcess* process = process_.data();
    if (!process || process->property("velmoraClosing").toBool()) return;
    process->setProperty("velmoraClosing", true);
    if (process->state() == QProcess::NotRunning) {
      process->deleteLater();
      return;
    }
    process->write("close\n");
    process->closeWriteChannel();
    QTimer::singleShot(3000, process, [process] {
      if (process->state() != QProcess::NotRunning) process->kill();
    });
  }

 private:
  // The process object outlives this window until the process has ended.
  QPointer<QProcess> process_;
};

}  // namespace

WebPlayerProcessHost::WebPlayerProcessHost(QString program) : program_(std::move(program)) {
  if (program_.isEmpty()) program_ = defaultProgram();
}

QString WebPlayerProcessHost::defaultProgram() {
  const QDir here(QCoreApplication::applicationDirPath());
  const QString beside = here.filePath(QStringLiteral("velmora-webplayer"));
  if (QFileInfo(beside).isExecutable()) return beside;
  return QDir::cleanPath(here.filePath(QStringLiteral("../lib/velmora/velmora-webplayer")));
}

std::unique_ptr<WebPlayerWindow> WebPlayerProcessHost::open(const QUrl& url,
                                                            std::function<void()> closedByUser,
                                                            std::function<void()> failed) {
  // A station's page comes from the directory: a local file or a script
  // would have the browser open what no station should make it open.
  if (!isWebAddress(url)) return nullptr;
  auto process = std::make_unique<QProcess>();
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setInputChannelMode(QProcess::ManagedInputChannel);
  // "--" and an address that starts with its scheme: never read as an option.
  process->start(program_, {QStringLiteral("--"), url.toString(QUrl::FullyEncoded)});
  if (!process->waitForStarted(5000)) return nullptr;  // the station fails, as any stream would
  ++opened_;
  return std::make_unique<ProcessWindow>(std::move(process), std::move(closedByUser),
                                         std::move(failed));
}

}  // namespace velmora
