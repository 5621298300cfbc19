#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvane::test {

// A Qt message handler that keeps every message in memory, for tests that
// check what was logged (install it with qInstallMessageHandler).
void capture_log_message(QtMsgType type, const QMessageLogContext& context, const QString& message);
// The captured messages that start with prefix, in arrival order.
QStringList logged(const QString& prefix);
void clear_log();

}  // namespace orvane::test
