/*
 * Makes the two identifiers and keeps them: the analytics one is random, the user one a hash of
 * the machine id. Both getters go through storedOrNew(), so a value is made only while none is
 * stored.
 */
#include "services/UserData.h"

#include <QCryptographicHash>
#include <QSysInfo>
#include <QUuid>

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
  // Only the first "%@" is replaced: template "a%@b" with id "x" hashes "axb".
  input.replace(input.indexOf(QLatin1String("%@")), 2, id);
  return QString::fromLatin1(
      QCryptographicHash::hash(input.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString UserData::newUUIDString() {
  return newUUIDString(ServiceConfig::shared().identifierSaltTemplate, machineId());
}

QString UserData::storedOrNew(const char* key, QString (*make)()) {
  QString stored = preferences_.stringForKey(QLatin1String(key));
  // An empty stored value counts as missing. Once stored, an identifier no longer follows the salt
  // template or the machine id, so changing either leaves it as it is.
  if (stored.isEmpty()) {
    stored = make();
    preferences_.setValue(QLatin1String(key), stored);  // written to disk at once
  }
  return stored;
}

QString UserData::AnalyticsUserUUID() {
  return storedOrNew(prefkeys::kAnalyticsUUID, &UserData::newRandomUUID);
}

QString UserData::userUUID() {
  return storedOrNew(prefkeys::kUserUUID, [] { return UserData::newUUIDString(); });
}

}  // namespace velmora
