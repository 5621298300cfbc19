// The report publisher against the stand-in service: real dorvish
// processes, real journals, locks, pidfds and eventfds.
#include "app/platform/diagnostic_journal.h"
#include "app/platform/event_record.h"
#include "app/platform/tests/journal_test_util.h"
#include "sys/inherited_handles.h"
#include "tests/support/child_process.h"
#include "tests/support/companions.h"
#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace orvane::test;
using orvane::platform::read_event_record;

namespace {

const QString kReportPath = QStringLiteral("/api/clientException/report");
constexpr int kPaceMs = 600;

bool poll_until(const std::function<bool()>& pred, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(25);
    }
    return true;
}


// A crash report as the client writes it, padded to `size` bytes when asked.
QByteArray crash_report(const QString& crash_id, int size = 0, const QJsonObject& extra = {})
{
    QJsonObject report {{"app_version", "2.0.4"}, {"category", "process_crash"}, {"stage", "runtime"},
                        {"error_code", 3221225477.0}, {"crash_id", crash_id}, {"crash_stack", ""}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        report.insert(it.key(), it.value());
    QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Compact);
    if (size > 0) {
        report.insert("crash_stack", QString(size - text.size(), QLatin1Char('x')));
        text = QJsonDocument(report).toJson(QJsonDocument::Compact);
    }
    return text;
}

// A journal record file with exactly this content (schema 2), `size`
// bytes long.
bool write_record(const QString& path, const QString& event_id, int size)
{
    QJsonObject record {{"schema", 2}, {"event_id", event_id}, {"count", 1}, {"pad", ""}};
    const int base = QJsonDocument(record).toJson(QJsonDocument::Compact).size();
    record.insert("pad", QString(size - base, QLatin1Char('p')));
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact);
    const auto mapped = orvane::platform::open_mapped_record(path, true,
                                                             orvane::platform::record_format::kLargeCapacity);
    return text.size() == size && mapped && mapped->write(text);
}

class PublisherTest : public ::testing::Test {
protected:
    IsolatedEnvironment env;
    std::unique_ptr<StandIn> standin;
    QString root;

    void SetUp() override
    {
        // Publishers a client started are orphaned when it ends: as their
        // subreaper the test can wait for them and read their exit codes.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        root = env.root() + "/diagnostics";
        QDir().mkpath(root);
        standin = std::make_unique<StandIn>();
        ASSERT_TRUE(standin->started());
        qputenv("ORVANE_API_ORIGIN", standin->http_origin().toUtf8());
        qputenv("ORVANE_TEST_PUBLISHER_PACE_MS", QByteArray::number(kPaceMs));
    }

    void TearDown() override { qunsetenv("ORVANE_TEST_PUBLISHER_PACE_MS"); }

    QString make_run(const QString& name)
    {
        QDir().mkpath(root + "/" + name);
        return root + "/" + name;
    }

    // Starts "dorvish --resume-pending <root>", optionally with SIGTERM
    // already pending (blocked at exec, as a guard that asked early).
    pid_t start_resume(bool term_pending = false)
    {
        const std::string program = test_bin_path("seamed/dorvish").toStdString();
        const std::string folder = root.toStdString();
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t mask;
        sigemptyset(&mask);
        if (term_pending)
            sigaddset(&mask, SIGTERM);
        posix_spawnattr_setsigmask(&attr, &mask);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        std::vector<std::string> args;
        if (term_pending)
            args = {"/bin/sh", "-c", "kill -TERM $$; exec \"$0\" \"$@\"", program, "--resume-pending", folder};
        else
            args = {program, "--resume-pending", folder};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        return rc == 0 ? pid : -1;
    }

