// Form and account dialogs on real windows: parts and names, sizes, looks
// read from grabs, placement over the owner (also inside a canvas), following
// the owner, dismissal, and the owner going away.
#include "ui/components/account_dialog.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/overlay_form.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_coordinates.h"
#include "ui/components/window_corner_clip.h"
#include "ui/components/window_frame.h"

#include "tests/support/file_environment.h"
#include "tests/support/wait.h"
#include "tests/support/x_desktop.h"
#include "tests/support/x_screen.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/tests/kit_test_util.h"

#include <QFontInfo>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane::ui;
using namespace orvane::ui::components;
using orvane::test::close_to;
using orvane::test::count_near;
using orvane::test::grab_image;
using orvane::test::pixel;
using orvane::test::wait_until;

namespace {

// The Parts' look needs a compositor; the tests of the opaque form stop it.
const auto* const composited = orvane::test::add_file_environment(__FILE__, new orvane::test::CompositedSuite);

// A shown white top-level window of that size.
std::unique_ptr<QWidget> owner_window(QSize size, QPoint at = QPoint(60, 40))
{
    // Frameless, so the window's own position and size are the ones asked for, with no title bar
    // to shift the comparisons in global coordinates.
    auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    set_window_background(window.get(), Qt::white);
    window->resize(size);
    window->move(at);
    window->show();
    // A helper that returns a value can't use ASSERT, so a window that is never exposed is noted
    // here and the test runs on.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
}

// The global rectangle a dialog over `owner` should take. `host` must be the owner's top-level
// window, since the mapped rectangle is in that window's coordinates. The size comes from the
// mapped rectangle and not from owner->size(), so content shown scaled counts at its shown size:
// 1000 x 800 at 0.5 gives 500 x 400.
QRect expected_geometry(QWidget* owner, QWidget* host)
{
    const QRectF r = map_rect_to_window(owner);
    return QRect(host->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
}

// A body block of a fixed height.
QWidget* block(int height)
{
    auto* w = new QWidget;
    w->setFixedHeight(height);
    return w;
}

// A part of the dialog's content (it lives in the dialog's canvas scene).
template <class T = QWidget>
T* part(FormDialog* dialog, const char* name)
{
    // The search starts at the content widget because a widget embedded in a scene is no child of
    // the dialog in the object tree. The result is null when no part of that type bears the name.
    return dialog->canvas()->content_widget()->findChild<T*>(name);
}

// Runs deferred deletions too, which plain event processing leaves.
template <class T>
bool deleted(const QPointer<T>& object)
{
    return wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return object.isNull();
    });
}

// isVisible() is true as soon as show() returns, before the window system has mapped anything.
// Waiting for the exposed native window keeps grabs, clicks and geometry checks from running too
// early.
bool shown(QWidget* w)
{
    return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

}  // namespace

TEST(FormDialog, PartsAreNamedFromThePrefix)
{
    auto owner = owner_window(QSize(800, 600));
    // The header and the body scroll exist only in the scrollable form, while the panel, title and
    // close button are in both. The footer comes with the first done button and not with the
    // constructor.
    for (bool scrollable : {false, true}) {
        auto* dialog = new FormDialog("test", "标题", owner.get(), scrollable);
        EXPECT_EQ(dialog->objectName(), "testDialog");
        for (const char* name : {"testPanel", "testTitle", "testClose"})
            EXPECT_NE(part<QWidget>(dialog, name), nullptr) << name;
        EXPECT_EQ(part<QWidget>(dialog, "testHeader") != nullptr, scrollable);
        EXPECT_EQ(part<QWidget>(dialog, "testBodyScroll") != nullptr, scrollable);
        EXPECT_EQ(part<QWidget>(dialog, "testFooter"), nullptr);
        dialog->add_done_button("test", true);
        EXPECT_NE(part<QWidget>(dialog, "testFooter"), nullptr);
        auto* done = part<Button>(dialog, "testDone");
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->text(), "完成");
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(dialog->parentWidget(), owner.get());
        // The dialog was never shown or closed, so WA_DeleteOnClose doesn't act. Were an ASSERT
        // above to return early, the owner would still delete it as its child.
        delete dialog;
    }
}

