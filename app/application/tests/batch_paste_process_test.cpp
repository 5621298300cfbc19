// Batch paste in the running client against the stand-in's demo: the wall's
// batch paste opens for two demo devices, the pasted lines are typed into
// the devices' peers through their preview tiles, and nothing the client
// printed or wrote to its folders carries the pasted text.
#include "tests/support/child_process.h"
#include "tests/support/demo_session.h"
#include "tests/support/isolated_suite.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"
#include "tests/support/standin.h"
#include "tests/support/file_environment.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using orvane::test::ChildProcess;
using orvane::test::lines_until;

// Registered during static initialization, before any test runs. The last part of the test scans
// this environment's root for the pasted text.
const auto* const folders = orvane::test::add_file_environment(__FILE__, new orvane::test::IsolatedSuite);

// Asks `command` until its reply is `expected` (`timeout_ms`); returns the
// last reply. Every line read is kept in `seen`.
QString ask_until(ChildProcess& client, const QString& command, const QString& expected, QStringList& seen,
                  int timeout_ms = 30000)
{
    // An empty reply marks the first pass, which asks at once; later passes wait 100 ms first.
    // `expected` must not be empty, or the loop would end without asking.
    QString reply;
    for (QDeadlineTimer deadline(timeout_ms); reply != expected && !deadline.hasExpired();) {
        if (!reply.isEmpty())
            QThread::msleep(100);
        client.write_line(command);
        // An empty line means that nothing more came in time, and the command is then sent again.
        // The deadline is checked only between commands, so a call can outlast `timeout_ms`.
        for (QString line = client.read_line(10000); !line.isEmpty(); line = client.read_line(10000)) {
            seen << line;
            // "no widget" counts as a reply too: a widget that does not exist yet is asked for
            // again after the short pause instead of after a full read timeout.
            if (line.startsWith("[test-trace] read ") || line.startsWith("[test-trace] no widget")) {
                reply = line;
                break;
            }
        }
    }
    return reply;
}

QString shown(const QString& name, int index, const QString& text, bool enabled = true)
{
    // All four values go into one arg() call, so a percent sign followed by a digit in `text` is
    // not taken for a placeholder.
    return QStringLiteral("[test-trace] read %1 %2 visible= true enabled= %3 checked= false text= %4")
        .arg(name, QString::number(index), enabled ? "true" : "false", text);
}

// The texts the device's open preview session received, heartbeats left out.
QStringList received(orvane::test::StandIn& standin, const QString& device)
{
    QStringList out;
    for (const QJsonValue v : QJsonDocument::fromJson(standin.control("GET", "/__control/media/records")).array()) {
        // A record without `closed_by` belongs to a session still open; other channels, other
        // devices and ended sessions are skipped.
        if (v["device"].toString() != device || !v["query"].toString().contains("channel=preview") ||
            !v["closed_by"].isNull())
            continue;
        // Each entry is itself a JSON text and is returned unchanged, so callers can compare it
        // character by character. One that is no JSON object yields type 0 and is kept.
        for (const QJsonValue t : v["control"].toArray())
            if (QJsonDocument::fromJson(t.toString().toUtf8()).object().value("msg_type").toInt() != 1001)
                out << t.toString();
    }
    return out;
}

