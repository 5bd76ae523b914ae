#include "directory/LoginKeeper.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

#include "directory/DataStore.h"
#include "platform/NetworkBack.h"

namespace velmora {

LoginKeeper::LoginKeeper(DataStore& store, QObject* parent) : QObject(parent), store_(store) {
  retry_.setSingleShot(true);
  connect(&retry_, &QTimer::timeout, this, &LoginKeeper::step);
  renewal_.setInterval(kRenewSeconds * 1000);
  connect(&renewal_, &QTimer::timeout, this, &LoginKeeper::renew);
}

int LoginKeeper::retrySeconds(int round) {
  static constexpr int kPauses[] = {1, 2, 4, 8, 16, 30, 60, 120, 300};
  return kPauses[std::clamp(round, 0, int(std::size(kPauses)) - 1)];
}

void LoginKeeper::start() {
  if (started_) return;
  started_ = true;
  loginDue_ = true;
  favoritesDue_ = true;
  step();
}

void LoginKeeper::renew() {
  loginDue_ = true;
  step();
}

void LoginKeeper::networkCameBack() {
  store_.networkCameBack();
  if (!retry_.isActive()) return;
  retry_.stop();
  step();
}

void LoginKeeper::step() {
  if (busy_ || (!loginDue_ && !favoritesDue_)) return;
  retry_.stop();
  busy_ = true;
  QPointer<LoginKeeper> self(this);
  const auto failed = [self](const DirectoryError& error) {
    if (!self) return;
    self->busy_ = false;
    Q_EMIT self->failed(error);
    self->retryLater();
  };
  if (loginDue_) {
    store_.loginUserWithSuccess(
        [self] {
          if (!self) return;
          self->loginDue_ = self->busy_ = false;
          self->round_ = 0;
          // Twenty hours from the first login that worked, and from each since.
          self->renewal_.start();
          Q_EMIT self->loggedIn();
          self->step();
        },
        failed);
    return;
  }
  store_.getFavoritesWithSuccess(
      [self] {
        if (!self) return;
        self->favoritesDue_ = self->busy_ = false;
        self->round_ = 0;
        Q_EMIT self->favoritesArrived();
      },
      failed);
}

void LoginKeeper::retryLater() {
  if (!watchingNetwork_) {
    watchingNetwork_ = true;
    whenNetworkComesBack(this, [this] { networkCameBack(); });
  }
  retry_.start(retrySeconds(round_++) * 1000);
}

}  // namespace velmora