    // Exit code of a child (or an orphan we adopted); -1 on timeout.
    static int wait_exit(pid_t pid, int timeout_ms)
    {
        int status = 0;
        const bool ended = poll_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static void stop(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        EXPECT_EQ(wait_exit(pid, 5000), 0);
    }

    QJsonArray posts() { return standin->requests(kReportPath, "POST"); }
    int post_count() { return standin->count(kReportPath, "POST"); }
    static QJsonObject body_of(const QJsonValue& request) { return request.toObject().value("json").toObject(); }
    static QJsonArray records_of(const QJsonValue& request) { return body_of(request).value("records").toArray(); }
    void script_archived()
    {
        standin->script_json("POST", kReportPath, QJsonObject {{"code", 200}, {"data", QJsonObject {{"archived", true}}}});
    }
};

TEST_F(PublisherTest, DeliversCrashReportsAndRecordsThenClearsWhatWasDelivered)
{
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000001");
    ASSERT_TRUE(orvane::platform::open_diagnostic_journal(run, QDir(run).dirName()));
    ASSERT_TRUE(orvane::platform::submit_diagnostic_event(
        {{"category", "ui_runtime"}, {"stage", "runtime"}, {"event_code", 12}, {"error_type", "stalled"}}));
    const QString fresh = run + "/crash-upload-a.json";
    const QString timed = run + "/crash-upload-b.json";
    ASSERT_TRUE(write_file(fresh, crash_report("a")));
    ASSERT_TRUE(write_file(timed, crash_report("b", 0, {{"event_time", 1234.0}})));
    const qint64 fresh_time = QFileInfo(fresh).lastModified().toMSecsSinceEpoch();
    // Never posted, never marked, never in the way of finishing.
    const QStringList ignored = {"broken.json", "empty-id.json", "no-id.json", "not-object.json"};
    ASSERT_TRUE(write_file(run + "/not-object.json", "[1,2]"));
    ASSERT_TRUE(write_file(run + "/no-id.json", R"({"category":"x"})"));
    ASSERT_TRUE(write_file(run + "/empty-id.json", R"({"crash_id":""})"));
    ASSERT_TRUE(write_file(run + "/broken.json", "{"));

    const pid_t publisher = start_resume();
    ASSERT_EQ(wait_exit(publisher, 20000), 0);

    const QJsonArray requests = posts();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(StandIn::header(request, "Content-Type"), "application/json");
    EXPECT_FALSE(StandIn::header_names(request).contains("authorization", Qt::CaseInsensitive));
    EXPECT_FALSE(StandIn::header_names(request).contains("cookie", Qt::CaseInsensitive));
    const QJsonObject body = body_of(request);
    EXPECT_EQ(body.value("format").toInt(), 2);
    EXPECT_EQ(body.value("run_id").toString(), QDir(run).dirName());
    EXPECT_EQ(body.keys(), (QStringList {"format", "records", "run_id"}));

    QMap<QString, QJsonObject> by_id;
    QJsonObject journal;
    for (const QJsonValue& record : body.value("records").toArray()) {
        by_id.insert(record.toObject().value("event_id").toString(), record.toObject());
        if (record.toObject().value("last").toObject().value("category") == "ui_runtime")
            journal = record.toObject();
    }
    ASSERT_EQ(by_id.size(), 3);
    const QJsonObject a = by_id.value("a");
    EXPECT_EQ(a.value("count").toInt(), 1);
    EXPECT_EQ(a.value("first"), a.value("last"));
    EXPECT_EQ(a.value("first").toObject().value("run_id").toString(), QDir(run).dirName());
    EXPECT_EQ(a.value("first").toObject().value("event_id").toString(), "a");
    EXPECT_EQ(a.value("first").toObject().value("category").toString(), "process_crash");
    EXPECT_EQ(qint64(a.value("first").toObject().value("event_time").toDouble()), fresh_time);
    EXPECT_EQ(by_id.value("b").value("last").toObject().value("event_time").toDouble(), 1234.0);

    EXPECT_EQ(journal.value("last").toObject().value("error_type").toString(), "stalled");
    EXPECT_EQ(journal.value("count").toInt(), 1);
    EXPECT_FALSE(journal.contains("schema"));
    EXPECT_FALSE(journal.contains("_runtime_journal_position"));

    // What was delivered is gone from the folder, with its marks and the
    // journal it came from; the files never posted stay.
    EXPECT_EQ(QDir(run).entryList(QDir::Files), ignored);

    // The next publisher finishes without posting.
    const pid_t again = start_resume();
    ASSERT_EQ(wait_exit(again, 10000), 0);
    EXPECT_EQ(post_count(), 1);
}

TEST_F(PublisherTest, FailedPostsMarkNothingAndWaitBeforeTheNextPost)
{
    const QJsonObject archived {{"code", 200}, {"data", QJsonObject {{"archived", true}}}};
    const QString target = "/api/redirected";
    struct Case {
        const char* name;
        QJsonObject reply;
    };
    const QList<Case> cases {
        {"http 500", {{"status", 500}, {"json", archived}}},
        {"code 500", {{"json", QJsonObject {{"code", 500}, {"data", QJsonObject {{"archived", true}}}}}}},
        {"not archived", {{"json", QJsonObject {{"code", 200}, {"data", QJsonObject {{"archived", false}}}}},
                          {"headers", QJsonArray {QJsonArray {"Set-Cookie", "sid=s3cret; Path=/"}}}}},
        {"redirect", {{"status", 302}, {"headers", QJsonArray {QJsonArray {"Location", standin->http_origin() + target}}},
                      {"json", archived}}},
        {"not json", {{"body", "archived"}}},
        {"slow", {{"delay", 11}, {"json", archived}}},
    };
    standin->script_json("POST", target, archived);
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000003");
    const QString report = run + "/crash-upload-c.json";
    ASSERT_TRUE(write_file(report, crash_report("c")));
    ASSERT_TRUE(orvane::platform::open_diagnostic_journal(run, QDir(run).dirName()));
    ASSERT_TRUE(orvane::platform::submit_diagnostic_event({{"category", "ui_runtime"}, {"event_code", 12}}));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin->reset();
        standin->script("POST", kReportPath, c.reply);
        standin->script_json("POST", target, archived);
        const pid_t publisher = start_resume();
        ASSERT_TRUE(poll_until([&] { return post_count() >= 2; }, 30000));
        const QJsonArray requests = posts();
        const double gap = requests[1].toObject().value("time").toDouble() - requests[0].toObject().value("time").toDouble();
        EXPECT_GE(gap * 1000, kPaceMs - 50);
        EXPECT_EQ(records_of(requests[1]).size(), 2);
        EXPECT_FALSE(StandIn::header_names(requests[1].toObject()).contains("cookie", Qt::CaseInsensitive));
        EXPECT_EQ(standin->count(target), 0);
        EXPECT_TRUE(QFile::exists(report));
        EXPECT_TRUE(QDir(run).entryList({"*.ack", "*.sent"}, QDir::Files).isEmpty());
        stop(publisher);
    }
}

