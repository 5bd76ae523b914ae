// The engine module's entry point, for programs that link the module rather
// than load it (see Player::useLinkedEngine).
#pragma once

#include <memory>

#include "player/Player.h"

extern "C" std::shared_ptr<velmora::Player> velmora_create_player(const QUrl& url, float volume);
