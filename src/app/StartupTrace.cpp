/*
 * Appends timestamped marks to a file named in the environment. The path read at construction
 * decides whether an object marks at all, while markNow reads the variable afresh and does the
 * writing. A paint mark waits until the event filter sees its paint.
 */
#include "app/StartupTrace.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QEvent>
#include <QFile>

#include "ui/MainWindow.h"
#include "ui/MainWindowController.h"
#include "ui/StationTableModel.h"
#include "ui/TableViews.h"

namespace velmora {

StartupTrace::StartupTrace(QObject* parent)
    : QObject(parent), file_(qEnvironmentVariable("VELMORA_TRACE_STARTUP")) {}

void StartupTrace::mark(const char* what) {
  if (enabled()) markNow(what);
}

void StartupTrace::markNow(const char* what) {
  const QString file = qEnvironmentVariable("VELMORA_TRACE_STARTUP");
  if (file.isEmpty()) return;
  QFile f(file);
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  f.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what + '\n');
}

void StartupTrace::markNextListPaint(MainWindowController& window, const char* what) {
  if (!enabled()) return;
  // Only the pointer is kept, so the text must outlive the wait; a second call before the paint
  // replaces the first.
  pendingPaint_ = what;
  if (window_ == &window) return;
  window_ = &window;
  window.window()->stationsTable->viewport()->installEventFilter(this);
}

bool StartupTrace::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && pendingPaint_ && window_ &&
      window_->tableModel()->rowCount() > 0) {
    mark(pendingPaint_);
    pendingPaint_ = nullptr;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora
