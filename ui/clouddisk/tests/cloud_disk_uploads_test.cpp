// The cloud disk page's upload queue under Xvfb against the stand-in's real
// storage server: what a drop or the dialog queues, how each file travels,
// one upload at a time, progress, cancel, retry and failures.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/tests/cloud_rows_fixture.h"
#include "tests/support/file_environment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include <time.h>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::logged;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// A namespace-scope initialiser, so the environment is registered before main runs. The pointer is
// kept because a declaration is the simplest way to run this call at start-up.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id and token pair must match the "tokens" entry that tests put back after standin().reset().
// A page opened with this session would otherwise not be known to the server.
const core::UserSession kSession{"42", "Someone", "tok-1"};
constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;
// Equals 10 * kMiB. A 12 MiB APK therefore makes two chunks (10 + 2), 21 MiB makes three (10 + 10
// + 1) and 100 MiB makes ten.
constexpr qint64 kChunk = 10485760;

// Each upload asks this path first. After it a file goes either whole by one PUT to kPush, or by
// several POSTs to kChunkPath closed by one POST to kMerge, so counting requests per path shows
// which way was taken.
const char* const kValidate = "/api/app/clientUser/validate_file_upload";
const char* const kPush = "/api/app/cloud/pushSmallFile";
const char* const kChunkPath = "/api/app/cloud/chunk";
const char* const kMerge = "/api/app/cloud/merge";

// Builds a scripted reply whose body carries an error code and message. With "once" set it answers
// a single request, so a retry or the next file in the queue gets the server's normal answer
// again.
QJsonObject refusal(const QString& message, int code = 500)
{
    return QJsonObject{{"json", QJsonObject{{"code", code}, {"msg", message}}}, {"once", true}};
}

QJsonObject standin_data()
{
    // Asks the server afresh on each call, so the helpers below can be polled inside wait_until
    // and see new state. Two calls may return different snapshots.
    return QJsonDocument::fromJson(standin().control("GET", "/__control/data")).object();
}

QJsonArray stored() { return standin_data().value("cloud_stored").toArray(); }
QJsonArray validated() { return standin_data().value("cloud_validated").toArray(); }
QJsonArray chunk_events() { return standin_data().value("cloud_chunk_log").toObject().value("events").toArray(); }

// Counts the chunk log entries of one kind. The default of -1 accepts any chunk index, while 0 or
// more counts that chunk alone: count_events("aborted", 1) looks only at the second chunk.
int count_events(const QString& event, int chunk = -1)
{
    int n = 0;
    for (const QJsonValue& e : chunk_events()) {
        const QJsonObject o = e.toObject();
        if (o.value("event").toString() == event && (chunk < 0 || o.value("chunk").toInt() == chunk))
            ++n;
    }
    return n;
}

QString sha256_of(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty string, which differs from any real digest, so a
    // comparison with the server's hash fails instead of passing unnoticed.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // Reads from the device piece by piece up to its end, so hashing the 100 MiB file does not
    // load it into memory as a whole.
    digest.addData(&file);
    return QString::fromLatin1(digest.result().toHex());
}

// The type_path of each listing request, in order.
QStringList listed_types()
{
    QStringList types;
    for (const QJsonValue& r : standin().requests("/api/cloud/get", "GET")) {
        // The query is recorded as a list of [key, value] pairs, not as an object, so the key has
        // to be searched for. A request without type_path adds nothing to the list.
        for (const QJsonValue& item : r.toObject().value("query").toArray()) {
            if (item.toArray().at(0).toString() == "type_path")
                types << item.toArray().at(1).toString();
        }
    }
    return types;
}

// Drives one page through the queue. The helpers below work on page_, so make_page() or
// ready_page() must run before them, and they must not be used after page_.reset() until a new
// page is made.
class UploadTest : public test::CloudTransferTest {
protected:
    CloudDiskPage* make_page()
    {
        // The page is given a plain pointer to the client, so api_ has to outlive page_. Tests
        // that replace both drop the page first.
        page_ = test::shown_page(api_.get(), kSession);
        return page_.get();
    }
    CloudDiskPage* ready_page(int category = 0)
    {
        // Uploads are refused until the page has loaded what it needs for writing, so this waits
        // for both the replies and the ready flag. EXPECT is used rather than ASSERT because
        // ASSERT cannot be used in a function that returns a value.
        CloudDiskPage* page = make_page();
        EXPECT_TRUE(wait_until([&] { return replies_done() && page->is_write_ready(); }));
        // Category 0 is where a new page already stands, so selecting is skipped. Any other
        // category sets off replies that must be handled before a test starts counting requests.
        if (category != 0) {
            page->select_category(category);
            EXPECT_TRUE(wait_until([&] { return replies_done(); }));
        }
        return page;
    }
    // A file of `size` bytes in a pattern that differs per offset.
    QString make_file(const QString& name, qint64 size)
    {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(int(kMiB), 0);
        // The byte at offset i is (i * 7 + length of the name) mod 256: offset 1 of "a.png", five
        // characters long, holds 12. Names of equal length give equal bytes, so tests tell such
        // files apart by name.
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 7 + name.size()) & 0xff);
        // Writes whole 1 MiB blocks and then the rest: 12 MiB takes twelve writes, 3000 bytes take
        // one short write. With size 0 the loop is skipped and an empty file remains.
        for (qint64 left = size; left > 0;) {
            const qint64 n = std::min<qint64>(left, block.size());
            f.write(block.constData(), n);
            left -= n;
        }
        f.close();
        return path;
    }
    QStringList queue_names() const
    {
        QStringList names;
        for (const UploadEntry& e : page_->upload_queue())
            names << QString::fromStdString(e.name);
        return names;
    }
    // The index is checked by at(), so asking for an entry that has gone throws instead of reading
    // past the end. Copy an id out before a step that changes the queue, as positions shift when
    // an entry leaves.
    const UploadEntry& entry(int i) const { return page_->upload_queue().at(std::size_t(i)); }
    // Nothing queued, nothing running and every reply handled.
    bool idle() const
    {
        // A failed entry stays in the queue, so this never turns true after a failure. Tests that
        // expect one wait for the free slot and the handled replies instead.
        return page_->upload_queue().empty() && !page_->transfer_slot_held() && replies_done();
    }
    void drop(const QStringList& paths)
    {
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        // Both events below only point to this object, so it has to live until the second one has
        // been delivered.
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(page_.get(), &enter);
        QDropEvent event(QPointF(200, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Mirrors how a real drag works: a widget that refuses the enter event gets no drop. In
        // the other branch event() is called through QObject, where it is public, because QWidget
        // declares it protected.
        if (enter.isAccepted())
            QApplication::sendEvent(page_.get(), &event);
        else  // no drag target: the page's own handler, as a stray drop would reach it
            static_cast<QObject*>(page_.get())->event(&event);
    }
};

}  // namespace

