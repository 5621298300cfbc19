/*
 * Checks the JSON that runtime diagnostic events leave in the journal. Each fixture test opens its
 * own journal folder, writes events and reads back the newest entry. Events go through
 * write_runtime_event where their own fields matter, and through report_runtime_event where a
 * missing time or the view kind has to be filled in. The last two tests cover message_hash and
 * os_build, which need no open journal.
 */
#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"
#include "app/platform/runtime_event.h"
#include "app/platform/tests/journal_test_util.h"
#include "app/platform/text_sanitizer.h"
#include "app/platform/view_kind.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using namespace orvane::test;
using orvane::transport::RuntimeDiagnosticEvent;

namespace {

class RuntimeEventTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    QTemporaryDir tmp;
    // Has to stay below tmp: members are initialised in the order they are declared, and this path
    // is built from tmp.
    QString folder = tmp.filePath("7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f");

    void SetUp() override { ASSERT_TRUE(orvane::platform::open_diagnostic_journal(folder, "run-7")); }

    // With an empty journal the index is -1 and value() gives an empty object, so the checks fail
    // instead of reading out of range.
    QJsonObject last_event() const { return journal_events(folder).value(journal_events(folder).size() - 1); }
};

TEST_F(RuntimeEventTest, TitleAndTypeWithoutErrorText)
{
    RuntimeDiagnosticEvent e;
    e.category = RuntimeDiagnosticEvent::PreviewRuntime;
    e.event_code = RuntimeDiagnosticEvent::NoNewFrame5s;
    e.event_time = 1700000000123;
    orvane::transport::write_runtime_event(e);
    const QJsonObject o = last_event();
    EXPECT_EQ(o.value("app_version").toString(), "2.0.4");
    EXPECT_TRUE(QRegularExpression("^[0-9]+(\\.[0-9]+){0,3}$").match(o.value("os_build").toString()).hasMatch());
    EXPECT_EQ(o.value("os_build").toString(), orvane::platform::os_build());
    EXPECT_EQ(o.value("category").toString(), "preview_runtime");
    EXPECT_EQ(o.value("stage").toString(), "runtime");
    EXPECT_EQ(o.value("run_id").toString(), "run-7");
    // JSON numbers are doubles. 1700000000123 is far below 2^53, so it comes back exactly and can
    // be compared with ==.
    EXPECT_EQ(o.value("event_time").toDouble(), 1700000000123.0);
    EXPECT_EQ(o.value("event_code").toInt(), 5);
    // With no error_text set, the text is the title that belongs to the event code, and the type
    // is built from category and code: "preview_runtime" and 5 give "preview_runtime:5".
    EXPECT_EQ(o.value("error_text").toString(), QString::fromUtf8("连续5秒无新画面"));
    EXPECT_EQ(o.value("error_type").toString(), "preview_runtime:5");
    // Fields that were not set are left out, not written as empty text or 0.
    for (const char* absent : {"device_key", "route_key", "message_hash", "source_file", "runtime_stack",
                               "source_line", "http_status", "render_step"})
        EXPECT_FALSE(o.contains(absent)) << absent;
}

TEST_F(RuntimeEventTest, ErrorTextIsSanitisedAndShaped)
{
    RuntimeDiagnosticEvent e;
    e.category = RuntimeDiagnosticEvent::ControlRuntime;
    e.event_code = RuntimeDiagnosticEvent::VideoDecodeFailed;
    e.error_text = "decode failed 0x1F at 2.5 s";
    e.device_key = orvane::transport::message_hash("device-1");
    e.route_key = "route-a";
    e.source_file = "media/decoder.cpp";
    e.source_line = 42;
    e.http_status = 0;
    e.render_step = -3;
    e.frame_width = 720;
    orvane::transport::write_runtime_event(e);
    const QJsonObject o = last_event();
    EXPECT_EQ(o.value("error_text").toString(), orvane::platform::redact_text(e.error_text));
    // Without an error_type of its own the event gets the shape of its text: 0x1F and 2.5 each
    // become one #.
    EXPECT_EQ(o.value("error_type").toString(), "decode failed # at # s");
    EXPECT_EQ(o.value("device_key").toString(), e.device_key);
    EXPECT_EQ(o.value("route_key").toString(), "route-a");
    EXPECT_EQ(o.value("source_file").toString(), "media/decoder.cpp");
    EXPECT_EQ(o.value("source_line").toInt(), 42);
    // A status of 0 that was set is written. The default of -1 tells it from a missing key, which
    // would also read as 0.
    EXPECT_EQ(o.value("http_status").toInt(-1), 0);
    EXPECT_EQ(o.value("render_step").toInt(), -3);
    EXPECT_EQ(o.value("frame_width").toInt(), 720);
    EXPECT_FALSE(o.contains("frame_height"));

    // A type that is given wins over the one taken from error_text, but its numbers are still
    // replaced.
    e.error_type = "custom 12 type";
    orvane::transport::write_runtime_event(e);
    EXPECT_EQ(last_event().value("error_type").toString(), "custom # type");
}

TEST_F(RuntimeEventTest, ReportStampsOnlyAMissingTime)
{
    RuntimeDiagnosticEvent e;
    // The clock is read before and after the report, so the stamp has to fall between the two.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    orvane::transport::report_runtime_event(e);
    const double stamped = last_event().value("event_time").toDouble();
    EXPECT_GE(stamped, double(before));
    EXPECT_LE(stamped, double(QDateTime::currentMSecsSinceEpoch()));
    e.event_time = 42;
    orvane::transport::report_runtime_event(e);
    EXPECT_EQ(last_event().value("event_time").toDouble(), 42.0);
}

TEST_F(RuntimeEventTest, ViewKindComesFromTheReportingThread)
{
    {
        orvane::platform::ViewKindScope scope(2);
        orvane::transport::report_runtime_event({});
    }
    EXPECT_EQ(last_event().value("view_kind").toInt(), 2);
    std::thread([] { orvane::transport::report_runtime_event({}); }).join();
    // A thread without a scope reports 0, and the -1 default shows that the key was really
    // written.
    EXPECT_EQ(last_event().value("view_kind").toInt(-1), 0);

    // A kind set in the event itself wins over the scope: 1 is kept although the scope says 3.
    RuntimeDiagnosticEvent explicit_kind;
    explicit_kind.view_kind = 1;
    orvane::platform::ViewKindScope scope(3);
    orvane::transport::report_runtime_event(explicit_kind);
    EXPECT_EQ(last_event().value("view_kind").toInt(), 1);
}

TEST(MessageHash, Sha256HexOfUtf8)
{
    EXPECT_EQ(orvane::transport::message_hash("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Empty text gives an empty hash, not the SHA-256 of zero bytes.
    EXPECT_EQ(orvane::transport::message_hash(""), "");
    EXPECT_EQ(orvane::transport::message_hash(QString::fromUtf8("画面")),
              sha256_hex(QString::fromUtf8("画面").toUtf8()));
}

TEST(OsBuild, DottedNumbersOnly)
{
    // Two to four numbers are required here, so a lone "10" would fail, though the pattern in the
    // first test would accept it.
    EXPECT_TRUE(
        QRegularExpression("^[0-9]+(\\.[0-9]+){1,3}$").match(orvane::platform::os_build()).hasMatch())
        << orvane::platform::os_build().toStdString();
}

}  // namespace