TEST(FormDialog, PanelWidthFollowsTheOwner)
{
    // The owner of 1200 leaves the panel at 581. At 600 the panel is 53 px narrower than its
    // owner, and at 300 it stays at 317, wider than the owner, so the width does not shrink
    // without limit.
    struct Case {
        int owner_width;
        int panel;
    } cases[] = {{1200, 581}, {600, 547}, {300, 317}};
    for (const Case& c : cases) {
        auto owner = owner_window(QSize(c.owner_width, 500));
        auto* dialog = new FormDialog("w", "宽度", owner.get(), false);
        EXPECT_EQ(dialog->panel()->width(), c.panel) << c.owner_width;
        // The dialog is not shown here, so the constructor alone must have settled the width, and
        // the minimum must hold it there against the layout.
        EXPECT_EQ(dialog->panel()->minimumWidth(), c.panel);
        delete dialog;
    }
    // A resize of the owner fixes the width again.
    auto owner = owner_window(QSize(1200, 500));
    auto* dialog = new FormDialog("w", "宽度", owner.get(), false);
    dialog->show();
    // 600 is an owner width of the table above, so the dialog must arrive at the same 547 as one
    // opened over an owner of that size.
    owner->resize(600, 500);
    EXPECT_TRUE(wait_until([&] { return dialog->panel()->minimumWidth() == 547; }));
    delete dialog;
}

TEST(FormDialog, ScrollableBodyFitsTheViewport)
{
    auto owner = owner_window(QSize(900, 1000), QPoint(0, 0));
    // One body that fits and one that can't: the owner is 1000 high and the panel stops at 920, 80
    // px less, so 3000 has to scroll and 200 does not.
    for (int content : {200, 3000}) {
        auto* dialog = new FormDialog("s", "滚动", owner.get(), true);
        dialog->body_layout()->addWidget(block(content));
        dialog->add_done_button("s", false);
        dialog->show();
        auto* scroll = part<FormBodyScroll>(dialog, "sBodyScroll");
        ASSERT_NE(scroll, nullptr);
        ASSERT_TRUE(wait_until([&] { return shown(dialog); }));
        QApplication::processEvents();
        EXPECT_LE(dialog->panel()->height(), 920);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        const int viewport = scroll->viewport()->width();
        const int bar = scroll->verticalScrollBar()->sizeHint().width();
        const bool tall = content > 900;
        // The body may still be settling after the first layout, with or without the room for the
        // scroll bar. Either width ends the wait; the branches below then check the exact one for
        // each case.
        EXPECT_TRUE(wait_until([&] { return scroll->widget()->width() == scroll->viewport()->width() + 0 ||
                                            scroll->widget()->width() == viewport - bar; }));
        if (tall) {
            EXPECT_EQ(dialog->panel()->height(), 920);
            // When the bar shows, the body gives up exactly the bar's width, so nothing lies under
            // it and no horizontal bar is needed.
            EXPECT_EQ(scroll->widget()->width(), scroll->width() - bar);
            EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
        } else {
            EXPECT_EQ(scroll->widget()->width(), scroll->width());
            // The body must be at least 236 high for a block of 200, so it has 36 px or more
            // beyond its content.
            EXPECT_GE(scroll->widget()->height(), 200 + 36);
            EXPECT_LT(dialog->panel()->height(), 920);
        }
        delete dialog;
    }
}

