#include "resolve/URLParser.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include "platform/ServiceConfig.h"
#include "resolve/PlaylistParsers.h"

namespace velmora {
namespace {

constexpr int kFromContent = 0;
constexpr int kPLS = 1;
constexpr int kM3U = 2;
constexpr int kASX = 3;
constexpr qsizetype kLongestPlaylist = 9999;

bool containsAny(const QString& s, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (s.contains(QLatin1String(n))) return true;
  return false;
}

}  // namespace

ResolveSettings ResolveSettings::fromServiceConfig() {
  const ServiceConfig& c = ServiceConfig::shared();
  ResolveSettings s;
  s.directoryHost = c.directoryHost;
  s.apiKey = c.apiKey;
  s.broadcasterDomain = c.broadcasterDomain;
  s.broadcasterWebHost = c.broadcasterWebHost;
  return s;
}

URLParser::URLParser(URLParserDelegate* delegate, ResolveSettings settings)
    : delegate_(delegate), settings_(std::move(settings)) {}

URLParser::~URLParser() {
  for (auto& [raw, reader] : busyConnections_) reader->cancelConnection();
}

URLParserError URLParser::connectionError() {
  return {QCoreApplication::translate("URLParser", "ConnectionFailed"),
          URLParserError::kConnectionError,
          {}};
}

URLParserError URLParser::parseError() {
  return {QCoreApplication::translate("URLParser", "URL Parser Error"), URLParserError::kParseError,
          QCoreApplication::translate("URLParser", "ErrorParsing")};
}

bool URLParser::isDirectoryAddress(const QString& address) const {
  // Unset, no address is one. The host must be the directory's own: a
  // station whose address merely mentions that name (in its path, or as
  // part of a longer host name) is not.
  return !settings_.directoryHost.isEmpty() &&
         QUrl(address.trimmed()).host().compare(settings_.directoryHost, Qt::CaseInsensitive) == 0;
}

void URLParser::addPlayable(const QString& address) {
  const QString trimmed = address.trimmed();
  if (!trimmed.isEmpty() && !result_.contains(trimmed)) result_ << trimmed;
}

void URLParser::parse(const QString& address, int depth) {
  if (ended_) return;
  if (webStreamMode_ && !isDirectoryAddress(address)) {
    addPlayable(address);
    // A web stream's own page is reported at once, like a plain address.
    if (depth == 0 && !gotUrl_) report();
    return;
  }
  const bool playlist =
      isDirectoryAddress(address) ||
      containsAny(address, {".pls", ".m3u", ".ashx", ".asx", ".wmx", ".wax", ".wvx"});
  if (!playlist) {
    const QString trimmed = address.trimmed();
    if (containsAny(trimmed, {"htm", "php", "asp", "asx"}) && !result_.contains(trimmed)) {
      // A page or script that serves a playlist: wait for it like one.
      gotUrl_ = true;
      getContainer(trimmed, kFromContent, depth);
      return;
    }
    addPlayable(trimmed);
    if (depth == 0 && !gotUrl_) report();
    return;
  }
  int tag = kFromContent;
  if (address.contains(QLatin1String(".pls")))
    tag = kPLS;
  else if (isDirectoryAddress(address) || containsAny(address, {".m3u", ".ashx"}))
    tag = kM3U;
  else if (containsAny(address, {".asx", ".wvx", ".wmx"}))
    tag = kASX;
  gotUrl_ = true;
  getContainer(address.trimmed(), tag, depth);
}

void URLParser::getContainer(const QString& input, int tag, int depth) {
  if (ended_) return;
  if (depth >= settings_.maxDepth || downloadsStarted_ >= settings_.maxDownloads) {
    // A playlist that lists itself, directly or through others.
    overLimit_ = true;
    return;
  }
  QString address = input;
  if (!settings_.broadcasterDomain.isEmpty() && address.contains(settings_.broadcasterDomain) &&
      !address.contains(settings_.broadcasterWebHost))
    address.replace(settings_.broadcasterDomain, settings_.broadcasterWebHost);
  AsyncURLReaderDelegate* self = this;
  auto reader = std::make_unique<AsyncURLReader>(address, tag, self, settings_.limits);
  reader->setDirectoryKey(settings_.directoryHost, settings_.apiKey);
  ++downloadsStarted_;
  AsyncURLReader* raw = reader.get();
  if (!raw->send()) {
    // No transfer, so no event will ever end this download: count it as
    // failed, once the caller has finished what it is doing.
    busyConnections_.emplace(raw, std::move(reader));
    depth_[raw] = depth;
    QTimer::singleShot(0, this, [this, raw] { failureForReader(QStringLiteral("not sent"), raw); });
    return;
  }
  busyConnections_.emplace(raw, std::move(reader));
  depth_[raw] = depth;
}

void URLParser::gotDataInReader(AsyncURLReader* reader) {
  if (ended_ || !busyConnections_.count(reader)) return;
  const int depth = depth_[reader];
  if (const std::optional<QString> text = reader->getString()) {
    int tag = reader->tag();
    if (tag == kFromContent) {
      const QString lower = text->toLower();
      tag = lower.contains(QLatin1String("asx")) || lower.contains(QLatin1String("reference"))
                ? kASX
            : lower.contains(QLatin1String("playlist")) ? kPLS
                                                        : kM3U;
      reader->setTag(tag);
    }
    if (tag == kM3U && M3UParser::isHls(*text)) {
      // An HLS playlist is a stream in itself; its lines are seconds-long segments.
      addPlayable(reader->url());
    } else if (text->size() <= kLongestPlaylist) {
      QStringList entries;
      if (tag == kASX)
        entries = ASXParser::parseItem(*text);
      else if (tag == kM3U)
        entries = M3UParser::parseItem(*text);
      else
        entries = PLSParser::parseItem(*text).value_or(QStringList());
      for (const QString& entry : entries) parse(entry, depth + 1);
    }
  }
  if (finishReader(reader)) finishResolution();
}

void URLParser::audioStreamInReader(AsyncURLReader* reader) {
  if (ended_ || !busyConnections_.count(reader)) return;
  addPlayable(reader->url());
  if (finishReader(reader)) finishResolution();
}

void URLParser::failureForReader(const QString&, AsyncURLReader* reader) {
  if (ended_ || !busyConnections_.count(reader)) return;
  if (!finishReader(reader)) return;
  // One dead mirror among live ones: what the others found plays, whichever
  // download ends last.
  if (!overLimit_ && !result_.isEmpty())
    report();
  else
    returnConnectionError();
}

bool URLParser::finishReader(AsyncURLReader* reader) {
  const auto it = busyConnections_.find(reader);
  // We are inside the reader's own callback: delete it afterwards.
  it->second.release()->deleteLater();
  busyConnections_.erase(it);
  depth_.erase(reader);
  return busyConnections_.empty();
}

void URLParser::finishResolution() {
  if (overLimit_ || result_.isEmpty())
    returnParseError();
  else
    report();
}

void URLParser::report() {
  ended_ = true;
  delegate_->gotURLParse(result_, this);
}

void URLParser::returnConnectionError() {
  ended_ = true;
  delegate_->urlParserError(connectionError(), this);
}

void URLParser::returnParseError() {
  ended_ = true;
  delegate_->urlParserError(parseError(), this);
}

}  // namespace velmora
