/*
 * Records Qt log messages and supplies log text for logging tests. Once install_recording_handler
 * has run, recording_handler adds a ForwardedMessage to a shared list for a message that reaches
 * it, on whichever thread logged it; a mutex guards that list, and forwarded_messages hands back a
 * copy. The two remaining helpers share no state.
 */
#include "app/logging/tests/logging_test_util.h"

#include "app/logging/log_line.h"

#include <QFile>
#include <QStringList>

namespace orvane::test {
namespace {

std::mutex g_mutex;
QList<ForwardedMessage> g_messages;

void recording_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    ForwardedMessage m;
    m.type = type;
    m.has_category = context.category != nullptr;
    // A null category becomes an empty array here, so has_category is what tells it from an empty
    // name.
    m.category = context.category;
    m.message = message;
    m.thread = orvane::platform::current_thread_os_id();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages << m;
}

}  // namespace

void install_recording_handler()
{
    qInstallMessageHandler(recording_handler);
}

QList<ForwardedMessage> forwarded_messages()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

void clear_forwarded_messages()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_messages.clear();
}

QList<QByteArray> file_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    // A final LF leaves an empty last piece: "a\nb\n" gives two lines, and an empty file gives
    // none.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString audio_sample_line(int keys, int seed)
{
    static const char* const names[] = {"event",        "at-us",          "queued-ms",     "frame-bytes",
                                        "free-bytes",   "written-bytes",  "pending-before", "pending-after",
                                        "payload-received-us", "decode-queue-us", "decode-us"};
    QStringList pieces{QStringLiteral("[audio-timing] sample")};
    // With seed 3 the values run 300, -3, 302, 303, so the second key is negative.
    for (int i = 0; i < keys && i < 11; ++i)
        pieces << QStringLiteral("%1= %2").arg(QLatin1String(names[i])).arg(i == 1 ? -seed : seed * 100 + i);
    // Extra keys past the eleven known ones are repeats of known keys.
    for (int i = 11; i < keys; ++i)
        pieces << QStringLiteral("bogus-%1= %1").arg(i);
    return pieces.join(QLatin1Char(' '));
}

}  // namespace orvane::test
