/*
 * Sends messages through Qt's logging calls, or straight to the handler, and compares what comes
 * out in three places: the log file, the recording handler that stands in as the previous one, and
 * the diagnostic journal. Logging is installed once for the process, so file and journal grow from
 * test to test; tests therefore use message texts of their own or compare counts before and after.
 * File lines and forwarded messages are produced on the writer thread and need a drain before they
 * are read. The journal helpers do not drain the writer: they expect an event to be there when the
 * logging call returns.
 */
#include "app/logging/audio_timing.h"
#include "app/logging/log_line.h"
#include "app/logging/log_writer.h"
#include "app/logging/logging.h"
#include "app/logging/runtime_event_suppression.h"
#include "app/logging/tests/logging_test_util.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/runtime_event.h"
#include "app/platform/tests/journal_test_util.h"
#include "app/platform/text_sanitizer.h"
#include "tests/support/test_env.h"
#include "tests/support/file_environment.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace orvane::platform;
using namespace orvane::test;

namespace {

// One logging installation for the whole binary, as in the client.
class LoggingEnvironment : public ::testing::Environment {
public:
    // The order matters: the isolated environment and the names decide where the log file goes,
    // and the recorder must be in place before logging is installed to become its previous
    // handler. A journal that fails to open returns here, before logging is installed.
    void SetUp() override
    {
        env = std::make_unique<IsolatedEnvironment>();
        journal = std::make_unique<QTemporaryDir>();
        QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
        QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
        ASSERT_TRUE(open_diagnostic_journal(journal->filePath(QStringLiteral("run")), QStringLiteral("run-1")));
        install_recording_handler();
        install_logging();
        // The second call is deliberate; the first test checks that it added neither a handler nor
        // a writer thread.
        install_logging();
    }
    // Held by pointer because the environment object is created during static initialisation,
    // while these two may only come to life in SetUp.
    std::unique_ptr<IsolatedEnvironment> env;
    std::unique_ptr<QTemporaryDir> journal;
};

LoggingEnvironment* const g_env =
    static_cast<LoggingEnvironment*>(orvane::test::add_file_environment(__FILE__, new LoggingEnvironment));

// A function and not a constant, since the journal pointer is still null until SetUp has run.
QString journal_folder() { return g_env->journal->filePath(QStringLiteral("run")); }

// Journal events whose message hash is that of `message`.
QList<QJsonObject> events_for(const QString& message)
{
    // The journal keeps the hash of the raw message, so the caller passes the text as logged,
    // secrets included, and not its masked form.
    const QString hash = sha256_hex(message.toUtf8());
    QList<QJsonObject> out;
    for (const QJsonObject& e : journal_events(journal_folder()))
        if (e.value(QStringLiteral("message_hash")).toString() == hash)
            out << e;
    return out;
}

// Keeps the order of the journal; the trace tests rely on it when they take the last event or
// index from an earlier count.
QList<QJsonObject> events_of_category(const QString& category)
{
    QList<QJsonObject> out;
    for (const QJsonObject& e : journal_events(journal_folder()))
        if (e.value(QStringLiteral("category")).toString() == category)
            out << e;
    return out;
}

// The log lines that end with `tail` (before the CR).
QList<QByteArray> lines_ending(const QByteArray& tail)
{
    // Without the drain a line logged just before could still be waiting for the writer thread.
    log_writer().drain();
    QList<QByteArray> out;
    // The match is on the end of the line over the whole file, so a tail must not be shared with a
    // message of another test if the caller expects exactly one hit.
    for (const QByteArray& line : file_lines(log_file_path()))
        if (line.endsWith(tail + '\r'))
            out << line;
    return out;
}

// The category needs at least one character, while the text after it may be empty, as for an empty
// message.
const QRegularExpression kLinePattern(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[(DEBUG|WARN|ERROR|FATAL|INFO|UNKNOWN)\] \[pid=\d+ tid=0x[0-9a-f]+\] \[[^\]]+\] .*\r$)"));

}  // namespace

TEST(Logging, InstallingTwiceGivesOneHandlerAndOneWriter)
{
    // Qt returns the current handler only when another one is set, so null is installed for a
    // moment and the real one put back. Nothing may be logged between the two calls.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(current);
    EXPECT_EQ(current, &log_message_handler);
    EXPECT_EQ(LogWriter::threads_started(), 1);

    // The previous handler is the recorder, not logging itself: one line
    // forwards exactly once.
    clear_forwarded_messages();
    qInfo("install-twice probe");
    // Forwarding happens on the writer thread; counting without the drain could see zero.
    log_writer().drain();
    EXPECT_EQ(forwarded_messages().size(), 1);
}

TEST(Logging, FileLivesInTheAppLocalDataLogsFolder)
{
    const QString expected = g_env->env->data_home() +
                             QStringLiteral("/Tarvossa/Tarvossa/logs/quillmoor-%1.log").arg(QCoreApplication::applicationPid());
    EXPECT_EQ(log_file_path(), expected);
    EXPECT_TRUE(QFile::exists(expected));
    // What the user typed can appear in a line: the file and its folder are theirs alone.
    const QFile::Permissions user_bits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    // Qt reports the rights of the current user next to those of the owner, so the user bits are
    // masked out first. What is left must equal owner read and write, mode 0600; a group or other
    // bit makes the comparison fail.
    EXPECT_EQ(QFileInfo(expected).permissions() & ~user_bits, QFile::ReadOwner | QFile::WriteOwner);
    // The folder also needs the owner's execute bit, without which its files could not be reached:
    // mode 0700.
    EXPECT_EQ(QFileInfo(QFileInfo(expected).absolutePath()).permissions() & ~user_bits,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Logging, LevelWords)
{
    // The numbers are those of QtMsgType, where info was given 4, after fatal, so they do not rise
    // with severity. 7 lies outside the enum and takes the fallback word.
    const std::pair<int, const char*> table[] = {{0, "DEBUG"}, {1, "WARN"}, {2, "ERROR"},
                                                 {3, "FATAL"}, {4, "INFO"}, {7, "UNKNOWN"}};
    for (const auto& [type, word] : table)
        EXPECT_EQ(log_level_name(type), QString::fromLatin1(word)) << type;
}

TEST(Logging, EveryLevelGivesOneWellFormedLine)
{
    qDebug("levels debug-line");
    qInfo("levels info-line");
    qWarning("levels warn-line");
    qCritical("levels critical-line");
    const QMessageLogContext context("f.cpp", 3, "fn", "levels");
    // Called directly because qFatal would abort the test process after the handler returned. The
    // handler itself does not abort.
    log_message_handler(QtFatalMsg, context, QStringLiteral("levels fatal-line"));
    log_message_handler(static_cast<QtMsgType>(7), context, QStringLiteral("levels unknown-line"));

    const std::pair<const char*, const char*> expected[] = {
        {"debug-line", "DEBUG"}, {"info-line", "INFO"},   {"warn-line", "WARN"},
        {"critical-line", "ERROR"}, {"fatal-line", "FATAL"}, {"unknown-line", "UNKNOWN"},
    };
    for (const auto& [tail, word] : expected) {
        const QList<QByteArray> lines = lines_ending(tail);
        // ASSERT and not EXPECT, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1) << tail;
        EXPECT_TRUE(kLinePattern.match(QString::fromUtf8(lines[0])).hasMatch()) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QByteArray("[") + word + "]")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QByteArray("[pid=") + QByteArray::number(QCoreApplication::applicationPid())));
        // The id is that of the thread that logged, not of the writer thread, in lower-case hex:
        // an id of 4660 gives tid=0x1234.
        EXPECT_TRUE(lines[0].contains("tid=0x" + QByteArray::number(qint64(current_thread_os_id()), 16) + "]"));
    }
    // Every line of the file has the form and ends in CR LF.
    for (const QByteArray& line : file_lines(log_file_path()))
        EXPECT_TRUE(kLinePattern.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
}

TEST(Logging, WhiteSpaceCollapsesIntoOneLine)
{
    qInfo("  spaced\tout\n\nover \r\n lines  ");
    // The "] " in the tail proves that leading blanks are gone, and the CR expected right after
    // "lines" that trailing ones are. Each inner run, such as blank, CR, LF, blank, becomes one
    // space.
    EXPECT_EQ(lines_ending("] spaced out over lines").size(), 1);
}

