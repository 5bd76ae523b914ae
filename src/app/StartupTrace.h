#pragma once

#include <QObject>
#include <QString>

namespace velmora {

class MainWindowController;

// With VELMORA_TRACE_STARTUP=FILE in the environment, the launch's marks
// ("window-shown", "first-list-painted", "directory-list-painted") are
// appended to FILE as "<milliseconds since the epoch> <mark>" lines, for the
// window benchmark. Without it, nothing is watched or written.
class StartupTrace : public QObject {
  Q_OBJECT

 public:
  explicit StartupTrace(QObject* parent = nullptr);
  bool enabled() const { return !file_.isEmpty(); }

  void mark(const char* what);
  // Before any object can exist (the start of main).
  static void markNow(const char* what);
  // Marks `what` at the table's next paint that shows rows.
  void markNextListPaint(MainWindowController& window, const char* what);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString file_;
  const char* pendingPaint_ = nullptr;
  MainWindowController* window_ = nullptr;
};

}  // namespace velmora
