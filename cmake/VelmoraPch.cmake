# Precompiled headers: the Qt and standard headers that most of our sources
# include are parsed once for each kind of target instead of once for each
# source (Qt's headers are most of what a source costs to compile). Each kind
# has one owner that builds them; the others reuse the owner's. GCC checks
# that a precompiled header fits the source's flags and macros, and says so
# with -Winvalid-pch (an error in CI) when it does not.
option(VELMORA_PCH "Precompile the headers most sources include" ON)

set(VELMORA_PCH_STD
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
  <string> <thread> <utility> <vector>)
set(VELMORA_PCH_QT_CORE
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap> <QObject> <QPointer>
  <QRegularExpression> <QString> <QStringList> <QThread> <QTimer> <QUrl> <QVariant>)
set(VELMORA_PCH_CORE ${VELMORA_PCH_STD} ${VELMORA_PCH_QT_CORE}
  <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest> <QDBusConnection> <QDBusMessage>)
set(VELMORA_PCH_WIDGETS
  <QAction> <QApplication> <QColor> <QGuiApplication> <QHBoxLayout> <QIcon> <QLabel>
  <QLineEdit> <QMenu> <QMessageBox> <QPainter> <QPushButton> <QVBoxLayout> <QWidget>)
set(VELMORA_PCH_TEST <gtest/gtest.h> <QProcess> <QSignalSpy> <QTemporaryDir> <QTest>)

# velmora_precompile(TARGET HEADER...): TARGET builds these headers for itself
# and the targets that reuse them.
function(velmora_precompile target)
  if(VELMORA_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# velmora_reuse_precompiled(TARGET OWNER): TARGET takes OWNER's headers.
function(velmora_reuse_precompiled target owner)
  if(VELMORA_PCH)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()