TEST(Logging, OddMessagesGiveExactlyOneLineEach)
{
    // 1 << 20 is 1,048,576 characters; finding the tail later shows that the end of so long a
    // message is not cut off.
    const QString big = QString(1 << 20, QLatin1Char('m')) + QStringLiteral("-big-end");
    QString control = QStringLiteral("ctl");
    control += QChar(1);
    control += QChar(0);
    control += QStringLiteral("\x1b[31m-ctl-end");
    // 0xff and 0xfe never occur in UTF-8, and 0xc3 opens a two-byte sequence that the following
    // space does not complete.
    const QByteArray invalid_utf8 = QByteArray("bad \xff\xfe\xc3 utf8-end");

    // Lines still queued from earlier tests must be in the file before the starting count is
    // taken, or they would be counted as new.
    log_writer().drain();
    const int start = file_lines(log_file_path()).size();
    qInfo("%s", "");
    qInfo("%s", qPrintable(big));
    // Streamed because "%s" would stop at the embedded NUL. QDebug puts the string in quotes, so
    // this line does not end in "-ctl-end" and is checked through the count alone.
    qInfo() << control;
    qInfo("%s", invalid_utf8.constData());
    log_writer().drain();
    // One line each for the empty, the big, the control-character and the invalid message.
    EXPECT_EQ(file_lines(log_file_path()).size() - start, 4);
    EXPECT_EQ(lines_ending("-big-end").size(), 1);
    EXPECT_EQ(lines_ending("utf8-end").size(), 1);
}

TEST(Logging, MissingCategoryIsDefaultAndForwardedWithout)
{
    clear_forwarded_messages();
    // The fourth argument is the category; null is what a message without one carries.
    QMessageLogger(nullptr, 0, nullptr, nullptr).info("no-category line");
    const QList<QByteArray> lines = lines_ending("no-category line");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("] [default] no-category line"));

    QMessageLogger(nullptr, 0, nullptr, "net.area").info("with-category line");
    // value(0) gives an empty array when no line matched, so the check fails instead of indexing
    // out of range.
    EXPECT_TRUE(lines_ending("with-category line").value(0).contains("] [net.area] with-category line"));

    const QList<ForwardedMessage> forwarded = forwarded_messages();
    ASSERT_EQ(forwarded.size(), 2);
    // The word default is put into the log line only; the next handler still gets the null
    // category.
    EXPECT_FALSE(forwarded[0].has_category);
    EXPECT_EQ(forwarded[0].message, QStringLiteral("no-category line"));
    EXPECT_TRUE(forwarded[1].has_category);
    EXPECT_EQ(forwarded[1].category, QByteArray("net.area"));
    // The previous handler runs on the writer thread.
    EXPECT_NE(forwarded[0].thread, current_thread_os_id());
}

