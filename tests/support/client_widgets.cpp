/*
 * Drives a running client by writing seam commands to its standard input and matching the
 * [test-trace] lines it prints back. The helpers share that one output stream, so a wait for one
 * reply also consumes the lines before it, and calls must follow one another. read_widget is the
 * base of the text helpers; the polling ones ask again every 100 ms until the answer fits or a
 * deadline passes. Clicks go through the seam, or through the X pointer at a rectangle the client
 * reported.
 */
#include "tests/support/client_widgets.h"

#include "tests/support/seamed_client.h"
#include "tests/support/x_screen.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

namespace orvane::test {

namespace {

// The index of the widget named `name` that shows `text` within
// 30 s, or -1; `texts` ends as the last texts read.
int index_showing(ChildProcess& client, const QString& name, const QString& text, int count, QStringList& texts)
{
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        texts = widget_texts(client, name, count);
        if (texts.contains(text))
            return int(texts.indexOf(text));
        QThread::msleep(100);
    }
    return -1;
}

}  // namespace

QRect widget_on_screen(ChildProcess& client, const QString& widget)
{
    // The four numbers must end the reply. x and y may be negative, for a widget left of or above
    // the screen's origin; a negative width or height does not match and counts as not shown.
    static const QRegularExpression rect(QStringLiteral(" rect= (-?\\d+) (-?\\d+) (\\d+) (\\d+)$"));
    const QString reply = QStringLiteral("[test-trace] screen-rect %1 ").arg(widget);
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        const QRegularExpressionMatch m = rect.match(ask(client, QStringLiteral("screen-rect ") + widget, reply));
        if (m.hasMatch())
            return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        if (client.process().state() == QProcess::NotRunning)
            break;
        QThread::msleep(100);
    }
    return {};
}

bool x_click_widget(ChildProcess& client, const QString& widget)
{
    const QRect rect = widget_on_screen(client, widget);
    // A widget at 10, 20 of size 100 x 50 is clicked at 59, 44: its last pixel is 109, 69, and the
    // halves round down.
    return !rect.isNull() && click_at(rect.center().x(), rect.center().y());
}

QString read_widget(ChildProcess& client, const QString& widget)
{
    // Only this widget's answer counts: an answer to an earlier read that
    // came after its wait ran out must not stand in for this one's.
    const QString read = QStringLiteral("[test-trace] read %1 ").arg(widget);
    const QString missing = QStringLiteral("[test-trace] no widget %1").arg(widget);
    client.write_line(QStringLiteral("read ") + widget);
    for (QDeadlineTimer deadline(30000); !deadline.hasExpired();) {
        const QString line = client.read_line(int(qMax<qint64>(1, deadline.remainingTime())));
        if (line.startsWith(read) || line == missing)
            return line;
        // Stops early only when nothing was read and the client has ended, so a line still read
        // from an ended client is looked at first.
        if (line.isEmpty() && client.process().state() == QProcess::NotRunning)
            break;
    }
    return {};
}

QString read_widget_until(ChildProcess& client, const QString& widget, const std::function<bool(const QString&)>& done,
                          int timeout_ms)
{
    QString reply;
    // The time is checked only between reads, and one read may itself wait 30 s, so the call can
    // last longer than timeout_ms.
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired();) {
        reply = read_widget(client, widget);
        if (done(reply))
            break;
        QThread::msleep(100);
    }
    return reply;
}

QString text_of(const QString& reply)
{
    const int at = reply.indexOf(QLatin1String(" text= "));
    // The marker is 7 characters long with both its spaces; all that follows is the text, so "...
    // text= Front door" gives "Front door".
    return at < 0 ? QString() : reply.mid(at + 7);
}

QString text_of(ChildProcess& client, const QString& widget)
{
    return text_of(read_widget(client, widget));
}

QString text_until(ChildProcess& client, const QString& widget, const QString& expected)
{
    return text_of(read_widget_until(client, widget, shows_text(expected)));
}

std::function<bool(const QString&)> shows_text(const QString& text)
{
    return [text](const QString& reply) { return text_of(reply) == text; };
}

bool is_visible(const QString& reply)
{
    return reply.contains(QLatin1String(" visible= true "));
}

QStringList widget_texts(ChildProcess& client, const QString& name, int count)
{
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        const QString reply = read_widget(client, QStringLiteral("%1 %2").arg(name).arg(i));
        // Silence ends the list just as the "no widget" line does, so a short list does not prove
        // that the next widget is missing.
        if (!reply.startsWith(QLatin1String("[test-trace] read ")))
            break;
        texts << text_of(reply);
    }
    return texts;
}

QRect screen_rect_of(ChildProcess& client, const QString& name, int index)
{
    const QString what = QStringLiteral("%1 %2").arg(name).arg(index);
    const QString line = ask(client, QStringLiteral("screen-rect ") + what, QStringLiteral("[test-trace] screen-rect ") + what);
    // A full reply has 9 parts: the tag, screen-rect, name, index, rect=, then x, y, width and
    // height at 5 to 8. The name must therefore be a single word.
    const QStringList parts = line.split(QLatin1Char(' '));
    if (parts.size() != 9 || parts[4] != QLatin1String("rect="))
        return {};
    return QRect(parts[5].toInt(), parts[6].toInt(), parts[7].toInt(), parts[8].toInt());
}

QRect shown_rect_of(ChildProcess& client, const QString& name, int index, int timeout_ms)
{
    QRect rect;
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired(); QThread::msleep(100)) {
        rect = screen_rect_of(client, name, index);
        // isEmpty also turns down a rectangle with just one side of zero, which isNull would
        // accept.
        if (!rect.isEmpty())
            break;
    }
    return rect;
}

int rail_entry(ChildProcess& client, const QString& text)
{
    // Right after start-up a loaded machine may take longer than a read's
    // 10 s to answer: each entry gets the 30 s of a seam command.
    for (int i = 0; i < 10; ++i) {
        // The short prefix also accepts the "no widget" line, so the end of the rail is known at
        // once and not after the full wait.
        const QString reply =
            ask(client, QStringLiteral("read navigationButton %1").arg(i), QStringLiteral("[test-trace] "));
        if (!reply.startsWith(QLatin1String("[test-trace] read ")))
            return -1;
        if (text_of(reply) == text)
            return i;
    }
    return -1;
}

bool open_rail_entry(ChildProcess& client, const QString& text)
{
    const int entry = rail_entry(client, text);
    if (entry < 0)
        return false;
    const QString button = QStringLiteral("navigationButton %1").arg(entry);
    client.write_line(QStringLiteral("click ") + button);
    return client.wait_for_line(QStringLiteral("[test-trace] clicked "), 30000) ==
           QStringLiteral("[test-trace] clicked ") + button;
}

QStringList choose_device_menu_entry(ChildProcess& client, const QString& device, const QString& entry)
{
    QStringList names;
    const int row = index_showing(client, QStringLiteral("deviceListName"), device, 8, names);
    if (row < 0)
        return {};
    // No reply is awaited here: the search below polls until the menu's entry shows, and
    // read_widget passes over unrelated lines.
    client.write_line(QStringLiteral("right-click deviceListRow %1").arg(row));
    QStringList entries;
    const int at = index_showing(client, QStringLiteral("contextMenuEntry"), entry, 16, entries);
    if (at < 0)
        return {};
    client.write_line(QStringLiteral("click contextMenuEntry %1").arg(at));
    return entries;
}

}  // namespace orvane::test
