// The client's own log file, from a real client run.
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using orvane::test::ChildProcess;

// Runs the real client as a child process in an isolated environment, asks it to quit and then
// reads the log file that its startup line names. It checks the file's place, three lines with
// their default category and CRLF ends, and that the last line is the one about drained workers.
// The file is read only after the client has exited, when its log is complete.
TEST(ClientLog, StartupAndShutdownLinesLandInTheRunsFile)
{
    orvane::test::IsolatedEnvironment env;
    QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    pe.insert(QStringLiteral("ORVANE_TEST_SEAMS"), QStringLiteral("control,dismiss-boxes"));
    // The shell merges stderr into stdout; the second "sh" fills $0, so "$@" holds just the
    // client's path, and exec makes the exit code the client's own.
    ChildProcess client(QStringLiteral("/bin/sh"),
                        {QStringLiteral("-c"), QStringLiteral("exec \"$@\" 2>&1"), QStringLiteral("sh"),
                         orvane::test::bin_path(QStringLiteral("quillmoor-test"))},
                        pe);
    const QString startup = client.wait_for_line(QStringLiteral("[app] startup "), 60000);
    ASSERT_FALSE(startup.isEmpty());
    ASSERT_FALSE(client.wait_for_line(QStringLiteral("[boot] first event-loop turn"), 60000).isEmpty());
    client.write_line(QStringLiteral("quit"));
    ASSERT_EQ(client.wait_exit(30000), 0);

    const QString prefix = QStringLiteral("[app] startup version= 2.0.4 log_file= ");
    ASSERT_TRUE(startup.startsWith(prefix)) << startup.toStdString();
    const QString path = startup.mid(prefix.size());
    // data_home() is escaped because a dot in the path would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1/Tarvossa/Tarvossa/logs/quillmoor-\\d+\\.log$")
                                       .arg(QRegularExpression::escape(env.data_home())))
                    .match(path)
                    .hasMatch())
        << path.toStdString();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_TRUE(content.contains("] [default] [app] startup version= 2.0.4 log_file= " + path.toUtf8() + "\r\n"));
    EXPECT_TRUE(content.contains("] [default] [boot] first event-loop turn\r\n"));
    EXPECT_TRUE(content.contains("] [default] [app] shutdown\r\n"));
    // The last line comes after the realtime workers have been drained.
    EXPECT_TRUE(content.endsWith("] [default] [transport] realtime workers drained\r\n"))
        << content.right(200).toStdString();
}
