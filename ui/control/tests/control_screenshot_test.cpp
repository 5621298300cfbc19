// The screenshot button: Qt's own save dialog driven like a user, the PNG
// read back, and the two messages.
#include "ui/control/tests/control_window_fixture.h"

#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace orvane::ui {
namespace {

using Screenshot = ControlWindowActions;

// The kind starts at -1 so that a message never filled in differs from the kinds 0 and 1 that the
// tests expect.
struct ShownMessage {
    int kind = -1;
    QString title;
    QString text;
};

// Matches on visibility, object name and type together, and gives null when no top-level widget
// fits, so the caller can simply try again on its next tick.
template <class T>
T* visible_top(const char* name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name))
            if (auto* t = qobject_cast<T*>(w))
                return t;
    return nullptr;
}

// Polls for the app message and the file dialog that `run` opens, handing
// each to its handler once; nothing stays open longer than 20 s.
class DialogDriver {
public:
    std::function<void(QFileDialog*)> on_file_dialog;
    std::vector<ShownMessage> messages;

    // The action is expected to block in a modal dialog's own event loop. The timer lives on this
    // stack frame and fires inside that nested loop, every 20 ms, which is how a dialog gets
    // answered while the action has not yet returned. When the action returns, the timer is
    // destroyed and polling ends.
    void run(const std::function<void()>& action)
    {
        QTimer poll;
        QDeadlineTimer deadline(20000);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (dialog && dialog->isVisible() && !handled_.contains(dialog)) {
                    // Noted before the handler runs, so a later tick does not hand over the same
                    // dialog again while it is still closing.
                    handled_ << dialog;
                    if (on_file_dialog)
                        on_file_dialog(dialog);
                    else
                        dialog->reject();
                    // One dialog per tick: the handler may have closed widgets, so the list being
                    // walked is not used any further.
                    return;
                }
            }
            if (auto* message = visible_top<components::FormDialog>("appMessageDialog")) {
                // The texts are copied before the click below, because submitting may take the
                // dialog down.
                ShownMessage shown;
                shown.kind = message->property("appMessageKind").toInt();
                shown.title = message->title_label()->text();
                if (auto* text = message->panel()->findChild<QLabel*>(QStringLiteral("appMessageText")))
                    shown.text = text->text();
                messages.push_back(shown);
                message->panel()->findChild<QAbstractButton*>(QStringLiteral("appMessageSubmit"))->click();
                return;
            }
            if (deadline.hasExpired()) {
                // A dialog that was handled but stayed open, or one nobody expected, ends up here.
                // Rejecting it lets the blocked action return, so the test fails on its
                // expectations instead of hanging.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
                        d->reject();
            }
        });
        poll.start(20);
        action();
    }

private:
    QList<QObject*> handled_;
};

QImage as_argb(const QImage& image)
{
    // QImage comparison treats different pixel formats as unequal, so both sides are brought to
    // one format first.
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST_F(Screenshot, WithoutAPictureTheUserIsTold)
{
    make(demo_device(), {"自动选择", ""}, true);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    DialogDriver driver;
    bool asked = false;
    // Should a file dialog appear after all, it is recorded and dismissed, so the expectation
    // below fails without waiting for the deadline.
    driver.on_file_dialog = [&](QFileDialog* d) {
        asked = true;
        d->reject();
    };
    driver.run([&] { child<QAbstractButton>("controlScreenshotButton")->click(); });
    EXPECT_FALSE(asked);
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].kind, 0);
    EXPECT_EQ(driver.messages[0].title, "截图");
    EXPECT_EQ(driver.messages[0].text, "当前没有可保存的云机画面。");
}

