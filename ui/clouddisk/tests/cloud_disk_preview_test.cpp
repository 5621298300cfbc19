// The cloud disk page's image preview under Xvfb against the stand-in's
// pictures: the image list, paging, zoom on the picture label's real size,
// replies held and released out of order, failures and where the token goes.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/clouddisk/tests/cloud_rows_fixture.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/window_canvas.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QMutex>
#include <QNetworkReply>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Drives the cloud disk page's preview dialog through real HTTP and checks what its widgets show,
// finding them by object name. A test calls serve() to set the files and lists, then ready_page()
// to load them, then open() to bring up the dialog. That order matters because the page builds its
// cards from the lists it has fetched. Loads finish asynchronously, so checks wait on
// image_shown() or on the retry button. Qt messages are captured during a test, and the load and
// drop lines among them tell how many loads ran.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The token has to match the key that SetUp registers in "tokens", where it maps to the same user
// id "42".
const core::UserSession kSession{"42", "Someone", "tok-1"};
// The cast comes before the shift so that products stay in 64 bits: 10 * kGiB is 10737418240, more
// than a 32-bit int can hold.
constexpr qint64 kGiB = qint64(1) << 30;

// Warnings and infos as "W " or "I " and the text.
QMutex log_mutex;
// Shared by capture() and the test body, so it is read and written under log_mutex.
QStringList log_lines;

// Stands in for Qt's message handler during a test and forwards nothing, so messages are collected
// instead of printed. Types other than warning and info, criticals included, get the "D " prefix.
void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Qt calls the handler on whichever thread logs, so the append needs the lock.
    QMutexLocker lock(&log_mutex);
    log_lines << QString(type == QtWarningMsg ? "W " : type == QtInfoMsg ? "I " : "D ") + message;
}

