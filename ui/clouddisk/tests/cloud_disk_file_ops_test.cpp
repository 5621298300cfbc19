// The cloud disk page's downloads and permanent deletes under Xvfb against
// the stand-in: bytes saved as the stand-in serves them, progress, stop,
// failures that leave no file behind, the transfer slot shared with uploads,
// and delete runs checked at the stand-in, one request at a time.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/clouddisk/tests/cloud_rows_fixture.h"
#include "ui/components/form_dialog.h"
#include "ui/components/window_canvas.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::logged;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// The initialiser runs while the program's globals are set up, before main, so the environment is
// registered before gtest starts its tests.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
// The cast comes before the shift so that products stay 64-bit: 10 * kGiB is 10737418240, beyond a
// 32-bit int.
constexpr qint64 kGiB = qint64(1) << 30;
const char* const kDelete = "/api/app/cloud/del";
const char* const kStorage = "/api/app/clientUser/userInfo";

QString file_url(const QString& name) { return standin().http_origin() + "/files/" + name; }

// `size` is only what the listing declares; the bytes served are set apart from it, and a download
// meant to succeed needs both to agree. The day is the id's last digit, so 21 gives 2024-05-01 and
// 23 gives 2024-05-03; an id ending in 0 would give day 00.
QJsonObject record(int id, const QString& name, const QString& type, const QString& path, qint64 size = 100)
{
    return QJsonObject{{"id", id},           {"file_name", name}, {"type_file", type},
                       {"file_size", size},  {"file_path", path}, {"created_at", QString("2024-05-0%1 10:00:00").arg(id % 10)}};
}

// "0123456789" repeated: `size` must be a multiple of 10.
QByteArray served_bytes(int size) { return QByteArray("0123456789").repeated(size / 10); }

QJsonObject served(int size) { return QJsonObject{{"text", "0123456789"}, {"repeat", size / 10}}; }

// A file that can't be opened yields a marker instead of an empty array, so a missing file and an
// empty one fail or pass a comparison differently.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class FileOpsTest : public test::CloudTransferTest {
protected:
    // The tests rely on set_data() leaving other top-level keys alone: they set "files" or a hold
    // first and call this afterwards, and both are still in force.
    void set_files(const QJsonArray& apk, const QJsonArray& img, const QJsonArray& doc)
    {
        standin().set_data(QJsonObject{{"cloud_files", QJsonObject{{"apk", apk}, {"img", img}, {"doc", doc}}}});
    }
    // page_ keeps ownership; the returned pointer is good only until page_ is reset or the next
    // call replaces the page.
    CloudDiskPage* ready_page()
    {
        page_ = test::ready_list_page(api_.get(), kSession);
        return page_.get();
    }
    // Every save dialog answers `path` and is counted.
    void answer_saves(const QString& path)
    {
        // `path` is captured by value since the page keeps the function after answer_saves() has
        // returned. An empty path plays the user who cancels the dialog. Each call leaves one
        // "caption|proposed name" entry in asked_.
        page_->set_save_file_chooser([this, path](QWidget*, const QString& caption, const QString& proposed) {
            asked_ << caption + "|" + proposed;
            return path;
        });
    }
    // Looks the row up at each call, so a test doesn't hold on to a card the list may have
    // dropped. Null is a normal answer: the delete tests use it to show that a row is gone.
    CloudFileCard* card(const QString& name) const { return test::shown_row(page_.get(), name); }
    // click() runs the button's handlers before it returns, including a dialog they open and wait
    // for, so tests read the outcome on the next line. A failed ASSERT here leaves only this
    // helper; the test itself goes on.
    void click_card_button(const QString& name, const char* button)
    {
        CloudFileCard* c = card(name);
        ASSERT_NE(c, nullptr) << name.toStdString();
        auto* b = c->findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(b->isEnabled());
        b->click();
    }
    bool toast_is_error() const
    {
        return page_->findChild<QLabel*>("cloudDiskToast")->property("kind").toString() == "error";
    }
    QString status() const { return page_->findChild<QLabel*>("cloudDiskStatus")->text(); }
    // The transfer list's row widget of `key`.
    QWidget* queue_row(const QString& key) const
    {
        // A hidden row counts as absent, and isVisible() also needs the page itself to be on
        // screen. Tests take null to mean that the list no longer shows the transfer.
        for (QWidget* row : page_->findChildren<QWidget*>("cloudDiskQueueRow")) {
            if (row->isVisible() && row->property("queueKey").toString() == key)
                return row;
        }
        return nullptr;
    }
    // Files in the chosen folder, temporary ones included.
    QStringList folder() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    // Filled only by the chooser from answer_saves(), so an empty list proves that this chooser
    // was not reached. It grows over a whole test.
    QStringList asked_;
};

