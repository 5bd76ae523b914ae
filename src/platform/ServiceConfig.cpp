/*
 * Fills a ServiceConfig from one table, kFields, whose rows tie a file key and an environment
 * variable to a check and to the member that receives the value. load() opens the readable files
 * that searchPath() lists, then takes for each row the environment's value or else that of the
 * first file holding the key, trims it, checks it and stores it. A rejected value adds a line to
 * problems and leaves its member unset, so the caller gets a config in every case and asks it what
 * is usable.
 */
#include "platform/ServiceConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <vector>

namespace velmora {
namespace {

// The member pointers let a single loop in load() fill the struct: a new setting needs its member
// and a row in kFields, but no new code in the loop.
struct Field {
  const char* key;  // section/name in service.conf
  const char* env;
  const char* form;  // what a well-formed value looks like, for the report
  bool (*valid)(const QString&);
  QString ServiceConfig::*text;  // exactly one of text / url is set
  QUrl ServiceConfig::*url;
};

// Strict parsing refuses a malformed address instead of repairing it. QUrl lowers the scheme as it
// parses, so upper-case HTTP passes too.
bool isHttpUrl(const QString& s) {
  const QUrl u(s, QUrl::StrictMode);
  return u.isValid() &&
         (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) &&
         !u.host().isEmpty();
}

// Under a base path of /api/ the relative "local" becomes /api/local; under /api it would become
// /local.
bool isBaseUrl(const QString& s) {
  // Directory paths like "local" resolve under the base only when its path ends in "/".
  return isHttpUrl(s) && QUrl(s).path().endsWith(QLatin1Char('/')) && !QUrl(s).hasQuery() &&
         !QUrl(s).hasFragment();
}

// Anchored so that the whole value must fit; otherwise a fitting stretch inside a bad value would
// do.
bool matches(const QString& s, const char* pattern) {
  const QRegularExpression re(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
  return re.match(s).hasMatch();
}

bool isHostName(const QString& s) { return matches(s, "[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?"); }
// The key travels in a header: letters and digits keep it header-safe.
bool isApiKey(const QString& s) { return matches(s, "[A-Za-z0-9]+"); }
bool isTrackingId(const QString& s) { return matches(s, "UA-[0-9]+-[0-9]"); }
// Six characters, the two of "%@", then 22 more. The second search starts at 7, just past the
// start of the first "%@", so it finds only a further one.
bool isSaltTemplate(const QString& s) {
  return s.size() == 30 && s.indexOf(QLatin1String("%@")) == 6 &&
         s.indexOf(QLatin1String("%@"), 7) < 0;
}

const Field kFields[] = {
    {"directory/base_url", "VELMORA_DIRECTORY_URL", "an http(s) address whose path ends in /",
     isBaseUrl, nullptr, &ServiceConfig::directoryBaseUrl},
    {"directory/host", "VELMORA_DIRECTORY_HOST", "a host name", isHostName,
     &ServiceConfig::directoryHost, nullptr},
    {"directory/api_key", "VELMORA_API_KEY", "letters and digits", isApiKey, &ServiceConfig::apiKey,
     nullptr},
    {"analytics/collect_url", "VELMORA_ANALYTICS_URL", "an http(s) address", isHttpUrl, nullptr,
     &ServiceConfig::analyticsCollectUrl},
    {"analytics/tracking_id", "VELMORA_ANALYTICS_TID", "UA-<digits>-<digit>", isTrackingId,
     &ServiceConfig::analyticsTrackingId, nullptr},
    {"identifiers/salt_template", "VELMORA_SALT_TEMPLATE",
     "30 characters with %@ after the first 6", isSaltTemplate,
     &ServiceConfig::identifierSaltTemplate, nullptr},
    {"social/web_host", "VELMORA_SOCIAL_HOST", "a host name", isHostName,
     &ServiceConfig::socialWebHost, nullptr},
    {"broadcaster/domain", "VELMORA_BROADCASTER_DOMAIN", "a host name", isHostName,
     &ServiceConfig::broadcasterDomain, nullptr},
    {"broadcaster/web_host", "VELMORA_BROADCASTER_WEB_HOST", "a host name", isHostName,
     &ServiceConfig::broadcasterWebHost, nullptr},
};

}  // namespace

QStringList ServiceConfig::searchPath(const QProcessEnvironment& env) {
  const QString only = env.value(QStringLiteral("VELMORA_SERVICE_CONF"));
  if (!only.isEmpty()) return {only};

  QStringList dirs;
  QString home = env.value(QStringLiteral("XDG_CONFIG_HOME"));
  // With HOME=/home/u and no XDG variables set, the list is /home/u/.config/velmora/service.conf,
  // then /etc/xdg/velmora/service.conf.
  if (home.isEmpty()) home = env.value(QStringLiteral("HOME")) + QStringLiteral("/.config");
  dirs << home;
  QString system = env.value(QStringLiteral("XDG_CONFIG_DIRS"));
  if (system.isEmpty()) system = QStringLiteral("/etc/xdg");
  for (const QString& d : system.split(QLatin1Char(':'), Qt::SkipEmptyParts)) dirs << d;

  QStringList files;
  for (const QString& d : dirs) files << QDir(d).filePath(QStringLiteral("velmora/service.conf"));
  return files;
}

ServiceConfig ServiceConfig::load(const QProcessEnvironment& env) {
  ServiceConfig config;
  std::vector<std::unique_ptr<QSettings>> files;
  const QStringList path = searchPath(env);
  for (const QString& file : path) {
    // Most candidates may well not exist, which is no problem to report. QSettings opens a missing
    // file without an error, so without this test it would be listed in filesRead.
    if (!QFileInfo(file).isReadable()) continue;
    auto settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError) {
      config.problems << QStringLiteral("%1: cannot be read as an INI file").arg(file);
      continue;
    }
    config.filesRead << file;
    files.push_back(std::move(settings));
  }
  const QString where = config.filesRead.isEmpty()
                            ? QStringLiteral("no service.conf found (looked in %1)")
                                  .arg(path.join(QStringLiteral(", ")))
                            : config.filesRead.join(QStringLiteral(", "));

