/*
 * Works off two due flags with one request at a time: step() takes the login first and the
 * favourites after it, and each success clears its own flag. A failure leaves the flag set and
 * hands over to retry_, whose timer enters step() again.
 */
#include "directory/LoginKeeper.h"

#include <QPointer>

#include "directory/DataStore.h"

namespace velmora {

LoginKeeper::LoginKeeper(DataStore& store, QObject* parent)
    : QObject(parent), store_(store), retry_(kLongestPauseSeconds, [this] { step(); }) {
  renewal_.setInterval(kRenewSeconds * 1000);
  connect(&renewal_, &QTimer::timeout, this, &LoginKeeper::renew);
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
  retry_.now();
}

void LoginKeeper::step() {
  if (busy_ || (!loginDue_ && !favoritesDue_)) return;
  retry_.stop();
  busy_ = true;
  // An answer can come after this object is deleted, so each callback holds a QPointer and looks
  // at it before touching a member.
  QPointer<LoginKeeper> self(this);
  const auto failed = [self](const DirectoryError& error) {
    if (!self) return;
    self->busy_ = false;
    Q_EMIT self->failed(error);
    self->retry_.later();
  };
  // A renewal sets loginDue_ alone, so the favourites are not fetched again.
  if (loginDue_) {
    store_.loginUserWithSuccess(
        [self] {
          if (!self) return;
          self->loginDue_ = self->busy_ = false;
          self->retry_.succeeded();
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
        self->retry_.succeeded();
        Q_EMIT self->favoritesArrived();
      },
      failed);
}

}  // namespace velmora
