#include "tests/support/x_input.h"

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>

namespace orvane::test {

bool xdotool_detached(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool xdotool(const QStringList& arguments)
{
    const bool ok = xdotool_detached(arguments);
    // A round trip to the server: every event the input caused is read and
    // handled before this returns.
    QGuiApplication::sync();
    QGuiApplication::sync();
    return ok;
}

bool x_move(const QPoint& global)
{
    // xdotool's --sync waits for a move: none comes when the pointer is there.
    if (QCursor::pos() == global)
        return true;
    return xdotool({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())});
}

bool x_press(int button)
{
    return xdotool({"mousedown", QString::number(button)});
}

bool x_release(int button)
{
    return xdotool({"mouseup", QString::number(button)});
}

bool x_click(const QPoint& global, int repeat)
{
    return x_move(global) &&
           xdotool({"click", "--repeat", QString::number(repeat), "--delay", "60", "1"});
}

bool x_key_down(const QString& key)
{
    return xdotool({"keydown", key});
}

bool x_key_up(const QString& key)
{
    return xdotool({"keyup", key});
}

bool x_key(const QString& key)
{
    return xdotool({"key", key});
}

}  // namespace orvane::test
