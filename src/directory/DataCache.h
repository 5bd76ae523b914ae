#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

// Search results kept in memory for two hours. Main thread only.
class DataCache {
 public:
  static constexpr qint64 kLifetimeSeconds = 7200;
  using Clock = std::function<QDateTime()>;

  explicit DataCache(Clock clock = &QDateTime::currentDateTimeUtc) : clock_(std::move(clock)) {}

  void addObject(const QVariant& value, const QString& key);
  // Absent when missing or older than two hours (an expired entry is removed).
  QVariant getObjectWithKey(const QString& key);
  // Any entry, whatever its age, until a lookup or a sweep removes it.
  bool containsObjectWithKey(const QString& key) const { return cache_.contains(key); }
  qsizetype size() const { return cache_.size(); }

 private:
  struct Item {
    QDateTime time;
    QVariant value;
  };
  void sweep(const QDateTime& now);

  Clock clock_;
  QHash<QString, Item> cache_;
  QDateTime lastSweep_;
};

// The forms' e-mail test: ".+@([A-Za-z0-9]+\.)+[A-Za-z]{2}[A-Za-z]*", whole string.
bool isValidEmail(const QString& text);
// Two lower-case hexadecimal digits per byte, no separators.
QString hexadecimalString(const QByteArray& bytes);

}  // namespace velmora
