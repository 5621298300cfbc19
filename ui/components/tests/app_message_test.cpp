// The application message dialog on real windows: icon, buttons and impact
// lines by kind, how it ends (confirm, cancel, close, Escape, Enter, owner
// gone), plain text, and the form actions it is built on.
#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/window_frame.h"

#include "tests/support/wait.h"
#include "ui/components/tests/kit_test_util.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvane::ui;
using namespace orvane::ui::components;
using orvane::test::count_near;
using orvane::test::wait_until;

namespace {

// A real, exposed window for the dialog to belong to. The caller owns it, and destroying it while
// a message is open is a case of its own below.
std::unique_ptr<QWidget> owner_window()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    window->setObjectName(QStringLiteral("ownerWindow"));
    set_window_background(window.get(), Qt::white);
    window->resize(900, 640);
    window->move(40, 30);
    window->show();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// Finds the dialog by its object name among the top-level windows, since show_app_message() blocks
// and hands out no pointer. Hidden ones are skipped, so a dialog that has ended but is not yet
// deleted does not count as open. Null when there is none.
FormDialog* open_message()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("appMessageDialog") && w->isVisible())
            return qobject_cast<FormDialog*>(w);
    }
    return nullptr;
}

// Searches the panel at any depth. The result is null when the name is missing and also when the
// widget has another type, so T is part of what a test checks.
template <class T = QWidget>
T* part(FormDialog* dialog, const QString& name)
{
    return dialog->panel()->findChild<T*>(name);
}

// The arguments of show_app_message() with defaults for a plain message. Cancel and impact start
// empty, which means no visible cancel button and no impact lines.
struct Message {
    int kind = 0;
    QString title = QStringLiteral("提示");
    QString text = QStringLiteral("内容");
    QString confirm = QStringLiteral("确定");
    QString cancel;
    QString impact;
};

// Shows the message and, once its dialog is up, runs `act` on it (from the
// dialog's own loop). Whether the call returned true; `acted` tells that
// `act` ran at all. A dialog that `act` left open is closed after 10 s, as
// a failure.
bool run(QWidget* owner, const Message& m, const std::function<void(FormDialog*)>& act, bool* acted = nullptr)
{
    // show_app_message() does not return until the dialog ends, so the work has to come from a
    // timer that fires inside its loop. The handler captures locals by reference; deleting the
    // timer before returning keeps it from outliving them.
    auto* poll = new QTimer;
    bool done = false;
    bool stuck = false;
    QObject::connect(poll, &QTimer::timeout, [&] {
        FormDialog* dialog = open_message();
        if (!dialog)
            return;
        // The second tick that still finds a dialog is the 10 s one: act has run and did not end
        // it. Rejecting it lets the blocked call return, so the test fails instead of hanging.
        if (done) {
            stuck = true;
            dialog->reject();
            return;
        }
        done = true;
        act(dialog);
        // From here the timer is only the watchdog. When act ended the dialog, the call returns
        // and the timer is deleted long before this tick.
        poll->start(10000);
    });
    poll->start(10);
    const bool result = show_app_message(owner, m.kind, m.title, m.text, m.confirm, m.cancel, m.impact);
    delete poll;
    EXPECT_FALSE(stuck) << "the message stayed open";
    // Expectations written inside act are silently skipped if the dialog never appeared, so
    // callers that need them check this flag.
    if (acted)
        *acted = done;
    return result;
}

// A key as the user types it into the active dialog: through its window to
// the focused widget.
void type(FormDialog* dialog, Qt::Key key)
{
    // Activation of a real window arrives later through the event loop, so the key must wait for
    // it; the window passes keys on to its focus widget.
    QApplication::setActiveWindow(dialog);
    EXPECT_TRUE(wait_until([&] { return dialog->isActiveWindow(); }));
    QTest::keyClick(dialog->windowHandle(), key);
}

// Goes through QAbstractButton::click(), which needs the button enabled but not visible or under
// the mouse. A missing button fails here and leaves the dialog open for the watchdog in run().
void click(FormDialog* dialog, const char* name)
{
    auto* button = part<QAbstractButton>(dialog, QString::fromLatin1(name));
    ASSERT_TRUE(button) << name;
    button->click();
}

}  // namespace