TEST(FormDialog, LooksOfBackdropPanelTitleCloseAndFooter)
{
    auto owner = owner_window(QSize(900, 700));
    auto* dialog = new FormDialog("look", "账户设置", owner.get(), false);
    dialog->body_layout()->addWidget(block(120));
    dialog->add_done_button("look", false);
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return shown(dialog); }));
    QImage image;
    FormPanel* panel = dialog->panel();
    QRect p;
    // The image and the panel's rectangle are taken again on each pass, so the checks below work
    // on a matching pair. The pixel waited for lies 60 px above the panel's bottom, and turns pure
    // white once the card is painted there.
    ASSERT_TRUE(wait_until([&] {
        image = grab_image(dialog);
        // The rectangle is in the content widget's coordinates and is used below as pixel
        // positions in the grab. That holds only while the canvas draws its content at scale 1.
        p = QRect(panel->mapTo(dialog->canvas()->content_widget(), QPoint(0, 0)), panel->size());
        return close_to(pixel(image, p.center().x(), p.bottom() - 60), Qt::white, 0);
    }));
    // Backdrop.
    EXPECT_TRUE(close_to(QColor::fromRgba(image.pixel(5, 5)), QColor(17, 17, 17, 82), 1))
        << QColor::fromRgba(image.pixel(5, 5)).name(QColor::HexArgb).toStdString();
    // Panel border at the middle of its left edge, white inside.
    EXPECT_TRUE(close_to(pixel(image, p.left(), p.center().y()), QColor("#dcdcdc"), 2))
        << pixel(image, p.left(), p.center().y()).name().toStdString();
    // Three pixels in is past the border and its antialiasing, so the white must be exact.
    EXPECT_EQ(pixel(image, p.left() + 3, p.center().y()), QColor(Qt::white));
    // Corners of 15.828125 px: the corner pixel is no card, the arc's inside is.
    EXPECT_FALSE(close_to(pixel(image, p.left() + 1, p.top() + 1), Qt::white, 30));
    // Measured from the arc's centre at 15.83 px both ways, the middle of pixel (1, 1) is about
    // 20.3 px off and so outside the arc, while that of (8, 8) is about 10.4 px off and well
    // inside.
    EXPECT_EQ(pixel(image, p.left() + 8, p.top() + 8), QColor(Qt::white));
    // radius() gives the unscaled value: 12 times the 1.32 used for the title below is 15.84,
    // about the radius of the drawn corner.
    EXPECT_DOUBLE_EQ(panel->radius(), 12);

    // Title: the UI face at 15 design px, bold, in ink.
    LineLabel* title = dialog->title_label();
    // QFontInfo describes the font that was really matched, so the family check fails when a
    // fallback stands in for the UI face, which title->font() alone would not reveal.
    const QFontInfo info(title->font());
    EXPECT_EQ(info.family(), "Orvane UI");
    EXPECT_EQ(title->font().weight(), 75);
    // pixelSize() is -1 for a font set in points, and the resolved size is used then. The target
    // is 15 x 1.32 = 19.8 px, and the tolerance of 1 allows for rounding to a whole pixel.
    EXPECT_NEAR(title->font().pixelSize() > 0 ? title->font().pixelSize() : info.pixelSize(), 15 * 1.32, 1);
    const QRect t(title->mapTo(dialog->canvas()->content_widget(), QPoint(0, 0)), title->size());
    // Antialiasing leaves few pixels of thin strokes at the full ink colour, so a small count of
    // near matches is enough to prove that the title was drawn in it.
    EXPECT_GT(count_near(image, QColor("#111111"), 8, t), 10);
    // Close button glyph.
    auto* close = part<Button>(dialog, "lookClose");
    const QRect c(close->mapTo(dialog->canvas()->content_widget(), QPoint(0, 0)), close->size());
    EXPECT_GT(count_near(image, QColor("#b0b0b0"), 6, c), 3);
    // Footer rule.
    auto* footer = part<QFrame>(dialog, "lookFooter");
    const QPoint rule = footer->mapTo(dialog->canvas()->content_widget(), QPoint(footer->width() / 2, 0));
    EXPECT_TRUE(close_to(pixel(image, rule.x(), rule.y()), QColor("#e8e8e8"), 2))
        << pixel(image, rule.x(), rule.y()).name().toStdString();

    // A click on the backdrop does not close.
    QTest::mouseClick(dialog->canvas()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // Nothing happening can't be polled for, so the event loop runs for a while to give an
    // unwanted close the time to show.
    orvane::test::spin_for(50);
    EXPECT_TRUE(dialog->isVisible());
    delete dialog;
}

