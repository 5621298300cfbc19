// The cloud disk page's transfer list: the rows built from uploads, the
// download, finished transfers and install tasks; their widgets, reused by
// key; their buttons; and the install-task stream against the stand-in's
// real HTTPS stream.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/components/list_row.h"
#include "ui/components/tests/kit_test_util.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser runs for its side effect: the environment is handed over together with this
// file's path before any test body runs.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
// The cast comes before the shift, so products such as kMiB * 3072 (3221225472 bytes) are computed
// in 64 bits.
constexpr qint64 kMiB = qint64(1) << 20;
const char* const kStream = "/api/app/install/tasks/stream";
const char* const kValidate = "/api/app/clientUser/validate_file_upload";

// A listed task whose two measures of progress differ on purpose: 524288 of 2097152 bytes is 25%,
// while install_progress 0.426 rounds to 43%. A row's percent therefore tells which measure it
// came from. push marks a plain file that is only saved on the device, not installed.
core::CloudInstallTask task(const std::string& id, const std::string& state, bool push = false)
{
    core::CloudInstallTask t;
    t.id = id;
    t.phone_id = 7;
    t.file_id = 15;
    t.file_name = "a.apk";
    t.state = state;
    t.bytes = 2097152;
    t.downloaded = 524288;
    t.install_progress = 0.426;
    t.session_id = 3;
    t.created_at = 1000;
    t.plain_file = push;
    return t;
}

// Gives n as 32 lower-case hex digits padded with zeros: 1 becomes 31 zeros and a "1". The same n
// always gives the same id, so tests can name a task again by its number.
std::string task_id(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toStdString(); }

QJsonObject task_json(const std::string& id, const QString& state, qint64 file_id = 15)
{
    return QJsonObject{{"id", QString::fromStdString(id)}, {"phone_id", 7},        {"file_id", file_id},
                       {"file_name", "a.apk"},             {"state", state},       {"bytes", 1000},
                       {"downloaded", 10},                 {"install_progress", 0.5}, {"session_id", 1},
                       {"created_at", "2026-12-14T09:00:00.000Z"}};
}

// Compact JSON contains no raw line breaks, so the newline added here is the only one and ends
// exactly one stream message.
QString line(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + "\n";
}

QJsonObject write(const QString& text, const QString& hold = {})
{
    QJsonObject w{{"text", text}};
    if (!hold.isEmpty())
        w.insert("hold", hold);
    return w;
}

// The page's row widgets in layout order.
std::vector<components::ListRow*> row_widgets(CloudDiskPage* page)
{
    std::vector<components::ListRow*> rows;
    auto* body = page->findChild<QWidget*>("cloudDiskQueueBodyHost");
    for (int i = 0; i < body->layout()->count(); ++i) {
        // The cast gives null both for layout items without a widget and for the empty-state
        // widget, so an empty list yields an empty vector even though the layout still holds an
        // item.
        if (auto* row = qobject_cast<components::ListRow*>(body->layout()->itemAt(i)->widget()))
            rows.push_back(row);
    }
    return rows;
}

QString label_text(QWidget* row, const char* name)
{
    return row->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

// Looks the button up by its base class, so tests can click it and read its text whatever its
// concrete type is. The result is null when the row has no button of that name.
QAbstractButton* button(QWidget* row, const char* name)
{
    return row->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

class TransferListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset must come before the data below, as it clears what the previous test scripted,
        // stored and counted; the tests compare absolute request counts.
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", qint64(10) << 30},
                                       {"cloud_used_storage", 0}});
        // A healthy stream that stays open, unless a test says otherwise.
        set_stream(QJsonObject{{"end", "stall"}, {"heartbeat", 5}});
        api_ = std::make_unique<transport::RealApiClient>(QUrl(standin().https_origin()), nullptr);
        ASSERT_TRUE(dir_.isValid());
    }
    void TearDown() override
    {
        // The page was given a bare pointer to the client, so it has to go first.
        page_.reset();
        api_.reset();
    }
    // True once no request but the install-task stream is left. Tests combine it with a check of
    // the queue, so that they do not go on while a reply of the upload just finished is still
    // around.
    bool replies_done() const
    {
        // A reply passed to deleteLater() stays a child of the network manager until its deferred
        // delete is handled. Without this flush, replies already dealt with would still be counted
        // as running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QNetworkReply* reply : api_->network()->findChildren<QNetworkReply*>()) {
            if (!reply->url().path().endsWith(QLatin1String("/stream")))
                return false;  // the install-task stream stays open
        }
        return true;
    }
    // Builds the page and waits until uploads are possible and its first three /api/cloud/get
    // requests have arrived. With show set to false the page stays hidden, which also keeps the
    // install-task stream closed.
    CloudDiskPage* ready_page(bool show = true)
    {
        page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, 0);
        page_->resize(1400, 900);
        if (show) {
            page_->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        }
        // EXPECT rather than ASSERT, because the fatal form needs a function returning void. After
        // a timeout the page is still returned and the test carries on with a recorded failure.
        EXPECT_TRUE(wait_until([&] { return page_->is_write_ready() && standin().count("/api/cloud/get") >= 3; }));
        return page_.get();
    }
    // Writes a file of size bytes, all 'x', and returns its path. The file is flushed and closed
    // when f goes out of scope, so the caller can upload it at once. size must fit in an int.
    QString make_file(const QString& name, qint64 size)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(int(size), 'x'));
        return path;
    }
    QWidget* foot() const { return page_->findChild<QWidget*>("cloudDiskQueueFoot"); }
    // Sets the stream every connection gets.
    static void set_stream(const QJsonObject& spec) { standin().set_data(QJsonObject{{"install_stream", spec}}); }
    static bool stream_closed()
    {
        return QJsonDocument::fromJson(standin().control("GET", "/__control/data"))
            .object()
            .value("install_stream_closed_by_client")
            .toBool();
    }

    // Declared before page_, so that even without TearDown the page would be destroyed before the
    // client it points to.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<CloudDiskPage> page_;
    QTemporaryDir dir_;
};

}  // namespace

