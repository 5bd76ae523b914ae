#pragma once

#include <QString>

namespace velmora {

class Preferences;

// This installation's two identifiers, made once and kept in the
// preferences: the device identifier the directory login sends, and the
// analytics client identifier.
class UserData {
 public:
  explicit UserData(Preferences& preferences);

  // The machine's UUID (/etc/machine-id), or a null string.
  static QString machineId();
  // A random UUID: 36 characters, upper-case hexadecimal, no braces.
  static QString newRandomUUID();
  // SHA-1 of the salt template with the machine id in its "%@" slot, as
  // 40 lower-case hexadecimal digits.
  static QString newUUIDString(const QString& saltTemplate, const QString& machineId);
  static QString newUUIDString();

  QString AnalyticsUserUUID();
  QString userUUID();

 private:
  // The value stored under `key`; made with `make` and stored when missing.
  QString storedOrNew(const char* key, QString (*make)());

  Preferences& preferences_;
};

}  // namespace velmora