// Where no compositor runs, a translucent window shows black wherever it is
// not opaque: the dialog's window is cut to its card, which casts no shadow,
// and the owner is dimmed inside its own window. The form follows the
// compositor as it stops and starts.
TEST(FormDialog, WithoutACompositorTheWindowIsCutToTheCardAndTheOwnerDimsItself)
{
    auto owner = owner_window(QSize(900, 700), QPoint(100, 80));
    auto* dialog = new FormDialog("opaque", "账户设置", owner.get(), false);
    dialog->body_layout()->addWidget(block(120));
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return shown(dialog); }));
    FormPanel* panel = dialog->panel();
    // The veil is looked up by name on each call and no pointer is kept, because it need not exist
    // while a compositor runs.
    auto veil = [&] { return owner->findChild<QWidget*>(QStringLiteral("dialogOwnerVeil")); };
    auto veiled = [&] { return veil() && veil()->isVisible(); };
    // In the dialog window's coordinates, as its mask is. It is taken once, so the steps below
    // rely on the card staying in place when the compositor changes.
    const QRect card = map_rect_to_window(panel).toRect();

    struct Step {
        const char* name;
        bool compositor;
    };
    // The third step repeats the first, which shows that the change works again after a return to
    // the translucent form and not just once from a fresh dialog.
    for (const Step& step : {Step{"compositor stopped", false}, Step{"compositor started again", true},
                             Step{"stopped once more", false}}) {
        SCOPED_TRACE(step.name);
        auto* compositor = orvane::test::CompositedSuite::compositor();
        ASSERT_TRUE(step.compositor ? compositor->start() : compositor->stop());
        // Two waits in this order: first the application has to notice the compositor's change,
        // then the dialog has to react to it. The mask and the effect are read only after both.
        ASSERT_TRUE(wait_until([&] { return translucent_windows_shown() == step.compositor; }));
        ASSERT_TRUE(wait_until([&] { return veiled() != step.compositor; }));
        EXPECT_EQ(panel->graphicsEffect()->isEnabled(), step.compositor);
        if (step.compositor) {
            // An empty mask means that the window is not cut at all, so the translucent form
            // covers its full rectangle again.
            EXPECT_TRUE(dialog->mask().isEmpty());
            continue;
        }
        // The cut: the card, its corners rounded off.
        const QRegion cut = dialog->mask();
        // The probes sit on both sides of the cut: 1 px inside the left edge belongs to the window
        // and 3 px outside does not. The corner point must be missing, which a plain rectangular
        // cut would fail.
        EXPECT_TRUE(cut.contains(card.center()));
        EXPECT_TRUE(cut.contains(QPoint(card.left() + 1, card.center().y())));
        EXPECT_FALSE(cut.contains(card.topLeft()));
        EXPECT_FALSE(cut.contains(QPoint(card.left() - 3, card.center().y())));
        // The veil covers the owner in its own window.
        EXPECT_EQ(veil()->geometry(), owner->rect());

        // What the X server shows: the owner dimmed (white under the
        // backdrop), the card white; nothing black.
        const QRect owner_on_screen(owner->mapToGlobal(QPoint(0, 0)), owner->size());
        const QRect card_on_screen(dialog->mapToGlobal(card.topLeft()), card.size());
        // A screenshot has no alpha, so the translucent backdrop is first turned into the opaque
        // colour it should give on screen.
        const QColor dimmed = OverlayForm::opaque_backdrop(QColor(17, 17, 17, 82));
        QImage shot;
        ASSERT_TRUE(wait_until([&] {
            // The screen is captured anew on each pass, since the server repaints some time after
            // the widgets have changed. Both points have to match in the same shot.
            shot = orvane::test::framebuffer_screenshot();
            return close_to(QColor(shot.pixel(owner_on_screen.left() + 20, owner_on_screen.top() + 20)), dimmed, 3) &&
                QColor(shot.pixel(card_on_screen.center())) == QColor(Qt::white);
        })) << QColor(shot.pixel(owner_on_screen.left() + 20, owner_on_screen.top() + 20)).name().toStdString() << " "
            << QColor(shot.pixel(card_on_screen.center())).name().toStdString();
        // The limit of 12 lies below the title ink #111111, whose channels are 17, so text is not
        // counted as black. Every third pixel in both directions is enough to find an unpainted
        // area.
        int black = 0;
        for (int y = owner_on_screen.top(); y <= owner_on_screen.bottom(); y += 3) {
            for (int x = owner_on_screen.left(); x <= owner_on_screen.right(); x += 3) {
                const QRgb p = shot.pixel(x, y);
                black += qRed(p) < 12 && qGreen(p) < 12 && qBlue(p) < 12;
            }
        }
        EXPECT_EQ(black, 0);
    }
    // The last step left the compositor stopped, so this also checks that closing takes the veil
    // away. The dialog deletes itself on close and is not touched after this; veiled() asks only
    // the owner.
    dialog->reject();
    ASSERT_TRUE(wait_until([&] { return !veiled(); }));
    // The compositor is shared by the tests in this file, and the others expect it to be running.
    ASSERT_TRUE(orvane::test::CompositedSuite::compositor()->start());
}

