// velmora-config: shows which service.conf files Velmora reads and what they
// set, and says in one line per setting what is missing or malformed.
// Exit status 0 when the directory is usable, 1 otherwise.
#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QTextStream>

#include "platform/ServiceConfig.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QTextStream err(stderr);
  const auto env = QProcessEnvironment::systemEnvironment();
  const velmora::ServiceConfig config = velmora::ServiceConfig::load(env);

  const auto show = [&](const char* name, const QString& value) {
    out << name << " = " << (value.isEmpty() ? QStringLiteral("(unset)") : value) << '\n';
  };
  out << "files read = "
      << (config.filesRead.isEmpty() ? QStringLiteral("(none)")
                                     : config.filesRead.join(QStringLiteral(", ")))
      << '\n';
  show("directory/base_url", config.directoryBaseUrl.toString());
  show("directory/host", config.directoryHost);
  // The key is a secret: say only whether it is there.
  show("directory/api_key", config.apiKey.isEmpty()
                                ? QString()
                                : QStringLiteral("(set, %1 characters)").arg(config.apiKey.size()));
  show("analytics/collect_url", config.analyticsCollectUrl.toString());
  show("analytics/tracking_id", config.analyticsTrackingId);
  show("identifiers/salt_template",
       config.identifierSaltTemplate.isEmpty() ? QString() : QStringLiteral("(set)"));
  show("social/web_host", config.socialWebHost);
  show("broadcaster/domain", config.broadcasterDomain);
  show("broadcaster/web_host", config.broadcasterWebHost);
  out.flush();
  for (const QString& problem : config.problems) err << "velmora-config: " << problem << '\n';
  return config.hasDirectory() && config.problems.isEmpty() ? 0 : 1;
}