TEST(AppMessage, IconAndButtonsByKind)
{
    auto owner = owner_window();
    struct Case {
        const char* name;
        int kind;
        QString cancel;
        bool accent;
        bool cancel_shown;
        int icon_kind;  // whose icon it shows
    };
    // Three rules are covered. The accent needs kind 1 together with a cancel text, cancel shows
    // exactly when it has a text, and a kind outside 0 to 2, here 7, gets the icon of kind 0.
    const Case cases[] = {
        {"danger with cancel", 1, QStringLiteral("再想想"), true, true, 1},
        {"danger without cancel", 1, QString(), false, false, 1},
        {"question", 2, QStringLiteral("取消"), false, true, 2},
        {"unknown kind", 7, QStringLiteral("取消"), false, true, 0},
        {"information", 0, QString(), false, false, 0},
    };
    // Reference icons, taken from the dialog itself, one run for each kind. The cases below
    // compare against them pixel by pixel, so this loop has to come first.
    QImage icons[3];
    for (int kind = 0; kind < 3; ++kind) {
        Message m;
        m.kind = kind;
        run(owner.get(), m, [&](FormDialog* d) {
            icons[kind] = part<QLabel>(d, "appMessageIcon")->pixmap(Qt::ReturnByValue).toImage();
            click(d, "appMessageSubmit");
        });
    }
    EXPECT_NE(icons[0], icons[1]);
    EXPECT_NE(icons[0], icons[2]);
    for (const Case& c : cases) {
        Message m;
        m.kind = c.kind;
        m.cancel = c.cancel;
        bool acted = false;
        const bool result = run(owner.get(), m, [&](FormDialog* d) {
            auto* icon = part<QLabel>(d, "appMessageIcon");
            // A failing ASSERT leaves only this lambda, before the final click. The dialog then
            // stays until run() rejects it after 10 s, and the result check fails as well.
            ASSERT_TRUE(icon) << c.name;
            EXPECT_EQ(icon->size(), QSize(29, 29)) << c.name;
            ASSERT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull());
            EXPECT_EQ(icon->pixmap(Qt::ReturnByValue).size(), QSize(26, 26)) << c.name;
            const QImage image = icon->pixmap(Qt::ReturnByValue).toImage();
            EXPECT_EQ(image, icons[c.icon_kind]) << c.name;
            const QColor ink = c.icon_kind == 1 ? QColor("#b2463e") : QColor("#111111");
            EXPECT_GT(count_near(image, ink, 12), 10) << c.name;
            // The icon leads the header row, before the title.
            auto* title = part<QWidget>(d, "appMessageTitle");
            EXPECT_LT(icon->geometry().right(), title->geometry().left()) << c.name;

            auto* confirm = part<Button>(d, "appMessageSubmit");
            auto* cancel = part<Button>(d, "appMessageCancel");
            auto* close = part<Button>(d, "appMessageClose");
            ASSERT_TRUE(confirm && cancel && close) << c.name;
            EXPECT_EQ(confirm->text(), QStringLiteral("确定"));
            EXPECT_EQ(confirm->kind(), 0);
            EXPECT_EQ(confirm->look().accent, c.accent) << c.name;
            // Confirm is the default button and holds the focus. Cancel and close have autoDefault
            // off because QDialog otherwise lets such a button take over as default when it gets
            // the focus, and Enter would then no longer confirm.
            EXPECT_TRUE(confirm->isDefault());
            EXPECT_EQ(confirm->window()->focusWidget(), confirm) << c.name;
            EXPECT_EQ(cancel->kind(), 1);
            EXPECT_EQ(cancel->isVisible(), c.cancel_shown) << c.name;
            EXPECT_EQ(cancel->text(), c.cancel);
            EXPECT_FALSE(cancel->autoDefault());
            EXPECT_FALSE(close->autoDefault());
            // The property keeps the kind as passed, so the unknown kind reads 7 here although it
            // shows the icon of 0.
            EXPECT_EQ(d->property("appMessageKind").toInt(), c.kind);
            click(d, "appMessageSubmit");
        }, &acted);
        EXPECT_TRUE(acted) << c.name;
        EXPECT_TRUE(result) << c.name;
    }
}