// --- rows ---------------------------------------------------------------------------------------------

TEST(TransferRows, AmountsInTheUnitOfTheTotal)
{
    // The total alone picks the unit for both numbers: 524288 of 2097152 reads "0.50/2.00MB", not
    // 512 KB. Totals below 1024 stay whole bytes without decimals, and 0 of 0 is an ordinary case.
    const struct {
        qint64 done, total;
        const char* text;
    } cases[] = {
        {524288, 2097152, "0.50/2.00MB"}, {10, 1000, "10/1000B"}, {512, 2048, "0.50/2.00KB"},
        {kMiB * 1536, kMiB * 3072, "1.50/3.00GB"}, {0, 0, "0/0B"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_transfer_amount(c.done, c.total), QString::fromUtf8(c.text));
}

TEST(TransferRows, UploadRowsFollowTheirEntry)
{
    UploadEntry queued;
    // The base entry the others are copied from. It leaves pending at its default, which is the
    // waiting state; the running copy below has to clear it.
    queued.id = 1;
    queued.name = "a.png";
    queued.total = 12 * kMiB;
    queued.status = "排队中";
    queued.detail = "12.00 MB · 等前一个任务完成";
    UploadEntry running = queued;
    running.id = 2;
    running.pending = false;
    running.total = 2097152;
    running.sent = 524288;
    running.percent = 25;
    running.status = "正在上传";
    running.clock.start();
    UploadEntry sampled = running;
    sampled.id = 3;
    // A speed together with a sample time is all that sets this entry apart from the running one.
    // 1.5 * 1048576 bytes a second prints as "1.50MB/s", where the entry without a sample prints a
    // dash.
    sampled.speed = 1.5 * kMiB;
    sampled.sample_time = 1000;
    UploadEntry failed = queued;
    // Copied from the queued entry, so pending is still set. The row must nevertheless say
    // "failed": failure outranks waiting when the state is chosen.
    failed.id = 4;
    failed.failed = true;
    failed.status = "校验失败";
    failed.detail = "文件已存在";
    // A default download is inactive and adds no row, so the four rows checked below can only come
    // from the uploads.
    const DownloadRow download;
    const std::vector<TransferRecord> finished;
    const std::vector<core::CloudInstallTask> tasks;
    const std::vector<UploadEntry> uploads{queued, running, sampled, failed};
    // The last two inputs are the stream's error text and the id watermark. An empty text adds no
    // notice row, and a watermark of 0 hides nothing here because the ids start at 1.
    const auto rows = build_transfer_rows({uploads, download, finished, tasks, QString(), 0});
    ASSERT_EQ(rows.size(), 4u);
    // Equal enqueue times: larger ids first.
    EXPECT_EQ(rows[0].key, "upload:4");
    EXPECT_EQ(rows[3].key, "upload:1");
    const TransferRow& f = rows[0];
    EXPECT_EQ(f.state, "failed");
    EXPECT_EQ(f.detail, "文件已存在");
    EXPECT_EQ(f.action, "retry");
    const TransferRow& s = rows[1];
    EXPECT_EQ(s.speed, "1.50MB/s");
    const TransferRow& r = rows[2];
    EXPECT_EQ(r.state, "uploading");
    EXPECT_EQ(r.percent, 25);
    EXPECT_EQ(r.stats, "0.50/2.00MB");
    EXPECT_EQ(r.speed, "—/s") << "no sample yet";
    EXPECT_EQ(r.detail, "") << "shown only while failed";
    const TransferRow& q = rows[3];
    EXPECT_EQ(q.state, "queued");
    EXPECT_EQ(q.percent, 0);
    // A waiting upload shows only its total, 12 * 1048576 bytes as "12.00 MB", in place of the
    // "sent/total" pair of a running one.
    EXPECT_EQ(q.stats, "12.00 MB");
    EXPECT_EQ(q.speed, "");
    EXPECT_EQ(q.action, "cancel");

    // Entries up to the watermark are not shown.
    EXPECT_EQ(build_transfer_rows({uploads, download, finished, tasks, QString(), 3}).size(), 1u);
}

TEST(TransferRows, TaskStatusAndPercentByState)
{
    // Each case gives a task's state and kind, then the status text, state word, percent and
    // action its row must have. Unfinished installs show 43 from install_progress and pushes 25
    // from the bytes; success shows 100 whatever the numbers say, and a failure keeps the percent
    // it had reached. Only finished tasks offer "drop-install".
    const struct Case {
        const char* state;
        bool push;
        const char* status;
        const char* word;
        int percent;
        const char* action;
    } cases[] = {
        {"queued", false, "等待设备接收", "installing", 43, ""},
        {"accepted", true, "准备下载", "installing", 25, ""},
        {"downloading", false, "下载 APK", "installing", 43, ""},
        {"downloading", true, "下载文件", "installing", 25, ""},
        {"installing", false, "系统安装", "installing", 43, ""},
        {"installing", true, "正在保存", "saving", 25, ""},
        {"success", false, "安装成功", "done", 100, "drop-install"},
        {"success", true, "保存成功", "done", 100, "drop-install"},
        {"archived_success", true, "保存成功", "done", 100, "drop-install"},
        {"failed", false, "安装失败", "failed", 43, "drop-install"},
        {"failed", true, "推送失败", "failed", 25, "drop-install"},
    };
    const std::vector<UploadEntry> uploads;
    const DownloadRow download;
    const std::vector<TransferRecord> finished;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + (c.push ? " push" : " install"));
        core::CloudInstallTask t = task(task_id(1), c.state, c.push);
        // Set in every case, although the row may show it only for a failed task; the others must
        // show their byte amounts instead.
        t.message = "坏了";
        const std::vector<core::CloudInstallTask> tasks{t};
        const auto rows = build_transfer_rows({uploads, download, finished, tasks, QString(), 0});
        ASSERT_EQ(rows.size(), 1u);
        // A task's key is its bare id, without a prefix such as "upload:" or "done:".
        EXPECT_EQ(rows[0].key, QString::fromStdString(task_id(1)));
        EXPECT_EQ(rows[0].status, QString::fromUtf8(c.status));
        EXPECT_EQ(rows[0].state, c.word);
        EXPECT_EQ(rows[0].percent, c.percent);
        EXPECT_EQ(rows[0].action, c.action);
        EXPECT_EQ(rows[0].stats, "0.50/2.00MB");
        EXPECT_EQ(rows[0].detail, t.state == "failed" ? "坏了" : "512.00 KB / 2.00 MB");

        // While the stream is broken an unfinished task is unconfirmed.
        const auto broken = build_transfer_rows({uploads, download, finished, tasks, "断了", 0});
        // The error text adds exactly one row of its own, placed after the task.
        ASSERT_EQ(broken.size(), 2u);
        EXPECT_EQ(broken[1].key, "install-sync");
        EXPECT_EQ(broken[1].status, "无法同步传输进度");
        EXPECT_EQ(broken[1].detail, "断了");
        // Success and failure are both final, so a broken stream does not put them in doubt: they
        // keep their status and word. All other states turn to "unknown".
        const bool finished_task = std::string(c.action) == "drop-install";
        EXPECT_EQ(broken[0].status, finished_task ? QString::fromUtf8(c.status) : QStringLiteral("状态未确认"));
        EXPECT_EQ(broken[0].state, finished_task ? QString(c.word) : QStringLiteral("unknown"));
    }
    // Percent from the bytes with no session; none without bytes.
    core::CloudInstallTask t = task(task_id(2), "downloading");
    // Without a session install_progress is ignored even for an install, so the percent is 524288
    // / 2097152 = 25 rather than 43.
    t.session_id = -1;
    std::vector<core::CloudInstallTask> tasks{t};
    EXPECT_EQ(build_transfer_rows({uploads, download, finished, tasks, QString(), 0})[0].percent, 25);
    // With a total of 0 there is nothing to divide by, and the percent must come out as 0.
    tasks[0].bytes = 0;
    tasks[0].downloaded = 0;
    EXPECT_EQ(build_transfer_rows({uploads, download, finished, tasks, QString(), 0})[0].percent, 0);
}

TEST(TransferRows, DownloadAndFinishedRowsSortNewestFirst)
{
    UploadEntry upload;
    upload.id = 1;
    upload.name = "a.png";
    upload.total = 100;
    // The times set the expected order: download 6000, upload 5000, then the finished records at
    // 2000 and 1000. The inputs are passed in another order, so only sorting can produce it.
    upload.queued_at = 5000;
    DownloadRow download;
    download.active = true;
    download.name = "b.zip";
    download.size = 2 * kMiB;
    download.percent = 50;
    download.status = "正在下载";
    download.started = 6000;
    download.id = 2;
    // The older record stands first in the list. Keys follow the position in this list, not the
    // place on screen, so the newer one is "done:1" and yet is shown above "done:0". The fourth
    // field separates a success (0) from a failure (1).
    const std::vector<TransferRecord> finished{{"", "old.png", 10, 0, "", 1000, 3},
                                               {"", "new.png", 10, 1, "磁盘已满", 2000, 4}};
    const std::vector<core::CloudInstallTask> tasks;
    const std::vector<UploadEntry> uploads{upload};
    const auto rows = build_transfer_rows({uploads, download, finished, tasks, QString(), 0});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, "download");
    // The amount done is worked out from the percentage: 50% of 2 MiB gives "1.00 MB".
    EXPECT_EQ(rows[0].detail, "1.00 MB / 2.00 MB");
    EXPECT_EQ(rows[0].action, "stop");
    EXPECT_EQ(rows[1].key, "upload:1");
    EXPECT_EQ(rows[2].key, "done:1");
    EXPECT_EQ(rows[2].status, "失败");
    EXPECT_EQ(rows[2].detail, "磁盘已满");
    EXPECT_EQ(rows[3].key, "done:0");
    EXPECT_EQ(rows[3].status, "已完成");
    EXPECT_EQ(rows[3].stats, "10 B");
}

