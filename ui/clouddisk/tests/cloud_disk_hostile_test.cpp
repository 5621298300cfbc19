// The cloud disk page under Xvfb against the stand-in's chaos mode: a PNG
// declaring 16000 x 16000, a 100 MB picture, a picture that stalls, an
// install-task stream whose line never ends and a download cut short
// without a length; and local picture paths that are no regular file or
// too large. Each ends in its stated error, nothing is saved as complete,
// and the page still answers the user.
#include "ui/clouddisk/cloud_disk_page.h"

#include "tests/support/file_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/clouddisk/tests/cloud_rows_fixture.h"
#include "ui/components/form_dialog.h"
#include "ui/components/window_canvas.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::logged;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const core::UserSession kSession{"42", "Someone", "tok-1"};
// A stalled picture ends at the client's 30 s silence limit.
constexpr int kStallWaitMs = 45000;

QJsonObject record(int id, const QString& name, const QString& type, const QString& path, qint64 size = 100)
{
    return QJsonObject{{"id", id},          {"file_name", name}, {"type_file", type},
                       {"file_size", size}, {"file_path", path}, {"created_at", QString("2024-05-0%1 10:00:00").arg(id % 10)}};
}

void chaos(const QString& path, const QString& kind)
{
    ASSERT_TRUE(standin().chaos(path, kind)) << kind.toStdString();
}

class HostileTest : public test::CloudTransferTest {
protected:
    void SetUp() override
    {
        test::CloudTransferTest::SetUp();
        // The install-task stream is on the file origin.
        api_ = std::make_unique<transport::RealApiClient>(QUrl(standin().https_origin()), nullptr);
    }
    void set_files(const QJsonArray& img, const QJsonArray& doc = {})
    {
        standin().set_data(QJsonObject{{"cloud_files", QJsonObject{{"apk", QJsonArray()}, {"img", img}, {"doc", doc}}}});
    }
    CloudDiskPage* ready_page()
    {
        page_ = test::ready_list_page(api_.get(), kSession);
        return page_.get();
    }
    CloudFileCard* card(const QString& name) const { return test::shown_row(page_.get(), name); }
    QImage icon_of(const QString& name) const
    {
        CloudFileCard* c = card(name);
        return c ? c->icon()->pixmap(Qt::ReturnByValue).toImage() : QImage();
    }
    // The list row's own icon of a picture, as a card shows it by default.
    static QImage default_icon() { return file_type_icon("img", "#3f3f3f", 14).toImage(); }
    // A click on the card's name selects it: the page still takes input.
    void expect_usable(const QString& name)
    {
        CloudFileCard* c = card(name);
        ASSERT_NE(c, nullptr);
        const std::size_t before = page_->selection().size();
        QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(c->width() / 2, c->height() / 2));
        ASSERT_TRUE(wait_until([&] { return page_->selection().size() != before; }, 3000));
        EXPECT_EQ(page_->findChild<QWidget*>("cloudDiskDock")->isVisible(), !page_->selection().empty());
    }
    static components::FormDialog* preview() { return test::shown_preview(); }
    template <typename T = QWidget>
    static T* part(const char* name)
    {
        return test::preview_part<T>(name);
    }
    // Opens the preview of `name` and waits until it failed; its hint.
    QString failed_preview(const QString& name, int timeout_ms)
    {
        CloudFileCard* c = card(name);
        EXPECT_NE(c, nullptr);
        if (!c)
            return {};
        c->findChild<QAbstractButton*>("cloudDiskCardPreviewButton")->click();
        if (!wait_until([&] { return preview() != nullptr; }))
            return {};
        if (!wait_until([&] { return part<QAbstractButton>("cloudDiskPreviewRetry")->isVisible(); }, timeout_ms))
            return "<still loading>";
        EXPECT_EQ(part<QLabel>("cloudDiskImagePreview")->text(), "图片加载失败");
        EXPECT_TRUE(part<QLabel>("cloudDiskImagePreview")->pixmap(Qt::ReturnByValue).isNull());
        const QString hint = part<QLabel>("cloudDiskPreviewHint")->text();
        preview()->reject();
        wait_until([&] { return preview() == nullptr; });
        return hint;
    }
    QString file_url(const QString& name) const { return standin().http_origin() + "/files/" + name; }
};