// The next app message gets `answer` (true: confirm) once it shows; its
// text goes to `text`.
void answer_message(bool answer, QString* text)
{
    // Must be called before the click that opens the message: the click doesn't return until the
    // message is answered, so a timer firing inside the dialog's event loop has to do it. The
    // timer has no parent and lives until it has answered once.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer, text] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Top-level widgets include the page and other windows, so type, object name and
            // visibility all have to match; otherwise the timer looks again 20 ms later.
            auto* dialog = qobject_cast<components::FormDialog*>(w);
            if (!dialog || dialog->objectName() != "appMessageDialog" || !dialog->isVisible())
                continue;
            QWidget* content = dialog->canvas()->content_widget();
            if (text)
                *text = content->findChild<QLabel*>("appMessageText")->text();
            // The text is read before this click because the click closes the dialog.
            // deleteLater() is used as the timer is still emitting the signal that runs this code,
            // and the return leaves the widget list, whose pointers may be stale by now.
            content->findChild<QAbstractButton*>(answer ? "appMessageSubmit" : "appMessageCancel")->click();
            timer->deleteLater();
            return;
        }
    });
    timer->start(20);
}

// The file ids of the delete requests, in order, with their user ids.
QStringList deleted_requests()
{
    QStringList out;
    for (const QJsonValue& r : standin().requests(kDelete, "POST")) {
        QString user, id;
        for (const QJsonValue& part : r.toObject().value("multipart").toArray()) {
            const QJsonObject p = part.toObject();
            if (p.value("name").toString() == "user_id")
                user = p.value("value").toString();
            if (p.value("name").toString() == "file_id")
                id = p.value("value").toString();
        }
        out << user + ":" + id;
    }
    return out;
}

int open_max_deletes()
{
    return QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object().value(kDelete).toInt();
}

QStringList listed_ids()
{
    QStringList ids;
    const QJsonObject data = QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object();
    for (const char* type : {"apk", "img", "doc"}) {
        for (const QJsonValue& f : data.value("cloud_files").toObject().value(type).toArray())
            ids << QString::number(f.toObject().value("id").toInt());
    }
    ids.sort();
    return ids;
}

}  // namespace

// --- downloads -----------------------------------------------------------------------------------

TEST_F(FileOpsTest, ADownloadSavesTheServedBytesAndEndsWithARecord)
{
    standin().set_data(QJsonObject{{"files", QJsonObject{{"big.bin", served(1000000)}}}});
    set_files({}, {}, {record(21, "apps/big.bin", "bin", file_url("big.bin"), 1000000)});
    CloudDiskPage* page = ready_page();
    const QString target = dir_.filePath("saved.bin");
    answer_saves(target);

    click_card_button("apps/big.bin", "cloudDiskCardDownloadButton");
    // Only the last part of "apps/big.bin" is proposed as a file name, while the transfer row and
    // the record keep the whole name.
    EXPECT_EQ(asked_, QStringList{"保存文件|big.bin"});
    ASSERT_TRUE(page->download_row().active);
    EXPECT_EQ(page->download_row().status, "正在下载");
    EXPECT_EQ(page->download_row().name, "apps/big.bin");
    EXPECT_EQ(page->download_row().size, 1000000);
    EXPECT_NE(queue_row("download"), nullptr);
    EXPECT_EQ(logged("[cloud] download start name="),
              QStringList{"[cloud] download start name= apps/big.bin size= 1000000"});

    ASSERT_TRUE(wait_until([&] { return !page->download_row().active; }));
    EXPECT_EQ(read_file(target), served_bytes(1000000));
    // folder() lists hidden files too, so a single entry also proves that no temporary file was
    // left beside the saved one.
    EXPECT_EQ(folder(), QStringList{"saved.bin"});
    EXPECT_EQ(toast(), "文件下载成功");
    EXPECT_FALSE(toast_is_error());
    ASSERT_EQ(page->finished_transfers().size(), 1u);
    const TransferRecord& done = page->finished_transfers()[0];
    EXPECT_EQ(done.name, "apps/big.bin");
    EXPECT_EQ(done.size, 1000000);
    EXPECT_EQ(done.failed, 0);
    EXPECT_TRUE(done.path.empty());
    // The row keeps its id after it turns inactive, which ties the record to the download that
    // made it.
    EXPECT_EQ(done.id, page->download_row().id);
    EXPECT_FALSE(page->transfer_slot_held());
    EXPECT_EQ(logged("[cloud] download done name="),
              QStringList{"[cloud] download done name= apps/big.bin ok= true message= 下载完成"});
}