TEST_F(PublisherTest, KeepsTheSizeLimitsOfFilesAndPosts)
{
    // 8192 bytes taken; 8193 can never be posted: set aside, not waited for.
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000004");
    ASSERT_TRUE(write_file(run + "/crash-upload-fits.json", crash_report("fits", 8192)));
    const QByteArray large = crash_report("large", 8193);
    ASSERT_TRUE(write_file(run + "/crash-upload-large.json", large));
    ASSERT_TRUE(write_record(run + "/event-big.record", "big", 262144));
    ASSERT_EQ(wait_exit(start_resume(), 20000), 0);
    ASSERT_EQ(post_count(), 1);
    QStringList ids;
    for (const QJsonValue& record : records_of(posts()[0]))
        ids << record.toObject().value("event_id").toString();
    ids.sort();
    EXPECT_EQ(ids, (QStringList {"big", "fits"}));
    EXPECT_EQ(QDir(run).entryList(QDir::Files), QStringList {"crash-upload-large.json.damaged"});
    EXPECT_EQ(read_file(run + "/crash-upload-large.json.damaged"), large);
}

// A damaged record and an oversized report: neither can ever be delivered.
// Both are set aside (kept for inspection) and the publisher ends, having
// posted what it could.
TEST_F(PublisherTest, SetsAsideWhatCanNeverBeDeliveredAndEnds)
{
    const QByteArray zeroed(524416, '\0');  // a record whose header never reached the disk
    const QByteArray large = crash_report("large", 9000);
    for (const bool with_report : {false, true}) {
        SCOPED_TRACE(with_report);
        standin->reset();
        const QString run = make_run(QString("6b1f2c3e-0000-4000-8000-0000000000e%1").arg(with_report ? 1 : 0));
        ASSERT_TRUE(write_file(run + "/event-zeroed.record", zeroed));
        ASSERT_TRUE(write_file(run + "/crash-upload-large.json", large));
        if (with_report) {
            ASSERT_TRUE(write_file(run + "/crash-upload-ok.json", crash_report("ok")));
        }
        ASSERT_EQ(wait_exit(start_resume(), 20000), 0);
        EXPECT_EQ(post_count(), with_report ? 1 : 0);
        if (with_report) {
            ASSERT_EQ(records_of(posts()[0]).size(), 1);
            EXPECT_EQ(records_of(posts()[0])[0].toObject().value("event_id").toString(), "ok");
        }
        EXPECT_EQ(QDir(run).entryList(QDir::Files),
                  (QStringList {"crash-upload-large.json.damaged", "event-zeroed.record.damaged"}));
        EXPECT_EQ(read_file(run + "/event-zeroed.record.damaged"), zeroed);
        QDir(run).removeRecursively();
    }
}

