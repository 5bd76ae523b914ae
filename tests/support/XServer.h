#pragma once

#include <QString>
#include <QTemporaryDir>

#include "ChildProcess.h"

namespace velmora::test {

// A private Xvfb display, optionally with a tray host (trayer) so tray icons
// have somewhere to live.
class XServer {
 public:
  bool start(bool withTray = true);
  QString error() const { return error_; }
  QString display() const { return display_; }  // ":N"

 private:
  QTemporaryDir dir_;
  ChildProcess xvfb_;
  ChildProcess tray_;
  QString display_;
  QString error_;
};

}  // namespace velmora::test
