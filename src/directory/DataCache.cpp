#include "directory/DataCache.h"

#include <QRegularExpression>

namespace velmora {

void DataCache::addObject(const QVariant& value, const QString& key) {
  const QDateTime now = clock_();
  // Every search adds an entry; those nobody looks up again would stay for
  // the life of the process without a sweep now and then.
  if (!lastSweep_.isValid() || lastSweep_.secsTo(now) > 60) sweep(now);
  cache_.insert(key, {now, value});
}

void DataCache::sweep(const QDateTime& now) {
  lastSweep_ = now;
  for (auto it = cache_.begin(); it != cache_.end();)
    it = it->time.secsTo(now) > kLifetimeSeconds ? cache_.erase(it) : std::next(it);
}

QVariant DataCache::getObjectWithKey(const QString& key) {
  const auto it = cache_.find(key);
  if (it == cache_.end()) return {};
  if (it->time.secsTo(clock_()) > kLifetimeSeconds) {
    cache_.erase(it);
    return {};
  }
  return it->value;
}

bool isValidEmail(const QString& text) {
  static const QRegularExpression re(QRegularExpression::anchoredPattern(QStringLiteral(
                                         ".+@([A-Za-z0-9]+\\.)+[A-Za-z]{2}[A-Za-z]*")),
                                     QRegularExpression::DotMatchesEverythingOption);
  return re.match(text).hasMatch();
}

QString hexadecimalString(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }

}  // namespace velmora