// --- widgets --------------------------------------------------------------------------------------------

TEST_F(TransferListTest, WithoutRowsTheBodyHoldsOnlyTheEmptyState)
{
    CloudDiskPage* page = ready_page();
    EXPECT_TRUE(row_widgets(page).empty());
    auto* body = page->findChild<QWidget*>("cloudDiskQueueBodyHost");
    // The single layout item is the empty-state widget, which row_widgets() skips; the count
    // proves that no hidden row is left beside it.
    ASSERT_EQ(body->layout()->count(), 1);
    QWidget* empty = body->layout()->itemAt(0)->widget();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->findChild<QLabel*>("cloudDiskEmptyTitle")->text(), "暂无传输任务");
    EXPECT_EQ(empty->findChild<QLabel*>("cloudDiskEmptyHint")->text(), "拖文件进来，或点右上角上传");
    EXPECT_FALSE(foot()->isVisible());
}

// A queued entry, a failed one in red with both buttons; "重试" and "取消" act
// on their own entry. One file queued twice has two rows.
TEST_F(TransferListTest, UploadRowsShowTheirStateAndButtonsActOnTheirEntry)
{
    // Holds the first upload inside its validation request, so the queue stands still while the
    // rows are examined. It must be set before anything is enqueued.
    standin().set_data(QJsonObject{{"cloud_validate_hold", "v"}});
    CloudDiskPage* page = ready_page();
    const QString a = make_file("a.png", 100);
    // The ids follow the order of enqueueing: a.png gets 1, b.bin gets 2 and the second a.png gets
    // 3. Shown newest first, rows[1] is therefore b.bin, which waits behind the held upload.
    page->enqueue_uploads({a, make_file("b.bin", 12 * kMiB)});
    page->enqueue_uploads({a});
    ASSERT_EQ(row_widgets(page).size(), 3u);
    // Newest first; equal times, larger ids first.
    const auto rows = row_widgets(page);
    EXPECT_EQ(rows[0]->property("queueKey").toString(), "upload:3");
    EXPECT_EQ(rows[2]->property("queueKey").toString(), "upload:1");
    EXPECT_NE(rows[0], rows[2]) << "one file, two entries, two widgets";
    components::ListRow* queued = rows[1];
    EXPECT_EQ(label_text(queued, "cloudDiskQueueRowPercent"), "0%");
    EXPECT_EQ(label_text(queued, "cloudDiskQueueRowStats"), "12.00 MB");
    // The tooltip joins status and detail with a separator, which stays at the end when the detail
    // is empty.
    EXPECT_EQ(queued->findChild<QLabel*>("cloudDiskQueueRowPercent")->toolTip(), "排队中 · ");
    EXPECT_TRUE(button(queued, "cloudDiskQueueRowAction")->isVisible());
    EXPECT_EQ(button(queued, "cloudDiskQueueRowAction")->text(), "取消");
    EXPECT_FALSE(button(queued, "cloudDiskQueueRowCancel")->isVisible());
    EXPECT_FALSE(queued->findChild<QWidget*>("cloudDiskQueueRowDetail")->isVisible());

    // "取消" on the second copy leaves the first running.
    button(rows[0], "cloudDiskQueueRowAction")->click();
    ASSERT_EQ(page->upload_queue().size(), 2u);
    EXPECT_EQ(page->active_upload_id(), 1u);
    EXPECT_EQ(row_widgets(page).size(), 2u);
    // The row of upload:1 moves from index 2 to index 1 when the one above it goes, but it must
    // remain the same widget object.
    EXPECT_EQ(row_widgets(page)[1], rows[2]) << "the running row kept its widget";
    standin().release("v");
    // The longer limit leaves room for the 12 MiB of b.bin to go up after the held a.png.
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && replies_done(); }, 30000));
    ASSERT_EQ(page->finished_transfers().size(), 2u);
    EXPECT_TRUE(foot()->isVisible());
}

