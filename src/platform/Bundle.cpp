/*
 * Turns the constants from the version header into QStrings, read as Latin-1.
 */
#include "platform/Bundle.h"

#include <velmora/Version.h>

namespace velmora {

QString bundleShortVersionString() { return QString::fromLatin1(kVersion); }

QString bundleExecutable() { return QString::fromLatin1(kExecutableName); }

}  // namespace velmora
