/*
 * Checks an address in two stages under one timer: URLParser turns it into a list of addresses,
 * then an AsyncURLReader opens the first http or https one. The reader's first report decides:
 * audio means it plays, plain data or a failure means it does not. Every ending, the timeout
 * included, goes through finish(), which lets only the first one reach the caller.
 */
#include "resolve/StationProbe.h"

#include <QUrl>

#include <algorithm>

namespace velmora {

StationProbe::StationProbe(ResolveSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] {
    finish(false, tr("The station did not answer within %1 seconds.").arg(timeoutMs_ / 1000));
  });
}

StationProbe::~StationProbe() = default;

void StationProbe::start(const QString& address, Done done) {
  address_ = address.trimmed();
  done_ = std::move(done);
  addresses_.clear();
  // The timer runs before parse(), because a plain address is reported from inside that call and
  // finish() must find the timer running to stop it.
  reader_.reset();
  // The cast is made here because the delegate base is private and make_unique could not convert
  // the pointer itself.
  parser_ = std::make_unique<URLParser>(static_cast<URLParserDelegate*>(this), settings_);
  timeout_.start(timeoutMs_);
  parser_->parse(address_);
}

void StationProbe::gotURLParse(const QStringList& addresses, URLParser*) {
  addresses_ = addresses;
  // An empty list gives an empty string here, not an out-of-range access.
  const QString first = addresses.value(0);
  const QString scheme = QUrl(first).scheme().toLower();
  if (first.isEmpty()) {
    finish(false, tr("“%1” leads to no stream Velmora can play.").arg(address_));
    return;
  }
  // Only web addresses can be tried without playing them; the others
  // (mms, rtsp) are taken as resolved.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
    finish(true, {});
    return;
  }
  ReaderLimits limits = settings_.limits;
  // The reader may not sit idle longer than the whole probe lasts.
  limits.idleTimeoutMs = std::min(limits.idleTimeoutMs, timeoutMs_);
  reader_ = std::make_unique<AsyncURLReader>(first, 0, static_cast<AsyncURLReaderDelegate*>(this),
                                             limits);
  if (!reader_->send()) finish(false, tr("Velmora could not open “%1”.").arg(first));
}

void StationProbe::urlParserError(const URLParserError& error, URLParser*) {
  finish(false, error.code == URLParserError::kParseError
                    ? tr("“%1” leads to no stream Velmora can play.").arg(address_)
                    : tr("Velmora could not reach “%1”.").arg(address_));
}

void StationProbe::audioStreamInReader(AsyncURLReader*) { finish(true, {}); }

void StationProbe::gotDataInReader(AsyncURLReader* reader) {
  finish(false, tr("“%1” sends no audio.").arg(reader->url()));
}

void StationProbe::failureForReader(const QString& error, AsyncURLReader* reader) {
  // Both values go in with one arg() call, so an escape such as %1F in the address is not taken
  // for a place marker.
  finish(false, tr("The station's stream “%1” did not answer: %2").arg(reader->url(), error));
}

void StationProbe::finish(bool plays, const QString& message) {
  // An empty done_ means the result is already out; late events end here.
  if (!done_) return;
  timeout_.stop();
  Done done = std::move(done_);
  done_ = nullptr;
  parser_.reset();  // allowed from inside its own report
  // A reader is not deleted inside its own report: cancelled, it says
  // nothing more, and goes once the event loop is back.
  if (reader_) {
    reader_->cancelConnection();
    reader_.release()->deleteLater();
  }
  // Called last and from a local, so the callback may delete the probe or start it again: no
  // member is touched afterwards.
  done({plays, message, addresses_});
}

}  // namespace velmora