// Returns the matching lines in the order they were logged. The prefix starts with the level, so
// "W [cloud] preview dropped" does not match an info line with the same text.
QStringList logged(const QString& prefix)
{
    QMutexLocker lock(&log_mutex);
    QStringList out;
    for (const QString& line : log_lines) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

// PNG is lossless and the image is one flat colour, so a test can compare a shown pixel with the
// exact colour it asked for.
QString png_base64(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Starts from `extra` and then sets "b64", so a caller can add keys such as "hold" or "status"
// while the picture itself comes from the arguments.
QJsonObject served_png(int width, int height, const QColor& colour, const QJsonObject& extra = {})
{
    QJsonObject spec = extra;
    spec.insert("b64", png_base64(width, height, colour));
    return spec;
}

QString file_url(const QString& name, const QString& host = "127.0.0.1")
{
    return QString("http://%1:%2/files/%3").arg(host).arg(standin().http_port()).arg(name);
}

// The day is 30 - id % 20, which lies between 11 and 30 and so has two digits. Ids 11, 12 and 13
// give the 19th, 18th and 17th: within 11 to 19 a higher id is an older file, and newest first
// means ascending ids.
QJsonObject image_record(int id, const QString& name, const QString& path, const QString& type = "img")
{
    return QJsonObject{{"id", id},         {"file_name", name},
                       {"type_file", type}, {"file_size", 100},
                       {"file_path", path}, {"created_at", QString("2024-05-%1 10:00:00").arg(30 - id % 20)}};
}

class PreviewTest : public ::testing::Test {
protected:
    // The log is emptied before the handler goes in, so lines left by an earlier test cannot count
    // in this one.
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}},
                                       {"cloud_max_storage", 10 * kGiB},
                                       {"cloud_used_storage", 0}});
        api_ = std::make_unique<transport::RealApiClient>();
        {
            QMutexLocker lock(&log_mutex);
            log_lines.clear();
        }
        previous_ = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        // The page was built on a raw pointer to the client, so it goes first. The old handler
        // comes back last, which keeps messages from the destruction out of the test output.
        page_.reset();
        api_.reset();
        qInstallMessageHandler(previous_);
    }
    void serve(const QJsonObject& files, const QJsonArray& images, const QJsonArray& docs = {})
    {
        // Leaves out the tokens and storage figures of SetUp, because set_data keeps the top-level
        // keys it is not given. The "files" map says how each path is answered, and "cloud_files"
        // says what each category lists.
        standin().set_data(QJsonObject{{"files", files},
                                       {"cloud_files", QJsonObject{{"apk", QJsonArray()}, {"img", images},
                                                                   {"doc", docs}}}});
    }
    bool replies_done() const
    {
        // A reply given to deleteLater() stays a child until its deletion event runs, so the
        // pending deletions are run before counting. Replies are looked for under both the network
        // manager and the page.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return api_->network()->findChildren<QNetworkReply*>().isEmpty() &&
               page_->findChildren<QNetworkReply*>().isEmpty();
    }
    CloudDiskPage* ready_page()
    {
        // The fixture keeps ownership and callers get a plain pointer. Call this after serve().
        page_ = test::ready_list_page(api_.get(), kSession);
        return page_.get();
    }
    // Opens the preview from the card named `name` and waits for the dialog.
    void open(const QString& name)
    {
        // A failed ASSERT returns from this helper alone. The calling test runs on and fails at
        // its next wait.
        CloudFileCard* found = test::shown_row(page_.get(), name);
        ASSERT_NE(found, nullptr) << name.toStdString();
        // A card without a preview button is opened by a double click on its middle instead, which
        // leads to the same dialog.
        auto* button = found->findChild<QAbstractButton*>("cloudDiskCardPreviewButton");
        if (button)
            button->click();
        else
            QTest::mouseDClick(found, Qt::LeftButton, Qt::NoModifier, found->rect().center());
        ASSERT_TRUE(wait_until([&] { return dialog() != nullptr; }));
    }
    // Looked up anew on every call, so it turns null once the preview has closed and no test holds
    // on to an old dialog.
    components::FormDialog* dialog() const { return test::shown_preview(); }
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        return test::preview_part<T>(name);
    }
    QAbstractButton* button(const char* name) const { return part<QAbstractButton>(name); }
    // Needs an open dialog that has a label of this name.
    QString text(const char* name) const { return part<QLabel>(name)->text(); }
    QLabel* picture() const { return part<QLabel>("cloudDiskImagePreview"); }
    QScrollArea* stage() const { return part<QScrollArea>("cloudDiskPreviewStage"); }
    bool image_shown() const
    {
        // The dialog is tested first because picture() needs one. A failed load leaves the pixmap
        // null and the zoom buttons off, so this stays false for an error.
        return dialog() && !picture()->pixmap(Qt::ReturnByValue).isNull() && button("cloudDiskPreviewZoomIn")->isEnabled();
    }
    QColor shown_colour() const
    {
        // One pixel is enough because the served pictures have a single colour. Call it once
        // image_shown() holds.
        return picture()->pixmap(Qt::ReturnByValue).toImage().pixelColor(0, 0);
    }

    // Declared before page_, so member destruction in reverse order would also drop the page
    // before the client it uses.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<CloudDiskPage> page_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

TEST_F(PreviewTest, TheOnlyImageShowsAloneWithItsNameAsTitle)
{
    // The title must be the name as it stands. Escaping would alter the tags, and a later arg()
    // call on a text holding the name would replace its %1.
    const QString odd = "<b>x</b>%1";
    // A picture the service lists under another type is no part of the list.
    serve(QJsonObject{{"one.png", served_png(30, 20, Qt::red)}, {"other.png", served_png(30, 20, Qt::blue)}},
          {image_record(11, odd, file_url("one.png"))},
          {image_record(21, "other.png", file_url("other.png"), "png")});
    ready_page();
    open(odd);
    ASSERT_TRUE(wait_until([&] { return image_shown(); }));
    EXPECT_EQ(dialog()->title_label()->text(), odd);
    EXPECT_EQ(dialog()->windowTitle(), odd);
    EXPECT_EQ(text("cloudDiskPreviewCounter"), "1 / 1");
    EXPECT_FALSE(button("cloudDiskPreviewPrev")->isEnabled());
    EXPECT_FALSE(button("cloudDiskPreviewNext")->isEnabled());
    EXPECT_EQ(text("cloudDiskPreviewHint"), "云盘里只有这一张图片");
    // The picture is smaller than the viewport and is not enlarged to fill it.
    EXPECT_EQ(picture()->size(), QSize(30, 20));
    button("cloudDiskPreviewZoomIn")->click();
    // One step is a quarter: 30 * 1.25 = 37.5, rounded to 38, and 20 * 1.25 = 25.
    EXPECT_EQ(picture()->size(), QSize(38, 25));
    // With a single image the hint stays on that message after zooming and does not turn into a
    // percentage.
    EXPECT_EQ(text("cloudDiskPreviewHint"), "云盘里只有这一张图片");
    // Exactly one load ran, and the logged index counts from 1 like the counter.
    EXPECT_EQ(logged("I [cloud] preview load"), QStringList{"I [cloud] preview load index= 1 total= 1"});
    EXPECT_FALSE(button("cloudDiskPreviewRetry")->isVisible());
}

