// Which stations a list request gave, shared by every client until the
// catalogue changes (a play report does not change it). The answers are put
// together from each station's cached JSON, so an entry costs 8 bytes a
// station instead of a whole body. Used from every HTTP worker thread at
// once; mutex_ guards all of its state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::directory {

class ListCache {
 public:
  using Ids = std::shared_ptr<const std::vector<int64_t>>;
  Ids find(const std::string& key, int64_t version);
  void store(const std::string& key, int64_t version, Ids ids);

 private:
  std::mutex mutex_;
  int64_t version_ = -1;                          // guarded by mutex_
  size_t bytes_ = 0;                              // guarded by mutex_
  std::unordered_map<std::string, Ids> entries_;  // guarded by mutex_
};

}  // namespace velmora::directory