TEST_F(TransferListTest, AFailedUploadIsRedWithRetryAndCancel)
{
    // "once" makes only the first validation fail, so the retry later gets the normal reply. The
    // hold delays that failure until the grey, unfailed state has been seen.
    standin().script("POST", kValidate,
                     QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "文件已存在"}}}, {"hold", "v"}, {"once", true}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.png", 100)});
    components::ListRow* row = row_widgets(page).at(0);
    auto* percent = row->findChild<QLabel*>("cloudDiskQueueRowPercent");
    // Reddish ink (#b2463e) against grey ink (#9a9a9a) on the row's light
    // background.
    const auto ink = [&](bool red) {
        // The colour is checked on rendered pixels, because a style sheet can match by property
        // without the widget being polished again. Any pixel of the wanted kind is enough.
        const QImage image = test::grab_image(percent);
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::min({c.red(), c.green(), c.blue()}) > 215)
                    continue;  // background, and the faint edges of glyphs, whose hue says little
                // For #b2463e red exceeds green by 178 - 70 = 108, well over 30. For #9a9a9a the
                // two are equal and red is 154, below 235. The gap between the limits 8 and 30
                // leaves blended edge pixels uncounted.
                n += red ? (c.red() - c.green() > 30) : (std::abs(c.red() - c.green()) < 8 && c.red() < 235);
            }
        }
        return n > 0;
    };
    ASSERT_TRUE(wait_until([&] { return percent->isVisible() && ink(false); }));
    EXPECT_FALSE(ink(true));
    standin().release("v");
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().at(0).failed && replies_done(); }));
    // The entry keeps its id and so its key, which is why the label fetched before the failure can
    // still be used below.
    ASSERT_EQ(row_widgets(page).at(0), row) << "re-polished, not recreated";
    EXPECT_EQ(percent->text(), "校验失败");
    EXPECT_TRUE(ink(true));
    EXPECT_FALSE(ink(false));
    auto* detail = row->findChild<QLabel*>("cloudDiskQueueRowDetail");
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(detail->text(), "文件已存在");
    EXPECT_EQ(button(row, "cloudDiskQueueRowAction")->text(), "重试");
    EXPECT_TRUE(button(row, "cloudDiskQueueRowCancel")->isVisible());

    button(row, "cloudDiskQueueRowAction")->click();
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && replies_done(); }));
    EXPECT_EQ(page->finished_transfers().size(), 1u) << "the retry went through";

    // The first script was used up by its one reply, so a second failure has to be scripted for
    // the cancel path.
    standin().script("POST", kValidate,
                     QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "文件已存在"}}}, {"once", true}});
    page->enqueue_uploads({make_file("b.png", 100)});
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().at(0).failed && replies_done(); }));
    // Fetched anew, because the earlier row belonged to an entry that has since left the queue.
    row = row_widgets(page).at(0);
    button(row, "cloudDiskQueueRowCancel")->click();
    EXPECT_TRUE(page->upload_queue().empty());
}

// Widgets stay with their key; dropping "done:0" of two records hands that
// widget to the record that is now first.
TEST_F(TransferListTest, RowWidgetsAreKeptPerKey)
{
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.png", 100)});
    // Letting the first upload finish before the second starts fixes the positions in the finished
    // list: a.png at 0, b.png at 1.
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && replies_done(); }));
    page->enqueue_uploads({make_file("b.png", 100)});
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && replies_done(); }));
    auto rows = row_widgets(page);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->property("queueKey").toString(), "done:1") << "the newer upload first";
    EXPECT_EQ(label_text(rows[0], "cloudDiskQueueRowName"), "b.png");
    EXPECT_EQ(label_text(rows[0], "cloudDiskQueueRowPercent"), "已完成");
    EXPECT_EQ(button(rows[0], "cloudDiskQueueRowAction")->text(), "清理");
    page->set_download_row(DownloadRow{});  // any redraw
    EXPECT_EQ(row_widgets(page), rows);

    components::ListRow* first = rows[1];
    ASSERT_EQ(first->property("queueKey").toString(), "done:0");
    button(first, "cloudDiskQueueRowAction")->click();
    // Runs the pending widget deletions now. The widget called first has to survive them, since
    // its text and key are used below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto after = row_widgets(page);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], first) << "the widget keyed done:0 now shows the second record";
    EXPECT_EQ(label_text(after[0], "cloudDiskQueueRowName"), "b.png");
    EXPECT_EQ(page->finished_transfers().size(), 1u);

    // A "drop" of an index that is gone only redraws.
    first->setProperty("queueKey", "done:5");
    // Only index 0 exists, so the stale key "done:5" points past the end of the list and must
    // remove nothing.
    page->run_transfer_action(first);
    EXPECT_EQ(page->finished_transfers().size(), 1u);
    EXPECT_EQ(row_widgets(page).size(), 1u);
}

TEST_F(TransferListTest, TheDownloadRowStopsThroughTheSlot)
{
    CloudDiskPage* page = ready_page();
    // Armed by hand because no real download runs here. The slot carries the cancel flag that the
    // row's button is expected to raise.
    ASSERT_TRUE(page->arm_transfer_slot());
    DownloadRow download;
    download.active = true;
    download.name = "b.zip";
    download.size = 2 * kMiB;
    download.percent = 50;
    download.status = "正在下载";
    download.started = QDateTime::currentMSecsSinceEpoch();
    // Taken from the page's own sequence, as the ids of uploads are, so the row counts as newer
    // than any watermark set before.
    download.id = page->next_transfer_id();
    page->set_download_row(download);
    ASSERT_EQ(row_widgets(page).size(), 1u);
    components::ListRow* row = row_widgets(page)[0];
    EXPECT_EQ(label_text(row, "cloudDiskQueueRowPercent"), "50%");
    EXPECT_EQ(button(row, "cloudDiskQueueRowAction")->text(), "取消");
    // The flag the download's transfer holds.
    button(row, "cloudDiskQueueRowAction")->click();
    // Stopping is a request: the click raises the flag but does not free the slot, so no other
    // transfer could start while the download is still winding up.
    EXPECT_TRUE(page->transfer_slot_held()) << "the download ends through its own callback";
    EXPECT_TRUE(page->transfer_cancel_raised());
}