// A journal damaged in the middle is delivered up to the damage; once no
// client writes to it the rest no longer keeps the publisher waiting. The
// journal is set aside for inspection, so that nothing is posted twice.
TEST_F(PublisherTest, ADamagedJournalIsDeliveredUpToTheDamageThenLeftAlone)
{
    const QString run = make_run("6b1f2c3e-0000-4000-8000-00000000000d");
    ASSERT_TRUE(write_file(run + "/crash-upload-j.json", crash_report("j")));
    // One sound entry, then one whose digest does not match.
    QByteArray damaged = journal_record(R"({"category":"ui_runtime","event_code":12,"error_type":"late"})");
    damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 1);
    const QByteArray data = journal_record(R"({"category":"ui_runtime","event_code":12,"error_type":"sound"})") + damaged;
    ASSERT_TRUE(write_file(run + "/runtime-events-v1.data", data));
    ASSERT_TRUE(write_file(run + "/runtime-events-v1.cursor", QByteArray("DRJ1") + le32(1) + le64(data.size())));

    ASSERT_EQ(wait_exit(start_resume(), 20000), 0);
    ASSERT_EQ(post_count(), 1);
    EXPECT_EQ(records_of(posts()[0]).size(), 2);
    EXPECT_EQ(read_file(run + "/runtime-events-v1.data.damaged"), data);
    EXPECT_EQ(QDir(run).entryList(QDir::Files),
              (QStringList {"runtime-events-v1.cursor.damaged", "runtime-events-v1.data.damaged"}));

    ASSERT_EQ(wait_exit(start_resume(), 20000), 0);
    EXPECT_EQ(post_count(), 1);
}