// The page's own chooser: Qt's save dialog with the caption and the
// proposed name, answered as a user would.
TEST_F(FileOpsTest, TheSaveDialogProposesTheNameAndSavesWhereTheUserChose)
{
    standin().set_data(QJsonObject{{"files", QJsonObject{{"a.bin", served(1000)}}}});
    set_files({}, {}, {record(21, "sub/a.bin", "bin", file_url("a.bin"), 1000)});
    CloudDiskPage* page = ready_page();
    const QString target = dir_.filePath("chosen.bin");
    QString title, proposed;
    QTimer timer;
    // The click below blocks inside the save dialog, so this timer plays the user from within the
    // dialog's event loop. Title and proposed name are taken before selectFile() overwrites the
    // name field.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            title = dialog->windowTitle();
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                proposed = name->text();
            dialog->selectFile(target);
            // The call is virtual, so going through QDialog only gets past the access check and
            // QFileDialog's own accept() still runs.
            static_cast<QDialog*>(dialog)->accept();  // protected in QFileDialog
            timer.stop();
        }
    });
    timer.start(20);
    click_card_button("sub/a.bin", "cloudDiskCardDownloadButton");
    EXPECT_EQ(title, "保存文件");
    EXPECT_EQ(proposed, "a.bin");
    // An inactive row alone would also describe a download that never began; the record shows that
    // one ran to its end.
    ASSERT_TRUE(wait_until([&] { return !page->download_row().active && page->finished_transfers().size() == 1; }));
    EXPECT_EQ(read_file(target), served_bytes(1000));
}

TEST_F(FileOpsTest, NoPathOrNoAnswerStartsNothing)
{
    set_files({}, {}, {record(21, "nopath.txt", "txt", ""), record(22, "a.txt", "txt", file_url("a.txt"))});
    CloudDiskPage* page = ready_page();
    // The empty answer stands for a cancelled dialog.
    answer_saves(QString());

    // A card without an address: its button is off, a double click asks nothing.
    CloudFileCard* bare = card("nopath.txt");
    ASSERT_NE(bare, nullptr);
    EXPECT_FALSE(bare->findChild<QAbstractButton*>("cloudDiskCardDownloadButton")->isEnabled());
    QTest::mouseDClick(bare, Qt::LeftButton, Qt::NoModifier, bare->rect().center());
    EXPECT_TRUE(asked_.isEmpty());

    // The dialog cancelled: asked once, nothing starts.
    click_card_button("a.txt", "cloudDiskCardDownloadButton");
    EXPECT_EQ(asked_, QStringList{"保存文件|a.txt"});
    EXPECT_FALSE(page->download_row().active);
    // Id 0 means that no download was started at all, as opposed to one that started and ended.
    EXPECT_EQ(page->download_row().id, 0u);
    EXPECT_FALSE(page->transfer_slot_held());
    EXPECT_EQ(queue_row("download"), nullptr);
    EXPECT_EQ(standin().count("/files/a.txt"), 0);
}

