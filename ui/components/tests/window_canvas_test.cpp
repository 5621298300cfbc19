// The window canvas on real windows: scale, bands, maximising into the work
// area, the scene's host, popups nested at the content's scale, paint regions
// and timing; the kit's primary buttons, fades and shadows drawn through a
// scaling canvas, also where a scroll area cuts them off; and the context
// menu placed inside windows and canvases.
#include "ui/components/button.h"
#include "ui/components/combo_box.h"
#include "ui/components/context_menu.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/opacity_effect.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_coordinates.h"

#include "app/application/host_window.h"
#include "app/diagnostics/preview_stage_table.h"
#include "tests/support/plate_reading.h"
#include "tests/support/wait.h"
#include "tests/support/x_input.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using orvane::ui::WindowCanvas;
using orvane::ui::WindowCanvasItem;
using orvane::ui::components::ContextMenu;

namespace {

// A top-level window whose whole area is a canvas.
struct CanvasWindow {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* content = new QWidget;
    WindowCanvas* canvas = nullptr;

    CanvasWindow(QSize design, QSize window_size, bool maximize_to_work_area = false)
    {
        if (maximize_to_work_area)
            window->setProperty("windowMaximizeToWorkArea", true);
        window->setProperty("diagnosticViewKind", 3);
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, QColor(200, 30, 30));
        content->setPalette(palette);
        content->setAutoFillBackground(true);
        canvas = new WindowCanvas(content, design, window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(canvas);
        window->resize(window_size);
    }

