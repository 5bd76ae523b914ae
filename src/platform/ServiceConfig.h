#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace velmora {

// The deployment settings: where the directory and the analytics live, and
// the values that make this installation's identifiers. Nothing is built in;
// an unset value switches the feature that needs it off (the directory counts
// as unreachable, the analytics send nothing).
//
// Read from service.conf (INI) in $XDG_CONFIG_HOME/velmora, then in each of
// $XDG_CONFIG_DIRS/velmora (default /etc/xdg/velmora), the first file that has
// a key winning; $VELMORA_SERVICE_CONF names one file instead of the search.
// Every key can be overridden by its environment variable (see kFields).
// Immutable after load.
struct ServiceConfig {
  QUrl directoryBaseUrl;     // [directory] base_url, VELMORA_DIRECTORY_URL
  QString directoryHost;     // [directory] host, VELMORA_DIRECTORY_HOST (default: base_url's host)
  QString apiKey;            // [directory] api_key, VELMORA_API_KEY
  QUrl analyticsCollectUrl;  // [analytics] collect_url, VELMORA_ANALYTICS_URL
  QString analyticsTrackingId;     // [analytics] tracking_id, VELMORA_ANALYTICS_TID
  QString identifierSaltTemplate;  // [identifiers] salt_template, VELMORA_SALT_TEMPLATE
  QString socialWebHost;           // [social] web_host, VELMORA_SOCIAL_HOST
  QString broadcasterDomain;       // [broadcaster] domain, VELMORA_BROADCASTER_DOMAIN
  QString broadcasterWebHost;      // [broadcaster] web_host, VELMORA_BROADCASTER_WEB_HOST

  // One line per missing or malformed setting, naming the key, the file(s)
  // read and the form expected. A malformed value is left unset.
  QStringList problems;
  QStringList filesRead;

  bool hasDirectory() const { return directoryBaseUrl.isValid() && !apiKey.isEmpty(); }
  bool hasAnalytics() const {
    return analyticsCollectUrl.isValid() && !analyticsTrackingId.isEmpty();
  }

  // The files the search visits, in order of precedence.
  static QStringList searchPath(const QProcessEnvironment& env);
  static ServiceConfig load(const QProcessEnvironment& env);
  // Loaded once from the process environment, on first use.
  static const ServiceConfig& shared();
};

}  // namespace velmora