TEST_F(PublisherTest, SplitsPostsAtTheirRecordAndByteLimits)
{
    struct Case {
        const char* name;
        int last_record_bytes;
        QList<int> posts;
    };
    // Six records of 262144 bytes and one more: 1,800,000 bytes in all go
    // in one post, one byte more needs two.
    for (const Case& c : {Case {"exactly the limit", 1800000 - 6 * 262144, {7}}, Case {"one byte over", 1800000 - 6 * 262144 + 1, {6, 1}}}) {
        SCOPED_TRACE(c.name);
        standin->reset();
        QDir(root).removeRecursively();
        // Fresh names: this process keeps its record mappings per path.
        const QString run = make_run(QString("6b1f2c3e-0000-4000-8000-00000000000%1").arg(c.posts.size() == 1 ? 'b' : 'c'));
        for (int i = 0; i < 6; ++i)
            ASSERT_TRUE(write_record(run + QString("/event-%1.record").arg(i), QString::number(i), 262144));
        ASSERT_TRUE(write_record(run + "/event-last.record", "last", c.last_record_bytes));
        ASSERT_EQ(wait_exit(start_resume(), 30000), 0);
        QList<int> sizes;
        for (const QJsonValue& request : posts())
            sizes.append(records_of(request).size());
        std::sort(sizes.begin(), sizes.end(), std::greater<int>());
        EXPECT_EQ(sizes, c.posts);
    }

    standin->reset();
    QDir(root).removeRecursively();
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000006");
    for (int i = 0; i < 65; ++i)
        ASSERT_TRUE(write_file(run + QString("/crash-upload-%1.json").arg(i), crash_report(QString::number(i))));
    ASSERT_EQ(wait_exit(start_resume(), 30000), 0);
    ASSERT_EQ(post_count(), 2);
    EXPECT_EQ(records_of(posts()[0]).size(), 64);
    EXPECT_EQ(records_of(posts()[1]).size(), 1);
    QSet<QString> ids;
    for (const QJsonValue& request : posts())
        for (const QJsonValue& record : records_of(request))
            ids.insert(record.toObject().value("event_id").toString());
    EXPECT_EQ(ids.size(), 65);
    EXPECT_FALSE(QFileInfo::exists(run)) << "all delivered: the folder is cleared";
}

TEST_F(PublisherTest, RenamesOnlyACrashReportThatDidNotChangeWhilePosted)
{
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000007");
    const QString report = run + "/crash-upload-d.json";
    ASSERT_TRUE(write_file(report, crash_report("d")));
    const QJsonObject archived {{"code", 200}, {"data", QJsonObject {{"archived", true}}}};
    standin->script("POST", kReportPath, QJsonArray {QJsonObject {{"delay", 1.5}, {"json", archived}},
                                                     QJsonObject {{"json", archived}}});
    const pid_t publisher = start_resume();
    ASSERT_TRUE(poll_until([&] { return post_count() == 1; }, 10000));
    const QByteArray changed = crash_report("d", 0, {{"crash_phase", 2}});
    ASSERT_TRUE(write_file(report, changed));
    // The first reply archives the old bytes: the file keeps its name and
    // its new content goes in the next post.
    ASSERT_EQ(wait_exit(publisher, 15000), 0);
    ASSERT_EQ(post_count(), 2);
    EXPECT_EQ(records_of(posts()[1])[0].toObject().value("last").toObject().value("crash_phase").toInt(), 2);
    EXPECT_FALSE(QFileInfo::exists(run));
}

TEST_F(PublisherTest, QuitsAtOnceOnSigtermAndLeavesEverythingForTheNextPublisher)
{
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000008");
    const QString report = run + "/crash-upload-e.json";
    ASSERT_TRUE(write_file(report, crash_report("e")));

    // Pending at exec: nothing posted.
    EXPECT_EQ(wait_exit(start_resume(true), 5000), 0);
    EXPECT_EQ(post_count(), 0);

    // During a post: nothing marked.
    standin->script("POST", kReportPath, QJsonObject {{"stall", true}});
    const pid_t publisher = start_resume();
    ASSERT_TRUE(poll_until([&] { return post_count() == 1; }, 10000));
    QElapsedTimer timer;
    timer.start();
    stop(publisher);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(QFile::exists(report));

    standin->unscript("POST", kReportPath);
    ASSERT_EQ(wait_exit(start_resume(), 20000), 0);
    ASSERT_EQ(post_count(), 2);
    EXPECT_EQ(records_of(posts()[1]), records_of(posts()[0]));
    EXPECT_FALSE(QFileInfo::exists(run));

    // No subfolder at all: exit at once.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    EXPECT_EQ(wait_exit(start_resume(), 3000), 0);
}

