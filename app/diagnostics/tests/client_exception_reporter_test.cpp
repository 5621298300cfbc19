/*
 * Follows a ClientException from the reporter to the diagnostic journal and to the completion
 * callback. The base fixture swaps in a Qt message handler that collects log lines, and gathers
 * outcomes in a vector. The derived fixture opens one journal for the whole suite, so events pile
 * up across tests, which therefore compare counts or look at the last event. The test without a
 * journal has to run before that suite opens it.
 */
#include "app/diagnostics/client_exception_reporter.h"
#include "app/platform/diagnostic_journal.h"
#include "app/platform/os_build.h"
#include "app/platform/tests/journal_test_util.h"
#include "app/platform/view_kind.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

using namespace orvane;
using transport::ClientExceptionReporter;
using transport::ClientExceptionReportResult;

namespace {

// Guards log_lines, because Qt calls the message handler on whichever thread logs.
QMutex log_mutex;
QStringList log_lines;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&log_mutex);
    log_lines << message;
}

class ReporterTest : public ::testing::Test {
protected:
    QtMessageHandler previous = nullptr;
    std::vector<int> outcomes;

    void SetUp() override
    {
        QMutexLocker lock(&log_mutex);
        log_lines.clear();
        previous = qInstallMessageHandler(capture);
    }
    void TearDown() override { qInstallMessageHandler(previous); }

    // The callback captures the fixture, so a reporter holding it must not report after the test
    // ends. In these tests outcome 0 goes with a written event and -1 with a refused or impossible
    // one.
    ClientExceptionReporter::Completion record_outcome()
    {
        return [this](ClientExceptionReportResult r) {
            EXPECT_FALSE(r.flag);
            EXPECT_EQ(r.value, 0);
            outcomes.push_back(r.outcome);
        };
    }
};

// Runs before any journal is opened in this process.
TEST_F(ReporterTest, WithoutJournalTheReportFailsQuietly)
{
    ASSERT_TRUE(platform::diagnostic_journal_directory().isEmpty());
    ClientExceptionReporter reporter(record_outcome());
    reporter.report(core::ClientException {});
    EXPECT_EQ(outcomes, std::vector<int>({-1}));
    EXPECT_TRUE(log_lines.isEmpty());
}

class JournalReporterTest : public ReporterTest {
protected:
    // Shared by the suite because the journal is opened once and its folder must outlast each
    // single test.
    static inline test::IsolatedEnvironment* env = nullptr;
    static inline QTemporaryDir* tmp = nullptr;
    static QString folder() { return tmp->filePath("5d7e2a10-aaaa-4bbb-8ccc-1234567890ab"); }

    static void SetUpTestSuite()
    {
        env = new test::IsolatedEnvironment;
        tmp = new QTemporaryDir;
        ASSERT_TRUE(platform::open_diagnostic_journal(folder(), "5d7e2a10-aaaa-4bbb-8ccc-1234567890ab"));
    }

    QList<QJsonObject> events() const { return test::journal_events(folder()); }
};

TEST_F(JournalReporterTest, ReportLandsInTheJournalWithItsMetadata)
{
    core::ClientException e;
    e.category = core::ClientException::video_decode;
    e.stage = core::ClientException::decode;
    e.error_code = -1094995529;
    e.frame_width = 720;
    e.frame_height = 1280;
    e.adapter_driver_version = std::array<std::int32_t, 4> {31, 0, 101, 2111};
    e.decode_step = 2;

    // Taken before reporting, so it is a lower bound for event_time.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const int count = events().size();
    ClientExceptionReporter reporter(record_outcome());
    reporter.report(e);
    ASSERT_EQ(outcomes, std::vector<int>({0}));
    ASSERT_EQ(events().size(), count + 1);
    const QJsonObject o = events().last();
    EXPECT_EQ(o.value("app_version").toString(), "2.0.4");
    // Accepted on this machine: the kernel's dotted-number prefix.
    EXPECT_EQ(o.value("os_build").toString(), platform::os_build());
    EXPECT_TRUE(QRegularExpression("^[0-9]+(?:\\.[0-9]+){1,3}$").match(o.value("os_build").toString()).hasMatch());
    EXPECT_EQ(o.value("category").toString(), "video_decode");
    EXPECT_EQ(o.value("stage").toString(), "decode");
    EXPECT_EQ(o.value("run_id").toString(), "5d7e2a10-aaaa-4bbb-8ccc-1234567890ab");
    EXPECT_GE(o.value("event_time").toDouble(), double(before));
    // JSON numbers are read as doubles, which hold every 32-bit integer exactly.
    EXPECT_EQ(o.value("error_code").toDouble(), -1094995529.0);
    EXPECT_EQ(o.value("frame_width").toInt(), 720);
    EXPECT_EQ(o.value("frame_height").toInt(), 1280);
    EXPECT_TRUE(o.value("decode_step").isDouble());
    EXPECT_EQ(o.value("adapter_driver_version").toString(), "31.0.101.2111");
    // These fields were not set on the exception, so their keys must be absent rather than empty
    // or zero.
    EXPECT_FALSE(o.contains("instance_id"));
    EXPECT_FALSE(o.contains("qt_state"));
    EXPECT_FALSE(o.contains("probe_step"));
}

