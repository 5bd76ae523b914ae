#include "ui/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace velmora::plaintext {

QString forToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  // Wrapped in a paragraph, so Qt's guess always says "rich" and the
  // escapes are read back rather than shown.
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString forMenu(const QString& text) {
  QString shown = text;
  return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

void keepPlain(QMessageBox* box) {
  box->setTextFormat(Qt::PlainText);
  // The informative and detailed texts have labels of their own, made when
  // they are first set.
  for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

}  // namespace velmora::plaintext