TEST_F(PreviewTest, ZoomStepsChangeThePictureLabelsSize)
{
    serve(QJsonObject{{"big.png", served_png(4000, 3000, Qt::red)}, {"small.png", served_png(200, 100, Qt::blue)}},
          {image_record(11, "big.png", file_url("big.png")), image_record(12, "small.png", file_url("small.png"))});
    ready_page();
    open("big.png");
    ASSERT_TRUE(wait_until([&] { return image_shown(); }));
    EXPECT_EQ(text("cloudDiskPreviewCounter"), "1 / 2");
    EXPECT_EQ(text("cloudDiskPreviewHint"), "当前缩放 100%");
    // Fitted into the viewport at 1.0, on one of its sides exactly.
    const QSize view = stage()->viewport()->size();
    const QSize fitted = picture()->size();
    EXPECT_LE(fitted.width(), view.width());
    EXPECT_LE(fitted.height(), view.height());
    EXPECT_TRUE(fitted.width() == view.width() || fitted.height() == view.height()) << view.width() << "x" << view.height() << " " << fitted.width() << "x" << fitted.height();
    button("cloudDiskPreviewZoomIn")->click();
    // The step applies to the picture's own size and not to the fitted one: 4000 * 1.25 = 5000 and
    // 3000 * 1.25 = 3750. For a large picture "100%" therefore means fitted, while 125% is larger
    // than the original.
    EXPECT_EQ(picture()->size(), QSize(5000, 3750));
    // The pixmap itself is scaled, so the label is not just stretched around a smaller one.
    EXPECT_EQ(picture()->pixmap(Qt::ReturnByValue).size(), QSize(5000, 3750));
    EXPECT_EQ(text("cloudDiskPreviewHint"), "当前缩放 125%");
    button("cloudDiskPreviewFit")->click();
    EXPECT_EQ(picture()->size(), fitted);

    // A small picture: its own size at 1.0, then fixed steps both ways.
    button("cloudDiskPreviewNext")->click();
    // The counter is part of the condition because image_shown() alone could still be true for the
    // first picture.
    ASSERT_TRUE(wait_until([&] { return image_shown() && text("cloudDiskPreviewCounter") == "2 / 2"; }));
    EXPECT_EQ(picture()->size(), QSize(200, 100));
    EXPECT_EQ(text("cloudDiskPreviewHint"), "当前缩放 100%");
    // The rows build on each other, each starting at the zoom the previous one left. Steps are 25
    // points and stop at 25% and 400%: from 150%, ten clicks add 250 points and land on 400%, so
    // 200x100 becomes 800x400, and three more clicks change nothing.
    const struct Step {
        const char* button;
        int clicks;
        QSize size;
        const char* hint;
    } steps[] = {
        {"cloudDiskPreviewZoomIn", 1, {250, 125}, "当前缩放 125%"},
        {"cloudDiskPreviewZoomIn", 1, {300, 150}, "当前缩放 150%"},
        {"cloudDiskPreviewZoomIn", 10, {800, 400}, "当前缩放 400%"},
        {"cloudDiskPreviewZoomIn", 3, {800, 400}, "当前缩放 400%"},
        {"cloudDiskPreviewFit", 1, {200, 100}, "当前缩放 100%"},
        {"cloudDiskPreviewZoomOut", 1, {150, 75}, "当前缩放 75%"},
        {"cloudDiskPreviewZoomOut", 2, {50, 25}, "当前缩放 25%"},
        {"cloudDiskPreviewZoomOut", 2, {50, 25}, "当前缩放 25%"},
        {"cloudDiskPreviewFit", 1, {200, 100}, "当前缩放 100%"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.button) + " x" + std::to_string(s.clicks) + " -> " + s.hint);
        for (int i = 0; i < s.clicks; ++i)
            button(s.button)->click();
        EXPECT_EQ(picture()->size(), s.size);
        EXPECT_EQ(text("cloudDiskPreviewHint"), QString::fromUtf8(s.hint));
    }
}

