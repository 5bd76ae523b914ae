#pragma once

#include <QString>

class QMessageBox;

namespace velmora::plaintext {

// Station names, genres, places, titles and addresses come from the
// directory and from any stream server. Wherever Qt guesses the format of a
// text (tool tips, message boxes, the tray's tooltip, which StatusNotifierItem
// hosts render as markup), a text that looks like HTML is rendered as HTML:
// an <img> in a station's name is then read from the local disk on the UI
// thread. These helpers make such a text show as it stands. They change how
// a text is shown, never the text: a station may really be called
// "Rock & <Roll>".

// For a tool tip or the tray's tooltip: the text escaped as HTML, which both
// Qt's tool tips and markup-reading hosts render back to the text itself.
// Empty stays empty (no tool tip).
QString forToolTip(const QString& text);
// For a menu entry: an ampersand is shown, not taken as a shortcut mark.
QString forMenu(const QString& text);
// Every text of the box is shown as plain text.
void keepPlain(QMessageBox* box);

}  // namespace velmora::plaintext
