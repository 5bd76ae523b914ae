// The list cache (ListCache.h): any HTTP worker thread, under its mutex_.
#include "ListCache.h"

#include <utility>

namespace velmora::directory {

namespace {

constexpr size_t kCacheBudget = 8 * 1024 * 1024;

}  // namespace

ListCache::Ids ListCache::find(const std::string& key, int64_t version) {
  std::lock_guard lock(mutex_);
  // Any change of version empties the whole cache, since lists made from another catalogue may no
  // longer hold.
  if (version != version_) {
    entries_.clear();
    bytes_ = 0;
    version_ = version;
    return nullptr;
  }
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void ListCache::store(const std::string& key, int64_t version, Ids ids) {
  // An estimate with a flat 64 bytes per entry: a 20-byte key with 400 ids counts as 20 + 3200 +
  // 64 = 3284. The ids must not be null.
  const size_t size = key.size() + ids->size() * sizeof(int64_t) + 64;
  std::lock_guard lock(mutex_);
  // Only find() moves the version on, so a list made for a different one is dropped.
  if (version != version_) return;
  while (bytes_ + size > kCacheBudget && !entries_.empty()) {
    const auto victim = entries_.begin();
    // Must match the formula for size above, or bytes_ would drift away from what is held.
    bytes_ -= victim->first.size() + victim->second->size() * sizeof(int64_t) + 64;
    entries_.erase(victim);
  }
  // A key already present keeps its list and adds nothing to the total.
  if (entries_.try_emplace(key, std::move(ids)).second) bytes_ += size;
}

}  // namespace velmora::directory