TEST(Logging, SecretsAreMaskedInTheLineAndForTheNextHandler)
{
    clear_forwarded_messages();
    const QString raw = QStringLiteral("login failed Authorization: Bearer s3cr3tTok password=hunter2");
    qWarning("%s", qPrintable(raw));
    // lines_ending also drains the writer, so the forwarded messages checked further down have
    // arrived.
    const QList<QByteArray> lines =
        lines_ending("login failed Authorization: <redacted> <redacted> password=<redacted>");
    ASSERT_EQ(lines.size(), 1);
    QFile file(log_file_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file is searched, so a raw copy in another line would be found as well.
    const QByteArray all = file.readAll();
    EXPECT_FALSE(all.contains("s3cr3tTok"));
    EXPECT_FALSE(all.contains("hunter2"));
    ASSERT_EQ(forwarded_messages().size(), 1);
    EXPECT_FALSE(forwarded_messages()[0].message.contains(QStringLiteral("hunter2")));

    // URLs, identities and numbers stay in the log.
    qInfo("[api] GET https://h/x?id=7 device= abc took= 12");
    // Masking for the log is milder than for the journal: the query and the device value must come
    // through unchanged.
    EXPECT_EQ(lines_ending("[api] GET https://h/x?id=7 device= abc took= 12").size(), 1);

    // The event keeps the hash of the raw message and the fully sanitized text.
    const QList<QJsonObject> events = events_for(raw);
    // Found through the hash of the unmasked text, which shows that hashing comes before masking.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value(QStringLiteral("error_text")).toString(), redact_text(raw));
}

TEST(Logging, WarningsAndWorseBecomeOneRuntimeEventEach)
{
    struct Case {
        QtMsgType type;
        const char* message;
        int events;
    };
    const Case cases[] = {
        {QtDebugMsg, "event-case debug", 0},    {QtInfoMsg, "event-case info", 0},
        {QtWarningMsg, "event-case warning", 1}, {QtCriticalMsg, "event-case critical", 1},
        {QtFatalMsg, "event-case fatal", 1},
    };
    const QMessageLogContext context("/src/app/deep/file_name.cpp", 0, "f", "cat");
    for (const Case& c : cases) {
        log_message_handler(c.type, context, QString::fromLatin1(c.message));
        const QList<QJsonObject> events = events_for(QString::fromLatin1(c.message));
        ASSERT_EQ(events.size(), c.events) << c.message;
        if (!c.events)
            continue;
        const QJsonObject& e = events[0];
        EXPECT_EQ(e.value(QStringLiteral("category")).toString(), QStringLiteral("ui_runtime"));
        EXPECT_EQ(e.value(QStringLiteral("event_code")).toInt(), 14);
        // A SHA-256 digest is 256 bits, written as 64 hex digits.
        EXPECT_EQ(e.value(QStringLiteral("message_hash")).toString().size(), 64);
        EXPECT_EQ(e.value(QStringLiteral("source_file")).toString(), QStringLiteral("file_name.cpp"));
        ASSERT_TRUE(e.contains(QStringLiteral("source_line")));
        // The default of -1 separates a stored 0 from a value that is not a number.
        EXPECT_EQ(e.value(QStringLiteral("source_line")).toInt(-1), 0);
        EXPECT_EQ(e.value(QStringLiteral("qt_severity")).toInt(), int(c.type));
        EXPECT_FALSE(e.value(QStringLiteral("runtime_stack")).toString().isEmpty());
        // None of these messages contains device=, so the field must be absent and not merely
        // empty.
        EXPECT_FALSE(e.contains(QStringLiteral("device_key")));
    }

    // Suppressed on this thread: the line, no event.
    {
        // Raises this thread's counter from 0 to 1 until the block ends; the warning has to be
        // logged inside it.
        RuntimeEventSuppressionScope suppress;
        EXPECT_EQ(runtime_event_suppression, 1);
        qWarning("event-case suppressed");
    }
    EXPECT_EQ(lines_ending("event-case suppressed").size(), 1);
    EXPECT_TRUE(events_for(QStringLiteral("event-case suppressed")).isEmpty());

    // A suppression on another thread has no effect here.
    std::thread other([] {
        // Raised by hand on the other thread. The counter is per thread, so the warning sent
        // afterwards from here still gets its event.
        ++runtime_event_suppression;
        qWarning("event-case other thread suppressed");
        --runtime_event_suppression;
    });
    // Joined first, so both the other warning and its counter changes are over before this thread
    // logs.
    other.join();
    qWarning("event-case this thread");
    EXPECT_TRUE(events_for(QStringLiteral("event-case other thread suppressed")).isEmpty());
    EXPECT_EQ(events_for(QStringLiteral("event-case this thread")).size(), 1);
}

TEST(Logging, EventFieldsFromTheMessage)
{
    const QString message = QStringLiteral("[preview] stalled device= abc after 0x1F tries token=t0k");
    // critical passes QtCriticalMsg, which is 2, the severity expected below.
    QMessageLogger("src/ui/preview_tile.cpp", 42, "fn").critical("%s", qPrintable(message));
    const QList<QJsonObject> events = events_for(message);
    ASSERT_EQ(events.size(), 1);
    const QJsonObject& e = events[0];
    // The blank after "device=" is skipped and the value ends at the next one, so the hash is that
    // of "abc" alone.
    EXPECT_EQ(e.value(QStringLiteral("device_key")).toString(), sha256_hex("abc"));
    EXPECT_EQ(e.value(QStringLiteral("message_hash")).toString(), sha256_hex(message.toUtf8()));
    EXPECT_EQ(e.value(QStringLiteral("source_file")).toString(), QStringLiteral("preview_tile.cpp"));
    EXPECT_EQ(e.value(QStringLiteral("source_line")).toInt(), 42);
    EXPECT_EQ(e.value(QStringLiteral("qt_severity")).toInt(), 2);
    EXPECT_EQ(e.value(QStringLiteral("error_text")).toString(), redact_text(message));
    EXPECT_EQ(e.value(QStringLiteral("error_type")).toString(), message_shape(message));
    EXPECT_FALSE(e.value(QStringLiteral("error_text")).toString().contains(QStringLiteral("t0k")));
}

TEST(Logging, AudioTraceBecomesOneEvent)
{
    // Other tests add traces to the same journal, so the checks compare with these counts.
    const int before = events_of_category(QStringLiteral("audio_trace")).size();
    const int ui_before = events_of_category(QStringLiteral("ui_runtime")).size();
    qWarning("[audio-timing] begin reason= underrun failure-us= 123456");
    for (int i = 1; i <= 3; ++i)
        qWarning("%s", qPrintable(audio_sample_line(11, i)));
    qWarning("[audio-timing] end");

    // All five lines are warnings and would each give a ui_runtime event if the trace did not take
    // them over.
    EXPECT_EQ(events_of_category(QStringLiteral("ui_runtime")).size(), ui_before) << "no line of the trace";
    const QList<QJsonObject> traces = events_of_category(QStringLiteral("audio_trace"));
    ASSERT_EQ(traces.size(), before + 1);
    const QJsonObject& e = traces.last();
    EXPECT_EQ(e.value(QStringLiteral("stage")).toString(), QStringLiteral("runtime"));
    EXPECT_EQ(e.value(QStringLiteral("event_code")).toInt(), 14);
    EXPECT_EQ(e.value(QStringLiteral("view_kind")).toInt(), 2);
    EXPECT_EQ(e.value(QStringLiteral("source_file")).toString(), QStringLiteral("audio_output"));
    // JSON numbers are doubles, so the expected id is converted too and both sides are rounded
    // alike.
    EXPECT_EQ(e.value(QStringLiteral("instance_id")).toDouble(), double(current_thread_os_id()));
    // The 123456 microseconds of the begin line, cut down to whole milliseconds.
    EXPECT_EQ(e.value(QStringLiteral("elapsed_ms")).toInt(), 123);
    EXPECT_EQ(e.value(QStringLiteral("app_version")).toString(), QStringLiteral("2.0.4"));
    EXPECT_FALSE(e.value(QStringLiteral("os_build")).toString().isEmpty());
    const QJsonArray context = e.value(QStringLiteral("context")).toArray();
    ASSERT_EQ(context.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject sample = context[i].toObject();
        EXPECT_EQ(sample.size(), 11);
        // The sample numbers run from 1 and the array index from 0: index 0 holds sample 1 with
        // event 100 and at_us -1. This also fixes the order of the samples.
        EXPECT_EQ(sample.value(QStringLiteral("event")).toInt(), (i + 1) * 100);
        EXPECT_EQ(sample.value(QStringLiteral("at_us")).toInt(), -(i + 1));
        EXPECT_TRUE(sample.contains(QStringLiteral("payload_received_us")));
    }
    // The lines are still in the log.
    EXPECT_EQ(lines_ending("[audio-timing] end").size() >= 1, true);
}

TEST(Logging, AudioTraceEdgeCases)
{
    // The digest function is called directly from here on, so nothing goes through the handler or
    // into the log. The trace is reset first because an earlier test on this thread may have left
    // state in it.
    AudioTimingTrace& trace = audio_timing_trace();
    trace = AudioTimingTrace();

    // Lines on a thread with no active trace are not consumed.
    EXPECT_FALSE(digest_audio_timing(audio_sample_line(11, 1)));
    EXPECT_FALSE(digest_audio_timing(QStringLiteral("[audio-timing] end")));

    // A begin line without failure-us= changes nothing.
    EXPECT_FALSE(digest_audio_timing(QStringLiteral("[audio-timing] begin reason= x")));
    EXPECT_FALSE(trace.active);
    // No blank after the equals sign here, while other tests write one; both forms are accepted.
    ASSERT_TRUE(digest_audio_timing(QStringLiteral("[audio-timing] begin failure-us=5000")));
    EXPECT_TRUE(digest_audio_timing(audio_sample_line(8, 1)));
    // A begin line without the failure time is refused even while a trace is active, and must
    // leave its time and samples as they were.
    EXPECT_FALSE(digest_audio_timing(QStringLiteral("[audio-timing] begin other")));
    EXPECT_TRUE(trace.active);
    EXPECT_EQ(trace.failure_us, 5000);
    EXPECT_EQ(trace.samples.size(), 1);

    // Only 8 or 11 distinct keys are stored.
    const std::pair<int, bool> key_counts[] = {{7, false}, {8, true}, {9, false}, {10, false}, {11, true}};
    for (const auto& [keys, stored] : key_counts) {
        const int size = trace.samples.size();
        EXPECT_EQ(digest_audio_timing(audio_sample_line(keys, 2)), stored) << keys;
        EXPECT_EQ(trace.samples.size(), size + (stored ? 1 : 0)) << keys;
    }
    // A repeated key replaces the earlier value and counts once.
    EXPECT_TRUE(digest_audio_timing(audio_sample_line(8, 3) + QStringLiteral(" event= 9")));
    EXPECT_EQ(trace.samples.last().toObject().value(QStringLiteral("event")).toInt(), 9);

    // At most 512 samples; the 513th is not stored.
    while (trace.samples.size() < kAudioTraceMaxSamples)
        ASSERT_TRUE(digest_audio_timing(audio_sample_line(11, 4)));
    // The line is well formed with 11 keys, so the full trace is the one reason left to refuse it.
    EXPECT_FALSE(digest_audio_timing(audio_sample_line(11, 5)));
    EXPECT_EQ(trace.samples.size(), kAudioTraceMaxSamples);

    // A new begin restarts the trace; an empty end is consumed without an event.
    const int before = events_of_category(QStringLiteral("audio_trace")).size();
    // Valid this time, so the 512 samples are dropped and the trace starts again.
    ASSERT_TRUE(digest_audio_timing(QStringLiteral("[audio-timing] begin failure-us= 1")));
    EXPECT_EQ(trace.samples.size(), 0);
    EXPECT_TRUE(digest_audio_timing(QStringLiteral("[audio-timing] end")));
    EXPECT_FALSE(trace.active);
    EXPECT_EQ(events_of_category(QStringLiteral("audio_trace")).size(), before);
    // The end before it closed the trace, so a second one finds nothing active and is not
    // consumed.
    EXPECT_FALSE(digest_audio_timing(QStringLiteral("[audio-timing] end")));
}

// The two threads take turns through a shared step counter, which makes the interleaving the same
// on each run. If both used one trace, the second begin would wipe the first and the samples would
// mix.
TEST(Logging, InterleavedTracesOfTwoThreadsGiveTwoEvents)
{
    const int before = events_of_category(QStringLiteral("audio_trace")).size();
    std::mutex step_mutex;
    std::condition_variable step_cv;
    int step = 0;
    auto wait_for = [&](int n) {
        std::unique_lock<std::mutex> lock(step_mutex);
        // Waits for at least n, so a thread that arrives late, after the notification, passes at
        // once.
        step_cv.wait(lock, [&] { return step >= n; });
    };
    auto advance = [&] {
        std::lock_guard<std::mutex> lock(step_mutex);
        ++step;
        step_cv.notify_all();
    };
    // Each thread writes its own slot, and both are read after the joins.
    std::int64_t ids[2] = {0, 0};
    // Thread a: begin, then b: begin, a: sample, b: sample x2, a: end, b: end.
    std::thread a([&] {
        ids[0] = current_thread_os_id();
        // Logged as info, which gives no runtime event by itself; the trace is collected all the
        // same.
        qInfo("[audio-timing] begin failure-us= 1000");
        advance();  // 1
        wait_for(2);
        qInfo("%s", qPrintable(audio_sample_line(11, 1)));
        advance();  // 3
        wait_for(4);
        qInfo("[audio-timing] end");
        advance();  // 5
    });
    std::thread b([&] {
        ids[1] = current_thread_os_id();
        wait_for(1);
        qInfo("[audio-timing] begin failure-us= 2000");
        advance();  // 2
        wait_for(3);
        qInfo("%s", qPrintable(audio_sample_line(11, 2)));
        qInfo("%s", qPrintable(audio_sample_line(8, 3)));
        advance();  // 4
        // Holds b's end back until a's has been logged, so a's event comes first in the journal
        // and the indexes below are fixed.
        wait_for(5);
        qInfo("[audio-timing] end");
    });
    a.join();
    b.join();
    const QList<QJsonObject> traces = events_of_category(QStringLiteral("audio_trace"));
    ASSERT_EQ(traces.size(), before + 2);
    const QJsonObject first = traces[before];
    const QJsonObject second = traces[before + 1];
    // 1000 microseconds from a's begin line give 1 ms; b's 2000 give 2.
    EXPECT_EQ(first.value(QStringLiteral("elapsed_ms")).toInt(), 1);
    EXPECT_EQ(first.value(QStringLiteral("instance_id")).toDouble(), double(ids[0]));
    EXPECT_EQ(first.value(QStringLiteral("context")).toArray().size(), 1);
    EXPECT_EQ(second.value(QStringLiteral("elapsed_ms")).toInt(), 2);
    EXPECT_EQ(second.value(QStringLiteral("instance_id")).toDouble(), double(ids[1]));
    // b sent one sample with 11 keys and one with 8, and both sizes are stored.
    EXPECT_EQ(second.value(QStringLiteral("context")).toArray().size(), 2);
}

