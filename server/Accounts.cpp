#include "Accounts.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <ctime>

namespace velmora::directory {

namespace {

int64_t now() { return int64_t(std::time(nullptr)); }

QByteArray digest(const std::string& token) {
  return QCryptographicHash::hash(QByteArray::fromRawData(token.data(), qsizetype(token.size())),
                                  QCryptographicHash::Sha256);
}

}  // namespace

Accounts::Session Accounts::login(const std::string& device) {
  // 256 bits from the system's cryptographic source.
  quint32 words[8];
  QRandomGenerator::system()->fillRange(words);
  const QByteArray raw(reinterpret_cast<const char*>(words), sizeof words);
  Session session{raw.toHex().toStdString(), now() + lifetime_};
  const QByteArray hash = digest(session.token);

  Connection& c = db_.connection();
  Transaction t(c);
  c.query("DELETE FROM sessions WHERE expires <= ?1").bind(1, now()).run();
  Query q = c.query("INSERT INTO sessions(token_hash, device, expires) VALUES (?1, ?2, ?3)");
  q.bindBlob(1, hash.constData(), int(hash.size())).bind(2, device).bind(3, session.expires).run();
  t.commit();
  return session;
}

std::optional<std::string> Accounts::deviceForToken(const std::string& token) {
  if (token.empty() || token.size() > 128) return std::nullopt;
  const QByteArray hash = digest(token);
  Query q =
      db_.connection().query("SELECT device FROM sessions WHERE token_hash = ?1 AND expires > ?2");
  q.bindBlob(1, hash.constData(), int(hash.size())).bind(2, now());
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

std::vector<int64_t> Accounts::favorites(const std::string& device) {
  Query q = db_.connection().query(
      "SELECT s.rowid FROM favorites f JOIN stations s ON s.rowid = f.station "
      "WHERE f.device = ?1 ORDER BY s.name COLLATE BINARY, s.id");
  q.bind(1, device);
  std::vector<int64_t> ids;
  while (q.step()) ids.push_back(q.integer(0));
  return ids;
}

Accounts::Change Accounts::addFavorite(const std::string& device, const std::string& stationId) {
  Connection& c = db_.connection();
  // One statement, so two requests at once cannot both pass the count.
  Query q = c.query(
      "INSERT INTO favorites(device, station, added) "
      "SELECT ?1, rowid, ?3 FROM stations WHERE id = ?2 "
      "AND (SELECT count(*) FROM favorites WHERE device = ?1) < ?4 ON CONFLICT DO NOTHING");
  q.bind(1, device).bind(2, stationId).bind(3, now()).bind(4, int64_t(kMaxFavorites)).run();
  if (c.changes() > 0) return Change::Done;
  Query known = c.query(
      "SELECT EXISTS (SELECT 1 FROM favorites f JOIN stations s ON s.rowid = f.station "
      "WHERE f.device = ?1 AND s.id = ?2) FROM stations WHERE id = ?2");
  known.bind(1, device).bind(2, stationId);
  if (!known.step()) return Change::UnknownStation;
  return known.integer(0) ? Change::Done : Change::TooMany;  // already a favourite is fine
}

Accounts::Change Accounts::removeFavorite(const std::string& device, const std::string& stationId) {
  Connection& c = db_.connection();
  Query q = c.query(
      "DELETE FROM favorites WHERE device = ?1 AND station = (SELECT rowid FROM stations WHERE id "
      "= ?2)");
  q.bind(1, device).bind(2, stationId).run();
  return c.changes() > 0 ? Change::Done : Change::NotHeld;
}

void Accounts::addStationRequest(const std::string& device, const std::string& kind,
                                 const std::string& stationName, const std::string& remark,
                                 const std::string& email) {
  Query q = db_.connection().query(
      "INSERT INTO reports(device, kind, station_name, remark, email, received) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  q.bind(1, device).bind(2, kind).bind(3, stationName).bind(4, remark).bind(5, email);
  q.bind(6, now()).run();
}

void Accounts::addMessage(const std::string& device, const std::string& email,
                          const std::string& message) {
  Query q = db_.connection().query(
      "INSERT INTO messages(device, email, message, received) VALUES (?1, ?2, ?3, ?4)");
  q.bind(1, device).bind(2, email).bind(3, message).bind(4, now()).run();
}

void Accounts::expireAllSessionsOf(const std::string& device) {
  Query q = db_.connection().query("UPDATE sessions SET expires = ?2 WHERE device = ?1");
  q.bind(1, device).bind(2, now() - 1).run();
}

}  // namespace velmora::directory