TEST(BatchPasteProcess, PastesIntoTwoDemoDevicesInOrder)
{
    orvane::test::StandIn standin(QStringList{"--demo"});
    ASSERT_TRUE(standin.started());
    orvane::test::save_demo_session(standin);
    auto client = orvane::test::start_seamed_client(standin, "trace,control", {}, orvane::test::loopback_media());
    // `seen` starts with the boot output, so the search for the pasted text at the end covers the
    // start-up as well.
    QStringList seen = lines_until(*client, "[boot] first event-loop turn");
    ASSERT_EQ(ask_until(*client, "read deviceListName 1", shown("deviceListName", 1, "演示二号"), seen),
              shown("deviceListName", 1, "演示二号"));

    // Both tiles show pictures ("wall-tiles": id:state:frames:geometry).
    const QRegularExpression live(QStringLiteral(" 101:live:[1-9]\\d*:.* 102:live:[1-9]\\d*:"));
    QString tiles;
    // The pattern wants a frame count that does not begin with 0 for both devices, so
    // "101:live:0:" keeps the loop waiting. The paste goes through these previews and must not
    // start before they run.
    for (QDeadlineTimer deadline(120000); !live.match(tiles).hasMatch() && !deadline.hasExpired();) {
        if (!tiles.isEmpty())
            QThread::msleep(200);
        client->write_line("wall-tiles");
        tiles = client->wait_for_line("[test-trace] wall-tiles ", 10000);
    }
    ASSERT_TRUE(live.match(tiles).hasMatch()) << tiles.toStdString();

    client->write_line("batch-paste 101 102");
    EXPECT_EQ(client->wait_for_line("[test-trace] batch-paste dialog=", 30000), "[test-trace] batch-paste dialog= open");
    EXPECT_EQ(ask_until(*client, "read batchPasteHint 0",
                        shown("batchPasteHint", 0, "请粘贴内容，一行一条（每行按分隔符拆开，依次输入）"), seen),
              shown("batchPasteHint", 0, "请粘贴内容，一行一条（每行按分隔符拆开，依次输入）"));

    // A command is a single line on stdin, so the line break travels as a backslash and an n. The
    // text makes two entries of two pieces each, split at "----", which the hint below confirms
    // with 2 entries for 2 devices.
    client->write_line("type batchPasteInput 0 alpha7Qz----S3cretPw\\nbeta9Kx----Hunt3r2");
    const QString ready = shown("batchPasteHint", 0, "共 2 条 · 2 台云机，按顺序输入到各自的登录框");
    EXPECT_EQ(ask_until(*client, "read batchPasteHint 0", ready, seen), ready);
    client->write_line("click batchPasteGo 0");
    const QString done = shown("batchPasteHint", 0, "已发送 2 条，请在云机中核对输入结果");
    // Sending gets 90 s instead of the default 30 s. On failure the related lines from `seen` are
    // printed.
    EXPECT_EQ(ask_until(*client, "read batchPasteHint 0", done, seen, 90000), done)
        << seen.filter(QRegularExpression("batch-paste|preview-control|failed")).join(QLatin1Char(10)).toStdString();
    // The button ends up disabled, so the same entries cannot be sent again with another click.
    EXPECT_EQ(ask_until(*client, "read batchPasteGo 0", shown("batchPasteGo", 0, "已发送 2 条", false), seen),
              shown("batchPasteGo", 0, "已发送 2 条", false));

    // Read while the client is still running, because `received` skips sessions that have been
    // closed.
    const QStringList first = received(standin, "dev-101");
    const QStringList second = received(standin, "dev-102");
    // Each piece arrives as a message of its own, without the separator: the first line's two
    // pieces at device 101, the second line's at device 102.
    EXPECT_TRUE(first.contains(R"({"msg_type":9,"text":"alpha7Qz","paste":true})")) << first.join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(first.contains(R"({"msg_type":9,"text":"S3cretPw","paste":true})")) << first.join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(second.contains(R"({"msg_type":9,"text":"beta9Kx","paste":true})")) << second.join(QLatin1Char(10)).toStdString();
    EXPECT_TRUE(second.contains(R"({"msg_type":9,"text":"Hunt3r2","paste":true})")) << second.join(QLatin1Char(10)).toStdString();
    EXPECT_FALSE(first.join('\n').contains("beta9Kx"));

    client->write_line("click batchPasteCancel 0");
    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
    // Output printed while quitting is still waiting to be read after the exit; without this it
    // would escape the search below.
    for (QString line = client->read_line(200); !line.isEmpty(); line = client->read_line(200))
        seen << line;

    // Nothing the client printed or left in its folders carries the text.
    QStringList written = seen;
    // Hidden files and subfolders are included, so settings and caches below the root are searched
    // along with the logs.
    QDirIterator files(orvane::test::IsolatedSuite::environment()->root(), QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    int logs = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        logs += file.fileName().endsWith(".log") ? 1 : 0;
        // Decoding binary files as UTF-8 is enough here: the pasted pieces are plain ASCII and
        // stay findable among replaced bytes.
        written << QString::fromUtf8(file.readAll());
    }
    // Guards against an empty success: with no log file found, the absence of the text would prove
    // nothing.
    EXPECT_GT(logs, 0);
    const QString everything = written.join('\n');
    // For the same reason the paste itself must have left its trace in what was gathered.
    EXPECT_TRUE(everything.contains("[batch-paste] event=finished"));
    // The pieces are searched for one by one, so a leak of a single name or password is caught
    // even without the rest of its line.
    for (const char* secret : {"alpha7Qz", "S3cretPw", "beta9Kx", "Hunt3r2"})
        EXPECT_FALSE(everything.contains(QString::fromUtf8(secret))) << secret;
}

}  // namespace