TEST(FormDialog, CoversItsOwnerAndFollowsIt)
{
    auto host = owner_window(QSize(900, 700));
    // The owner is a child placed off the window's origin, so a dialog that covered the whole
    // window, or forgot the offset, would fail the first comparison.
    auto* owner = new QWidget(host.get());
    owner->setGeometry(40, 30, 600, 500);
    owner->show();
    auto* dialog = new FormDialog("f", "跟随", owner, false);
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return shown(dialog); }));
    EXPECT_EQ(dialog->geometry(), expected_geometry(owner, host.get()));
    EXPECT_EQ(dialog->canvas()->content_design_size(), QSize(600, 500));

    // Only the window moves here; the owner keeps its place inside it. The dialog is a window of
    // its own, so nothing carries it along unless it watches the owner's window as well.
    host->move(140, 110);
    // The expected rectangle is computed anew on each poll, because a window manager may carry out
    // the move later than the call.
    EXPECT_TRUE(wait_until([&] { return dialog->geometry() == expected_geometry(owner, host.get()); }));
    owner->resize(700, 520);
    EXPECT_TRUE(wait_until([&] { return dialog->geometry() == expected_geometry(owner, host.get()); }));
    EXPECT_EQ(dialog->canvas()->content_design_size(), QSize(700, 520));
    EXPECT_EQ(dialog->geometry().size(), QSize(700, 520));

    // Hidden with the owner, back with it.
    owner->hide();
    EXPECT_TRUE(wait_until([&] { return !dialog->isVisible(); }));
    owner->show();
    EXPECT_TRUE(wait_until([&] { return dialog->isVisible(); }));
    // The owner gets no hide() call this time: the dialog must follow the state of the window that
    // holds it.
    host->showMinimized();
    EXPECT_TRUE(wait_until([&] { return !dialog->isVisible(); }));
    host->showNormal();
    EXPECT_TRUE(wait_until([&] { return dialog->isVisible(); }));
    delete dialog;
}

