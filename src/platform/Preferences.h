#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace velmora {

// The user preferences store: QSettings underneath, a change notification per
// key on top, and a sync after every write so another process (or a crash
// right after) never sees a half-applied change.
//
// Main thread only, like the widgets bound to it.
class Preferences : public QObject {
  Q_OBJECT

 public:
  // The store of the running program, in QSettings' own per-user file.
  static Preferences& shared();

  // A store kept in one given INI file; tests use it to stay apart.
  explicit Preferences(const QString& iniFile, QObject* parent = nullptr);
  ~Preferences() override;

  bool contains(const QString& key) const;
  QVariant value(const QString& key) const;
  // Absent or unreadable values read as 0, false or the empty string.
  qint64 integerForKey(const QString& key) const;
  bool boolForKey(const QString& key) const;
  double doubleForKey(const QString& key) const;
  QString stringForKey(const QString& key) const;

  void setValue(const QString& key, const QVariant& value);
  // Writes all values, syncs once, then notifies each changed key.
  void setValues(const QVariantMap& values);
  void remove(const QString& key);

  // Calls `onChange` (in `context`'s thread) whenever `key` changes through
  // this store. Disconnects when `context` is destroyed.
  QMetaObject::Connection observe(const QString& key, QObject* context,
                                  std::function<void()> onChange);

  QString fileName() const;

 Q_SIGNALS:
  void valueChanged(const QString& key);

 private:
  Preferences();

  std::unique_ptr<QSettings> settings_;  // main thread only
};

}  // namespace velmora
