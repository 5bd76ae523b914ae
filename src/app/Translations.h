#pragma once

#include <QStringList>

namespace velmora {

// Where Velmora's compiled translations are looked for: beside the program
// (a build tree) and under the prefix it was installed to.
QStringList translationFolders();
// Installs the translation for the listener's languages (LANGUAGE, then
// LC_ALL, LC_MESSAGES, LANG), English where none is there (it carries the
// plural forms), and Qt's own for its standard buttons. Call once the
// application object exists.
void installTranslations(const QStringList& folders = translationFolders());

}  // namespace velmora
