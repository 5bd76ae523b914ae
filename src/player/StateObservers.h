#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "player/Player.h"

namespace velmora {

// The observers of one player's state, kept alike by every kind of player.
// Added and removed from any thread; told on the thread that changed the
// state, outside the lock, so an observer may add, remove or stop a player
// without a deadlock. One removed while another thread tells the others may
// still hear that one change. Header only: the engine module uses it too.
class StateObservers {
 public:
  int add(Player::StateObserver observer) {
    std::lock_guard lock(mutex_);
    const int id = nextId_++;
    observers_.emplace(id, std::make_shared<Player::StateObserver>(std::move(observer)));
    return id;
  }

  void remove(int id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
  }

  // The stop flag is read as it is once the observers are known.
  void tell(int32_t state, const std::atomic<bool>& stopFlag) const {
    std::vector<std::shared_ptr<Player::StateObserver>> observers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    const bool flag = stopFlag.load();
    for (const auto& observer : observers) (*observer)(state, flag);
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Player::StateObserver>> observers_;  // guarded by mutex_
  int nextId_ = 1;                                                   // guarded by mutex_
};

}  // namespace velmora
