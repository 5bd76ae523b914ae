/*
 * Reads go straight to one QSettings object and are converted leniently. Writes and removals go to
 * the same object, are synced, and only then announced through valueChanged. setValue is a
 * one-entry setValues, so both share the comparison that keeps an unchanged value silent. observe
 * filters that signal by key, so an edit made to the file by another process is not reported.
 */
#include "platform/Preferences.h"

namespace velmora {

Preferences& Preferences::shared() {
  // Created on first use, after QCoreApplication has set the names that pick
  // the file (~/.config/velmora/velmora.conf).
  static Preferences* instance = new Preferences();
  return *instance;
}

Preferences::Preferences() : settings_(std::make_unique<QSettings>()) {}

Preferences::Preferences(const QString& iniFile, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(iniFile, QSettings::IniFormat)) {}

Preferences::~Preferences() = default;

bool Preferences::contains(const QString& key) const { return settings_->contains(key); }

QVariant Preferences::value(const QString& key) const { return settings_->value(key); }

qint64 Preferences::integerForKey(const QString& key) const {
  bool ok = false;
  const qint64 v = settings_->value(key).toLongLong(&ok);
  if (ok) return v;
  // INI files keep numbers as text; "1.0" or " 2" are still numbers to a user.
  const double d = settings_->value(key).toString().trimmed().toDouble(&ok);
  // The cast drops the fraction, so the text "2.9" reads as 2.
  return ok ? static_cast<qint64>(d) : 0;
}

bool Preferences::boolForKey(const QString& key) const {
  const QVariant v = settings_->value(key);
  // Values loaded from the file are text, and QVariant's own toBool takes any text but "", "0" and
  // "false" as true. Handled here, "no" and "0.0" read as false, "yes" and "2" as true.
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("yes")) return true;
    bool ok = false;
    const double d = s.toDouble(&ok);
    return ok && d != 0.0;
  }
  return v.toBool();
}

double Preferences::doubleForKey(const QString& key) const {
  bool ok = false;
  const double v = settings_->value(key).toDouble(&ok);
  return ok ? v : 0.0;
}

QString Preferences::stringForKey(const QString& key) const {
  const QVariant v = settings_->value(key);
  return v.isValid() ? v.toString() : QString();
}

void Preferences::setValue(const QString& key, const QVariant& value) { setValues({{key, value}}); }

void Preferences::setValues(const QVariantMap& values) {
  QStringList changed;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    if (settings_->contains(it.key()) && settings_->value(it.key()) == it.value()) continue;
    settings_->setValue(it.key(), it.value());
    changed << it.key();
  }
  // Synced before the first signal, so a slot woken for one key already reads the new values of
  // the others.
  settings_->sync();
  for (const QString& key : changed) Q_EMIT valueChanged(key);
}

void Preferences::remove(const QString& key) {
  // Asked before the removal, as afterwards the answer is lost; removing an absent key notifies
  // nobody.
  const bool had = settings_->contains(key);
  settings_->remove(key);
  settings_->sync();
  if (had) Q_EMIT valueChanged(key);
}

QMetaObject::Connection Preferences::observe(const QString& key, QObject* context,
                                             std::function<void()> onChange) {
  return connect(this, &Preferences::valueChanged, context,
                 [key, onChange = std::move(onChange)](const QString& changedKey) {
                   if (changedKey == key) onChange();
                 });
}

QString Preferences::fileName() const { return settings_->fileName(); }

}  // namespace velmora