const struct PictureCase {
    const char* kind;
    const char* file;
    const char* text;    // the preview's hint
    const char* reason;  // the log's
} kPictureCases[] = {
    {"picture-huge-dimensions", "dims.png", "图片尺寸过大", "too-many-pixels"},
    {"picture-huge-body", "body.png", "图片文件过大", "too-large"},
    {"picture-stall", "stall.png", "图片加载超时", "timeout"},
};

// The three pictures listed as images 11 to 13, each answered by its chaos.
QJsonArray hostile_images()
{
    QJsonArray images;
    int id = 11;
    for (const PictureCase& c : kPictureCases) {
        chaos("/files/" + QString::fromLatin1(c.file), c.kind);
        images.append(record(id++, c.file, "img", standin().http_origin() + "/files/" + c.file));
    }
    return images;
}

}  // namespace

// All three hostile pictures at once as thumbnails: each card keeps its
// default icon, each refusal is one log line with the host, and the page
// takes clicks meanwhile.
TEST_F(HostileTest, HostileThumbnailsKeepTheDefaultIcon)
{
    QJsonArray images = hostile_images();
    const QString red = QString::fromLatin1(test::png_bytes(Qt::red).toBase64());
    standin().set_data(QJsonObject{{"files", QJsonObject{{"fine.png", QJsonObject{{"b64", red}}}}}});
    images.append(record(14, "fine.png", "img", file_url("fine.png")));
    set_files(images);
    ready_page();
    expect_usable("fine.png");
    ASSERT_TRUE(wait_until([&] { return !icon_of("fine.png").isNull() && icon_of("fine.png") != default_icon(); }));
    for (const PictureCase& c : kPictureCases) {
        SCOPED_TRACE(c.kind);
        const QString line = QStringLiteral("[cloud] picture refused host= 127.0.0.1 reason= %1").arg(c.reason);
        ASSERT_TRUE(wait_until([&] { return logged(line).size() == 1; }, kStallWaitMs)) << logged("[cloud] picture").join('\n').toStdString();
        EXPECT_EQ(icon_of(c.file), default_icon());
        EXPECT_EQ(page_->thumbnail_waiter_count(file_url(c.file)), 0);
    }
    EXPECT_FALSE(logged("[cloud] picture refused").join('\n').contains("tok-1"));
    expect_usable("dims.png");
}

// The preview of each: "图片加载失败" with the reason in its hint.
TEST_F(HostileTest, TheHostilePreviewSaysWhy)
{
    QJsonArray images = hostile_images();
    set_files(images);
    ready_page();
    for (const PictureCase& c : kPictureCases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(failed_preview(c.file, kStallWaitMs), QString::fromUtf8(c.text));
    }
    expect_usable("body.png");
}

// A line that never ends: the stream ends with its error once the line
// passes 1 MiB, the sync notice shows it, and the page opens the stream
// again 1000 ms later.
TEST_F(HostileTest, AStreamLineThatNeverEndsEndsTheStreamAndItReconnects)
{
    const char* const stream = "/api/app/install/tasks/stream";
    chaos(stream, "stream-no-linefeed");
    set_files({record(11, "a.png", "img", "")});
    CloudDiskPage* page = ready_page();
    ASSERT_TRUE(wait_until([&] { return page->sync_error() == "安装进度事件过长"; }))
        << page->sync_error().toStdString() << "\n" << logged("[cloud] install").join('\n').toStdString();
    ASSERT_FALSE(logged("[cloud] install stream refused").isEmpty());
    EXPECT_EQ(logged("[cloud] install stream refused").first(),
              "[cloud] install stream refused host= 127.0.0.1 reason= line-too-long");
    const int before = standin().count(stream);
    ASSERT_TRUE(wait_until([&] { return standin().count(stream) > before; }, 10000));
    expect_usable("a.png");
}