// --- what is queued ----------------------------------------------------------------------------

TEST_F(UploadTest, TheCategoryDecidesWhatADropQueues)
{
    standin().set_data(QJsonObject{{"cloud_validate_hold", "v"}});  // the first entry waits in validation
    const QString png = make_file("a.png", 1000);
    const QString txt = make_file("b.txt", 1000);
    const QString apk = make_file("c.apk", 1000);
    const QString xapk = make_file("d.xapk", 1000);
    // The suffix would pass the picture filter, so it is the size of zero that keeps this file out
    // of the queue.
    const QString empty = make_file("e.png", 0);
    const QString big = make_file("f.bin", 12 * kMiB);
    // A directory with a picture's suffix: it shows that the name alone does not get something
    // into the queue.
    QDir(dir_.path()).mkdir("folder.png");
    const QString folder = dir_.filePath("folder.png");

    // `queued` lists the names expected in queue order, and `toast` the expected message. An empty
    // toast means that none may appear; null and empty strings compare equal in Qt.
    const struct Case {
        const char* name;
        int category;
        QStringList paths;
        QStringList queued;
        QString toast;
    } cases[] = {
        {"img takes pictures only", 2, {png, txt, folder}, {"a.png"}, {}},
        {"img without a picture", 2, {txt, folder}, {}, "没有可上传的图片文件"},
        {"apk takes .apk only", 1, {png, apk, xapk}, {"c.apk"}, {}},
        {"doc takes any file", 3, {apk, txt}, {"c.apk", "b.txt"}, {}},
        {"all takes any file", 0, {xapk, txt, big}, {"d.xapk", "b.txt", "f.bin"}, {}},
        {"never an empty file", 0, {empty}, {}, "没有可上传的全部文件"},
        {"one path once per drop", 0, {png, png}, {"a.png"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudDiskPage* page = ready_page(c.category);
        drop(c.paths);
        EXPECT_EQ(queue_names(), c.queued);
        EXPECT_EQ(toast(), c.toast);
        // No event loop has run since the drop, so these checks also show that the first entry
        // starts inside the drop call itself.
        if (!c.queued.isEmpty()) {
            EXPECT_FALSE(entry(0).pending);
            EXPECT_EQ(page->active_upload_id(), entry(0).id);
        }
        for (int i = 1; i < c.queued.size(); ++i) {
            EXPECT_TRUE(entry(i).pending);
            EXPECT_FALSE(entry(i).failed);
            EXPECT_EQ(entry(i).status, "排队中");
            // Ids grow in the order of queueing, and later tests use them to follow an entry whose
            // position changes.
            EXPECT_GT(entry(i).id, entry(i - 1).id);
        }
        // Only the "all takes any file" case queues three. Its last file is 12 * 1048576 bytes,
        // shown as 12.00 MB.
        if (c.queued.size() == 3) {
            EXPECT_EQ(entry(2).detail, "12.00 MB · 等前一个任务完成");
        }
        // The held validation goes with its client.
        page_.reset();
        // Replaced only after the page has gone, since the page holds a plain pointer to the
        // client. The new client starts the next case without the held request.
        api_ = std::make_unique<transport::RealApiClient>();
    }
}

// Refuses one of the page's opening requests, so writes never become ready, and then tries each
// way in: the dialog, a direct call, a drag and a drop. The first two answer with a toast, the
// drop with a log line alone.
TEST_F(UploadTest, NothingIsQueuedOrShownWhileWritesAreNotReady)
{
    standin().script("GET", "/api/config/5", refusal("配置失败"));
    CloudDiskPage* page = make_page();
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    ASSERT_FALSE(page->is_write_ready());
    int dialogs = 0;
    // Replaces the real dialog with a counter. The count must stay at 0, which shows that
    // readiness is checked before the user is asked for files.
    page->set_open_files_chooser([&](QWidget*, const QString&, const QString&) {
        ++dialogs;
        return QStringList();
    });
    const QString png = make_file("a.png", 100);

    page->choose_upload_files();
    EXPECT_EQ(toast(), "云盘写入操作尚未就绪");
    EXPECT_EQ(dialogs, 0);
    // Hides the message of the step before, as the same text is expected again and would otherwise
    // be taken for a new toast.
    page->findChild<QLabel*>("cloudDiskToast")->hide();
    page->enqueue_uploads({png});
    EXPECT_EQ(toast(), "云盘写入操作尚未就绪");

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(png)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(page->findChild<QFrame*>("cloudDiskDropOverlay")->isVisible());
    page->findChild<QLabel*>("cloudDiskToast")->hide();
    // The page refuses the enter event, so the helper hands the drop straight to the page's
    // handler. This reaches the handler's own readiness check, not just the one made on entering.
    drop({png});
    EXPECT_TRUE(page->upload_queue().empty());
    EXPECT_EQ(toast(), QString()) << "a refused drop only logs";
    EXPECT_EQ(logged("[cloud] drop received"), QStringList{"[cloud] drop received urls= 1 write_ready= false"});
    EXPECT_EQ(standin().count(kValidate), 0);
}

// Sends the drag events by hand in the order a real drag gives them: enter and leave, then enter
// and drop. The overlay must go away on both endings, or it would keep covering the page.
TEST_F(UploadTest, ADragWithFilesShowsTheOverlayUntilItLeavesOrDrops)
{
    standin().set_data(QJsonObject{{"cloud_validate_hold", "v"}});
    CloudDiskPage* page = ready_page();
    auto* overlay = page->findChild<QFrame*>("cloudDiskDropOverlay");
    const QString png = make_file("a.png", 100);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(png)});
    QMimeData text;
    text.setText("no urls");

    // Accepting depends on the dragged data: plain text without URLs must neither be accepted nor
    // bring up the overlay.
    QDragEnterEvent plain(QPoint(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &plain);
    EXPECT_FALSE(plain.isAccepted());
    EXPECT_FALSE(overlay->isVisible());

    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), page->rect());
    QDragLeaveEvent leave;
    QApplication::sendEvent(page, &leave);
    EXPECT_FALSE(overlay->isVisible());

    // The same event object is sent again and still carries its accepted flag from the first time,
    // so the overlay is checked here instead of isAccepted().
    QApplication::sendEvent(page, &enter);
    ASSERT_TRUE(overlay->isVisible());
    // The helper sends an enter event of its own before the drop, so the page sees two enters in a
    // row here and must still hide the overlay once.
    drop({png});
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(queue_names(), QStringList{"a.png"});
    EXPECT_EQ(logged("[cloud] drop received"), QStringList{"[cloud] drop received urls= 1 write_ready= true"});
    standin().release("v");
}