TEST_F(FileOpsTest, AFailedDownloadKeepsAnOlderFileAndLeavesNoNewOne)
{
    set_files({}, {}, {record(21, "gone.bin", "bin", file_url("gone.bin"))});
    CloudDiskPage* page = ready_page();
    const struct Case {
        const char* name;
        bool existing;
    } cases[] = {{"over an older file", true}, {"to a new path", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag becomes a digit: the first case writes to "target-1.bin", the second to
        // "target-0.bin". The folder check after the loop expects only the first, the file that
        // existed beforehand.
        const QString target = dir_.filePath(QString("target-%1.bin").arg(c.existing));
        if (c.existing) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("older bytes");
        }
        answer_saves(target);
        // Records pile up over both cases, so each one counts from where it started.
        const std::size_t records = page->finished_transfers().size();
        click_card_button("gone.bin", "cloudDiskCardDownloadButton");
        ASSERT_TRUE(wait_until([&] { return !page->download_row().active && !page->transfer_slot_held(); }));
        ASSERT_EQ(page->finished_transfers().size(), records + 1);
        const TransferRecord& failed = page->finished_transfers().back();
        EXPECT_EQ(failed.failed, 1);
        // The transport's own text about the 404, not the generic one.
        EXPECT_NE(failed.message, "下载失败");
        EXPECT_NE(QString::fromStdString(failed.message).indexOf("Not Found"), -1) << failed.message;
        EXPECT_EQ(toast(), QString::fromStdString(failed.message));
        EXPECT_TRUE(toast_is_error());
        EXPECT_EQ(read_file(target), c.existing ? QByteArray("older bytes") : QByteArray("<missing>"));
    }
    EXPECT_EQ(folder(), QStringList{"target-1.bin"});
    EXPECT_TRUE(logged("[cloud] download done name= gone.bin ok= false message= ").size() == 2);
}

TEST_F(FileOpsTest, TheStopActionEndsAStalledDownloadWithoutAPartialFile)
{
    // "stall" stops the reply halfway and keeps it open. The percent then rests at 47, since 47.5
    // is cut to a whole number, and the stop click meets a download that has received bytes but
    // can't finish by itself.
    standin().set_data(
        QJsonObject{{"files", QJsonObject{{"slow.bin", QJsonObject{{"text", "0123456789"}, {"repeat", 100000},
                                                                   {"stall", true}}}}}});
    set_files({}, {}, {record(21, "slow.bin", "bin", file_url("slow.bin"), 1000000)});
    CloudDiskPage* page = ready_page();
    answer_saves(dir_.filePath("slow.bin"));
    click_card_button("slow.bin", "cloudDiskCardDownloadButton");
    // Half the bytes came: 500000 x 95 / 1000000.
    ASSERT_TRUE(wait_until([&] { return page->download_row().percent == 47; }))
        << page->download_row().percent << " " << page->download_row().status.toStdString() << " requests "
        << standin().count("/files/slow.bin") << " replies " << api_->network()->findChildren<QNetworkReply*>().size()
        << " folder " << folder().join(',').toStdString();
    EXPECT_EQ(page->download_row().status, "正在下载文件...");

    QWidget* row = queue_row("download");
    ASSERT_NE(row, nullptr);
    auto* stop = row->findChild<QAbstractButton*>("cloudDiskQueueRowAction");
    EXPECT_EQ(stop->text(), "取消");
    stop->click();
    ASSERT_TRUE(wait_until([&] { return !page->download_row().active; }, 5000));
    EXPECT_EQ(toast(), "已取消");
    EXPECT_TRUE(toast_is_error());
    // Hidden files are included, so neither the target nor a temporary file with the first half
    // may remain.
    EXPECT_TRUE(folder().isEmpty()) << folder().join(',').toStdString();
    ASSERT_EQ(page->finished_transfers().size(), 1u);
    EXPECT_EQ(page->finished_transfers()[0].message, "已取消");
    // A stop by the user is recorded as a failed transfer with its own message, not dropped.
    EXPECT_EQ(page->finished_transfers()[0].failed, 1);
    EXPECT_FALSE(page->transfer_slot_held());
    EXPECT_EQ(queue_row("download"), nullptr);
}

