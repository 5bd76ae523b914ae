/*
 * Builds the JSON of station lists from cached fragments, splits text into search words and checks
 * stream ids before they reach the store. The cache holds fragments of one catalogue version at a
 * time and is shared by threads under a reader-writer lock, which is not held while the store is
 * queried.
 */
#include "Catalogue.h"

#include <QString>

#include <mutex>

namespace velmora::directory {

namespace {

// Calls take for each unbroken run of letters, digits and combining marks. Marks count as part of
// a word so that a decomposed accent does not cut it in two. The last flush delivers a word that
// runs to the end of the text.
template <class Take>
void splitWords(const std::string& text, Take take) {
  const QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  QString word;
  auto flush = [&] {
    if (!word.isEmpty()) take(word);
    word.clear();
  };
  for (const QChar c : s) {
    if (c.isLetterOrNumber() || c.isMark())
      word += c;
    else
      flush();
  }
  flush();
}

}  // namespace

std::vector<std::string> searchWords(const std::string& text) {
  std::vector<std::string> words;
  splitWords(text, [&](const QString& word) {
    // Words after the eighth are dropped, which bounds the size of a search.
    if (words.size() < 8) words.push_back(word.toUtf8().toStdString());
  });
  return words;
}

std::string foldedWords(const std::string& text) {
  std::string out;
  splitWords(text, [&](const QString& word) {
    // Decomposed, the accents are marks of their own and drop out.
    QString folded;
    // "Étude" becomes E, a combining acute and "tude"; without the mark and case-folded, it ends
    // as "etude".
    for (const QChar c : word.normalized(QString::NormalizationForm_D))
      if (!c.isMark()) folded += c;
    folded = folded.toCaseFolded();
    // A word made of marks alone folds to nothing; skipping it avoids a double space.
    if (folded.isEmpty()) return;
    if (!out.empty()) out += ' ';
    out += folded.toUtf8().toStdString();
  });
  return out;
}

// Eighteen digits at most stay below 10^18, which fits int64_t, so stoll cannot overflow.
std::optional<int64_t> Catalogue::streamNumber(const std::string& streamId) {
  if (streamId.empty() || streamId.size() > 18 ||
      streamId.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return int64_t(std::stoll(streamId));
}

std::string Catalogue::stationList(const std::vector<int64_t>& ids, int64_t version) {
  // Slots line up with ids, which keeps the requested order. Holding shared pointers keeps a
  // fragment alive even if another thread clears the cache after the lock is released.
  std::vector<std::shared_ptr<const std::string>> parts(ids.size());
  std::vector<size_t> missing;
  {
    std::shared_lock lock(fragmentsMutex_);
    const bool current = fragmentsVersion_ == version;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!current) {
        missing.push_back(i);
        continue;
      }
      auto it = fragments_.find(ids[i]);
      if (it != fragments_.end())
        parts[i] = it->second;
      else
        missing.push_back(i);
    }
  }
  if (!missing.empty()) {
    std::vector<int64_t> wanted;
    wanted.reserve(missing.size());
    for (const size_t i : missing) wanted.push_back(ids[i]);
    std::vector<std::string> found = store_.stationJson(wanted);
    // The k-th result belongs to the k-th wanted id; an empty one leaves its slot null, and the
    // station is left out below.
    for (size_t k = 0; k < missing.size(); ++k)
      if (!found[k].empty())  // removed since the list was made
        parts[missing[k]] = std::make_shared<const std::string>(std::move(found[k]));
    std::unique_lock lock(fragmentsMutex_);
    // Checked again because another thread may have changed the cache while no lock was held.
    if (fragmentsVersion_ != version) {
      fragments_.clear();
      fragmentsVersion_ = version;
    }
    for (const size_t i : missing)
      if (parts[i]) fragments_.emplace(ids[i], parts[i]);
  }
  size_t bytes = 32;
  for (const auto& p : parts) bytes += p ? p->size() + 1 : 0;
  std::string out;
  out.reserve(bytes);
  out += "{\"stations\":[";
  bool first = true;
  for (const auto& p : parts) {
    if (!p) continue;
    if (!first) out += ',';
    out += *p;
    first = false;
  }
  out += "]}";
  return out;
}

bool Catalogue::logPlay(const std::string& streamId, bool success, int failingAfter) {
  const auto stream = streamNumber(streamId);
  return stream && store_.logPlay(*stream, success, failingAfter);
}

bool Catalogue::streamExists(const std::string& streamId) {
  const auto stream = streamNumber(streamId);
  return stream && store_.streamExists(*stream);
}

}  // namespace velmora::directory