TEST(FormDialog, CoversCanvasContentAtItsScale)
{
    auto host = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    auto* content = new QWidget;
    auto* canvas = new WindowCanvas(content, QSize(1000, 800), host.get());
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas);
    // The content is designed at 1000 x 800, so a window of 500 x 400 shows it at 0.5 on both axes
    // and leaves no margin. The dialog can therefore be expected to cover the window exactly.
    host->resize(500, 400);
    host->move(200, 100);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    // The scale is published as a property once the canvas has been laid out. Opening the dialog
    // before that could place it by an older scale.
    ASSERT_TRUE(wait_until([&] { return std::abs(host->property("windowContentScale").toDouble() - 0.5) < 1e-9; }));

    // Opened from a widget of the content or from the window: covers the content.
    auto* button = new QWidget(content);
    button->setGeometry(10, 10, 50, 20);
    // Even when asked about the window itself, the search goes down to the canvas content. This is
    // why the dialog below, made with the window as its parent, reports the content as its owner
    // and the window as its host.
    EXPECT_EQ(find_dialog_host(host.get()), content);
    auto* dialog = new FormDialog("c", "画布", host.get(), false);
    EXPECT_EQ(dialog->owner(), content);
    EXPECT_EQ(dialog->host(), host.get());
    dialog->show();
    ASSERT_TRUE(wait_until([&] { return shown(dialog); }));
    EXPECT_EQ(dialog->geometry(), expected_geometry(content, host.get()));
    EXPECT_EQ(dialog->geometry(), QRect(host->mapToGlobal(QPoint(0, 0)), QSize(500, 400)));
    EXPECT_DOUBLE_EQ(dialog->property("windowContentScale").toDouble(), 0.5);

    // The same proportions again, 750 / 1000 = 600 / 800 = 0.75, so the dialog still fills the
    // window and just the scale changes.
    host->resize(750, 600);
    EXPECT_TRUE(wait_until([&] { return dialog->geometry().size() == QSize(750, 600); }));
    EXPECT_DOUBLE_EQ(dialog->property("windowContentScale").toDouble(), 0.75);
    delete dialog;
}

TEST(FormDialog, FindDialogHostStopsAtDialogsCanvasesAndTheShell)
{
    QWidget window;
    auto* shell = new QWidget(&window);
    shell->setObjectName("appShell");
    auto* page = new QWidget(shell);
    auto* leaf = new QWidget(page);
    // The search passes the page in between and ends at the widget named appShell, although that
    // is not a top-level window.
    EXPECT_EQ(find_dialog_host(leaf), shell);

    QWidget plain;
    auto* inner = new QWidget(&plain);
    // With nothing to stop at on the way up, the answer is the starting widget itself and not its
    // window.
    EXPECT_EQ(find_dialog_host(inner), inner);

    QDialog dialog;
    auto* in_dialog = new QWidget(&dialog);
    EXPECT_EQ(find_dialog_host(in_dialog), &dialog);

    FormDialogCanvas backdrop;
    auto* on_backdrop = new QWidget(&backdrop);
    // A dialog's own backdrop is a stop too, so a dialog opened from inside another covers that
    // backdrop.
    EXPECT_EQ(find_dialog_host(on_backdrop), &backdrop);
    EXPECT_EQ(find_dialog_host(nullptr), nullptr);
}

TEST(FormDialog, EscapeCloseDoneAndCloseButtonsReject)
{
    auto owner = owner_window(QSize(800, 600));
    // The ways are: 0 Escape, 1 the close button in the title, 2 the done button labelled 完成, 3
    // the same button labelled 关闭. The last two share the default branch and differ only in the
    // label.
    for (int way = 0; way < 4; ++way) {
        QPointer<FormDialog> dialog = new FormDialog("r", "关闭", owner.get(), false);
        Button* done = dialog->add_done_button("r", way == 2);
        EXPECT_EQ(done->text(), way == 2 ? "完成" : "关闭");
        bool rejected = false;
        // The slot writes to a local of this pass, which is sound because the dialog is gone
        // before the pass ends.
        QObject::connect(dialog, &QDialog::rejected, [&] { rejected = true; });
        dialog->show();
        ASSERT_TRUE(wait_until([&] { return shown(dialog); }));
        switch (way) {
        case 0:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case 1:
            part<Button>(dialog, "rClose")->click();
            break;
        default:
            done->click();
            break;
        }
        // The rejection must have happened by the time the key or click returns. The deletion
        // comes later through the event loop, and so it is waited for.
        EXPECT_TRUE(rejected) << way;
        EXPECT_TRUE(deleted(dialog)) << way;
    }
}