// The real dialog: its title, filter, parent and multi-selection; what the
// user picks is queued.
TEST_F(UploadTest, TheUploadButtonOpensTheOpenFilesDialogOverThePage)
{
    standin().set_data(QJsonObject{{"cloud_validate_hold", "v"}});
    CloudDiskPage* page = ready_page(2);
    make_file("a.png", 100);
    make_file("b.png", 100);
    QString title;
    QStringList filters;
    QWidget* parent = nullptr;
    // Starts as a value other than the expected one, so the check below fails if the timer never
    // finds a dialog.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // The click further down does not return while the modal dialog is open. A timer still fires
    // inside the dialog's own event loop, so it is what inspects, fills and closes the dialog.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before the dialog is touched, so that a later tick cannot fill in and accept it
        // a second time.
        poll.stop();
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        parent = dialog->parentWidget();
        mode = dialog->fileMode();
        dialog->setDirectory(dir_.path());
        // Qt's own file dialog gives its name field this object name and reads several quoted
        // names as several files. The directory is set first because the names are relative to it.
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("\"a.png\" \"b.png\"");
        // QFileDialog declares accept() as protected while QDialog has it public, so the call goes
        // through the base class. It is virtual, so the file dialog's version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    poll.start();
    page->findChild<QPushButton*>("cloudDiskUploadButton")->click();
    // click() has returned, so the dialog is closed and the captured values are final.
    EXPECT_EQ(title, "选择图片文件");
    EXPECT_EQ(filters, QStringList{"图片 (*.jpg *.jpeg *.png *.gif *.webp *.bmp)"});
    EXPECT_EQ(parent, page);
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_EQ(queue_names(), (QStringList{"a.png", "b.png"}));
    standin().release("v");
}

// Goes through the categories with a chooser that records its arguments instead of opening a
// window. Category 0 comes last, so its title is also tested after coming back from another
// category.
TEST_F(UploadTest, TheDialogIsTitledAndFilteredByCategory)
{
    CloudDiskPage* page = ready_page();
    const struct {
        int category;
        const char* title;
        const char* filter;
    } cases[] = {
        {1, "选择应用文件", "Android 应用 (*.apk)"},
        {2, "选择图片文件", "图片 (*.jpg *.jpeg *.png *.gif *.webp *.bmp)"},
        {3, "选择文档文件", "所有文件 (*.*)"},
        {0, "选择全部文件", "所有文件 (*.*)"},
    };
    for (const auto& c : cases) {
        page->select_category(c.category);
        QString title, filter;
        QWidget* parent = nullptr;
        // The lambda refers to variables of this round, so each round installs a new one before
        // choosing. It returns an empty list, the same as a user who cancels.
        page->set_open_files_chooser([&](QWidget* p, const QString& t, const QString& f) {
            parent = p;
            title = t;
            filter = f;
            return QStringList();
        });
        page->choose_upload_files();
        EXPECT_EQ(title, QString::fromUtf8(c.title));
        EXPECT_EQ(filter, QString::fromUtf8(c.filter));
        EXPECT_EQ(parent, page);
    }
    EXPECT_TRUE(page->upload_queue().empty()) << "an empty choice queues nothing";
}

// --- how files travel ----------------------------------------------------------------------------

TEST_F(UploadTest, TheSuffixDecidesHowAFileTravelsAndTheBytesArriveIntact)
{
    // A file goes in chunks when it ends in .apk and is larger than one chunk. b.apk, exactly
    // 10485760 bytes, still goes whole, c.apk is chunked even from the document category, and
    // a.xapk goes whole at 12 MiB.
    const struct Case {
        const char* name;
        int category;
        qint64 size;
        bool chunked;
    } cases[] = {
        {"a.png", 2, 12 * kMiB, false},
        {"a.apk", 1, 12 * kMiB, true},
        {"b.apk", 1, kChunk, false},
        {"c.apk", 3, 12 * kMiB, true},
        {"a.xapk", 0, 12 * kMiB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what earlier cases left behind, so the counts below start from zero. This takes
        // the settings along, so the session token and the quota have to be set again before a
        // page is opened.
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"cloud_max_storage", 10 * kGiB}});
        CloudDiskPage* page = ready_page(c.category);
        const QString path = make_file(c.name, c.size);
        page->enqueue_uploads({path});
        ASSERT_TRUE(wait_until([&] { return idle(); }, 60000));
        EXPECT_EQ(page->finished_transfers().size(), 1u);

        const QJsonArray checks = validated();
        ASSERT_EQ(checks.size(), 1);
        // JSON numbers are doubles, which hold whole numbers of this size exactly, so comparing
        // for equality is fine here.
        EXPECT_EQ(checks[0].toObject().value("file_size").toDouble(), double(c.size));
        EXPECT_EQ(checks[0].toObject().value("hash_file").toString(), sha256_of(path));
        EXPECT_EQ(standin().count(kPush, "PUT"), c.chunked ? 0 : 1);
        EXPECT_EQ(standin().count(kMerge, "POST"), c.chunked ? 1 : 0);
        if (c.chunked) {
            QStringList chunks;
            for (const QJsonValue& r : standin().requests(kChunkPath, "POST")) {
                QString index, total;
                // The index and the total travel as named parts of the multipart body, so each
                // request is searched for both and noted as "index/total".
                for (const QJsonValue& part : r.toObject().value("multipart").toArray()) {
                    if (part.toObject().value("name") == "chunkIndex")
                        index = part.toObject().value("value").toString();
                    if (part.toObject().value("name") == "chunkTotal")
                        total = part.toObject().value("value").toString();
                }
                chunks << index + "/" + total;
            }
            // Two chunks may be under way at once, so their order of arrival is not fixed. Sorting
            // makes the comparison independent of it.
            chunks.sort();
            // 12582912 bytes in chunks of 10485760 make one full chunk and one of 2097152 bytes:
            // two in all, counted from 0.
            EXPECT_EQ(chunks, (QStringList{"0/2", "1/2"}));
        }
        const QJsonArray files = stored();
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files[0].toObject().value("name").toString(), c.name);
        EXPECT_EQ(files[0].toObject().value("size").toDouble(), double(c.size));
        EXPECT_EQ(files[0].toObject().value("sha256").toString(), sha256_of(path));
        page_.reset();
    }
}