TEST_F(TransferListTest, ClearingRemovesWhatFinishedAndKeepsTheRest)
{
    standin().script("POST", kValidate,
                     QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "文件已存在"}}}, {"once", true}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("bad.png", 100), make_file("good.png", 100)});
    // The queue shrinks to the failed entry while the good upload may still be ending, so the test
    // also waits for the replies and the transfer slot.
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().size() == 1 && replies_done() &&
                                        !page->transfer_slot_held(); }));
    page->merge_install_tasks({task(task_id(1), "success"), task(task_id(2), "downloading"),
                               task(task_id(3), "failed", true)});
    // Five rows: the failed upload, the finished one and three tasks.
    EXPECT_EQ(row_widgets(page).size(), 5u);
    EXPECT_TRUE(foot()->isVisible());
    button(foot(), "cloudDiskQueueClearDone")->click();
    // The failed push goes along with the successful install, since both have ended; only the
    // downloading task is left.
    ASSERT_EQ(page->install_tasks().size(), 1u);
    EXPECT_EQ(page->install_tasks()[0].id, task_id(2));
    EXPECT_TRUE(page->finished_transfers().empty());
    EXPECT_EQ(page->upload_queue().size(), 1u) << "the failed upload stays";
    // The footer depends on there being something to clear, not on the list being empty: a failed
    // upload and a running task are still shown.
    EXPECT_FALSE(foot()->isVisible());

    // "清理" on a finished task removes it.
    page->merge_install_tasks({task(task_id(4), "success")});
    // row_widgets() is called once and returns a copy, so a click that changes the layout does not
    // disturb the loop.
    for (components::ListRow* row : row_widgets(page)) {
        if (row->property("queueKey").toString() == QString::fromStdString(task_id(4)))
            button(row, "cloudDiskQueueRowAction")->click();
    }
    EXPECT_EQ(page->install_tasks().size(), 1u);
}

// Leaving the page: finished rows, tasks and failed uploads go; a running
// upload finishes unseen; one queued afterwards shows again.
TEST_F(TransferListTest, LeavingThePageClearsWhatWasShown)
{
    standin().script("POST", kValidate,
                     QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "文件已存在"}}}, {"once", true}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("bad.png", 100)});
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().at(0).failed && replies_done(); }));
    page->merge_install_tasks({task(task_id(1), "downloading")});
    // Set only after bad.png has failed, so that running.png alone is caught in its push request.
    standin().set_data(QJsonObject{{"cloud_push_hold", "put"}});
    page->enqueue_uploads({make_file("running.png", 100)});
    ASSERT_TRUE(wait_until([&] { return standin().count("/api/app/cloud/pushSmallFile") == 1; }));

    page->reset_on_leave();
    // The watermark jumps to the last id handed out. Everything issued so far is hidden by that
    // one comparison, including the upload still running, while later.png gets a higher id and
    // shows.
    EXPECT_EQ(page->transfer_watermark(), page->transfer_sequence());
    EXPECT_TRUE(page->install_tasks().empty());
    ASSERT_EQ(page->upload_queue().size(), 1u) << "the running upload goes on";
    EXPECT_TRUE(row_widgets(page).empty());

    page->enqueue_uploads({make_file("later.png", 100)});
    ASSERT_EQ(row_widgets(page).size(), 1u);
    EXPECT_EQ(label_text(row_widgets(page)[0], "cloudDiskQueueRowName"), "later.png");
    standin().release("put");
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && replies_done(); }));
    ASSERT_EQ(page->finished_transfers().size(), 1u) << "running.png left no record";
    EXPECT_EQ(page->finished_transfers()[0].name, "later.png");
}

// --- the install-task stream ----------------------------------------------------------------------------

TEST_F(TransferListTest, TheStreamOpensOnceWhileVisibleAndConfigured)
{
    set_stream(QJsonObject{{"writes", QJsonArray{write(line(QJsonObject{{"type", "snapshot"}, {"tasks", QJsonArray{}}}))}},
                           {"end", "stall"}});
    CloudDiskPage* page = ready_page(false);
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a
    // wrongly opened stream time to appear.
    spin_for(300);
    EXPECT_EQ(standin().count(kStream), 0) << "hidden";
    page->show();
    ASSERT_TRUE(wait_until([&] { return standin().count(kStream) == 1; }));
    const QJsonObject request = standin().requests(kStream).at(0).toObject();
    EXPECT_EQ(request.value("method").toString(), "GET");
    EXPECT_EQ(test::StandIn::header(request, "Accept"), "application/x-ndjson");
    EXPECT_EQ(test::StandIn::header(request, "X-Cloud-File-Tasks"), "1");
    EXPECT_EQ(test::StandIn::header(request, "Authorization"), "Bearer tok-1");
    EXPECT_TRUE(page->install_watch_open());
    // Shown again while open: no second stream.
    QShowEvent show;
    // Sent directly, so the page handles a second show without a hide in between, which calling
    // show() on a visible widget would not cause.
    QApplication::sendEvent(page, &show);
    spin_for(300);
    EXPECT_EQ(standin().count(kStream), 1);

    // Hidden: closed within the cancel watch's 200 ms and slack; no reconnect.
    QElapsedTimer clock;
    clock.start();
    page->hide();
    ASSERT_TRUE(wait_until([&] { return stream_closed(); }));
    EXPECT_LT(clock.elapsed(), 1500);
    // Longer than the reconnect delay of 1000 ms, so a reconnect wrongly started by the hide would
    // be counted.
    spin_for(1500);
    EXPECT_EQ(standin().count(kStream), 1);
    EXPECT_TRUE(page->sync_error().isEmpty()) << "hiding is no failure";
}

