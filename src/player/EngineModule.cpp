// The engine module's entry point (see Player.h).
#include "player/EngineModule.h"

#include "player/Streamer.h"

extern "C" __attribute__((visibility("default"))) std::shared_ptr<velmora::Player>
velmora_create_player(const QUrl& url, float volume) {
  return velmora::Streamer::create(url, volume);
}

// The signature the loader expects.
static_assert(std::is_same_v<decltype(&velmora_create_player), velmora::PlayerFactory>);
