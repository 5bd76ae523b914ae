#!/usr/bin/env bash
# Source hygiene: formatting, and widgets kept out of the core folders.
set -u
root=${1:-.}
cd "$root" || exit 2
fail=0

mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' 2>/dev/null || find src server tools tests bench -name '*.cpp' -o -name '*.h')
if [ ${#files[@]} -gt 0 ]; then
  if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/velmora-format.$$; then
    echo "clang-format: these files need formatting (clang-format -i FILE):"
    grep -oE '^[^ :]+:[0-9]+:[0-9]+: ' /tmp/velmora-format.$$ | cut -d: -f1 | sort -u
    fail=1
  fi
  rm -f /tmp/velmora-format.$$
fi

if grep -rnE '#include <(QtWidgets|QtGui|QtWebEngine[A-Za-z]*)/|#include <Q(Widget|Application|MainWindow|Dialog|SystemTrayIcon|WebEngineView)>' \
    src/platform src/player src/resolve src/directory src/services 2>/dev/null; then
  echo "the core folders above must not use widgets: keep that code in src/ui or src/app"
  fail=1
fi
# The core reaches no window code through a header of its own either.
if grep -rnE '#include "(ui|app)/' src/platform src/player src/resolve src/directory src/services \
    2>/dev/null; then
  echo "the core folders above must not include the windows' headers (src/ui, src/app)"
  fail=1
fi

# The desktop's surfaces follow the session, not the windows: MPRIS, the
# notifier and the tray's panel know neither the main window nor the shell.
if grep -nE '#include "(ui/MainWindowController|app/MenuController)\.h"' \
    src/app/Mpris.h src/app/Mpris.cpp src/app/Notifier.h src/app/Notifier.cpp \
    src/app/PanelController.h src/app/PanelController.cpp 2>/dev/null; then
  echo "MPRIS, the notifier and the panel follow the session (player/Session.h):"
  echo "they must not include the main window's or the menu controller's headers"
  fail=1
fi

[ $fail = 0 ] && echo "source hygiene: ok"
exit $fail