// Three queued: each starts only after the one before it is done, in order.
TEST_F(UploadTest, UploadsRunOneAfterAnotherInQueueOrder)
{
    standin().set_data(QJsonObject{{"cloud_push_hold", "put"}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.png", 1000), make_file("b.txt", 2000), make_file("c.pdf", 3000)});
    ASSERT_TRUE(wait_until([&] { return standin().count(kPush, "PUT") == 1; }));
    // Checking at once would prove little, as a second start might simply not have arrived yet.
    // The wait gives a wrong early validation time to show up.
    spin_for(400);
    EXPECT_EQ(standin().count(kValidate), 1) << "the second waits for the first's done call";
    EXPECT_EQ(entry(0).status, "正在保存") << "every byte is out";
    EXPECT_EQ(entry(1).status, "排队中");
    EXPECT_EQ(entry(2).status, "排队中");
    standin().release("put");
    ASSERT_TRUE(wait_until([&] { return idle(); }));

    // Reads the whole request log and keeps the upload calls alone. Listing and storage requests
    // made in between are skipped, as their place is not what is tested.
    QStringList order;
    for (const QJsonValue& r : standin().requests()) {
        const QString path = r.toObject().value("path").toString();
        if (path == kValidate)
            order << "validate";
        else if (path == kPush)
            order << "put";
    }
    EXPECT_EQ(order, (QStringList{"validate", "put", "validate", "put", "validate", "put"}));
    const QStringList starts = logged("[cloud] upload start name=");
    ASSERT_EQ(starts.size(), 3);
    // The logged count includes the entry that is starting, so three files give 3, 2 and 1.
    EXPECT_TRUE(starts[0].startsWith("[cloud] upload start name= a.png size= 1000 queued= 3"));
    EXPECT_TRUE(starts[1].startsWith("[cloud] upload start name= b.txt size= 2000 queued= 2"));
    EXPECT_TRUE(starts[2].startsWith("[cloud] upload start name= c.pdf size= 3000 queued= 1"));
    EXPECT_EQ(logged("[cloud] upload done").size(), 3);
    EXPECT_EQ(page->finished_transfers().size(), 3u);
}

// Preparing while validation is held, 99 % once every byte is out, saving
// while the merge is held; a speed once sampled; no timer afterwards.
TEST_F(UploadTest, ProgressWalksThroughItsStages)
{
    // Chunk 1 is the last one, 2 MiB long, and its answer is held back by 4 s. That leaves a
    // stretch where the bytes are out but the upload is still running, long enough for a speed to
    // be sampled.
    standin().set_data(QJsonObject{{"cloud_validate_hold", "v"},
                                   {"cloud_merge_hold", "m"},
                                   {"cloud_chunk_delay", QJsonObject{{"1", 4}}}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.apk", 12 * kMiB)});
    ASSERT_TRUE(wait_until([&] { return standin().count(kValidate) == 1; }));
    EXPECT_EQ(entry(0).status, "准备上传");
    EXPECT_EQ(entry(0).percent, 0);
    // The clock has not started, so time spent waiting for validation is not counted into the
    // speed.
    EXPECT_FALSE(entry(0).clock.isValid());

    standin().release("v");
    int last = 0;
    bool backwards = false;
    auto* speed_timer = page->findChild<QTimer*>("cloudDiskSpeedTimer");
    ASSERT_TRUE(wait_until([&] {
        // entry(0) would throw on an empty queue. If the upload ends too early, this leaves the
        // wait and the assertion after it reports the failure.
        if (page->upload_queue().empty())
            return true;
        // Keeps the verdict once set, so a single step back at some poll is remembered even if the
        // percent rises again later.
        backwards = backwards || entry(0).percent < last;
        last = entry(0).percent;
        return entry(0).speed > 0 && entry(0).percent == 99;
    }, 30000)) << entry(0).status.toStdString() << " " << entry(0).percent << " " << entry(0).speed;
    ASSERT_FALSE(page->upload_queue().empty());
    EXPECT_FALSE(backwards);
    EXPECT_EQ(entry(0).status, "正在上传") << "every byte is out while the last chunk is held";
    // Sent equals total while the percent stays at 99: the last percent is kept back until the
    // server has confirmed the upload.
    EXPECT_EQ(entry(0).sent, entry(0).total);
    EXPECT_TRUE(speed_timer->isActive());

    ASSERT_TRUE(wait_until([&] { return entry(0).status == "正在保存"; }, 30000));
    EXPECT_EQ(entry(0).percent, 99);
    standin().release("m");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_FALSE(speed_timer->isActive());
}

// A 100 MiB APK: ten chunks, two at a time, a percent that never goes back,
// the same bytes at the far end, and a user-interface thread that never
// works for more than 100 ms without coming back to its event loop. The
// 10 ms ticker measures the thread's own CPU time between ticks, so a
// machine too busy to schedule the thread is not taken for a blocked one.
TEST_F(UploadTest, ALargeApkTravelsInTenChunksWithoutBlockingTheInterface)
{
    // A small delay on each answer makes the chunks overlap, so the limit of two in flight is
    // really reached and can be checked.
    QJsonObject delays;
    for (int i = 0; i < 10; ++i)
        delays.insert(QString::number(i), 0.3);
    standin().set_data(QJsonObject{{"cloud_chunk_delay", delays}});
    CloudDiskPage* page = ready_page();
    const QString path = make_file("big.apk", 100 * kMiB);

    // Returns the CPU time of the calling thread in milliseconds: 1 s and 250000000 ns give 1250.
    // It must be called on the thread being measured, which holds here because the timer fires on
    // the interface thread.
    const auto thread_cpu_ms = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    QElapsedTimer clock;
    // -1 means that no tick has come yet. The first tick only stores its values, as there is no
    // earlier one to measure from.
    qint64 last_tick = -1, last_cpu = -1;
    qint64 worst_gap = 0, worst_busy = 0;
    QTimer ticker;
    // Qt's default coarse timers may fire some percent off the interval; a precise one keeps the
    // ticks close to 10 ms apart.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed(), cpu = thread_cpu_ms();
        if (last_tick >= 0) {
            // Both gaps are measured between the same two ticks. Only the CPU gap is judged; the
            // wall-clock gap is kept for the failure message and the recorded property.
            worst_gap = std::max(worst_gap, now - last_tick);
            worst_busy = std::max(worst_busy, cpu - last_cpu);
        }
        last_tick = now;
        last_cpu = cpu;
    });
    int last = 0;
    bool backwards = false;
    clock.start();
    ticker.start();
    page->enqueue_uploads({path});
    ASSERT_TRUE(wait_until([&] {
        // The queue is empty once the upload has finished, so entry(0) is read only before that.
        if (!page->upload_queue().empty()) {
            backwards = backwards || entry(0).percent < last;
            last = entry(0).percent;
        }
        return idle();
    }, 120000));
    // Stopped before the digest below is computed, because hashing 100 MiB on this thread is the
    // test's work and not the page's.
    ticker.stop();
    EXPECT_FALSE(backwards);
    EXPECT_LE(worst_busy, 100) << "the user-interface thread worked without a break (wall gap " << worst_gap
                               << " ms)";
    RecordProperty("worst_tick_gap_ms", int(worst_gap));
    EXPECT_EQ(count_events("answered"), 10);
    // Exactly two: 1 would mean that the chunks went one after another, 3 that the limit was not
    // kept.
    EXPECT_EQ(standin_data().value("cloud_chunk_log").toObject().value("max_in_flight").toInt(), 2);
    const QJsonArray files = stored();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject().value("sha256").toString(), sha256_of(path));
    EXPECT_EQ(page->finished_transfers().size(), 1u);
}

// --- cancel and retry ------------------------------------------------------------------------------

TEST_F(UploadTest, CancellingTheRunningUploadAbortsItsChunkAndTheNextStartsAfterItsDoneCall)
{
    // Six full chunks have the indices 0 to 5, so this is the last one. Its answer takes 60 s,
    // which keeps the upload running until it is cancelled.
    standin().set_data(QJsonObject{{"cloud_chunk_delay", QJsonObject{{"5", 60}}}});
    CloudDiskPage* page = ready_page(1);
    page->enqueue_uploads({make_file("big.apk", 6 * kChunk), make_file("next.apk", 1000)});
    ASSERT_TRUE(wait_until([&] { return count_events("arrived", 5) == 1; }, 60000));
    // Both ids are taken before the cancel: afterwards entry(0) is next.apk, and the cancelled
    // entry can no longer be looked up.
    const std::uint64_t running = entry(0).id;
    const std::uint64_t queued = entry(1).id;
    const int merges_before = standin().count(kMerge);

    QElapsedTimer clock;
    clock.start();
    page->cancel_upload(running);
    // The entry leaves the queue inside the call, but the slot is not free yet. The next file may
    // start only when the server has been told that the first one is over.
    EXPECT_EQ(queue_names(), QStringList{"next.apk"});
    EXPECT_TRUE(entry(0).pending) << "the next waits for the done call";
    ASSERT_TRUE(wait_until([&] { return count_events("aborted", 5) == 1; }));
    // The limit is far below the 60 s delay, so the chunk cannot have ended by being answered.
    EXPECT_LT(clock.elapsed(), 2000) << "the chunk was aborted, not left to run";
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(standin().count(kMerge), merges_before);
    const QJsonArray files = stored();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].toObject().value("name").toString(), "next.apk");

    const QStringList lines = logged("[cloud] upload ");
    // QStringList::indexOf takes a line only if the pattern fits all of it, which is why both
    // patterns end in ".*". It returns -1 if there is no such line.
    const int done = lines.indexOf(QRegularExpression("^\\[cloud\\] upload done name= big\\.apk .*cancelled= true.*"));
    const int next = lines.indexOf(QRegularExpression("^\\[cloud\\] upload start name= next\\.apk .*"));
    ASSERT_GE(done, 0) << lines.join('\n').toStdString();
    // Compares positions in the log: the start of next.apk must stand after the done line of the
    // cancelled file.
    EXPECT_GT(next, done);
    ASSERT_EQ(page->finished_transfers().size(), 1u);
    EXPECT_EQ(page->finished_transfers()[0].id, queued);
    EXPECT_EQ(page->just_uploaded(), std::vector<std::string>{"next.apk"});
    // The next listing of "apk" holds only what was stored.
    QJsonArray apks = standin_data().value("cloud_files").toObject().value("apk").toArray();
    ASSERT_EQ(apks.size(), 1);
    EXPECT_EQ(apks[0].toObject().value("file_name").toString(), "next.apk");
}