TEST_F(FileOpsTest, ADownloadEndingAfterLeavingThePageAddsNoRecord)
{
    standin().set_data(QJsonObject{{"files", QJsonObject{{"a.bin", served(1000)}}}});
    set_files({}, {}, {record(21, "a.bin", "bin", file_url("a.bin"), 1000)});
    CloudDiskPage* page = ready_page();
    answer_saves(dir_.filePath("a.bin"));
    click_card_button("a.bin", "cloudDiskCardDownloadButton");
    ASSERT_TRUE(page->download_row().active);
    // Leaving takes the row off the list at once but doesn't stop the transfer: the file is still
    // written in full, and only the record and the list entry are left out.
    page->reset_on_leave();
    EXPECT_EQ(queue_row("download"), nullptr);
    ASSERT_TRUE(wait_until([&] { return !page->download_row().active; }));
    EXPECT_EQ(read_file(dir_.filePath("a.bin")), served_bytes(1000));
    EXPECT_TRUE(page->finished_transfers().empty());
    EXPECT_TRUE(page->transfer_rows().empty());
}

TEST_F(FileOpsTest, ADownloadNeverTakesTheSlotFromAnUpload)
{
    // The hold keeps the reply to an upload's validation back until release("v"), so the first
    // upload stays active as long as the test needs it.
    standin().set_data(QJsonObject{{"cloud_validate_hold", "v"},
                                   {"files", QJsonObject{{"a.bin", served(1000)},
                                                         {"slow.bin", QJsonObject{{"text", "0123456789"},
                                                                                  {"repeat", 100000},
                                                                                  {"stall", true}}}}}});
    set_files({}, {}, {record(21, "a.bin", "bin", file_url("a.bin"), 1000),
                       record(22, "slow.bin", "bin", file_url("slow.bin"), 1000000)});
    CloudDiskPage* page = ready_page();
    const QString upload = dir_.filePath("up.txt");
    {
        QFile f(upload);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("upload me");
    }
    answer_saves(dir_.filePath("a.bin"));

    // An upload runs (held in validation): the download is refused before
    // any dialog, and the upload stays cancellable.
    page->enqueue_uploads({upload});
    ASSERT_NE(page->active_upload_id(), 0u);
    click_card_button("a.bin", "cloudDiskCardDownloadButton");
    EXPECT_EQ(toast(), "已有传输任务进行中，请稍后再下载");
    EXPECT_TRUE(toast_is_error());
    EXPECT_TRUE(asked_.isEmpty());
    EXPECT_FALSE(page->download_row().active);
    // The hold is released only after the queue is empty, so it is the cancel that ends this
    // upload and not a late reply. The later uploads then pass validation unhindered.
    page->cancel_upload(page->active_upload_id());
    ASSERT_TRUE(wait_until([&] { return !page->transfer_slot_held() && page->upload_queue().empty(); }));
    standin().release("v");

    // An upload that takes the slot while the save dialog is open wins too.
    page->set_save_file_chooser([&](QWidget*, const QString&, const QString&) {
        // The slot is free when the click asks for a path and taken when the path comes back, so
        // this passes only if the page checks the slot again after the dialog.
        page->enqueue_uploads({upload});
        return dir_.filePath("a.bin");
    });
    click_card_button("a.bin", "cloudDiskCardDownloadButton");
    EXPECT_EQ(toast(), "已有传输任务进行中，请稍后再下载");
    EXPECT_FALSE(page->download_row().active);
    EXPECT_EQ(standin().count("/files/a.bin"), 0);
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && !page->transfer_slot_held(); }));
    // The one record belongs to the upload that just finished. Neither the cancelled upload nor
    // the two refused downloads added one.
    EXPECT_EQ(page->finished_transfers().size(), 1u);

    // An upload queued while a download runs waits, then starts once the
    // download ends.
    answer_saves(dir_.filePath("slow.bin"));
    click_card_button("slow.bin", "cloudDiskCardDownloadButton");
    ASSERT_TRUE(page->download_row().active);
    // The stalled download can't end before the stop click below, so the upload is certain to be
    // seen waiting, with no active id.
    page->enqueue_uploads({upload});
    ASSERT_EQ(page->upload_queue().size(), 1u);
    EXPECT_TRUE(page->upload_queue()[0].pending);
    EXPECT_EQ(page->active_upload_id(), 0u);
    queue_row("download")->findChild<QAbstractButton*>("cloudDiskQueueRowAction")->click();
    ASSERT_TRUE(wait_until([&] { return page->upload_queue().empty() && !page->transfer_slot_held(); }));
    const QJsonArray stored =
        QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object().value("cloud_stored").toArray();
    // The second and third uploads were stored; the first was cancelled during validation and
    // never got that far.
    EXPECT_EQ(stored.size(), 2);
}