TEST_F(TransferListTest, AFailedConfigurationNeverOpensTheStream)
{
    // Scripted without "once", so the configuration keeps failing however often it is asked for.
    standin().script("GET", "/api/config/5", QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", "x"}}}});
    // Built by hand because ready_page() waits for the page to become ready for writing, which
    // this test does not expect after a failed configuration.
    page_ = std::make_unique<CloudDiskPage>(api_.get(), kSession, nullptr, 0);
    page_->show();
    ASSERT_TRUE(wait_until([&] { return replies_done() && standin().count("/api/cloud/get") >= 3; }));
    spin_for(500);
    EXPECT_EQ(standin().count(kStream), 0);
}

// Stream lines update listed tasks, buffer news of the file being pushed,
// remove by id and never add a task.
TEST_F(TransferListTest, StreamUpdatesChangeOnlyListedTasks)
{
    const std::string listed = task_id(1), pushed = task_id(2), other = task_id(3);
    // The first line waits for "go" so that the page can list its task first. Then come a task
    // that is neither listed nor of the pushed file (99), and two of file 16, one of which is
    // removed again. Each line thus tests a different branch: update, ignore, buffer and remove.
    set_stream(QJsonObject{
        {"writes",
         QJsonArray{
             write(line(QJsonObject{{"type", "task"}, {"task", task_json(listed, "installing")}}), "go"),
             write(line(QJsonObject{{"type", "task"}, {"task", task_json(other, "installing", 99)}})),
             write(line(QJsonObject{{"type", "snapshot"},
                                    {"tasks", QJsonArray{task_json(pushed, "downloading", 16),
                                                         task_json(task_id(5), "success", 16)}}})),
             write(line(QJsonObject{{"type", "remove"}, {"id", QString::fromStdString(task_id(5))}})),
             write(line(QJsonObject{{"type", "heartbeat"}}), "more"),
         }},
        {"end", "stall"}});
    CloudDiskPage* page = ready_page();
    ASSERT_TRUE(wait_until([&] { return standin().count(kStream) == 1; }));
    page->merge_install_tasks({task(listed, "downloading")});
    // Must be set before the release: only news of this file is buffered, and the lines for file
    // 16 would otherwise be dropped like those for 99.
    page->set_push_file_id(16);
    standin().release("go");
    ASSERT_TRUE(wait_until([&] { return page->install_tasks()[0].state == "installing"; }));
    ASSERT_TRUE(wait_until([&] { return page->install_buffer().count(pushed) == 1; }));
    spin_for(300);
    EXPECT_EQ(page->install_tasks().size(), 1u) << "the stream adds nothing";
    // task() started it at 0.426 and the stream line carries 0.5, so the other fields came along
    // with the state.
    EXPECT_EQ(page->install_tasks()[0].install_progress, 0.5) << "replaced whole";
    EXPECT_EQ(page->install_buffer().count(task_id(5)), 0u) << "removed from the buffer";

    // The push's reply: listed in the buffered, newer form.
    core::CloudInstallTask returned = task(pushed, "queued");
    returned.file_id = 16;
    // The reply says "queued", but the stream has already reported "downloading" for the same id.
    // Merging must take the buffered form, or the row would step back, and then empty the buffer.
    page->merge_install_tasks({returned});
    ASSERT_EQ(page->install_tasks().size(), 2u);
    EXPECT_EQ(page->install_tasks()[1].state, "downloading");
    EXPECT_TRUE(page->install_buffer().empty());
    standin().release("more");
}

TEST_F(TransferListTest, AStreamEndShowsTheSyncNoticeAndReconnects)
{
    const QString snapshot = line(QJsonObject{{"type", "snapshot"}, {"tasks", QJsonArray{}}});
    // The fields match those of a task accepted elsewhere; only the id differs, by containing
    // upper-case letters. That alone makes the whole task invalid.
    const QString bad_task = line(QJsonObject{
        {"type", "task"}, {"task", task_json("0123456789ABCDEF0123456789abcdef", "installing")}});
    // Each stream spec is paired with the exact notice it must lead to. The cut line is a snapshot
    // followed by an unfinished message without its newline, which must be told apart from a clean
    // close. Where the server sends a text of its own, that text is shown; otherwise a fixed one
    // stands in.
    const struct Case {
        const char* name;
        QJsonObject stream;
        const char* text;
    } cases[] = {
        {"wrong content type", {{"content_type", "application/json"}, {"writes", QJsonArray{write(snapshot)}}},
         "安装进度接口未返回实时数据流"},
        {"clean close", {{"writes", QJsonArray{write(snapshot)}}, {"end", "close"}}, "安装进度连接已断开"},
        {"cut last line", {{"writes", QJsonArray{write(snapshot + "{\"type\":")}}, {"end", "close"}},
         "安装进度事件未完整接收"},
        {"refused with a text", {{"status", 503}, {"writes", QJsonArray{write("{\"code\":503,\"msg\":\"维护中\"}")}}},
         "维护中"},
        {"refused", {{"status", 503}, {"writes", QJsonArray{write("nope")}}}, "读取安装进度失败"},
        {"invalid task", {{"writes", QJsonArray{write(bad_task)}}, {"end", "stall"}}, "安装任务包含无效状态或进度"},
        {"error line", {{"writes", QJsonArray{write(line(QJsonObject{{"type", "error"}, {"message", "服务出错"}}))}},
                        {"end", "stall"}}, "服务出错"},
        {"error line without a text", {{"writes", QJsonArray{write(line(QJsonObject{{"type", "error"}}))}},
                                       {"end", "stall"}}, "安装进度连接失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"cloud_max_storage", 1 << 30}});
        set_stream(c.stream);
        CloudDiskPage* page = ready_page();
        page->merge_install_tasks({task(task_id(1), "downloading"), task(task_id(2), "success")});
        // (A connection the machine drops on its way fails otherwise, and
        // the reconnect meets the same stream again; a reconnect that hangs
        // instead ends at the stream's 15 s silence limit and is retried.)
        ASSERT_TRUE(wait_until([&] { return page->sync_error() == QString::fromUtf8(c.text); }, 40000))
            << page->sync_error().toStdString();
        const auto rows = row_widgets(page);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(label_text(rows[2], "cloudDiskQueueRowName"), "传输进度同步");
        EXPECT_EQ(label_text(rows[2], "cloudDiskQueueRowPercent"), "无法同步传输进度");
        EXPECT_EQ(label_text(rows[2], "cloudDiskQueueRowDetail"), QString::fromUtf8(c.text));
        // Both tasks share the same created_at, so they are told apart by key and not by position.
        for (components::ListRow* row : {rows[0], rows[1]}) {
            const bool unfinished = row->property("queueKey").toString() == QString::fromStdString(task_id(1));
            EXPECT_EQ(label_text(row, "cloudDiskQueueRowPercent"), unfinished ? "状态未确认" : "安装成功");
        }
        EXPECT_EQ(page->install_tasks()[0].state, "downloading") << "tasks stay as they were";
        // 1000 ms later, while visible, a new request.
        auto* reconnect = page->findChild<QTimer*>("cloudDiskInstallReconnect");
        ASSERT_NE(reconnect, nullptr);
        EXPECT_EQ(reconnect->interval(), 1000);
        EXPECT_TRUE(reconnect->isSingleShot());
        const int before = standin().count(kStream);
        ASSERT_TRUE(wait_until([&] { return standin().count(kStream) > before; }, 10000));
        page_.reset();
    }
}

// Heartbeats keep the notice; the next snapshot clears it. While hidden
// nothing reconnects.
TEST_F(TransferListTest, HeartbeatsKeepTheNoticeAndASnapshotClearsIt)
{
    const QString heartbeat = line(QJsonObject{{"type", "heartbeat"}});
    const QString snapshot = line(QJsonObject{{"type", "snapshot"}, {"tasks", QJsonArray{}}});
    // The empty piece sends nothing; its hold only keeps the connection open until the second
    // stream has been set up for the next one.
    set_stream(QJsonObject{{"writes", QJsonArray{write(heartbeat), write("", "end")}}, {"end", "close"}});
    CloudDiskPage* page = ready_page();
    ASSERT_TRUE(wait_until([&] { return standin().count(kStream) == 1; }));
    // The next connection's stream; this one ends.
    set_stream(QJsonObject{{"writes", QJsonArray{write(heartbeat), write(heartbeat, "snap"), write(snapshot)}},
                           {"end", "stall"}});
    standin().release("end");
    ASSERT_TRUE(wait_until([&] { return !page->sync_error().isEmpty(); }));
    // The count reaches 2 once the reconnect delay has passed, and this connection is the one with
    // the held snapshot.
    ASSERT_TRUE(wait_until([&] { return standin().count(kStream) == 2; }));
    spin_for(300);
    EXPECT_EQ(page->sync_error(), "安装进度连接已断开") << "heartbeats change nothing";
    standin().release("snap");
    ASSERT_TRUE(wait_until([&] { return page->sync_error().isEmpty(); }));

    // Applies to the connection opened by the next show. It closes without a single line, which
    // brings the notice back and gets a reconnect pending.
    set_stream(QJsonObject{{"end", "close"}});
    page->hide();
    page->show();
    ASSERT_TRUE(wait_until([&] { return !page->sync_error().isEmpty(); }));
    page->hide();
    spin_for(1600);
    const int count = standin().count(kStream);
    spin_for(1200);
    EXPECT_EQ(standin().count(kStream), count) << "hidden: no reconnect";
}