// Holds the first file in its PUT so that the second is certain to be still waiting when it is
// cancelled. The running file must not notice.
TEST_F(UploadTest, CancellingAQueuedEntryOnlyRemovesIt)
{
    standin().set_data(QJsonObject{{"cloud_push_hold", "put"}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.png", 100), make_file("b.png", 100)});
    ASSERT_TRUE(wait_until([&] { return standin().count(kPush, "PUT") == 1; }));
    page->cancel_upload(entry(1).id);
    EXPECT_EQ(queue_names(), QStringList{"a.png"});
    EXPECT_FALSE(entry(0).pending);
    standin().release("put");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(stored().size(), 1);
    // The cancelled file never reached the server: the one validation belongs to a.png.
    EXPECT_EQ(standin().count(kValidate), 1);
}

// One file queued twice is two entries: cancelling the second copy leaves
// the first running to success.
TEST_F(UploadTest, OneFileQueuedTwiceIsTwoEntries)
{
    standin().set_data(QJsonObject{{"cloud_push_hold", "put"}});
    CloudDiskPage* page = ready_page();
    const QString png = make_file("a.png", 100);
    // Duplicates are dropped within one drop only. Two separate calls with the same path make two
    // entries, so cancelling has to go by id and not by path.
    page->enqueue_uploads({png});
    page->enqueue_uploads({png});
    ASSERT_EQ(page->upload_queue().size(), 2u);
    ASSERT_TRUE(wait_until([&] { return standin().count(kPush, "PUT") == 1; }));
    const std::uint64_t first = entry(0).id;
    page->cancel_upload(entry(1).id);
    ASSERT_EQ(page->upload_queue().size(), 1u);
    EXPECT_EQ(entry(0).id, first);
    EXPECT_EQ(page->active_upload_id(), first);
    standin().release("put");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(stored().size(), 1);
    ASSERT_EQ(page->finished_transfers().size(), 1u);
    EXPECT_EQ(page->finished_transfers()[0].id, first);
}

// Covers both outcomes of a retry: with a free slot the entry starts inside the call, with a busy
// one it goes back to waiting. The refusals answer one request each, so the retries succeed.
TEST_F(UploadTest, ARetriedEntryStartsAtOnceWhenIdleElseWaitsItsTurn)
{
    standin().script("POST", kValidate, refusal("文件已存在"));
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.png", 100)});
    // idle() would wait for an empty queue here, but the failed entry stays in it. The free slot
    // and the handled replies mark the end instead.
    ASSERT_TRUE(wait_until([&] { return replies_done() && !page->transfer_slot_held(); }));
    ASSERT_TRUE(entry(0).failed);
    const std::uint64_t failed = entry(0).id;

    page->retry_upload(failed);
    EXPECT_EQ(entry(0).status, "正在校验…") << "idle: it starts at once";
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(stored().size(), 1);

    // Failed again, then retried while another runs: it waits its turn.
    standin().script("POST", kValidate, refusal("文件已存在"));
    page->enqueue_uploads({make_file("b.png", 100)});
    ASSERT_TRUE(wait_until([&] { return replies_done() && !page->transfer_slot_held(); }));
    ASSERT_TRUE(entry(0).failed);
    standin().set_data(QJsonObject{{"cloud_push_hold", "put"}});
    page->enqueue_uploads({make_file("c.png", 100)});
    // The count is 2 because a.png already made one PUT. b.png was refused at validation and made
    // none, so the second is that of c.png.
    ASSERT_TRUE(wait_until([&] { return standin().count(kPush, "PUT") == 2; }));
    page->retry_upload(entry(0).id);
    EXPECT_EQ(entry(0).status, "排队中");
    EXPECT_TRUE(entry(0).pending);
    // The retried b.png keeps its place in front of c.png, so the running entry is not always the
    // first in the queue.
    EXPECT_EQ(page->active_upload_id(), entry(1).id);
    standin().release("put");
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(stored().size(), 3);
}

// --- results ----------------------------------------------------------------------------------------

TEST_F(UploadTest, ASuccessRecordsTheFileAndRefreshesItsCategoryAndTheStorage)
{
    // The listing depends on the suffix: .xapk counts as a document and not as an app, so "doc" is
    // the listing to be refreshed.
    const struct {
        const char* name;
        const char* listing;
    } cases[] = {{"a.png", "img"}, {"a.apk", "apk"}, {"a.xapk", "doc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"cloud_max_storage", 10 * kGiB}});
        CloudDiskPage* page = ready_page();
        // Opening the page has already made such requests, so the checks below look at what was
        // added after this point.
        const int infos = standin().count("/api/app/clientUser/userInfo");
        const int listings = listed_types().size();
        page->enqueue_uploads({make_file(c.name, 3000)});
        ASSERT_TRUE(wait_until([&] { return idle(); }));
        EXPECT_EQ(toast(), QStringLiteral("%1 上传完成").arg(c.name));
        EXPECT_EQ(page->just_uploaded(), std::vector<std::string>{c.name});
        ASSERT_EQ(page->finished_transfers().size(), 1u);
        const TransferRecord& record = page->finished_transfers()[0];
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.size, 3000);
        EXPECT_EQ(record.failed, 0);
        // Exactly one listing request follows, and it names the category of the file although the
        // page stands on category 0.
        EXPECT_EQ(listed_types().mid(listings), QStringList{c.listing});
        EXPECT_EQ(standin().count("/api/app/clientUser/userInfo"), infos + 1);
        EXPECT_EQ(page->storage_used(), 3000) << "the stand-in counted the stored file";
        // The new card is marked.
        ASSERT_TRUE(wait_until([&] {
            for (QWidget* card : page->findChildren<QWidget*>("cloudDiskFileCard")) {
                if (card->property("justUploaded").toBool())
                    return true;
            }
            return false;
        }));
        page_.reset();
    }
}

// Mixes files that do not fit with one that does: the large ones must fail on the page's own
// figures, before any request, and must not keep the small one from going.
TEST_F(UploadTest, AFileLargerThanTheFreeSpaceFailsWithoutBeingSent)
{
    // 104857600 - 99614720 leaves 5242880 bytes free, that is 5 MiB. The 6291456 bytes (6 MiB) of
    // the large files do not fit, the 100 bytes of small.txt do.
    standin().set_data(QJsonObject{{"cloud_max_storage", 104857600}, {"cloud_used_storage", 99614720}});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("big.bin", 6291456)});
    // No waiting comes before this check: the entry already fails inside the call that queues it.
    EXPECT_EQ(toast(), "文件上传失败，请查看传输任务");
    page->enqueue_uploads({make_file("huge.bin", 6291456), make_file("small.txt", 100)});
    ASSERT_TRUE(wait_until([&] { return stored().size() == 1 && !page->transfer_slot_held() && replies_done(); }));
    ASSERT_EQ(page->upload_queue().size(), 2u);
    EXPECT_EQ(entry(1).name, "huge.bin");
    EXPECT_TRUE(entry(1).failed) << "the next entry started after it failed";
    EXPECT_EQ(entry(0).name, "big.bin");
    EXPECT_TRUE(entry(0).failed);
    EXPECT_EQ(entry(0).status, "上传失败");
    EXPECT_EQ(entry(0).detail, "剩余空间不足");
    EXPECT_EQ(standin().count(kValidate), 1) << "only the small file was validated";
    EXPECT_EQ(stored()[0].toObject().value("name").toString(), "small.txt");
    const QStringList failures = logged("[cloud] upload failed");
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].endsWith("big.bin reason= 剩余空间不足")) << failures[0].toStdString();
}