TEST_F(PreviewTest, OnlyTheNewestLoadIsShownWhenRepliesComeOutOfOrder)
{
    // Pictures 2 and 3 wait at gates named p2 and p3 while 1 and 4 are answered at once. The four
    // colours show which reply reached the label.
    serve(QJsonObject{{"1.png", served_png(40, 30, Qt::red)},
                      {"2.png", served_png(40, 30, Qt::green, {{"hold", "p2"}})},
                      {"3.png", served_png(40, 30, Qt::blue, {{"hold", "p3"}})},
                      {"4.png", served_png(40, 30, Qt::yellow)}},
          {image_record(11, "one", file_url("1.png")), image_record(12, "two", file_url("2.png")),
           image_record(13, "three", file_url("3.png")), image_record(14, "four", file_url("4.png"))});
    ready_page();
    open("one");
    ASSERT_TRUE(wait_until([&] { return image_shown(); }));
    EXPECT_EQ(text("cloudDiskPreviewCounter"), "1 / 4");
    // The three clicks follow each other without waiting, so the loads of "two" and "three" are
    // replaced while their replies are still held.
    for (int i = 0; i < 3; ++i)
        button("cloudDiskPreviewNext")->click();
    ASSERT_TRUE(wait_until([&] { return image_shown(); }));
    EXPECT_EQ(shown_colour(), QColor(Qt::yellow));
    EXPECT_EQ(text("cloudDiskPreviewCounter"), "4 / 4");
    EXPECT_EQ(dialog()->title_label()->text(), "four");
    EXPECT_FALSE(button("cloudDiskPreviewNext")->isEnabled());
    // Two requests per held picture: one from its card's thumbnail and one from the preview.
    ASSERT_TRUE(wait_until([&] { return standin().count("/files/3.png") == 2 && standin().count("/files/2.png") == 2; }));
    // Each load that a newer one replaced was dropped at once, its request
    // aborted: only the cards' own two held thumbnails are still asked for.
    EXPECT_EQ(logged("W [cloud] preview dropped stale reply"),
              (QStringList{"W [cloud] preview dropped stale reply generation= 2",
                           "W [cloud] preview dropped stale reply generation= 3"}));
    // Aborted replies go away through deferred deletion, so the count falls from four held
    // requests to the two thumbnails.
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return api_->network()->findChildren<QNetworkReply*>().size() == 2;
    }));

    // The gates open in reverse order, after the fourth picture is already on screen.
    standin().release("p3");
    standin().release("p2");
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    // Gives a late handler time to run, since the checks below expect that nothing changed.
    test::spin_for(100);
    EXPECT_EQ(logged("W [cloud] preview dropped stale reply").size(), 2);
    EXPECT_EQ(shown_colour(), QColor(Qt::yellow));
    EXPECT_EQ(text("cloudDiskPreviewCounter"), "4 / 4");
    EXPECT_EQ(text("cloudDiskPreviewHint"), "当前缩放 100%");

    // Right on the last image does nothing; Left goes back.
    dialog()->activateWindow();
    // Qt shortcuts work in the active window, so the dialog has to be active before keys are sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog()));
    // Counting loads catches a reload of the same picture, which the counter text would not show.
    const int loads = logged("I [cloud] preview load").size();
    QTest::keyClick(dialog(), Qt::Key_Right);
    test::spin_for(100);
    EXPECT_EQ(logged("I [cloud] preview load").size(), loads);
    EXPECT_EQ(text("cloudDiskPreviewCounter"), "4 / 4");
    QTest::keyClick(dialog(), Qt::Key_Left);
    // Gate p3 was opened above, so this new request for the third picture is answered.
    ASSERT_TRUE(wait_until([&] { return image_shown() && text("cloudDiskPreviewCounter") == "3 / 4"; }));
    EXPECT_EQ(shown_colour(), QColor(Qt::blue));
}