TEST_F(PublisherTest, OnePublisherPerFolderAcrossProcesses)
{
    const QString run = make_run("6b1f2c3e-0000-4000-8000-000000000009");
    ASSERT_TRUE(write_file(run + "/crash-upload-f.json", crash_report("f")));
    standin->script("POST", kReportPath, QJsonObject {{"status", 500}});
    const pid_t first = start_resume();
    ASSERT_TRUE(poll_until([&] { return post_count() == 1; }, 10000));

    // A second resume run finds every folder served and ends at once.
    EXPECT_EQ(wait_exit(start_resume(), 3000), 0);

    // A client-form publisher on the same folder still reports ready, then
    // ends without posting.
    const int process = orvane::sys::open_own_process_handle();
    const int ready = orvane::sys::create_unnamed_event();
    const pid_t second = orvane::sys::spawn_with_handles(
        test_bin_path("seamed/dorvish").toStdString(), {"3", "4", run.toStdString()}, {process, ready}, false);
    EXPECT_EQ(wait_exit(second, 5000), 0);
    EXPECT_EQ(orvane::sys::wait_handle(ready, 0), orvane::sys::HandleWait::Signaled);
    ::close(ready);
    ::close(process);
    stop(first);
}

// The client side: a client program beside the real publisher, started
// by the client's own start_report_publisher.
class ClientPublisherTest : public PublisherTest {
protected:
    std::unique_ptr<QTemporaryDir> programs;
    std::unique_ptr<ChildProcess> client;
    QString run;

    void start_client()
    {
        programs = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(QFile::copy(test_bin_path("publisher_client"), programs->filePath("publisher_client")));
        ASSERT_TRUE(QFile::link(test_bin_path("seamed/dorvish"), programs->filePath("dorvish")));
        run = make_run("6b1f2c3e-0000-4000-8000-00000000000a");
        client = std::make_unique<ChildProcess>(programs->filePath("publisher_client"), QStringList {run});
        ASSERT_EQ(client->read_line(15000), "ready 0");
    }

    void submit(const QString& text)
    {
        client->write_line("event " + text);
        ASSERT_EQ(client->read_line(5000), "ok");
    }

    pid_t publisher_pid()
    {
        const QList<qint64> pids = companion_pids("dorvish", run);
        return pids.size() == 1 ? pid_t(pids[0]) : -1;
    }

    // Ends the client as asked; returns the publisher's exit code.
    int end_client(const QString& how)
    {
        const pid_t publisher = publisher_pid();
        client->write_line(how);
        client->wait_exit(10000);
        return wait_exit(publisher, 20000);
    }

    QList<QJsonObject> delivered_events()
    {
        QList<QJsonObject> out;
        for (const QJsonValue& request : posts())
            for (const QJsonValue& record : records_of(request))
                out.append(record.toObject().value("last").toObject());
        return out;
    }

    static int process_exit_count(const QList<QJsonObject>& events)
    {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const QJsonObject& e) { return e.value("category") == "process_exit"; }));
    }
};

TEST_F(ClientPublisherTest, ReportsABadExitOnlyWithoutACrashReport)
{
    struct Case {
        const char* name;
        QString end;
        const char* report;  // file left in the run folder, or null
        int events;
    };
    const QList<Case> cases {
        {"exit 0", "exit 0", nullptr, 0},
        {"exit 7", "exit 7", nullptr, 1},
        {"killed", "kill", nullptr, 0},
        {"exit 7 with a crash report", "exit 7", "crash-upload-g.json", 0},
        {"exit 7 with a delivered one", "exit 7", "crash-upload-g.json.sent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin->reset();
        QDir(root).removeRecursively();
        start_client();
        submit("before the end");
        if (c.report) {
            ASSERT_TRUE(write_file(run + "/" + c.report, crash_report("g")));
        }
        QElapsedTimer timer;
        timer.start();
        ASSERT_EQ(end_client(c.end), 0);
        EXPECT_LT(timer.elapsed(), kPaceMs * 3) << "after the client the rest goes at once";
        const QList<QJsonObject> events = delivered_events();
        EXPECT_EQ(process_exit_count(events), c.events);
        if (c.events == 1) {
            const QJsonObject exit = *std::find_if(events.begin(), events.end(), [](const QJsonObject& e) {
                return e.value("category") == "process_exit";
            });
            EXPECT_EQ(exit.value("stage").toString(), "runtime");
            EXPECT_EQ(exit.value("event_code").toInt(), 15);
            EXPECT_EQ(exit.value("error_code").toInt(), 7);
            EXPECT_EQ(exit.value("app_version").toString(), "2.0.4");
            EXPECT_EQ(exit.value("view_kind").toInt(), 0);
            EXPECT_EQ(exit.value("run_id").toString(), QDir(run).dirName());
            EXPECT_FALSE(exit.value("os_build").toString().isEmpty());
        }
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const QJsonObject& e) { return e.value("error_type") == "before the end"; }),
                  1);
    }
}

