#include "services/UserData.h"

#include <QCryptographicHash>
#include <QSysInfo>
#include <QUuid>

#include "directory/DataCache.h"
#include "platform/PreferenceKeys.h"
#include "platform/Preferences.h"
#include "platform/ServiceConfig.h"

namespace velmora {

UserData::UserData(Preferences& preferences) : preferences_(preferences) {}

QString UserData::machineId() {
  const QByteArray id = QSysInfo::machineUniqueId();
  return id.isEmpty() ? QString() : QString::fromLatin1(id);
}

QString UserData::newRandomUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString UserData::newUUIDString(const QString& saltTemplate, const QString& id) {
  // Without a configured template the machine id alone is hashed.
  QString input = saltTemplate.isEmpty() ? QStringLiteral("%@") : saltTemplate;
  input.replace(input.indexOf(QLatin1String("%@")), 2, id);
  return hexadecimalString(QCryptographicHash::hash(input.toUtf8(), QCryptographicHash::Sha1));
}

QString UserData::newUUIDString() {
  return newUUIDString(ServiceConfig::shared().identifierSaltTemplate, machineId());
}

QString UserData::AnalyticsUserUUID() {
  const QString key = QLatin1String(prefkeys::kAnalyticsUUID);
  QString stored = preferences_.stringForKey(key);
  if (stored.isEmpty()) {
    stored = newRandomUUID();
    preferences_.setValue(key, stored);
  }
  return stored;
}

QString UserData::userUUID() {
  const QString key = QLatin1String(prefkeys::kUserUUID);
  QString stored = preferences_.stringForKey(key);
  if (stored.isEmpty()) {
    stored = newUUIDString();
    preferences_.setValue(key, stored);
  }
  return stored;
}

}  // namespace velmora