// Refusals and failures of each kind: the entry fails with its text, the
// toast sends the user to the transfer list, the next entry goes on.
TEST_F(UploadTest, FailuresMarkTheEntryAndTheQueueMovesOn)
{
    // The same refusal at validation reads "校验失败" for a picture but "上传失败" for an APK, so status
    // and detail are given per case. A refused chunk without a message shows the general failure
    // text as its detail.
    const struct Case {
        const char* name;
        const char* file;
        QJsonObject data;  // stand-in settings
        QJsonObject validate;  // a scripted validation reply, or none
        bool remove_file;
        const char* status;
        const char* detail;
    } cases[] = {
        {"picture refused", "a.png", {}, refusal("文件已存在"), false, "校验失败", "文件已存在"},
        {"apk refused", "a.apk", {}, refusal("文件已存在"), false, "上传失败", "文件已存在"},
        {"session ended at validation", "a.png", {}, refusal("登录已过期", 401), false, "校验失败", "登录已过期"},
        {"apk gone", "a.apk", {}, {}, true, "上传失败", "无法打开文件"},
        {"picture gone", "a.png", {}, {}, true, "上传失败", "无法读取文件"},
        {"chunk refused", "a.apk", {{"cloud_chunk_fail", QJsonObject{{"0", "m"}}}}, {}, false, "上传失败", "m"},
        {"chunk refused without a text", "a.apk", {{"cloud_chunk_fail", QJsonObject{{"0", QJsonObject{{"code", 500}}}}}}, {}, false, "上传失败",
         "上传失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"cloud_max_storage", 10 * kGiB},
                                       {"cloud_validate_hold", "first"}});
        // Settings are sent one key at a time and add to those already made, so the validation
        // hold set above stays in force.
        for (auto it = c.data.begin(); it != c.data.end(); ++it)
            standin().set_data(QJsonObject{{it.key(), it.value()}});
        // Chunk 0 is refused at once while chunk 1 waits 5 s, so a second request is still under
        // way that the failure has to abort.
        if (QString::fromUtf8(c.file).endsWith(".apk") && c.data.contains("cloud_chunk_fail"))
            standin().set_data(QJsonObject{{"cloud_chunk_delay", QJsonObject{{"1", 5}}}});
        CloudDiskPage* page = ready_page();
        // The log lines are counted per case below, so lines from earlier cases have to go first.
        test::clear_log();
        // The first entry waits in validation while the file goes away.
        const qint64 size = c.data.contains("cloud_chunk_fail") ? 12 * kMiB : 100;
        page->enqueue_uploads({make_file("first.txt", 10), make_file(c.file, size), make_file("last.txt", 10)});
        ASSERT_TRUE(wait_until([&] { return standin().count(kValidate) == 1; }));
        if (c.remove_file)
            QFile::remove(dir_.filePath(c.file));
        // Scripted only now, when the request of first.txt has already arrived, so that the
        // refusal meets the middle file and not the first one.
        if (!c.validate.isEmpty())
            standin().script("POST", kValidate, c.validate);
        // The hold is lifted before the waiting request is let go. In the other order the next
        // validation could be held as well, and nothing would release it.
        standin().set_data(QJsonObject{{"cloud_validate_hold", QJsonValue::Null}});
        standin().release("first");
        ASSERT_TRUE(wait_until([&] {
            // One entry is left because the failed file stays in the queue, while first.txt and
            // last.txt leave it on success.
            return page->upload_queue().size() == 1 && !page->transfer_slot_held() && replies_done();
        }, 30000));
        ASSERT_EQ(entry(0).name, c.file);
        EXPECT_TRUE(entry(0).failed);
        // A failed entry counts as pending too, so `pending` alone does not tell whether it will
        // still start; `failed` has to be read with it.
        EXPECT_TRUE(entry(0).pending);
        EXPECT_EQ(entry(0).status, QString::fromUtf8(c.status));
        EXPECT_EQ(entry(0).detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(logged("[cloud] upload failed").size(), 1);
        EXPECT_EQ(logged("[cloud] upload start name= last.txt").size(), 1) << "the queue moved on";
        EXPECT_EQ(page->finished_transfers().size(), 2u) << "first.txt and last.txt";
        if (c.data.contains("cloud_chunk_fail")) {
            EXPECT_TRUE(wait_until([&] { return count_events("aborted", 1) == 1; })) << "the other chunk was aborted";
            EXPECT_EQ(standin().count(kMerge), 0);
        }
        page_.reset();
    }
}