// --- permanent deletes -------------------------------------------------------------------------

TEST_F(FileOpsTest, DeletingOneFileAsksFirstAndRemovesItEverywhere)
{
    // Markup and a "%1" in one name: the question must show both as they are, which fails if the
    // text is read as HTML for matching or if a later arg() fills the placeholder.
    const QString odd = "<b>x</b>%1";
    set_files({record(1, "a.apk", "apk", file_url("a.apk"))}, {record(11, "p.png", "img", file_url("p.png"))},
              {record(21, odd, "txt", file_url("odd.txt")), record(22, "keep.txt", "txt", file_url("keep.txt"))});
    CloudDiskPage* page = ready_page();
    QTest::mouseClick(card(odd), Qt::LeftButton, Qt::NoModifier, card(odd)->rect().center());
    ASSERT_EQ(page->selection(), (std::set<std::int64_t>{21}));

    // Cancelled: nothing is sent.
    QString text;
    answer_message(false, &text);
    click_card_button(odd, "cloudDiskCardDeleteButton");
    EXPECT_EQ(text, "确定永久删除“<b>x</b>%1”吗？\n删除后不能恢复。");
    // Gives a request sent by mistake time to arrive before the count is taken.
    test::spin_for(200);
    EXPECT_EQ(standin().count(kDelete), 0);

    answer_message(true, nullptr);
    click_card_button(odd, "cloudDiskCardDeleteButton");
    ASSERT_TRUE(wait_until([&] { return toast() == "已永久删除 1 个文件"; }));
    EXPECT_FALSE(toast_is_error());
    EXPECT_EQ(deleted_requests(), QStringList{"42:21"});
    EXPECT_EQ(listed_ids(), (QStringList{"1", "11", "22"}));
    for (const char* type : {"apk", "img", "doc"}) {
        for (const core::CloudFile& f : page->files_of(type))
            EXPECT_NE(f.id, 21);
    }
    EXPECT_TRUE(page->selection().empty());
    EXPECT_EQ(card(odd), nullptr);
    EXPECT_NE(card("keep.txt"), nullptr);
    EXPECT_FALSE(page->write_busy());
    EXPECT_EQ(status(), "永久删除完成：成功 1 个，失败 0 个");
    EXPECT_EQ(logged("[cloud] permanent delete id="),
              QStringList{"[cloud] permanent delete id= 21 ok= true message= 删除成功"});
}

TEST_F(FileOpsTest, DeleteRunsGoOneRequestAtATimeAndSumUp)
{
    const struct Case {
        const char* name;
        QJsonObject refuse;
        QString status;
        QString toast;
        bool error;
        QStringList left;
        // Storage is asked for once per run, not once per file: three successes give 1, as do two,
        // and a run without any success gives 0.
        int storage_refreshes;
    } cases[] = {
        {"none refused", {}, "永久删除完成：成功 3 个，失败 0 个", "已永久删除 3 个文件", false, {}, 1},
        {"the middle one refused",
         {{"22", "<b>拒绝</b>%1"}},
         "永久删除完成：成功 2 个，失败 1 个\n22：<b>拒绝</b>%1",
         "已删除 2 个，1 个未删除",
         true,
         {"22"},
         1},
        {"all refused",
         {{"21", "拒绝"}, {"22", "拒绝"}, {"23", "拒绝"}},
         "永久删除完成：成功 0 个，失败 3 个\n21：拒绝\n22：拒绝\n23：拒绝",
         "已删除 0 个，3 个未删除",
         true,
         {"21", "22", "23"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the requests and data of the case before, so the token and the quota have to be
        // set again. Without a quota the page would not allow writes.
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", 10 * kGiB},
                                       {"cloud_used_storage", 0},
                                       {"cloud_del_refuse", c.refuse}});
        // Listed as 23, 21, 22 and also clicked in that order, yet the requests are expected as
        // 21, 22, 23: a run goes by id, not by list or click order.
        set_files({}, {}, {record(23, "c.txt", "txt", file_url("c")), record(21, "a.txt", "txt", file_url("a")),
                           record(22, "b.txt", "txt", file_url("b"))});
        CloudDiskPage* page = ready_page();
        // Picked in another order than the ids.
        for (const char* name : {"c.txt", "a.txt", "b.txt"})
            QTest::mouseClick(card(name), Qt::LeftButton, Qt::NoModifier, card(name)->rect().center());
        // Taken after the page is ready, so storage requests made while loading don't count as
        // refreshes.
        const int storage_before = standin().count(kStorage);
        QString text;
        answer_message(true, &text);
        page->findChild<QAbstractButton*>("cloudDiskBatchDeleteButton")->click();
        EXPECT_EQ(text, "确定永久删除选中的 3 个文件吗？\n文件实体和存储占用将删除，不能恢复。");
        ASSERT_TRUE(wait_until([&] { return !page->write_busy(); }));
        // The end of the run frees writes, but a storage request may still be open then; counting
        // waits until the replies are in.
        ASSERT_TRUE(wait_until([&] { return replies_done(); }));
        EXPECT_EQ(deleted_requests(), (QStringList{"42:21", "42:22", "42:23"}));
        EXPECT_EQ(open_max_deletes(), 1);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(toast(), c.toast);
        EXPECT_EQ(toast_is_error(), c.error);
        EXPECT_EQ(listed_ids(), c.left);
        EXPECT_EQ(standin().count(kStorage) - storage_before, c.storage_refreshes);
        QStringList kept;
        for (const core::CloudFile& f : page->files_of("doc"))
            kept << QString::number(f.id);
        kept.sort();
        EXPECT_EQ(kept, c.left);
        EXPECT_EQ(int(page->selection().size()), c.left.size());
        page_.reset();
    }
}