// A download whose body ends early without an error is no file: the close
// without a length, and a complete reply shorter than the listing says.
TEST_F(HostileTest, ADownloadCutShortLeavesNoFile)
{
    chaos("/files/cut.bin", "download-cut-short");
    standin().set_data(QJsonObject{{"files", QJsonObject{{"short.bin", QJsonObject{{"text", "0123456789"}, {"repeat", 100}}}}}});
    set_files({}, {record(21, "cut.bin", "bin", file_url("cut.bin"), 65536),
                   record(22, "short.bin", "bin", file_url("short.bin"), 2000)});
    CloudDiskPage* page = ready_page();
    const QString target = dir_.filePath("saved.bin");
    page->set_save_file_chooser([target](QWidget*, const QString&, const QString&) { return target; });
    for (const char* name : {"cut.bin", "short.bin"}) {
        SCOPED_TRACE(name);
        const std::size_t records = page->finished_transfers().size();
        card(name)->findChild<QAbstractButton*>("cloudDiskCardDownloadButton")->click();
        ASSERT_TRUE(wait_until([&] { return page->finished_transfers().size() == records + 1; }));
        const TransferRecord& done = page->finished_transfers().back();
        EXPECT_EQ(done.failed, 1);
        EXPECT_EQ(done.message, "文件下载不完整");
        EXPECT_EQ(toast(), "文件下载不完整");
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    EXPECT_EQ(logged("[cloud] download refused host= 127.0.0.1 reason= incomplete written="),
              (QStringList{"[cloud] download refused host= 127.0.0.1 reason= incomplete written= 32768 declared= -1 "
                           "expected= 65536",
                           "[cloud] download refused host= 127.0.0.1 reason= incomplete written= 1000 declared= 1000 "
                           "expected= 2000"}));
    expect_usable("cut.bin");
}

// Local picture paths the service names: only a regular file under the cap
// is read, and a pipe never holds anything up.
TEST_F(HostileTest, LocalPicturesOnlyFromRegularFilesUnderTheCap)
{
    const QString pipe = dir_.filePath("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir_.filePath("folder.png");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString big = dir_.filePath("big.png");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::png_bytes(Qt::blue));
        ASSERT_TRUE(f.resize(17LL * 1024 * 1024));  // a picture's bytes, then a sparse tail
    }
    const QString fine = dir_.filePath("fine.png");
    {
        QFile f(fine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(test::png_bytes(Qt::green));
    }
    set_files({record(11, "pipe.png", "img", pipe), record(12, "folder.png", "img", folder),
               record(13, "big.png", "img", big), record(14, "fine.png", "img", fine)});
    ready_page();
    // Local pictures are not cached: every rebuild reads them again, and
    // refuses them again.
    ASSERT_TRUE(wait_until([&] { return logged("[cloud] picture refused host= local").size() >= 3; }))
        << logged("[cloud] picture").join('\n').toStdString();
    QStringList reasons = logged("[cloud] picture refused host= local");
    reasons.removeDuplicates();
    reasons.sort();
    EXPECT_EQ(reasons, (QStringList{"[cloud] picture refused host= local reason= not-regular-file",
                                    "[cloud] picture refused host= local reason= too-large"}));
    // Each rebuild reads them again: the cards shown now end with their own
    // icon too.
    for (const char* name : {"pipe.png", "folder.png", "big.png"})
        EXPECT_TRUE(wait_until([&] { return icon_of(name) == default_icon(); })) << name;
    ASSERT_TRUE(wait_until([&] { return icon_of("fine.png") != default_icon() && !icon_of("fine.png").isNull(); }));
    EXPECT_EQ(QColor(icon_of("fine.png").pixel(9, 9)), QColor(Qt::green));
    EXPECT_EQ(failed_preview("pipe.png", 10000), "无法读取图片文件：pipe.png");
    EXPECT_EQ(failed_preview("big.png", 10000), "图片文件过大");
    expect_usable("fine.png");
}
