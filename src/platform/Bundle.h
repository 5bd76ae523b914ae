#pragma once

#include <QString>

namespace velmora {

// The program's own identity, as the directory client, the analytics and the
// update check report it.
QString bundleShortVersionString();
QString bundleExecutable();

}  // namespace velmora
