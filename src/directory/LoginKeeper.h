#pragma once

#include <QObject>
#include <QTimer>

#include "directory/DirectoryError.h"
#include "platform/Retry.h"

namespace velmora {

class DataStore;

// Keeps this device logged in to the directory: a login (token, then the
// directory's texts), the favourites after the first one, and a new login
// every 20 hours. A login or favourites request that fails (a network
// blip, a 503, a 429) is tried again after a growing pause, and at once
// when the network comes back, for as long as it takes: a session without
// a token could keep no favourite. Main thread only.
class LoginKeeper : public QObject {
  Q_OBJECT

 public:
  static constexpr int kRenewSeconds = 72000;

  explicit LoginKeeper(DataStore& store, QObject* parent = nullptr);

  // The first login, then the favourites; later calls do nothing.
  void start();
  bool started() const { return started_; }
  // A new login (token and texts), as the renewal timer runs it.
  void renew();
  // The network is back or the machine woke: what waits for its next try
  // goes now (the store's favourite changes too).
  void networkCameBack();
  // The longest pause between two tries.
  static constexpr int kLongestPauseSeconds = 300;

  QTimer* renewalTimer() { return &renewal_; }
  bool isWaitingToRetry() const { return retry_.isWaiting(); }

 Q_SIGNALS:
  // A login succeeded: the token and the directory's texts are in.
  void loggedIn();
  // The directory's favourites arrived, after the first login.
  void favoritesArrived();
  // A login or the favourites failed; another try follows.
  void failed(const DirectoryError& error);

 private:
  void step();

  DataStore& store_;
  bool started_ = false;
  bool loginDue_ = false;
  bool favoritesDue_ = false;
  bool busy_ = false;  // a request is on its way
  Retry retry_;
  QTimer renewal_;
};

}  // namespace velmora