TEST_F(FileOpsTest, ARunStoppedByLostReadinessLeavesWritesFree)
{
    // Holds the reply to a delete until release("d"), which leaves the run stopped inside its
    // first request while the test changes the page's state.
    standin().set_data(QJsonObject{{"cloud_del_hold", "d"}});
    set_files({}, {}, {record(21, "a.txt", "txt", file_url("a")), record(22, "b.txt", "txt", file_url("b"))});
    CloudDiskPage* page = ready_page();
    for (const char* name : {"a.txt", "b.txt"})
        QTest::mouseClick(card(name), Qt::LeftButton, Qt::NoModifier, card(name)->rect().center());
    answer_message(true, nullptr);
    page->findChild<QAbstractButton*>("cloudDiskBatchDeleteButton")->click();
    ASSERT_TRUE(page->write_busy());
    ASSERT_TRUE(wait_until([&] { return standin().count(kDelete) == 1; }));
    // A storage reply without a quota: the page may no longer write.
    page->apply_storage_info(core::CloudStorageInfo{0, 0});
    // Readiness was withdrawn before this release, so the first delete still completes and file 21
    // disappears, and the check before the second request ends the run with 22 untouched and still
    // selected.
    standin().release("d");
    ASSERT_TRUE(wait_until([&] { return toast() == "云盘写入操作尚未就绪"; }));
    EXPECT_FALSE(page->write_busy());
    test::spin_for(200);
    EXPECT_EQ(standin().count(kDelete), 1);
    EXPECT_EQ(listed_ids(), QStringList{"22"});
    EXPECT_EQ(card("a.txt"), nullptr);
    EXPECT_EQ(page->selection(), (std::set<std::int64_t>{22}));
}

TEST_F(FileOpsTest, ADeleteConfirmedWhileAPushRunsIsRefusedWithAMessage)
{
    set_files({}, {}, {record(21, "a.txt", "txt", file_url("a"))});
    CloudDiskPage* page = ready_page();
    // A push run holds the page's writes.
    page->set_write_busy(true);
    // The question is still asked and confirmed while writes are held; the refusal comes after the
    // answer.
    answer_message(true, nullptr);
    click_card_button("a.txt", "cloudDiskCardDeleteButton");
    EXPECT_EQ(toast(), "正在处理其他操作，请稍后再试");
    EXPECT_TRUE(toast_is_error());
    test::spin_for(200);
    EXPECT_EQ(standin().count(kDelete), 0);
    // The busy flag belongs to the push, so the refused delete must leave it set; clearing it
    // would let other writes in beside the push.
    EXPECT_TRUE(page->write_busy());
}