TEST(FormDialog, InheritsTheHostsCornerClipAtItsOwnPosition)
{
    auto host = owner_window(QSize(900, 700));
    // The host gets its corner clip before the dialog is made, since the dialog takes it over
    // while it is constructed; it is never shown in this test.
    update_window_frame(host.get(), nullptr, false);
    auto* owner = new QWidget(host.get());
    owner->setGeometry(50, 40, 600, 500);
    owner->show();
    auto* dialog = new FormDialog("k", "圆角", owner, false);
    WindowCornerClip* clip = find_corner_clip(dialog);
    ASSERT_NE(clip, nullptr);
    EXPECT_DOUBLE_EQ(clip->property("orvaneClipRadius").toDouble(), 18.48);
    EXPECT_DOUBLE_EQ(clip->property("orvaneClipInset").toDouble(), 0);
    EXPECT_FALSE(clip->property("orvaneClipLowerLeftOnly").toBool());
    // The host's origin as seen from the dialog. The dialog starts at the owner's (50, 40), so the
    // host begins at (-50, -40).
    const QPoint offset = host->mapToGlobal(QPoint(0, 0)) - dialog->geometry().topLeft();
    EXPECT_EQ(offset, QPoint(-50, -40));
    // The clip keeps the full 900 x 700 of the host, shifted into the dialog's coordinates. The
    // dialog is thus rounded only where it reaches a corner of the host, and not at its own
    // corners.
    EXPECT_EQ(clip->source_bounds(), QRectF(host->rect()).translated(offset));
    EXPECT_EQ(clip->property("orvaneClipSourceBounds").toRectF(), clip->source_bounds());
    delete dialog;
}

TEST(FormDialog, OwnerGoingAwayTakesTheDialogWithoutDanglingFilters)
{
    auto host = owner_window(QSize(900, 700));
    auto* owner = new QWidget(host.get());
    owner->setGeometry(10, 10, 700, 600);
    owner->show();
    QPointer<FormDialog> dialog = new FormDialog("d", "提交", owner, false);
    QHBoxLayout* row = dialog->add_footer("d");
    auto* submit = new Button("提交", 0);
    row->addWidget(submit);
    // The submit slot deletes the owner while the dialog handles the click.
    bool submitted = false;
    // `owner` is captured by value because the slot deletes it. The dialog is its child, so it is
    // being taken down while its own button's click is still on the stack.
    QObject::connect(submit, &QPushButton::clicked, [owner, &submitted] {
        submitted = true;
        delete owner;
    });
    // -1 is neither Accepted nor Rejected, so the check below passes only on a value that exec()
    // returned.
    int result = -1;
    // exec() blocks in its own event loop, so the click has to be queued beforehand and runs
    // inside that loop.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(wait_until([&] { return dialog && shown(dialog); }));
        // Through the canvas, as a user's click goes: view, scene, proxy, button.
        WindowCanvas* canvas = dialog->canvas();
        // The button's centre is found in content coordinates, which serve as scene coordinates,
        // and mapFromScene() turns it into a point of the viewport that receives the click.
        const QPoint at = submit->mapTo(canvas->content_widget(), submit->rect().center());
        QTest::mouseClick(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, canvas->mapFromScene(QPointF(at)));
    });
    result = dialog->exec();
    EXPECT_TRUE(submitted);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_TRUE(deleted(dialog));
    // The host still works and no filter points at the gone dialog.
    host->resize(800, 600);
    host->move(70, 50);
    QApplication::processEvents();
}

// --- AccountDialog -------------------------------------------------------------

