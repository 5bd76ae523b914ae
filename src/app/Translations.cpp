#include "app/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velmora {

QStringList translationFolders() {
  const QDir here(QCoreApplication::applicationDirPath());
  return {here.path(),
          QDir::cleanPath(here.filePath(QStringLiteral("../share/velmora/translations")))};
}

void installTranslations(const QStringList& folders) {
  QCoreApplication* app = QCoreApplication::instance();
  const QLocale locale;
  auto* own = new QTranslator(app);
  bool found = false;
  for (const QString& folder : folders) {
    found = own->load(locale, QStringLiteral("velmora"), QStringLiteral("_"), folder);
    if (found) break;
  }
  // English needs its file too: the source texts have no plural forms.
  for (const QString& folder : folders) {
    if (found) break;
    found = own->load(QStringLiteral("velmora_en"), folder);
  }
  if (found) QCoreApplication::installTranslator(own);
  // Qt's own texts (the buttons of standard dialogs, the line edits' menu);
  // a missing file only leaves them in English.
  auto* qt = new QTranslator(app);
  if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
}

}  // namespace velmora
