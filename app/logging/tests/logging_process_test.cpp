/*
 * Runs the probe executable as a child process, once for each scenario that would end or damage
 * the logging of the test binary itself, and judges it from outside. The evidence is what the
 * child prints on stdout, its exit code, its stderr, the log file it names and the journal folder
 * it was given. The child prints its "path=" line right after installing logging, so a test reads
 * that line first, then later output, and opens the files once the exit wait has returned.
 */
#include "app/platform/tests/journal_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvane::test;

namespace {

QString probe() { return test_bin_path(QStringLiteral("logging_probe")); }

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LoggingProcess : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QTemporaryDir tmp;
    // Built from tmp, so it has to stay declared below it: members are initialised in declaration
    // order.
    QString journal = tmp.filePath(QStringLiteral("journal"));

    // The two equal folder names are the organization and the application name the probe sets, in
    // that order. For pid 4321 the file is quillmoor-4321.log, and this pid is what keeps two runs
    // apart.
    QString expected_path(qint64 pid) const
    {
        return env.data_home() + QStringLiteral("/Tarvossa/Tarvossa/logs/quillmoor-%1.log").arg(pid);
    }
};

// Accepts WARN and INFO because the plain mode logs one message of each; the category has to be
// the literal default.
const QRegularExpression kStderrLine(QStringLiteral(
    R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} \[(WARN|INFO)\] \[pid=\d+ tid=0x[0-9a-f]+\] \[default\] probe .*$)"));

}  // namespace

TEST_F(LoggingProcess, EarlierRunsKeepTheirFiles)
{
    ChildProcess first(probe(), {QStringLiteral("plain"), journal});
    const qint64 first_pid = first.pid();
    // mid(5) drops the five characters of "path=" and leaves the bare path.
    const QString first_path = first.wait_for_line(QStringLiteral("path=")).mid(5);
    ASSERT_EQ(first.wait_exit(), 0);
    ChildProcess second(probe(), {QStringLiteral("plain"), journal});
    const qint64 second_pid = second.pid();
    const QString second_path = second.wait_for_line(QStringLiteral("path=")).mid(5);
    ASSERT_EQ(second.wait_exit(), 0);

    EXPECT_EQ(first_path.toStdString(), expected_path(first_pid).toStdString());
    EXPECT_EQ(second_path.toStdString(), expected_path(second_pid).toStdString());
    // Both files are read after the second run has ended, so a second run that truncated or
    // removed the first file would fail here.
    for (const QString& path : {first_path, second_path}) {
        const QByteArray content = read_all(path);
        EXPECT_TRUE(content.contains("] [default] probe warning line\r\n")) << path.toStdString();
        EXPECT_TRUE(content.contains("] [default] probe info line\r\n"));
    }
}

TEST_F(LoggingProcess, UnopenableLogGoesToStderrAndEventsStillReachTheJournal)
{
    // The data location lies under a regular file: the logs folder cannot exist.
    const QString blocker = tmp.filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    // Set for the child alone. The journal argument still points into tmp, outside the blocked
    // location, so events can be written although the log cannot.
    pe.insert(QStringLiteral("XDG_DATA_HOME"), blocker + QStringLiteral("/data"));
    ChildProcess child(probe(), {QStringLiteral("plain"), journal}, pe);
    // An empty remainder is how the child reports that it has no log file; it must still run on
    // and exit with 0.
    EXPECT_EQ(child.wait_for_line(QStringLiteral("path=")), QStringLiteral("path="));
    ASSERT_EQ(child.wait_exit(), 0);

    const QByteArray err = child.process().readAllStandardError();
    int lines = 0;
    for (const QByteArray& line : err.split('\n')) {
        // Splitting at LF leaves an empty last piece, and the child may print other text; neither
        // counts as a log line.
        if (!line.contains("] probe "))
            continue;
        ++lines;
        EXPECT_FALSE(line.endsWith('\r')) << "stderr lines end in LF only";
        EXPECT_TRUE(kStderrLine.match(QString::fromUtf8(line)).hasMatch()) << line.toStdString();
    }
    // One warning and one info line, each written once.
    EXPECT_EQ(lines, 2);

    int events = 0;
    // Events are recognised by the hash of the message text. The warning must be there exactly
    // once, so a fallback that reported it again would fail.
    for (const QJsonObject& e : journal_events(journal))
        if (e.value(QStringLiteral("message_hash")).toString() == sha256_hex("probe warning line"))
            ++events;
    EXPECT_EQ(events, 1);
}