// --- mended faults ------------------------------------------------------------------------------------

// A file that changes after it was hashed is never sent under the old hash:
// the upload fails with "文件已更改，请重新上传" and nothing is stored or
// merged. A picture goes whole (checked before the send), an APK in chunks
// (checked before every chunk and before the merge).
TEST_F(UploadTest, AFileChangedAfterItsHashIsNeitherSentNorMerged)
{
    // The first three files change while validation is held, after the hash was taken. The last
    // has three chunks (10 + 10 + 1 MiB), of which two go at once, so it can change before the
    // third is read.
    const struct Case {
        const char* name;
        const char* file;
        qint64 size;
        bool same_size;     // rewritten in place with a later time, else grown
        bool during_chunks; // changed once the first chunk arrived, not at validation
    } cases[] = {
        {"picture rewritten", "a.png", 300, true, false},
        {"picture grown", "b.png", 300, false, false},
        {"apk rewritten before its chunks", "c.apk", 12 * kMiB, true, false},
        {"apk rewritten between its chunks", "d.apk", 21 * kMiB, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"cloud_max_storage", 10 * kGiB}});
        // Holding the first two answers for 2 s keeps the third chunk from being read until the
        // file has been changed.
        if (c.during_chunks)
            standin().set_data(QJsonObject{{"cloud_chunk_delay", QJsonObject{{"0", 2}, {"1", 2}}}});
        else
            standin().set_data(QJsonObject{{"cloud_validate_hold", "changed"}});
        CloudDiskPage* page = ready_page();
        test::clear_log();
        const QString path = make_file(c.file, c.size);
        page->enqueue_uploads({path});
        if (c.during_chunks)
            ASSERT_TRUE(wait_until([&] { return count_events("arrived", 0) == 1; }, 30000));
        else
            ASSERT_TRUE(wait_until([&] { return standin().count(kValidate) == 1; }));
        {
            // Taken before the write, as writing sets a new time. The later time below is counted
            // from this one.
            const QDateTime before = QFileInfo(path).lastModified();
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            if (c.same_size) {
                // Overwrites the first seven bytes in place, so the size stays as it was and only
                // content and time differ.
                f.write("changed");
            } else {
                f.seek(f.size());
                f.write("more");
            }
            f.close();
            // The file is closed and opened again so that the buffered write is on disk before the
            // time is set; a later flush would replace it. setFileTime needs an open file.
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Ten seconds make the change visible even where file times are coarse and the write
            // falls into the same step as the creation.
            ASSERT_TRUE(f.setFileTime(before.addSecs(10), QFileDevice::FileModificationTime));
        }
        standin().release("changed");
        // Waits for the free slot, not for idle(), as the failed entry is expected to stay in the
        // queue.
        ASSERT_TRUE(wait_until([&] { return !page->transfer_slot_held() && replies_done(); }, 30000));
        ASSERT_EQ(page->upload_queue().size(), 1u);
        EXPECT_TRUE(entry(0).failed);
        EXPECT_EQ(entry(0).status, "上传失败");
        EXPECT_EQ(entry(0).detail, "文件已更改，请重新上传");
        EXPECT_EQ(toast(), "文件上传失败，请查看传输任务");
        EXPECT_EQ(stored(), QJsonArray()) << "nothing stored";
        EXPECT_EQ(standin().count(kMerge), 0) << "nothing merged";
        EXPECT_EQ(standin().count(kPush), 0);
        if (!c.during_chunks)
            EXPECT_EQ(standin().count(kChunkPath), 0);
        else
            EXPECT_EQ(count_events("arrived", 2), 0) << "the third chunk was never read";
        page_.reset();
    }
}