// While the client runs the publisher keeps its marks: crash reports
// renamed ".sent", records acknowledged with the digest of what the
// service archived; a record is posted again only once it changed since.
// After the client the delivered material goes.
TEST_F(ClientPublisherTest, MarksWhatWasDeliveredAndPostsARecordAgainOnlyWhenItChanged)
{
    // A pace long enough that no timed post comes between the event and the
    // crash report on a loaded machine: the report takes both at once.
    qputenv("ORVANE_TEST_PUBLISHER_PACE_MS", "3000");
    start_client();
    submit("e");
    // The publisher drains the journal before it lists the folder: a report
    // that lands between the two goes out without an event not drained yet.
    // Its record shows the event was drained (within its one-second poll).
    const auto event_records = [&] { return QDir(run).entryList({"event-*.record"}, QDir::Files); };
    ASSERT_TRUE(poll_until([&] { return event_records().size() == 1; }, 5000));
    ASSERT_EQ(post_count(), 0);
    // Moved in whole, as the client's crash handler does: a pass that saw
    // the file half written would post the record alone.
    const QString report = run + "/crash-upload-m.json";
    ASSERT_TRUE(write_file(report + ".tmp", crash_report("m")));
    ASSERT_TRUE(QFile::rename(report + ".tmp", report));
    ASSERT_TRUE(poll_until([&] { return QFile::exists(report + ".sent"); }, 15000));
    ASSERT_EQ(post_count(), 1);
    EXPECT_EQ(records_of(posts()[0]).size(), 2);
    const QStringList names = event_records();
    ASSERT_EQ(names.size(), 1);
    const QString record = run + "/" + names[0];
    const auto acknowledged = [&] {
        return read_file(record + ".ack") == sha256_hex(read_event_record(record)).toLatin1();
    };
    ASSERT_TRUE(poll_until(acknowledged, 5000));

    // Another event's post leaves the acknowledged record out.
    submit("other");
    ASSERT_TRUE(poll_until([&] { return post_count() == 2; }, 15000));
    ASSERT_EQ(records_of(posts()[1]).size(), 1);
    EXPECT_EQ(records_of(posts()[1])[0].toObject().value("last").toObject().value("error_type"), "other");

    submit("e");  // merged into the same record: posted again
    ASSERT_TRUE(poll_until([&] { return post_count() == 3; }, 15000));
    ASSERT_EQ(records_of(posts()[2]).size(), 1);
    EXPECT_EQ(records_of(posts()[2])[0].toObject().value("count").toInt(), 2);

    // An acknowledgement of other content does not count.
    ASSERT_TRUE(poll_until(acknowledged, 5000));
    ASSERT_TRUE(write_file(record + ".ack", QByteArray(64, 'a')));
    ASSERT_TRUE(poll_until([&] { return post_count() == 4; }, 15000));
    EXPECT_EQ(records_of(posts()[3])[0].toObject().value("count").toInt(), 2);

    EXPECT_EQ(end_client("exit 0"), 0);
    EXPECT_EQ(post_count(), 4);
    EXPECT_FALSE(QFileInfo::exists(run)) << "everything was delivered";
}

// The client's own publisher meets a damaged record and an oversized report
// in its folder: it sets them aside and ends after the client as usual.
TEST_F(ClientPublisherTest, SetsAsideWhatCanNeverBeDeliveredAndEndsAfterTheClient)
{
    start_client();
    submit("sound");
    ASSERT_TRUE(write_file(run + "/event-zeroed.record", QByteArray(524416, '\0')));
    ASSERT_TRUE(write_file(run + "/crash-upload-large.json", crash_report("large", 9000)));
    EXPECT_EQ(end_client("exit 0"), 0);
    QStringList delivered;
    for (const QJsonObject& event : delivered_events())
        delivered << event.value("error_type").toString();
    EXPECT_EQ(delivered, QStringList {"sound"});
    EXPECT_EQ(QDir(run).entryList(QDir::Files),
              (QStringList {"crash-upload-large.json.damaged", "event-zeroed.record.damaged"}));
}