TEST_F(PreviewTest, FailuresSayWhyAndRetryWorks)
{
    // Three ways to fail: an error status whose body is still a valid PNG, a successful reply that
    // is not a picture, and a local path that does not exist. The hint for the last names the file
    // without its folder.
    serve(QJsonObject{{"broken.png", served_png(40, 30, Qt::red, {{"status", 500}})},
                      {"text.png", QJsonObject{{"text", "no picture here"}}}},
          {image_record(11, "broken.png", file_url("broken.png")), image_record(12, "text.png", file_url("text.png")),
           image_record(13, "local.png", "/nonexistent/folder/photo.png")});
    ready_page();
    const struct Case {
        const char* name;
        const char* hint;  // contained
    } cases[] = {
        {"broken.png", "Internal Server Error"},
        {"text.png", "文件内容无法解码为图片"},
        {"local.png", "无法读取图片文件：photo.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.name);
        ASSERT_TRUE(wait_until([&] { return button("cloudDiskPreviewRetry")->isVisible(); }));
        EXPECT_EQ(picture()->text(), "图片加载失败");
        EXPECT_TRUE(picture()->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(text("cloudDiskPreviewHint").contains(QString::fromUtf8(c.hint))) << text("cloudDiskPreviewHint").toStdString();
        for (const char* zoom : {"cloudDiskPreviewZoomIn", "cloudDiskPreviewZoomOut", "cloudDiskPreviewFit"})
            EXPECT_FALSE(button(zoom)->isEnabled()) << zoom;
        dialog()->reject();
        // The old dialog has to be gone before the next open(), whose wait for a dialog would
        // otherwise be met by it.
        ASSERT_TRUE(wait_until([&] { return dialog() == nullptr; }));
    }

    // The service recovers: "重试" loads the picture.
    open("broken.png");
    ASSERT_TRUE(wait_until([&] { return button("cloudDiskPreviewRetry")->isVisible(); }));
    // Replaces the file answers alone. The listed records stay, so the retry asks for the same URL
    // and now gets a picture.
    standin().set_data(QJsonObject{{"files", QJsonObject{{"broken.png", served_png(40, 30, Qt::red)}}}});
    button("cloudDiskPreviewRetry")->click();
    ASSERT_TRUE(wait_until([&] { return image_shown(); }));
    EXPECT_FALSE(button("cloudDiskPreviewRetry")->isVisible());
    EXPECT_EQ(shown_colour(), QColor(Qt::red));
}

TEST_F(PreviewTest, TheTokenGoesOnlyToTheServiceHost)
{
    // Both URLs reach the same server, but b.png is addressed as "localhost", a host name other
    // than the service's.
    serve(QJsonObject{{"a.png", served_png(40, 30, Qt::red)}, {"b.png", served_png(40, 30, Qt::blue)}},
          {image_record(11, "a.png", file_url("a.png")), image_record(12, "b.png", file_url("b.png", "localhost"))});
    ready_page();
    open("a.png");
    ASSERT_TRUE(wait_until([&] { return image_shown(); }));
    button("cloudDiskPreviewNext")->click();
    // Waits for blue because the first picture is red and could still satisfy image_shown().
    ASSERT_TRUE(wait_until([&] { return image_shown() && shown_colour() == QColor(Qt::blue); }));
    // Thumbnails asked for the same files: the preview's are the last ones.
    const QJsonArray served = standin().requests("/files/a.png");
    const QJsonArray other = standin().requests("/files/b.png");
    ASSERT_FALSE(served.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    EXPECT_EQ(test::StandIn::header(served.last().toObject(), "Authorization"), "Bearer tok-1");
    // Compared without regard to case, as HTTP header names are case-insensitive.
    EXPECT_FALSE(test::StandIn::header_names(other.last().toObject()).contains("Authorization", Qt::CaseInsensitive));
}

TEST_F(PreviewTest, AReplyAfterThePreviewClosedChangesNothing)
{
    serve(QJsonObject{{"a.png", served_png(40, 30, Qt::red, {{"hold", "pa"}})}},
          {image_record(11, "a.png", file_url("a.png"))});
    ready_page();
    // The card's own thumbnail waits at the gate too; the preview's request
    // is the second.
    open("a.png");
    ASSERT_TRUE(wait_until([&] { return standin().count("/files/a.png") == 2; }));
    dialog()->reject();
    ASSERT_TRUE(wait_until([&] { return dialog() == nullptr; }));
    // Runs what is left of the dialog's deletion before the gate opens, so the reply arrives when
    // its receiver no longer exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    standin().release("pa");
    ASSERT_TRUE(wait_until([&] { return replies_done(); }));
    // Closing is not logged as a stale load: the dropped line belongs to loads replaced by a newer
    // one.
    EXPECT_TRUE(logged("W [cloud] preview dropped").isEmpty());
}