// A storage refresh that fails after a success changes nothing; one that
// succeeds with quota 0 still closes writes.
TEST_F(UploadTest, AFailedStorageRefreshKeepsUploadsGoing)
{
    // The answers are used in order: the first serves the page's own loading, the second refuses
    // the refresh that follows a.png.
    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonArray{QJsonObject{{"json", QJsonObject{{"code", 200},
                                                                 {"data", QJsonObject{{"max_storage", 10 * kGiB},
                                                                                      {"used_storage", 0}}}}}},
                                refusal("读取失败")});
    CloudDiskPage* page = ready_page();
    page->enqueue_uploads({make_file("a.png", 100), make_file("b.png", 100)});
    ASSERT_TRUE(wait_until([&] { return idle(); }));
    EXPECT_EQ(stored().size(), 2) << "the next entry ran";
    EXPECT_TRUE(page->is_write_ready());
    EXPECT_TRUE(page->findChild<QPushButton*>("cloudDiskUploadButton")->isEnabled());
    // The quota from the first answer is still in place, so the refused refresh did not overwrite
    // it with zero.
    EXPECT_EQ(page->storage_quota(), 10 * kGiB);

    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonObject{{"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"max_storage", 0}, {"used_storage", 0}}}}}});
    page->enqueue_uploads({make_file("c.png", 100)});
    // The file itself is still stored. It is the refresh after it that reads quota 0 and closes
    // writes, so both conditions are waited for together.
    ASSERT_TRUE(wait_until([&] { return idle() && !page->is_write_ready(); }));
    EXPECT_FALSE(page->findChild<QPushButton*>("cloudDiskUploadButton")->isEnabled());
}

// Writes closed while an upload runs: the next start drops the queue and
// stops the running request too.
TEST_F(UploadTest, DroppingTheQueueAlsoStopsTheRunningUpload)
{
    // Chunk 1 of big.apk gets no answer for 60 s, so that upload is certain to be running when the
    // queue is dropped.
    standin().set_data(QJsonObject{{"cloud_chunk_delay", QJsonObject{{"1", 60}}}});
    CloudDiskPage* page = ready_page();
    // a.png fails validation; ok.png succeeds and its storage refresh reads quota 0.
    standin().script("POST", kValidate, refusal("文件已存在"));
    page->enqueue_uploads({make_file("a.png", 100)});
    // entry(0).failed is read last, when the other two conditions show that the attempt is over.
    ASSERT_TRUE(wait_until([&] { return replies_done() && !page->transfer_slot_held() && entry(0).failed; }));
    // The refresh lands a second late, while big.apk runs.
    standin().script("GET", "/api/app/clientUser/userInfo",
                     QJsonObject{{"json", QJsonObject{{"code", 200},
                                                      {"data", QJsonObject{{"max_storage", 0}, {"used_storage", 0}}}}},
                                 {"delay", 1.0}});
    page->enqueue_uploads({make_file("ok.png", 100), make_file("big.apk", 12 * kMiB)});
    // Both must hold at once: big.apk has its last chunk under way, and the late refresh from
    // ok.png has closed writes without stopping it.
    ASSERT_TRUE(wait_until([&] { return count_events("arrived", 1) == 1 && !page->is_write_ready(); }, 30000));
    ASSERT_EQ(page->upload_queue().back().name, "big.apk");

    // entry(0) is a.png, which failed earlier. Retrying it makes the page check readiness again,
    // and this check is what clears the queue, the running entry included.
    page->retry_upload(entry(0).id);
    EXPECT_TRUE(page->upload_queue().empty());
    EXPECT_EQ(toast(), "云盘写入操作尚未就绪");
    ASSERT_TRUE(wait_until([&] { return count_events("aborted", 1) == 1; }));
    // The slot is freed only when the aborted upload has wound up, which comes after the queue was
    // emptied, so it is waited for separately.
    ASSERT_TRUE(wait_until([&] { return !page->transfer_slot_held() && replies_done(); }));
    EXPECT_EQ(standin().count(kMerge), 0);
    EXPECT_EQ(page->finished_transfers().size(), 1u) << "ok.png only";
}

// Uses the slot as another kind of transfer would: arming takes it if it is free and returns
// false, changing nothing, if it is held. Uploads have to respect a slot they did not take.
TEST_F(UploadTest, TheSlotNeverReplacesAHeldFlag)
{
    CloudDiskPage* page = ready_page();
    EXPECT_FALSE(page->transfer_slot_held());
    EXPECT_TRUE(page->arm_transfer_slot());
    EXPECT_TRUE(page->transfer_slot_held());
    EXPECT_FALSE(page->arm_transfer_slot());
    // A queued upload waits while another transfer holds the slot.
    page->enqueue_uploads({make_file("a.png", 100)});
    EXPECT_TRUE(entry(0).pending);
    // Gives an upload that wrongly ignores the slot time to send its validation, since a count of
    // 0 taken at once would prove nothing.
    spin_for(200);
    EXPECT_EQ(standin().count(kValidate), 0);
    page->release_transfer_slot();
    EXPECT_FALSE(page->transfer_slot_held());
    EXPECT_TRUE(entry(0).pending) << "the end of another transfer does not start uploads";
}