TEST_F(ClientPublisherTest, PostsEveryTenSecondsWhileTheClientRunsAndACrashReportAtOnce)
{
    qunsetenv("ORVANE_TEST_PUBLISHER_PACE_MS");
    QElapsedTimer since_start;
    since_start.start();
    start_client();
    submit("first");
    ASSERT_TRUE(poll_until([&] { return post_count() == 1; }, 15000));
    EXPECT_GE(since_start.elapsed(), 10000);
    const double first_reply = posts()[0].toObject().value("time").toDouble();

    submit("second");
    ASSERT_TRUE(poll_until([&] { return post_count() == 2; }, 15000));
    const double second = posts()[1].toObject().value("time").toDouble();
    EXPECT_GE(second - first_reply, 9.9);

    // A crash report moved in goes at the next pass.
    const QString report = run + "/crash-upload-h.json";
    ASSERT_TRUE(write_file(report + ".tmp", crash_report("h")));
    QElapsedTimer moved;
    ASSERT_TRUE(QFile::rename(report + ".tmp", report));
    moved.start();
    ASSERT_TRUE(poll_until([&] { return post_count() == 3; }, 5000));
    EXPECT_LT(moved.elapsed(), 1500);
    EXPECT_EQ(records_of(posts()[2])[0].toObject().value("event_id").toString(), "h");
    EXPECT_EQ(end_client("exit 0"), 0);
}

}  // namespace

// After the client, a service out of reach for the whole bound: the
// publisher says so once and ends with 0, everything still pending; the
// next publisher for the folder delivers it once the service answers.
TEST_F(ClientPublisherTest, GivesUpOnAServiceOutOfReachAndLeavesEverythingForTheNext)
{
    constexpr int kGiveUpMs = 3000;
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QByteArray nobody = "http://127.0.0.1:" + QByteArray::number(closed.serverPort());
    closed.close();
    qputenv("ORVANE_API_ORIGIN", nobody);
    qputenv("ORVANE_TEST_PUBLISHER_GIVE_UP_MS", QByteArray::number(kGiveUpMs));
    start_client();
    qputenv("ORVANE_API_ORIGIN", standin->http_origin().toUtf8());
    qunsetenv("ORVANE_TEST_PUBLISHER_GIVE_UP_MS");
    submit("kept for later");
    const QString report = run + "/crash-upload-k.json";
    ASSERT_TRUE(write_file(report, crash_report("k")));

    const pid_t publisher = publisher_pid();
    ASSERT_GT(publisher, 0);
    QElapsedTimer since_end;
    since_end.start();
    client->write_line("exit 0");
    client->wait_exit(10000);
    // It says so on the client's standard error, which closed with the client.
    ASSERT_EQ(wait_exit(publisher, kGiveUpMs + 20000), 0);
    EXPECT_GE(since_end.elapsed(), kGiveUpMs);
    EXPECT_TRUE(QFile::exists(report));
    EXPECT_TRUE(QDir(run).entryList({"*.ack", "*.sent"}, QDir::Files).isEmpty());
    EXPECT_FALSE(QDir(run).entryList({"*.record"}, QDir::Files).isEmpty());
    EXPECT_EQ(post_count(), 0);

    ASSERT_EQ(wait_exit(start_resume(), 20000), 0);
    QStringList delivered;
    for (const QJsonObject& event : delivered_events())
        delivered << (event.contains("crash_id") ? event.value("crash_id").toString()
                                                 : event.value("error_type").toString());
    delivered.sort();
    EXPECT_EQ(delivered, (QStringList {"k", "kept for later"}));
    EXPECT_FALSE(QFileInfo::exists(run));
}