    void show()
    {
        window->move(100, 80);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    double scale() const { return window->property("windowContentScale").toDouble(); }
};

QColor at(const QImage& image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

// Where the viewport sits inside the canvas.
QMargins margins_of(const WindowCanvas* canvas)
{
    const QRect v = canvas->viewport()->geometry();
    return QMargins(v.left(), v.top(), canvas->width() - v.right() - 1, canvas->height() - v.bottom() - 1);
}

}  // namespace

TEST(WindowCanvas, HalfScaleLetterboxedWithWhiteBands)
{
    CanvasWindow w(QSize(1742, 1030), QSize(1742, 515));
    w.show();
    EXPECT_EQ(w.canvas->viewport()->size(), QSize(1742, 515));
    EXPECT_DOUBLE_EQ(w.scale(), 0.5);
    EXPECT_EQ(w.window->property("windowContentDesignSize").toSize(), QSize(1742, 1030));
    EXPECT_EQ(w.canvas->sceneRect(), QRectF(0, 0, 1742, 1030));
    EXPECT_EQ(w.content->size(), QSize(1742, 1030));

    const QImage image = w.window->grab().toImage();
    const QColor red(200, 30, 30);
    for (int y : {0, 257, 514}) {
        EXPECT_EQ(at(image, 0, y), Qt::white);
        EXPECT_EQ(at(image, 434, y), Qt::white);
        EXPECT_EQ(at(image, 436, y), red);
        EXPECT_EQ(at(image, 1305, y), red);
        EXPECT_EQ(at(image, 1307, y), Qt::white);
        EXPECT_EQ(at(image, 1741, y), Qt::white);
    }
    // The shown content is 871 px wide, centred.
    int red_columns = 0;
    for (int x = 0; x < image.width(); ++x)
        red_columns += at(image, x, 200) == red;
    EXPECT_NEAR(red_columns, 871, 1);
}

TEST(WindowCanvas, WithoutWorkAreaPropertyLetterboxedEvenMaximised)
{
    CanvasWindow w(QSize(800, 600), QSize(1000, 600));
    w.window->setAttribute(Qt::WA_DontShowOnScreen);
    w.window->show();
    EXPECT_DOUBLE_EQ(w.scale(), 1.0);
    w.window->resize(1600, 600);
    ASSERT_TRUE(orvane::test::wait_until([&] { return w.canvas->viewport()->width() == 1600; }));
    w.window->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(w.window->isMaximized());
    w.canvas->update_scale();
    EXPECT_EQ(margins_of(w.canvas), QMargins());
    EXPECT_DOUBLE_EQ(w.scale(), 1.0);
    EXPECT_EQ(w.canvas->sceneRect(), QRectF(0, 0, 800, 600));
    const QImage image = w.window->grab().toImage();
    EXPECT_EQ(at(image, 10, 300), Qt::white);
    EXPECT_EQ(at(image, 800, 300), QColor(200, 30, 30));
}

TEST(WindowCanvas, MaximisingIntoTheWorkAreaGrowsTheScene)
{
    CanvasWindow w(QSize(800, 500), QSize(802, 502), true);
    // Without a window manager the X server would answer the maximise request
    // with the old state; kept off screen, the state stays what we set.
    w.window->setAttribute(Qt::WA_DontShowOnScreen);
    w.window->show();
    EXPECT_EQ(margins_of(w.canvas), QMargins(1, 1, 1, 1));
    EXPECT_DOUBLE_EQ(w.scale(), 1.0);
    EXPECT_EQ(w.canvas->sceneRect(), QRectF(0, 0, 800, 500));

    // A resize clears the maximised state of a top-level widget, so the
    // window is sized first and the state set after; with no window manager
    // to resize it again, the state change is applied as windows do it.
    w.window->resize(1500, 700);
    ASSERT_TRUE(orvane::test::wait_until([&] { return w.canvas->width() == 1500; }));
    w.window->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(w.window->isMaximized());
    orvane::ui::components::fit_scroll_margins_to_window(w.canvas);
    QApplication::processEvents();
    w.canvas->update_scale();
    EXPECT_EQ(margins_of(w.canvas), QMargins());
    const double s = 700.0 / 500.0;
    EXPECT_DOUBLE_EQ(w.scale(), s);
    EXPECT_EQ(w.canvas->sceneRect(), QRectF(0, 0, qRound(1500 / s), qRound(700 / s)));
    EXPECT_EQ(w.content->size(), QSize(qRound(1500 / s), qRound(700 / s)));
    // No bands: the content reaches every edge.
    const QImage image = w.window->grab().toImage();
    // (The scene size is rounded to whole content pixels: the last column may be a fringe.)
    for (QPoint p : {QPoint(0, 0), QPoint(1498, 0), QPoint(0, 698), QPoint(1498, 698), QPoint(750, 350)})
        EXPECT_EQ(at(image, p.x(), p.y()), QColor(200, 30, 30)) << p.x() << "," << p.y();

    w.window->setWindowState(Qt::WindowNoState);
    w.window->resize(802, 502);
    ASSERT_TRUE(orvane::test::wait_until([&] { return w.canvas->width() == 802; }));
    EXPECT_DOUBLE_EQ(w.scale(), 1.0);
    EXPECT_EQ(margins_of(w.canvas), QMargins(1, 1, 1, 1));
    EXPECT_EQ(w.canvas->sceneRect(), QRectF(0, 0, 800, 500));
}

TEST(WindowCanvas, EmptySizesWaitForTheNextResize)
{
    CanvasWindow w(QSize(), QSize(600, 400));
    w.show();
    EXPECT_FALSE(w.window->property("windowContentScale").isValid());
    w.canvas->set_content_design_size(QSize(300, 400));
    EXPECT_DOUBLE_EQ(w.scale(), 1.0);

    // A viewport of no size leaves everything as it was.
    QWidget parent;
    auto* content = new QWidget;
    auto* canvas = new WindowCanvas(content, QSize(100, 100), &parent);
    canvas->setGeometry(0, 0, 0, 0);
    parent.resize(60, 60);
    parent.setProperty("windowContentScale", QVariant());
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_TRUE(canvas->viewport()->size().isEmpty());
    EXPECT_FALSE(parent.property("windowContentScale").isValid());
    canvas->setGeometry(0, 0, 50, 50);
    ASSERT_TRUE(orvane::test::wait_until([&] { return parent.property("windowContentScale").isValid(); }));
    EXPECT_DOUBLE_EQ(parent.property("windowContentScale").toDouble(), 0.5);
}

TEST(WindowCanvas, SceneKnowsItsHostAndContentItsViewKind)
{
    CanvasWindow w(QSize(400, 300), QSize(400, 300));
    auto* deep = new QWidget(new QWidget(w.content));
    w.show();
    EXPECT_EQ(w.canvas->objectName(), QStringLiteral("windowCanvas"));
    EXPECT_EQ(w.canvas->scene()->property("nativeCanvasHost").value<QObject*>(), w.window.get());
    EXPECT_EQ(orvane::ui::host_window(deep), w.window.get());
    EXPECT_EQ(w.content->property("diagnosticViewKind").toInt(), 3);
    EXPECT_EQ(w.canvas->item()->cacheMode(), QGraphicsItem::NoCache);
    EXPECT_TRUE(w.canvas->item()->flags() & QGraphicsItem::ItemUsesExtendedStyleOption);
}

TEST(WindowCanvas, TranslucentOrEffectContentIsClearedOpaqueContentKeepsItsInterior)
{
    enum Kind { Translucent, Effect, Opaque };
    for (const Kind kind : {Translucent, Effect, Opaque}) {
        QWidget window;
        auto* content = new QWidget;
        QPalette palette = content->palette();
        palette.setColor(QPalette::Window, QColor(10, 120, 10));
        content->setPalette(palette);
        if (kind == Translucent)
            content->setAttribute(Qt::WA_TranslucentBackground);
        if (kind == Effect) {
            // Fully faded: whatever shows inside is what the canvas left there.
            auto* effect = new QGraphicsOpacityEffect(content);
            effect->setOpacity(0);
            content->setGraphicsEffect(effect);
        }
        auto* canvas = new WindowCanvas(content, QSize(400, 200), &window);
        canvas->setGeometry(0, 0, 400, 300);
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Start from a marker colour: what the canvas clears turns transparent.
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 0, 255));
        static_cast<QWidget*>(canvas)->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(QColor::fromRgba(image.pixel(200, 20)), Qt::white) << kind;
        const QColor inside = QColor::fromRgba(image.pixel(200, 150));
        if (kind == Opaque)
            EXPECT_EQ(inside, QColor(10, 120, 10));
        else
            EXPECT_EQ(inside.alpha(), 0) << kind;
    }
}

