#pragma once

#include <QString>

namespace velmora::autostart {

// Velmora starts when the listener logs in through an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/velmora.desktop): the entry itself is the
// setting, so a listener who deletes it by hand sees the option off.
QString entryPath();
bool isEnabled();
// Writes the entry for `program` (started with --hidden: into the tray)
// or removes it; false with `error` set when the file system refuses.
bool setEnabled(bool enabled, const QString& program, QString* error = nullptr);
// `program` as an Exec key's first field: quoted when it holds anything a
// launcher would split or expand.
QString execField(const QString& program);

}  // namespace velmora::autostart