TEST(AccountDialog, CardWidthCoversAndCentres)
{
    // With room to spare the card is 520 x 1.32 = 686.4, so 686 px. In a host of 500 it is 447,
    // which is 53 px less than the host.
    struct Case {
        int host_width;
        int card;
    } cases[] = {{1000, 686}, {500, 447}};
    for (const Case& c : cases) {
        auto host = owner_window(QSize(c.host_width, 600));
        auto* overlay = new AccountDialog(host.get(), "sessions", 520, false);
        overlay->show();
        EXPECT_EQ(overlay->card()->minimumWidth(), c.card);
        EXPECT_EQ(overlay->card()->objectName(), "sessionsPanel");
        EXPECT_EQ(overlay->geometry(), host->rect());
        // Unlike a FormDialog this one is a plain child of its host, so its geometry is in the
        // host's coordinates and compares directly with host->rect().
        EXPECT_FALSE(overlay->isWindow());
    }
    auto host = owner_window(QSize(1000, 600));
    auto* overlay = new AccountDialog(host.get(), "takeover", 520, false);
    overlay->add_text("文字", "takeoverText", 14, "#6b6b6b", 50);
    overlay->show();
    // Narrower and higher at once, so both axes must be followed. The card gives way to 700 - 53 =
    // 647 and its centre should come to (350, 400).
    host->resize(700, 800);
    ASSERT_TRUE(wait_until([&] { return overlay->geometry() == host->rect(); }));
    ASSERT_TRUE(wait_until([&] {
        const QRect card = overlay->card()->geometry();
        // One pixel of slack, as an odd width such as 647 can't be centred exactly in 700.
        return std::abs(card.center().x() - 350) <= 1 && std::abs(card.center().y() - 400) <= 1;
    }));
    EXPECT_EQ(overlay->card()->width(), 647);

    // The backdrop, rgba(17, 17, 17, 82), over the white host.
    const QImage image = grab_image(overlay);
    // Each channel is 255 - (255 - 17) x 82 / 255 = 178.5, and the tolerance of 1 takes either
    // rounding.
    EXPECT_TRUE(close_to(pixel(image, 3, 3), QColor(178, 178, 178), 1))
        << pixel(image, 3, 3).name(QColor::HexArgb).toStdString();
}

TEST(AccountDialog, OnlyRejectableOverlaysCloseOnEscape)
{
    auto host = owner_window(QSize(900, 600));
    QPointer<AccountDialog> fixed = new AccountDialog(host.get(), "fixed", 520, false);
    fixed->show();
    fixed->setFocus();
    QTest::keyClick(fixed, Qt::Key_Escape);
    orvane::test::spin_for(50);
    // Fatal, because the next line would go through a null pointer if Escape had deleted the
    // overlay.
    ASSERT_FALSE(fixed.isNull());
    EXPECT_TRUE(fixed->isVisible());
    delete fixed;

    QPointer<AccountDialog> free = new AccountDialog(host.get(), "free", 520, true);
    free->show();
    QTest::keyClick(free, Qt::Key_Escape);
    EXPECT_TRUE(deleted(free));
}

TEST(AccountDialog, TextIsPlainWithTheLineHeightOfItsSize)
{
    auto host = owner_window(QSize(900, 600));
    auto* overlay = new AccountDialog(host.get(), "a", 520, true);
    // Read as rich text, this would lose its tags and try to load a file, so finding the whole
    // string again shows that no markup was interpreted.
    const QString markup = "<b>x</b><img src=/etc/hostname>";
    ParagraphLabel* big = overlay->add_text(markup, "aTitle", 18, "#111111", 75);
    ParagraphLabel* small = overlay->add_text("说明", "aBody", 14, "#6b6b6b", 50);
    // The line height is a factor of the font size that depends on the size: 18 x 1.4 = 25.2 and
    // 14 x 1.6 = 22.4.
    EXPECT_DOUBLE_EQ(big->line_height(), 25.2);
    EXPECT_DOUBLE_EQ(small->line_height(), 22.4);
    EXPECT_EQ(big->textFormat(), Qt::PlainText);
    EXPECT_EQ(big->objectName(), "aTitle");
    EXPECT_EQ(big->parentWidget(), overlay->card());
    // Every character is laid out as text.
    const ParagraphLayout laid = big->layout_paragraph(2000);
    QString shown_text;
    for (const auto& line : laid.lines)
        shown_text += line.text;
    // Spaces are left out of the comparison, since line breaking may drop or move them.
    EXPECT_EQ(shown_text.remove(' '), QString(markup).remove(' '));

    // On the stack although the dialog deletes itself on close, which works because it is never
    // shown or closed. It is declared after `host` and so destroyed first; in the other order the
    // host would delete it as a child.
    FormDialog dialog("p", markup, host.get(), false);
    EXPECT_EQ(dialog.title_label()->text(), markup);
    EXPECT_EQ(dialog.title_label()->textFormat(), Qt::PlainText);
}