TEST(WindowCanvas, ComboBoxListIsANestedItemAtTheContentScale)
{
    CanvasWindow w(QSize(800, 600), QSize(400, 300));
    auto* combo = new QComboBox(w.content);
    combo->addItems({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")});
    combo->setGeometry(20, 20, 200, 40);
    w.show();
    ASSERT_DOUBLE_EQ(w.scale(), 0.5);
    combo->showPopup();
    ASSERT_TRUE(orvane::test::wait_until([&] { return combo->view()->isVisible(); }));

    WindowCanvasItem* nested = nullptr;
    for (QGraphicsItem* item : w.canvas->scene()->items()) {
        auto* canvas_item = dynamic_cast<WindowCanvasItem*>(item);
        if (canvas_item && canvas_item != w.canvas->item())
            nested = canvas_item;
    }
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->parentItem(), w.canvas->item());
    EXPECT_EQ(nested->canvas(), w.canvas);
    EXPECT_TRUE(nested->widget()->isAncestorOf(combo->view()));
    EXPECT_DOUBLE_EQ(nested->deviceTransform(w.canvas->viewportTransform()).m11(), 0.5);
    combo->hidePopup();
}

TEST(WindowCanvas, PaintsOnlyTheRegionAndTimesEachPaint)
{
    struct Recorder : QWidget {
        QRegion last;
        void paintEvent(QPaintEvent* event) override
        {
            last = event->region();
            QPainter(this).fillRect(event->rect(), QColor(50, 50, 50));
        }
    };
    auto* content = new Recorder;
    QWidget window;
    auto* canvas = new WindowCanvas(content, QSize(800, 600), &window);
    canvas->setGeometry(0, 0, 400, 300);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();

    orvane::ui::reset_preview_stages();
    const auto samples = [] {
        return orvane::ui::preview_stage_table().stages[orvane::ui::StageCanvasWidgets].count;
    };
    const auto before = samples();
    canvas->viewport()->repaint(QRect(100, 50, 10, 10));
    EXPECT_EQ(samples(), before + 1);
    // A 10 px square at scale 0.5 is a 20 px square of the content.
    EXPECT_EQ(content->last.boundingRect(), QRect(200, 100, 20, 20));

    orvane::ui::close_preview_stage_window();
    canvas->viewport()->repaint(QRect(10, 10, 10, 10));
    EXPECT_EQ(samples(), before + 1);
    orvane::ui::reset_preview_stages();
}

// --- context menu placement ------------------------------------------------------

namespace {

QPoint body_on_screen(ContextMenu& menu)
{
    return menu.body()->mapToGlobal(QPoint(0, 0));
}

// Pops up the menu at `point`, records where its plate landed, dismisses it.
QPoint place_menu(ContextMenu& menu, QPoint point)
{
    QPoint body;
    QTimer::singleShot(0, &menu, [&] {
        orvane::test::wait_until([&] { return menu.isVisible(); }, 5000);
        body = body_on_screen(menu);
        menu.reject();
    });
    menu.popup(point);
    return body;
}

}  // namespace

TEST(ContextMenuPlacement, StaysInsideAnOrdinaryWindow)
{
    QWidget window;
    window.resize(600, 400);
    window.move(200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());

    ContextMenu menu(&window);
    menu.add_entry(QStringLiteral("复制"));
    const QSize body = menu.body()->size();
    EXPECT_EQ(place_menu(menu, frame.topLeft() + QPoint(50, 60)), frame.topLeft() + QPoint(50, 60));
    // The bottom-right corner opens up and to the left, 12 px inside.
    EXPECT_EQ(place_menu(menu, frame.bottomRight() + QPoint(1, 1)),
              QPoint(frame.right() + 1 - 12 - body.width(), frame.bottom() + 1 - 12 - body.height()));
    // Left of the window: 8 px inside its left edge.
    EXPECT_EQ(place_menu(menu, QPoint(frame.left() - 100, frame.top() + 40)),
              QPoint(frame.left() + 8, frame.top() + 40));
}

TEST(ContextMenuPlacement, HalvedInsideAHalfScaleCanvas)
{
    CanvasWindow w(QSize(800, 600), QSize(400, 300));
    auto* owner = new QWidget(w.content);
    owner->setGeometry(100, 100, 200, 100);
    w.show();
    ASSERT_DOUBLE_EQ(w.scale(), 0.5);
    const QRect frame(w.window->mapToGlobal(QPoint(0, 0)), w.window->size());
    EXPECT_EQ(orvane::ui::map_rect_to_window(owner), QRectF(50, 50, 100, 50));

    ContextMenu menu(owner);
    menu.add_entry(QStringLiteral("复制"));
    const QSize body = menu.body()->size();
    // The plate is shown at half size too.
    const QPoint corner = place_menu(menu, frame.bottomRight() + QPoint(1, 1));
    EXPECT_NEAR(corner.x(), frame.right() + 1 - 6 - body.width() * 0.5, 1);
    EXPECT_NEAR(corner.y(), frame.bottom() + 1 - 6 - body.height() * 0.5, 1);
    const QPoint left = place_menu(menu, QPoint(frame.left() - 100, frame.top() + 40));
    EXPECT_NEAR(left.x(), frame.left() + 4, 1);
    EXPECT_NEAR(left.y(), frame.top() + 40, 1);
}

TEST(ContextMenuPlacement, AnOutsidePressInTheCanvasEndsTheMenu)
{
    CanvasWindow w(QSize(800, 600), QSize(400, 300));
    auto* owner = new QWidget(w.content);
    owner->setGeometry(100, 100, 200, 100);
    w.show();
    ContextMenu menu(owner);
    QAction* entry = menu.add_entry(QStringLiteral("复制"));
    int triggers = 0;
    QObject::connect(entry, &QAction::triggered, [&] { ++triggers; });
    QTimer::singleShot(0, &menu, [&] {
        orvane::test::wait_until([&] { return menu.isVisible(); }, 5000);
        QTest::mouseClick(w.canvas->viewport(), Qt::LeftButton, {}, QPoint(380, 280));
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &menu, [&] { ADD_FAILURE() << "menu still open"; menu.reject(); });
    watchdog.start(5000);
    EXPECT_EQ(menu.popup(w.window->mapToGlobal(QPoint(20, 20))), nullptr);
    EXPECT_EQ(triggers, 0);
    EXPECT_FALSE(menu.isVisible());
}

TEST(ContextMenuPlacement, AnEntryInsideACanvasIsChosenByAClickOnTheScreen)
{
    CanvasWindow w(QSize(800, 600), QSize(400, 300));
    auto* owner = new QWidget(w.content);
    owner->setGeometry(100, 100, 200, 100);
    w.show();
    ContextMenu menu(owner);
    // Made inside the canvas, the menu shows nothing before its popup.
    EXPECT_FALSE(menu.isVisible());
    menu.add_entry(QStringLiteral("复制"));
    QAction* paste = menu.add_entry(QStringLiteral("粘贴"));
    QTimer::singleShot(0, &menu, [&] {
        orvane::test::wait_until([&] { return menu.isVisible(); }, 5000);
        QWidget* entry = menu.body()->findChildren<QWidget*>(QStringLiteral("contextMenuEntry")).at(1);
        EXPECT_TRUE(entry->isVisible());
        const QPoint at = orvane::ui::map_rect_to_window(entry).center().toPoint() -
                          w.canvas->viewport()->mapTo(w.window.get(), QPoint(0, 0));
        QTest::mouseClick(w.canvas->viewport(), Qt::LeftButton, {}, at);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &menu, [&] { ADD_FAILURE() << "menu still open"; menu.reject(); });
    watchdog.start(5000);
    EXPECT_EQ(menu.popup(w.window->mapToGlobal(QPoint(20, 20))), paste);
}

// A long menu made inside a canvas, then popped up: the item showing it is
// as big as the menu, and the X server shows the plate (white, with a grey
// hairline edge) down its whole right side, over the red content.
TEST(ContextMenuPlacement, ALongMenuInsideACanvasIsDrawnWhole)
{
    for (const double scale : {1.0, 0.75}) {
        SCOPED_TRACE(scale);
        CanvasWindow w(QSize(1600, 1000), QSize(1600, 1000) * scale);
        auto* owner = new QWidget(w.content);
        owner->setGeometry(500, 200, 200, 100);
        w.show();
        ASSERT_DOUBLE_EQ(w.scale(), scale);
        ContextMenu menu(owner);
        for (int i = 0; i < 12; ++i) {
            menu.add_entry(QStringLiteral("条目%1").arg(i));
            if (i % 3 == 2)
                menu.add_separator();
        }
        QSizeF item_size;
        QImage shot;
        QRect body;
        QTimer::singleShot(0, &menu, [&] {
            orvane::test::wait_until([&] { return menu.isVisible(); }, 5000);
            if (QGraphicsProxyWidget* item = menu.graphicsProxyWidget())
                item_size = item->size();
            body = orvane::ui::map_rect_to_window(menu.body()).toAlignedRect();
            // What the X server shows once the scene has painted.
            orvane::test::wait_until(
                [&] {
                    shot = w.window->screen()->grabWindow(w.window->winId()).toImage();
                    const QPoint inside(body.right() - 8, body.bottom() - 30);
                    return shot.rect().contains(inside) && qGray(shot.pixel(inside)) >= 248;
                },
                5000);
            menu.reject();
        });
        menu.popup(owner->mapToGlobal(QPoint(100, 50)));
        EXPECT_EQ(item_size, QSizeF(menu.size()));
        ASSERT_FALSE(shot.isNull());
        // Along the right edge and just inside it, above the bottom corner.
        for (int y = body.top() + 20; y < body.bottom() - 20; y += 5) {
            int edge = 255;
            for (int x = body.right() - 2; x <= body.right() + 1; ++x)
                edge = std::min(edge, qGray(shot.pixel(x, y)));
            EXPECT_LT(edge, 240) << "y " << y;
            EXPECT_GE(qGray(shot.pixel(body.right() - 8, y)), 248) << "y " << y;
        }
    }
}

// A combo box inside a half-scale canvas: its popup panel is placed through
// the canvas, directly under the box as the window shows it.
TEST(ComboBoxPlacement, PopupUnderTheBoxInsideAHalfScaleCanvas)
{
    CanvasWindow w(QSize(800, 600), QSize(400, 300));
    auto* box = new orvane::ui::components::ComboBox(w.content);
    box->addItems({QStringLiteral("全部"), QStringLiteral("分组")});
    box->setGeometry(100, 100, 200, 40);
    w.show();
    ASSERT_DOUBLE_EQ(w.scale(), 0.5);
    const QPoint frame = w.window->mapToGlobal(QPoint(0, 0));
    QPoint body;
    QSize body_size;
    QTimer::singleShot(0, box, [&] {
        ASSERT_TRUE(orvane::test::wait_until(
            [&] { return box->active_popup() && box->active_popup()->isVisible(); }, 5000));
        body = box->active_popup()->body->mapToGlobal(QPoint(0, 0));
        body_size = box->active_popup()->body->size();
        box->hidePopup();
    });
    box->showPopup();
    // The box shows at (50, 50, 100, 20) in the window.
    EXPECT_NEAR(body.x(), frame.x() + 50, 1);
    EXPECT_NEAR(body.y(), frame.y() + 70, 1);
    EXPECT_EQ(body_size.width(), 200);
}

// The window going away while a combo box's popup and a menu over it are
// open (a hide, as quitting from the tray does): the popups close, topmost
// first, their loops return, and the scene's popup list stays whole.
TEST(ComboBoxPlacement, DeactivatingTheWindowClosesItsOpenPopups)
{
    CanvasWindow w(QSize(800, 600), QSize(400, 300));
    auto* box = new orvane::ui::components::ComboBox(w.content);
    box->addItems({QStringLiteral("全部"), QStringLiteral("分组")});
    box->setGeometry(100, 100, 200, 40);
    w.show();
    QApplication::setActiveWindow(w.window.get());
    ASSERT_TRUE(orvane::test::wait_until([&] { return w.window->isActiveWindow(); }, 5000));
    QAction* chosen = nullptr;
    bool menu_returned = false;
    QTimer::singleShot(0, box, [&] {
        ASSERT_TRUE(orvane::test::wait_until(
            [&] { return box->active_popup() && box->active_popup()->isVisible(); }, 5000));
        ContextMenu menu(box->active_popup());
        menu.add_entry(QStringLiteral("新建"));
        QTimer::singleShot(0, &menu, [&] {
            ASSERT_TRUE(orvane::test::wait_until([&] { return menu.isVisible(); }, 5000));
            w.window->hide();
        });
        chosen = menu.popup(w.window->mapToGlobal(QPoint(60, 60)));
        menu_returned = true;
        EXPECT_FALSE(menu.isVisible());
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, box, [&] {
        ADD_FAILURE() << "popup still open";
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    box->showPopup();
    watchdog.stop();
    EXPECT_TRUE(menu_returned);
    EXPECT_EQ(chosen, nullptr);
    EXPECT_EQ(box->active_popup(), nullptr);
    EXPECT_EQ(box->currentIndex(), 0);
    // The scene still takes a popup afterwards.
    w.show();
    QTimer::singleShot(0, box, [&] {
        ASSERT_TRUE(orvane::test::wait_until(
            [&] { return box->active_popup() && box->active_popup()->isVisible(); }, 5000));
        box->hidePopup();
    });
    box->showPopup();
    EXPECT_EQ(box->active_popup(), nullptr);
}

namespace {

// Pixels under the button, down to its shadow's reach, clearly redder than
// grey.
int reddish_below(const QImage& shot, const QRect& button)
{
    int count = 0;
    for (int y = button.bottom() + 2; y <= button.bottom() + button.height() / 3; ++y) {
        for (int x = button.left(); x <= button.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += c.red() > c.green() + 6 ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

// Primary buttons inside a canvas below, at and above scale 1, read back
// from the X server with the real pointer over each: a hovered plate is
// drawn in place at 0.88 with its label, also inside a panel with a shadow
// (as the sign-in card holds its button) and with the accent's red shadow; a
// disabled one at 0.4, as a plainly faded widget; resting ones solid.
TEST(WindowCanvasEffects, PrimaryButtonsLookTheirStateAtEveryScale)
{
    using orvane::test::colour_text;
    using orvane::test::near_colour;
    using orvane::test::over;
    using orvane::test::read_plate;
    using orvane::ui::components::Button;
    using orvane::ui::components::ButtonPrimary;
    const QColor ink(0x11, 0x11, 0x11);
    const QColor accent_fill(0xb2, 0x46, 0x3e);
    for (const double scale : {0.75, 1.0, 1.25}) {
        SCOPED_TRACE(scale);
        CanvasWindow w(QSize(1600, 1000), QSize(1600, 1000) * scale);
        QPalette palette = w.content->palette();
        palette.setColor(QPalette::Window, Qt::white);
        w.content->setPalette(palette);
        const auto add = [&](const QString& label, QWidget* parent, const QRect& geometry) {
            auto* button = new Button(label, ButtonPrimary, parent);
            button->setGeometry(geometry);
            button->show();
            return button;
        };
        Button* plain = add(QStringLiteral("确认并支付"), w.content, QRect(1300, 820, 180, 47));
        Button* accent = add(QStringLiteral("确认激活"), w.content, QRect(1300, 600, 180, 47));
        accent->set_accent(true);
        Button* disabled = add(QStringLiteral("立即更新"), w.content, QRect(1000, 820, 180, 47));
        disabled->setEnabled(false);
        auto* panel = new QWidget(w.content);
        panel->setAutoFillBackground(true);
        panel->setGeometry(300, 450, 500, 300);
        panel->setGraphicsEffect(new orvane::ui::components::DropShadowEffect(panel));
        Button* nested = add(QStringLiteral("登录"), panel, QRect(150, 200, 200, 47));
        panel->show();
        // A plain faded widget (a disabled entry of a popup list).
        auto* faded = new QWidget(w.content);
        faded->setAutoFillBackground(true);
        QPalette black = faded->palette();
        black.setColor(QPalette::Window, Qt::black);
        faded->setPalette(black);
        faded->setGeometry(1000, 600, 180, 47);
        auto* fade = new orvane::ui::components::OpacityEffect(faded);
        fade->setOpacity(0.4);
        faded->setGraphicsEffect(fade);
        faded->show();

        ASSERT_TRUE(orvane::test::x_move(QPoint(2, 2)));
        w.show();
        w.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.window.get()));
        ASSERT_DOUBLE_EQ(w.scale(), scale);

        QImage shot;
        const auto reading = [&](QWidget* button) {
            const QRect plate = orvane::ui::map_rect_to_window(button).toAlignedRect().adjusted(1, 1, -1, -1);
            return read_plate(shot, plate);
        };
        const auto shows = [&](const std::function<bool()>& look) {
            return orvane::test::wait_until(
                [&] {
                    shot = w.window->screen()->grabWindow(w.window->winId()).toImage();
                    return look();
                },
                5000);
        };

        // At rest: solid plates, a faded disabled one.
        EXPECT_TRUE(shows([&] {
            return near_colour(reading(plain).plate, ink) && near_colour(reading(nested).plate, ink) &&
                   near_colour(reading(accent).plate, accent_fill) &&
                   near_colour(reading(disabled).plate, over(ink, 0.4, Qt::white)) &&
                   near_colour(reading(faded).plate, over(Qt::black, 0.4, Qt::white));
        })) << "plain " << colour_text(reading(plain).plate) << " nested " << colour_text(reading(nested).plate)
            << " accent " << colour_text(reading(accent).plate) << " disabled "
            << colour_text(reading(disabled).plate) << " faded " << colour_text(reading(faded).plate);
        QHash<Button*, int> resting_label;
        for (Button* button : {plain, nested, accent, disabled}) {
            resting_label[button] = reading(button).label;
            EXPECT_GT(resting_label[button], 20) << button->text().toStdString();
        }
        const auto accent_rect = [&] { return orvane::ui::map_rect_to_window(accent).toAlignedRect(); };
        EXPECT_EQ(reddish_below(shot, accent_rect()), 0);

        for (Button* button : {plain, nested}) {
            SCOPED_TRACE(button->text().toStdString());
            ASSERT_TRUE(orvane::test::x_move(orvane::ui::map_rect_to_screen(button).center().toPoint()));
            ASSERT_TRUE(orvane::test::wait_until([&] { return button->underMouse(); }, 5000));
            EXPECT_TRUE(shows([&] { return near_colour(reading(button).plate, over(ink, 0.88, Qt::white)); }))
                << colour_text(reading(button).plate);
            EXPECT_NEAR(reading(button).label, resting_label[button], resting_label[button] / 4) << "label";
        }

        ASSERT_TRUE(orvane::test::x_move(orvane::ui::map_rect_to_screen(accent).center().toPoint()));
        ASSERT_TRUE(orvane::test::wait_until([&] { return accent->underMouse(); }, 5000));
        // The shadow shows a little through the faded plate.
        EXPECT_TRUE(shows([&] {
            return near_colour(reading(accent).plate, over(accent_fill, 0.88, Qt::white), 10) &&
                   reddish_below(shot, accent_rect()) > 40;
        })) << colour_text(reading(accent).plate) << " shadow " << reddish_below(shot, accent_rect());
        EXPECT_NEAR(reading(accent).label, resting_label[accent], resting_label[accent] / 4);

        // Leaving puts the plate back at rest.
        ASSERT_TRUE(orvane::test::x_move(QPoint(2, 2)));
        EXPECT_TRUE(shows([&] {
            return near_colour(reading(accent).plate, accent_fill) && reddish_below(shot, accent_rect()) == 0;
        }));
    }
}

// Widgets with each of the kit's effects, their top halves scrolled out of a
// scroll area, inside a canvas below, at and above scale 1 (the viewport
// 1 px in, as the main window's): the scrolled-out halves and the shadow's
// reach above them stay hidden, read back from the X server; the shown
// halves are drawn.
TEST(WindowCanvasEffects, EffectsHalfScrolledOutShowNothingOutsideTheViewport)
{
    using orvane::ui::components::Button;
    using orvane::ui::components::ButtonPrimary;
    for (const double scale : {0.75, 1.0, 1.25}) {
        SCOPED_TRACE(scale);
        CanvasWindow w(QSize(1600, 1000), QSize(1600, 1000) * scale + QSize(2, 2), true);
        QPalette white = w.content->palette();
        white.setColor(QPalette::Window, Qt::white);
        w.content->setPalette(white);
        auto* area = new QScrollArea(w.content);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setGeometry(200, 300, 1200, 400);
        auto* sheet = new QWidget;
        sheet->setAutoFillBackground(true);
        sheet->resize(1200, 1000);
        area->setWidget(sheet);
        const auto black_box = [&](const QRect& geometry) {
            auto* box = new QWidget(sheet);
            QPalette black = box->palette();
            black.setColor(QPalette::Window, Qt::black);
            box->setPalette(black);
            box->setAutoFillBackground(true);
            box->setGeometry(geometry);
            return box;
        };
        QWidget* faded = black_box(QRect(100, 400, 250, 120));
        auto* fade = new orvane::ui::components::OpacityEffect(faded);
        fade->setOpacity(0.5);
        faded->setGraphicsEffect(fade);
        QWidget* shadowed = black_box(QRect(450, 400, 250, 120));
        auto* shadow = new orvane::ui::components::DropShadowEffect(shadowed);
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 5);
        shadow->setColor(Qt::black);
        shadowed->setGraphicsEffect(shadow);
        auto* primary = new Button(QStringLiteral("确认"), ButtonPrimary, sheet);
        primary->setGeometry(800, 420, 250, 80);
        primary->setEnabled(false);
        area->verticalScrollBar()->setValue(460);
        area->show();

        w.show();
        ASSERT_DOUBLE_EQ(w.scale(), scale);
        const QRect viewport = orvane::ui::map_rect_to_window(area->viewport()).toRect();
        // Just inside the viewport's top edge, left in each widget.
        const auto inside = [&](QWidget* widget) {
            const QRect shown = orvane::ui::map_rect_to_window(widget).toRect();
            return QPoint(shown.left() + 8, viewport.top() + 4);
        };
        QImage shot;
        const bool drawn = orvane::test::wait_until(
            [&] {
                shot = w.window->screen()->grabWindow(w.window->winId()).toImage();
                for (QWidget* widget : {faded, shadowed, static_cast<QWidget*>(primary)}) {
                    if (qGray(shot.pixel(inside(widget))) > 200)
                        return false;
                }
                return true;
            },
            5000);
        ASSERT_TRUE(drawn) << "faded " << qGray(shot.pixel(inside(faded))) << " shadowed "
                           << qGray(shot.pixel(inside(shadowed))) << " primary "
                           << qGray(shot.pixel(inside(primary)));

        // Above the viewport, as far as the widgets and the shadow reach.
        int marked = 0;
        QPoint first;
        for (int y = viewport.top() - qRound(100 * scale); y < viewport.top(); ++y) {
            for (int x = viewport.left(); x <= viewport.right(); ++x) {
                if (qGray(shot.pixel(x, y)) < 250 && marked++ == 0)
                    first = QPoint(x, y);
            }
        }
        EXPECT_EQ(marked, 0) << "first at " << first.x() << "," << first.y() << ", viewport top "
                             << viewport.top();

        // A repaint of a corner of the faded half leaves the rest of it as
        // it was: the fade is not laid again over pixels not repainted.
        const QPoint beyond = inside(faded) + QPoint(qRound(150 * scale), 0);
        const QRgb faded_look = shot.pixel(beyond);
        const QRect corner(inside(faded) - QPoint(8, 4), QSize(qRound(60 * scale), qRound(30 * scale)));
        w.canvas->viewport()->repaint(corner.translated(-w.canvas->viewport()->mapTo(w.window.get(), QPoint())));
        shot = w.window->screen()->grabWindow(w.window->winId()).toImage();
        EXPECT_EQ(shot.pixel(beyond), faded_look);
        EXPECT_EQ(shot.pixel(inside(faded)), faded_look);
    }
}