TEST_F(Screenshot, TheSaveDialogProposesANameAndThePngHoldsThePicture)
{
    make();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // A landscape picture in the portrait window: saved as the user sees it.
    QImage frame(640, 360, QImage::Format_ARGB32);
    frame.fill(QColor(0x20, 0x80, 0xc0));
    // The red block in one corner makes the picture asymmetric. With a single colour, a picture
    // turned the wrong way or mirrored would still compare equal.
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 40; ++y)
            frame.setPixel(x, y, qRgb(0xff, 0x10, 0x10));
    window_->surface()->show_handoff_pixmap(QPixmap::fromImage(frame));
    // Grabbed before the dialog opens; the file read back later must match this pixel for pixel.
    const QImage expected = as_argb(window_->surface()->grab_frame().toImage());
    ASSERT_FALSE(expected.isNull());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("shot.png"));
    QString caption, proposed;
    QStringList filters;
    DialogDriver driver;
    driver.on_file_dialog = [&](QFileDialog* d) {
        caption = d->windowTitle();
        filters = d->nameFilters();
        // fileNameEdit is the name line inside Qt's own widget dialog. It is read before
        // selectFile replaces the proposal.
        if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            proposed = name->text();
        d->setDirectory(dir.path());
        d->selectFile(target);
        // QFileDialog makes accept protected, while it is public in QDialog. The call is virtual,
        // so the file dialog's own handling still runs.
        static_cast<QDialog*>(d)->accept();
    };
    driver.run([&] { child<QAbstractButton>("controlScreenshotButton")->click(); });
    EXPECT_TRUE(driver.messages.empty());
    EXPECT_EQ(caption, "保存截图");
    EXPECT_EQ(filters, QStringList{"PNG 图像 (*.png)"});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^云机截图-\\d{8}-\\d{6}\\.png$")).match(proposed).hasMatch())
        << proposed.toStdString();
    const QImage saved(target, "PNG");
    ASSERT_FALSE(saved.isNull());
    // The 640x360 frame comes out as 360x640, turned to fit the portrait window.
    EXPECT_EQ(saved.size(), QSize(360, 640));
    EXPECT_EQ(as_argb(saved), expected);

    // Cancelled: nothing written, nothing shown.
    QFile::remove(target);
    // The earlier shot was removed above, so a file found after this run could only come from the
    // cancelled save.
    driver.on_file_dialog = [](QFileDialog* d) { d->reject(); };
    driver.run([&] { window_->save_screenshot(); });
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(driver.messages.empty());
}

TEST_F(Screenshot, AnUnwritablePlaceIsReportedAndAWindowGoneMeanwhileIsLeftAlone)
{
    make();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    QPixmap picture(360, 640);
    picture.fill(Qt::darkYellow);
    window_->surface()->show_handoff_pixmap(picture);
    QTemporaryDir dir;
    // Stands in for the dialog and returns a path in a subfolder that was never created, so the
    // write must fail.
    window_->set_save_file_name_source(
        [&](QWidget*, const QString&, const QString&, const QString&) { return dir.filePath("missing/x.png"); });
    DialogDriver driver;
    driver.run([&] { window_->save_screenshot(); });
    ASSERT_EQ(driver.messages.size(), 1u);
    // Kind 1 sets a failed save apart from the kind 0 notice shown when there is no picture.
    EXPECT_EQ(driver.messages[0].kind, 1);
    EXPECT_EQ(driver.messages[0].title, "保存失败");
    EXPECT_EQ(driver.messages[0].text, "无法写入所选位置，请检查目录权限和可用空间。");

    // The window goes while the dialog is up: nothing is written.
    const QString target = dir.filePath("late.png");
    // Destroys the window from inside its own save_screenshot call. After the name source returns,
    // the method must notice that its object is gone before it touches a member. The folder exists
    // and is writable, so the missing file shows that the save was dropped and did not merely
    // fail.
    window_->set_save_file_name_source([&](QWidget*, const QString&, const QString&, const QString&) {
        window_.reset();
        return target;
    });
    window_->save_screenshot();
    EXPECT_FALSE(window_);
    EXPECT_FALSE(QFile::exists(target));
}

}  // namespace
}  // namespace orvane::ui