TEST_F(JournalReporterTest, OnlyAudioReportsCarryTheReportingThread)
{
    ClientExceptionReporter reporter(record_outcome());
    auto sink = reporter.sink();
    qint64 worker_tid = 0;
    std::thread audio([&] {
        worker_tid = ::gettid();
        core::ClientException e;
        e.category = core::ClientException::audio_output;
        e.stage = core::ClientException::playback;
        e.sample_rate = 48000;
        sink(e);
    });
    // After the join, worker_tid and the journal can be read without a race.
    audio.join();
    QJsonObject o = events().last();
    EXPECT_EQ(o.value("category").toString(), "audio_output");
    // The id is that of the thread that called the sink; the check against gettid() below rules
    // out the main thread's id.
    EXPECT_EQ(o.value("instance_id").toDouble(), double(worker_tid));
    EXPECT_NE(worker_tid, ::gettid());

    for (int category : {0, 2, 3}) {
        core::ClientException e;
        e.category = category;
        reporter.report(e);
        EXPECT_FALSE(events().last().contains("instance_id")) << category;
    }
}

TEST_F(JournalReporterTest, InvalidMetadataIsRefusedWithOneWarning)
{
    ClientExceptionReporter reporter(record_outcome());
    const int count = events().size();
    // One pair has a stage above the range, one a category above it, and the last two a negative
    // category or stage.
    for (auto [category, stage] : std::vector<std::pair<int, int>> {{2, 7}, {4, 0}, {-1, 0}, {0, -1}}) {
        {
            // Cleared for each pair, so the comparison below proves exactly one warning per
            // report. The inner scope must release the mutex before report(), because the
            // capturing handler locks it too and would deadlock.
            QMutexLocker lock(&log_mutex);
            log_lines.clear();
        }
        core::ClientException e;
        e.category = category;
        e.stage = stage;
        reporter.report(e);
        EXPECT_EQ(log_lines, QStringList({"[client-exception] invalid report metadata"}));
    }
    EXPECT_EQ(outcomes, std::vector<int>({-1, -1, -1, -1}));
    EXPECT_EQ(events().size(), count);
}

TEST_F(JournalReporterTest, SinkCarriesTheViewKindOfItsMaker)
{
    ClientExceptionReporter reporter(record_outcome());
    transport::ClientExceptionSink sink;
    {
        // The kind is 2 only while the sink is made.
        platform::ViewKindScope control(2);
        sink = reporter.sink();
    }
    int kind_after = -1;
    std::thread decoder([&] {
        // The calling thread has its own kind, 1. The event must still carry 2, and the thread
        // must have 1 again afterwards.
        platform::exchange_view_kind(1);
        sink(core::ClientException {});
        kind_after = platform::current_view_kind();
    });
    decoder.join();
    EXPECT_EQ(events().last().value("view_kind").toInt(), 2);
    EXPECT_EQ(kind_after, 1);

    // A direct report outside the scope gets 0, which shows that the scope put the main thread's
    // kind back.
    reporter.report(core::ClientException {});
    EXPECT_EQ(events().last().value("view_kind").toInt(), 0);
}

TEST_F(JournalReporterTest, SinkOutlivingItsReporterDoesNothing)
{
    transport::ClientExceptionSink sink;
    {
        ClientExceptionReporter reporter(record_outcome());
        sink = reporter.sink();
    }
    const int count = events().size();
    // The reporter is already destroyed, so this call must neither reach the completion nor add an
    // event.
    sink(core::ClientException {});
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(events().size(), count);
}

TEST_F(JournalReporterTest, ProcessSinkIsTheFirstReporterAmongTheApplicationsChildren)
{
    EXPECT_FALSE(transport::client_exception_sink());

    // Comes first among the children, so the lookup has to skip objects that are not reporters.
    QObject unrelated(QCoreApplication::instance());
    std::vector<int> first_outcomes;
    // No parent is passed, yet the reporter ends up as a child of the application, as checked
    // below.
    auto* first = new ClientExceptionReporter([&](ClientExceptionReportResult r) { first_outcomes.push_back(r.outcome); });
    auto* second = new ClientExceptionReporter(record_outcome(), QCoreApplication::instance());
    EXPECT_EQ(first->parent(), QCoreApplication::instance());

    auto sink = transport::client_exception_sink();
    ASSERT_TRUE(sink);
    sink(core::ClientException {});
    EXPECT_EQ(first_outcomes, std::vector<int>({0}));
    EXPECT_TRUE(outcomes.empty());

    // A reporter deeper down does not count.
    QObject holder(QCoreApplication::instance());
    // With first gone, second is the earliest reporter directly under the application, so the next
    // sink reaches record_outcome().
    delete first;
    auto* nested = new ClientExceptionReporter({}, &holder);
    Q_UNUSED(nested);
    transport::client_exception_sink()(core::ClientException {});
    EXPECT_EQ(outcomes, std::vector<int>({0}));
    // Deleted here because its completion refers to this fixture; nested is deleted by holder, its
    // parent.
    delete second;
}

}  // namespace
