/*
 * Issues login tokens and checks them, and hands a device's data on to the Store with the current
 * time filled in. A token is hashed on login and hashed again when a client shows it, so both
 * paths have to use the same digest or no session would be found. The only state here is the store
 * reference and the token lifetime.
 */
#include "Accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <ctime>

namespace velmora::directory {

namespace {

int64_t now() { return int64_t(std::time(nullptr)); }

// Returns the 32 raw bytes of the hash, which may include zero bytes, so treat it as binary, not
// text. The token is read in place without a copy.
std::string digest(const std::string& token) {
  return QCryptographicHash::hash(QByteArray::fromRawData(token.data(), qsizetype(token.size())),
                                  QCryptographicHash::Sha256)
      .toStdString();
}

}  // namespace

Accounts::Session Accounts::login(const std::string& device) {
  // 256 bits from the system's cryptographic source.
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  // Eight 32-bit words make 32 bytes, so the token is 64 hexadecimal characters.
  const QByteArray raw(reinterpret_cast<const char*>(words), sizeof words);
  Session session{raw.toHex().toStdString(), now() + lifetime_};
  store_.addSession(digest(session.token), device, session.expires, now());
  return session;
}

std::optional<std::string> Accounts::deviceForToken(const std::string& token) {
  // Issued tokens have 64 characters; anything empty or beyond 128 is turned down before it costs
  // a hash and a lookup.
  if (token.empty() || token.size() > 128) return std::nullopt;
  return store_.deviceForToken(digest(token), now());
}

std::vector<int64_t> Accounts::favorites(const std::string& device) {
  return store_.favorites(device);
}

Accounts::Change Accounts::addFavorite(const std::string& device, const std::string& stationId) {
  return store_.addFavorite(device, stationId, now(), kMaxFavorites);
}

Accounts::Change Accounts::removeFavorite(const std::string& device, const std::string& stationId) {
  return store_.removeFavorite(device, stationId);
}

void Accounts::addStationRequest(const std::string& device, const std::string& kind,
                                 const std::string& stationName, const std::string& remark,
                                 const std::string& email) {
  store_.addStationRequest(device, kind, stationName, remark, email, now());
}

void Accounts::addMessage(const std::string& device, const std::string& email,
                          const std::string& message) {
  store_.addMessage(device, email, message, now());
}

void Accounts::expireAllSessionsOf(const std::string& device) {
  store_.expireSessionsOf(device, now());
}

}  // namespace velmora::directory