  for (const Field& f : kFields) {
    const QString key = QLatin1String(f.key);
    QString value = env.value(QLatin1String(f.env));
    QString source = QLatin1String(f.env);
    // An empty variable counts as unset, so it cannot blank a value that a file gives.
    if (value.isEmpty()) {
      for (const auto& s : files) {
        // The search ends at the first file with the key, even if its value proves empty or
        // malformed; a user's file can thus blank a system-wide setting.
        if (!s->contains(key)) continue;
        // QSettings splits unquoted values at commas into a list; join back.
        const QVariant v = s->value(key);
        value = v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                     : v.toString();
        source = s->fileName();
        break;
      }
    }
    value = value.trimmed();
    if (value.isEmpty()) continue;
    if (!f.valid(value)) {
      config.problems << QStringLiteral("setting %1 (from %2) is malformed: expected %3")
                             .arg(key, source, QLatin1String(f.form));
      continue;
    }
    if (f.text) config.*(f.text) = value;
    if (f.url) config.*(f.url) = QUrl(value);
  }

  // Done after the loop, when the base address has passed its check; a host given explicitly is
  // kept.
  if (config.directoryHost.isEmpty()) config.directoryHost = config.directoryBaseUrl.host();
  // A rejected address leaves the default QUrl, which is invalid, so it is reported here as well
  // as in the loop.
  if (!config.directoryBaseUrl.isValid())
    config.problems << QStringLiteral("setting directory/base_url is missing (%1)").arg(where);
  if (config.apiKey.isEmpty())
    config.problems << QStringLiteral("setting directory/api_key is missing (%1)").arg(where);
  return config;
}

const ServiceConfig& ServiceConfig::shared() {
  // A function-local static is initialised once, even if several threads arrive together; later
  // changes to the environment or the files go unseen.
  static const ServiceConfig config = load(QProcessEnvironment::systemEnvironment());
  return config;
}

}  // namespace velmora
