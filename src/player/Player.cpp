#include "player/Player.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <chrono>
#include <future>
#include <mutex>

namespace velmora {
namespace {

struct Engine {
  PlayerFactory factory = nullptr;
  QString error;
};

// The engine linked into this program (the tools, the tests), else the
// module beside the program (the build tree) or in ../lib/velmora (an
// installation).
Engine loadEngine(const QStringList& candidates) {
  Engine e;
  if (void* linked = ::dlsym(RTLD_DEFAULT, kPlayerFactorySymbol)) {
    e.factory = reinterpret_cast<PlayerFactory>(linked);
    return e;
  }
  for (const QString& path : candidates) {
    if (!QFileInfo::exists(path)) continue;
    // Local: FFmpeg's symbols stay out of the program's own lookups.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      e.error = QString::fromLocal8Bit(::dlerror());
      continue;
    }
    if (void* entry = ::dlsym(module, kPlayerFactorySymbol)) {
      e.factory = reinterpret_cast<PlayerFactory>(entry);
      e.error.clear();
      return e;
    }
    e.error = QStringLiteral("%1 has no %2").arg(path, QLatin1String(kPlayerFactorySymbol));
  }
  if (e.error.isEmpty())
    e.error = QStringLiteral("no player engine (libvelmora_engine.so) in %1")
                  .arg(candidates.join(QStringLiteral(", ")));
  return e;
}

std::mutex g_mutex;
std::shared_future<Engine> g_engine;  // guarded by g_mutex

std::shared_future<Engine> engine() {
  std::lock_guard lock(g_mutex);
  if (!g_engine.valid()) {
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QDir here = QFileInfo(self).absoluteDir();
    const QStringList candidates = {
        here.filePath(QStringLiteral("libvelmora_engine.so")),
        QDir::cleanPath(here.filePath(QStringLiteral("../lib/velmora/libvelmora_engine.so")))};
    g_engine = std::async(std::launch::async, loadEngine, candidates).share();
  }
  return g_engine;
}

}  // namespace

void Player::preloadEngine() { engine(); }

void Player::useLinkedEngine(PlayerFactory factory) {
  std::promise<Engine> linked;
  linked.set_value(Engine{factory, {}});
  std::lock_guard lock(g_mutex);
  g_engine = linked.get_future().share();
}

QString Player::engineError() {
  std::shared_future<Engine> e;
  {
    std::lock_guard lock(g_mutex);
    e = g_engine;
  }
  // Never waits, never starts a load: only a load that has ended can have failed.
  if (!e.valid() || e.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return {};
  return e.get().error;
}

std::shared_ptr<Player> Player::create(const QUrl& url, float volume) {
  const PlayerFactory factory = engine().get().factory;
  return factory ? factory(url, volume) : nullptr;
}

}  // namespace velmora