TEST_F(LoggingProcess, SecretsReachNeitherTheFileNorTheRawStderr)
{
    const QString blocker = tmp.filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The secret mode keeps Qt's own handler as the previous one, so forwarded messages land on
    // stderr even when a file is open. That is why stderr is searched for the secrets in both
    // rounds.
    for (const bool with_file : {true, false}) {
        SCOPED_TRACE(with_file ? "log file" : "no log file");
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        if (!with_file)
            pe.insert(QStringLiteral("XDG_DATA_HOME"), blocker + QStringLiteral("/data"));
        ChildProcess child(probe(), {QStringLiteral("secret")}, pe);
        const QString path = child.wait_for_line(QStringLiteral("path=")).mid(5);
        ASSERT_EQ(child.wait_exit(), 0);
        const QByteArray err = child.process().readAllStandardError();
        const QByteArray file = path.isEmpty() ? QByteArray() : read_all(path);
        EXPECT_EQ(path.isEmpty(), !with_file);
        // The lines were written, masked, to the file or to stderr.
        const QByteArray out = with_file ? file : err;
        // The scheme word and the token after "Authorization:" are masked separately, which gives
        // two marks before the password.
        EXPECT_TRUE(out.contains("probe login failed Authorization: <redacted> <redacted> password=<redacted>"))
            << out.toStdString();
        EXPECT_TRUE(out.contains("probe sign-in with password=<redacted>")) << out.toStdString();
        for (const QByteArray& secret : {QByteArray("hunter2"), QByteArray("s3cr3tTok")}) {
            EXPECT_FALSE(err.contains(secret)) << err.toStdString();
            EXPECT_FALSE(file.contains(secret));
        }
    }
}

TEST_F(LoggingProcess, FailedReopenAfterRotationFallsBackToStderr)
{
    // The child pads its log to kLogRotateBytes and puts a regular file in place of the folder, so
    // the next line has to rotate and cannot reopen.
    ChildProcess child(probe(), {QStringLiteral("reopen-fails"), journal});
    const QString path = child.wait_for_line(QStringLiteral("path=")).mid(5);
    EXPECT_EQ(child.wait_for_line(QStringLiteral("done")), QStringLiteral("done"));
    ASSERT_EQ(child.wait_exit(), 0);
    const QByteArray err = child.process().readAllStandardError();
    // The probe's previous handler prints to stdout, so a hit on stderr can only come from the
    // log's own fallback and not from forwarding.
    EXPECT_TRUE(err.contains("] [default] probe rotation trigger\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("] [default] probe after rotation\n"));
    // This line was drained to the file before the folder was replaced, so it must not be repeated
    // on stderr.
    EXPECT_FALSE(err.contains("probe before rotation\n"));
    EXPECT_TRUE(QFileInfo(QFileInfo(path).absolutePath()).isFile());
}

TEST_F(LoggingProcess, FatalWaitsForItsLineAndThePreviousHandler)
{
    ChildProcess child(probe(), {QStringLiteral("fatal"), journal});
    const QString path = child.wait_for_line(QStringLiteral("path=")).mid(5);
    // The child prints this from its SIGABRT handler, so the flags show what was finished before
    // the abort. The previous handler sets its flag after a 500 ms sleep; a fatal message that did
    // not wait for it would give previous=0.
    EXPECT_EQ(child.wait_for_line(QStringLiteral("abort "), 30000),
              QStringLiteral("abort in_file=1 previous=1 writer_thread=1"));
    // 42 comes from the SIGABRT handler of the probe, so it proves that the process went through
    // abort.
    EXPECT_EQ(child.wait_exit(30000), 42);
    EXPECT_TRUE(read_all(path).contains("[FATAL] "));
}

TEST_F(LoggingProcess, AfterShutdownOnlyThePreviousHandlerGetsMessages)
{
    ChildProcess child(probe(), {QStringLiteral("shutdown"), journal});
    const QString path = child.wait_for_line(QStringLiteral("path=")).mid(5);
    // The prefix includes "after" because the line logged before the shut-down is forwarded with
    // "prev: probe" too.
    EXPECT_EQ(child.wait_for_line(QStringLiteral("prev: probe after")), QStringLiteral("prev: probe after shutdown"));
    // Printed after the direct call with a fatal message, so its arrival shows that the call came
    // back instead of waiting for a writer that has ended.
    EXPECT_EQ(child.wait_for_line(QStringLiteral("returned"), 30000), QStringLiteral("returned"));
    EXPECT_EQ(child.wait_exit(30000), 0);

    const QByteArray content = read_all(path);
    EXPECT_TRUE(content.contains("probe before shutdown\r\n"));
    EXPECT_FALSE(content.contains("probe after shutdown"));
    EXPECT_FALSE(content.contains("probe late fatal"));
    // A warning would normally become an event; once logging is shut down it must leave no trace
    // in the journal either.
    for (const QJsonObject& e : journal_events(journal))
        EXPECT_NE(e.value(QStringLiteral("message_hash")).toString(), sha256_hex("probe after shutdown"));
}

TEST_F(LoggingProcess, MessagesAfterTheWriterIsGoneAtExitReachThePreviousHandler)
{
    ChildProcess child(probe(), {QStringLiteral("exit"), journal});
    const QString path = child.wait_for_line(QStringLiteral("path=")).mid(5);
    // The longer prefix skips the forwarded "probe before exit", which comes earlier on the same
    // stream.
    EXPECT_EQ(child.wait_for_line(QStringLiteral("prev: probe message"), 30000),
              QStringLiteral("prev: probe message at exit"));
    EXPECT_EQ(child.wait_exit(30000), 0);
    const QByteArray content = read_all(path);
    EXPECT_TRUE(content.contains("probe before exit\r\n"));
    EXPECT_FALSE(content.contains("probe message at exit"));
}