TEST(AppMessage, ImpactLinesKeepEmptyOnes)
{
    auto owner = owner_window();
    Message m;
    // Split at each newline, the empty piece included: three labels, named with no number, then 1
    // and 2. Dropping the empty one would move "c" to appMessageImpact1.
    m.impact = QStringLiteral("a\n\nc");
    run(owner.get(), m, [](FormDialog* d) {
        auto* first = part<ParagraphLabel>(d, "appMessageImpact");
        auto* second = part<ParagraphLabel>(d, "appMessageImpact1");
        auto* third = part<ParagraphLabel>(d, "appMessageImpact2");
        ASSERT_TRUE(first && second && third);
        EXPECT_EQ(first->text(), QStringLiteral("a"));
        EXPECT_EQ(second->text(), QString());
        EXPECT_EQ(third->text(), QStringLiteral("c"));
        EXPECT_FALSE(part<QWidget>(d, "appMessageImpact3"));
        EXPECT_DOUBLE_EQ(first->line_height(), 21.275);
        EXPECT_LT(first->geometry().top(), third->geometry().top());
        // The box: soft fill with a hairline.
        auto* box = qobject_cast<ChoiceCard*>(first->parentWidget());
        ASSERT_TRUE(box);
        EXPECT_EQ(box->fill_color(), QColor("#fafafa"));
        EXPECT_EQ(box->border_color(), QColor("#e8e8e8"));
        EXPECT_GT(count_near(orvane::test::grab_image(box), QColor("#fafafa"), 0), 100);
        // No cancel text is set, so this button is hidden; click() works on it all the same.
        click(d, "appMessageCancel");
    });
    // With no impact text there must be no label at all, not a single empty one.
    m.impact.clear();
    run(owner.get(), m, [](FormDialog* d) {
        EXPECT_FALSE(part<QWidget>(d, "appMessageImpact"));
        auto* text = part<ParagraphLabel>(d, "appMessageText");
        ASSERT_TRUE(text);
        EXPECT_DOUBLE_EQ(text->line_height(), 22.5);
        click(d, "appMessageSubmit");
    });
}

TEST(AppMessage, HowItEnds)
{
    auto owner = owner_window();
    Message m;
    m.cancel = QStringLiteral("取消");
    // Each row ends the dialog in one way. Only accepting, by button, Enter or code, gives true;
    // every other way gives false.
    struct Case {
        const char* name;
        std::function<void(FormDialog*)> act;
        bool want;
    };
    const Case cases[] = {
        {"confirm", [](FormDialog* d) { click(d, "appMessageSubmit"); }, true},
        {"enter", [](FormDialog* d) { type(d, Qt::Key_Return); }, true},
        {"cancel", [](FormDialog* d) { click(d, "appMessageCancel"); }, false},
        {"close button", [](FormDialog* d) { click(d, "appMessageClose"); }, false},
        {"escape", [](FormDialog* d) { type(d, Qt::Key_Escape); }, false},
        {"window closed", [](FormDialog* d) { d->close(); }, false},
        {"accepted by code", [](FormDialog* d) { d->accept(); }, true},
    };
    for (const Case& c : cases) {
        bool acted = false;
        EXPECT_EQ(run(owner.get(), m, c.act, &acted), c.want) << c.name;
        EXPECT_TRUE(acted) << c.name;
        // The dialog is gone once the call returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The posted deletions have just been flushed, because deleteLater() otherwise waits for
        // the event loop. This call sees visible dialogs only, so the loop after it also looks for
        // one that was hidden but never deleted.
        EXPECT_FALSE(open_message()) << c.name;
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_NE(w->objectName(), QStringLiteral("appMessageDialog")) << c.name;
    }
}

