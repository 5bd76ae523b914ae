#include "directory/DataCache.h"

#include <QRegularExpression>

namespace velmora {

void DataCache::addObject(const QVariant& value, const QString& key) {
  cache_.insert(key, {clock_(), value});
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