TEST(AppMessage, OwnerDestroyedWhileOpenEndsWithFalse)
{
    auto owner = owner_window();
    QPointer<QWidget> watched(owner.get());
    bool acted = false;
    // Destroys the owner from inside the dialog's loop, while show_app_message() is still on the
    // stack. The call must notice that, touch neither owner nor dialog again, and return false.
    const bool result = run(owner.get(), Message(), [&](FormDialog*) { owner.reset(); }, &acted);
    EXPECT_TRUE(acted);
    EXPECT_FALSE(result);
    EXPECT_TRUE(watched.isNull());
    // Called without run(), so nothing here would close a dialog: a null owner has to return false
    // without blocking.
    EXPECT_FALSE(show_app_message(nullptr, 0, QStringLiteral("t"), QStringLiteral("x"), QStringLiteral("确定")));
}

TEST(AppMessage, TitleAndTextShowLiterally)
{
    auto owner = owner_window();
    Message m;
    m.title = QStringLiteral("<b>x</b>");
    m.text = QStringLiteral("<b>x</b><img src=/etc/hostname>");
    run(owner.get(), m, [&](FormDialog* d) {
        auto* title = part<LineLabel>(d, "appMessageTitle");
        auto* text = part<ParagraphLabel>(d, "appMessageText");
        ASSERT_TRUE(title && text);
        EXPECT_EQ(title->text(), m.title);
        EXPECT_EQ(text->text(), m.text);
        // Laid out as the characters themselves.
        QString laid;
        // Joins the text of the laid-out lines. Had the markup been interpreted, the tags would be
        // gone from it.
        for (const auto& line : text->layout_paragraph(2000).lines)
            laid += line.text;
        EXPECT_EQ(laid, m.text);
        click(d, "appMessageSubmit");
    });
}

TEST(FormActions, CancelRejectsSubmitIsLeftToTheCaller)
{
    auto owner = owner_window();
    auto* dialog = new FormDialog(QStringLiteral("x"), QStringLiteral("表单"), owner.get());
    QPointer<FormDialog> guard(dialog);
    // The prefix names the parts, so "x" gives xFooter, xCancel and xSubmit. The last argument
    // asks for the cancel button.
    Button* submit = add_form_actions(dialog, QStringLiteral("x"), QStringLiteral("保存"), true);
    ASSERT_TRUE(submit);
    EXPECT_EQ(submit->objectName(), QStringLiteral("xSubmit"));
    EXPECT_EQ(submit->text(), QStringLiteral("保存"));
    EXPECT_EQ(submit->kind(), 0);
    auto* cancel = dialog->panel()->findChild<Button*>(QStringLiteral("xCancel"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    EXPECT_EQ(cancel->kind(), 1);
    ASSERT_TRUE(dialog->panel()->findChild<QWidget*>(QStringLiteral("xFooter")));
    // Cancel sits before submit in the footer.
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return submit->isVisible(); }));
    EXPECT_LT(cancel->geometry().left(), submit->geometry().left());
    // -1 means not finished. QDialog::Rejected is 0, so starting from 0 would hide the difference.
    int finished = -1;
    QObject::connect(dialog, &QDialog::finished, [&](int code) { finished = code; });
    // Submit has no effect of its own, so a caller can validate or send first and then close the
    // form.
    submit->click();
    EXPECT_EQ(finished, -1);
    EXPECT_TRUE(dialog->isVisible());
    cancel->click();
    EXPECT_EQ(finished, QDialog::Rejected);
    // Deletes through the guard: if the dialog was already deleted, this is a harmless delete of
    // null.
    delete guard.data();

    auto* plain = new FormDialog(QStringLiteral("y"), QStringLiteral("表单"), owner.get());
    add_form_actions(plain, QStringLiteral("y"), QStringLiteral("提交"), false);
    EXPECT_FALSE(plain->panel()->findChild<QWidget*>(QStringLiteral("yCancel")));
    EXPECT_TRUE(plain->panel()->findChild<QWidget*>(QStringLiteral("ySubmit")));
    delete plain;
    EXPECT_EQ(add_form_actions(nullptr, QStringLiteral("z"), QStringLiteral("x"), true), nullptr);
}
