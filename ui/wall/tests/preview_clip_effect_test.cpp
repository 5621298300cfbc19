/*
 * Checks a rounded clip applied as a graphics effect, and the paint timing counters it reports to.
 * The clip tests build a Scene, render its root off screen at pixel ratio 1 or 2 and compare
 * single pixels, multiplying logical coordinates by the ratio. Red showing through means the clip
 * cut the source away at that point. The timing tests share global counters and the log switch, so
 * they reset those before measuring and open a TimedWindowPaint around the paints that should
 * count.
 */
#include "app/diagnostics/paint_timing.h"
#include "ui/wall/preview_clip_effect.h"
#include "ui/wall/tests/wall_test_util.h"

#include "tests/support/log_capture.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace orvane::ui;
using namespace orvane::test;

namespace {

// Fills itself with one colour.
class Swatch : public QWidget {
public:
    Swatch(QWidget* parent, QColor colour) : QWidget(parent), colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Source mode writes the colour with its alpha unchanged, so a half-transparent swatch
        // leaves alpha 128 in its target instead of mixing with what is there.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), colour_);
    }

private:
    QColor colour_;
};

// A 200x200 red root with a clipped 160x160 source at (20, 20), filled by its child. The raw
// pointers don't own anything: root deletes the widgets through the Qt parent tree, and the source
// widget owns its effect.
struct Scene {
    QWidget root;
    Swatch* red;
    QWidget* source;
    Swatch* child;
    PreviewClipEffect* effect;

    Scene(int source_mode, QColor child_colour)
    {
        root.resize(200, 200);
        red = new Swatch(&root, Qt::red);
        red->setGeometry(0, 0, 200, 200);
        source = new QWidget(&root);
        source->setGeometry(20, 20, 160, 160);
        child = new Swatch(source, child_colour);
        child->setGeometry(0, 0, 160, 160);
        effect = new PreviewClipEffect(source, source_mode);
        effect->set_radius(30);
        source->setGraphicsEffect(effect);
    }
};

TEST(PreviewClipEffect, ClipsTheSourceAndItsChildrenToItsRadius)
{
    for (double dpr : {1.0, 2.0}) {
        Scene scene(0, Qt::blue);  // never shown on screen: the children still draw
        const QImage image = render_widget(&scene.root, dpr);
        const int s = int(dpr);
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 100 * s), Qt::blue, 0)) << "dpr " << dpr;
        // Pixel 21 has its middle 1.5 inside the source on both axes. The corner arc is centred at
        // (30, 30), so the distance is 28.5 * 1.414 = 40.3, beyond the radius of 30.
        EXPECT_TRUE(near_colour(pixel_at(image, 21 * s, 21 * s), Qt::red, 0)) << "corner cut off";
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 21 * s), Qt::blue, 0)) << "straight edge kept";
        EXPECT_TRUE(near_colour(pixel_at(image, 178 * s, 178 * s), Qt::red, 0));
        EXPECT_TRUE(near_colour(pixel_at(image, 10 * s, 100 * s), Qt::red, 0)) << "outside untouched";
    }
}

// The source keeps its own scale at every ratio: its right half stays on
// the right.
TEST(PreviewClipEffect, SourceIsDrawnAtItsOwnPlaceAtBothRatios)
{
    for (double dpr : {1.0, 2.0}) {
        Scene scene(0, Qt::blue);
        // Added after the blue child, so it stacks above it. Its left edge at 80 in the source is
        // 100 in the root, hence blue at 99 and green at 100; a source drawn at the wrong scale
        // would move that border.
        auto* right = new Swatch(scene.source, Qt::green);
        right->setGeometry(80, 0, 80, 160);
        const QImage image = render_widget(&scene.root, dpr);
        const int s = int(dpr);
        EXPECT_TRUE(near_colour(pixel_at(image, 60 * s, 100 * s), Qt::blue, 0)) << "dpr " << dpr;
        EXPECT_TRUE(near_colour(pixel_at(image, 99 * s, 100 * s), Qt::blue, 0)) << "dpr " << dpr;
        EXPECT_TRUE(near_colour(pixel_at(image, 100 * s, 100 * s), Qt::green, 0)) << "dpr " << dpr;
        EXPECT_TRUE(near_colour(pixel_at(image, 170 * s, 100 * s), Qt::green, 0)) << "dpr " << dpr;
        EXPECT_TRUE(near_colour(pixel_at(image, 178 * s, 22 * s), Qt::red, 0)) << "dpr " << dpr;
    }
}

TEST(PreviewClipEffect, RadiusZeroKeepsTheWholeRectangle)
{
    Scene scene(0, Qt::blue);
    scene.effect->set_radius(0);
    const QImage image = render_widget(&scene.root, 1);
    // With 160 pixels starting at 20, the source's first and last pixels are 20 and 179, the
    // corners any rounding would cut first.
    EXPECT_TRUE(near_colour(pixel_at(image, 20, 20), Qt::blue, 0));
    EXPECT_TRUE(near_colour(pixel_at(image, 179, 179), Qt::blue, 0));
}

// A half-transparent source: blended over the red below normally, replacing
// it (transparency included) with the source flag.
TEST(PreviewClipEffect, SourceModeReplacesWhatLiesBelow)
{
    const QColor half(0, 0, 255, 128);
    for (double dpr : {1.0, 2.0}) {
        const int s = int(dpr);
        Scene blended(0, half);
        const QColor over = pixel_at(render_widget(&blended.root, dpr), 100 * s, 100 * s);
        // Blending leaves red at about 255 * (1 - 128/255) = 127, and the opaque red below keeps
        // the result's alpha at 255.
        EXPECT_GT(over.red(), 100) << "normal mode blends";
        EXPECT_EQ(over.alpha(), 255);

        Scene replaced(1, half);
        EXPECT_TRUE(replaced.effect->source_mode());
        const QImage image = render_widget(&replaced.root, dpr);
        const QColor centre = pixel_at(image, 100 * s, 100 * s);
        EXPECT_EQ(centre.red(), 0) << "dpr " << dpr;
        EXPECT_NEAR(centre.alpha(), 128, 1);
        // The colour is compared unpremultiplied, so blue is near 255 rather than 128; the
        // tolerance absorbs rounding through premultiplied storage.
        EXPECT_NEAR(centre.blue(), 255, 2);
        EXPECT_TRUE(near_colour(pixel_at(image, 21 * s, 21 * s), Qt::red, 0)) << "still clipped";
    }
}

TEST(PaintTiming, SegmentsCountOnlyInsideTheirOwnWindowPaint)
{
    reset_paint_segments();
    EXPECT_EQ(paint_timing().window_paint, 0u);
    std::uint32_t first = 0;
    {
        TimedWindowPaint paint;
        first = paint.number();
        EXPECT_NE(first, 0u);
        EXPECT_EQ(paint_timing().window_paint, first);
        record_paint_segment(PaintSegmentPreviewClip, first, 500);
        record_paint_segment(PaintSegmentPreviewClip, first, 300);
    }
    EXPECT_EQ(paint_timing().window_paint, 0u);
    record_paint_segment(PaintSegmentPreviewClip, first, 900);  // its paint is over
    {
        TimedWindowPaint next;
        EXPECT_NE(next.number(), first);
        record_paint_segment(PaintSegmentPreviewClip, first, 900);  // started in another paint
        // The paint number is the current one here, so the kind alone has to keep these 900 ns out
        // of the clip's counter.
        record_paint_segment(PaintSegmentKindCount, next.number(), 900);
    }
    const PaintSegmentCounter& clip = paint_timing().segments[PaintSegmentPreviewClip];
    // Of the clip's four records, the two made inside their own paint remain: 500 + 300 = 800,
    // with 500 the longest.
    EXPECT_EQ(clip.count, 2u);
    EXPECT_EQ(clip.total_ns, 800u);
    EXPECT_EQ(clip.max_ns, 500u);
}

// A timed window paint always counts the clip's segment; it logs the
// segment's stages only while the segment log is switched on (it starts off).
TEST(PreviewClipEffect, TimedWindowPaintsLogTheirSegmentsOnlyWhenSwitchedOn)
{
    EXPECT_FALSE(paint_segment_log()) << "the log starts off";
    qInstallMessageHandler(capture_log_message);
    Scene scene(0, Qt::blue);
    scene.root.show();
    // Lets the paints caused by show() finish first, so they don't mix with the repaints measured
    // below.
    QApplication::processEvents();
    // The last pass checks that the log falls silent again after having been on.
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on ? "log on" : "log off");
        set_paint_segment_log(on);
        clear_log();
        reset_paint_segments();

        scene.root.repaint();
        EXPECT_TRUE(logged("[preview-clip-segments]").isEmpty()) << "no window paint being timed";
        EXPECT_EQ(paint_timing().segments[PaintSegmentPreviewClip].count, 0u);

        std::uint32_t number = 0;
        {
            TimedWindowPaint paint;
            number = paint.number();
            // repaint() paints before it returns, so the paint falls inside the timed scope;
            // update() would leave it for the event loop, after the scope has closed.
            scene.root.repaint();
        }
        EXPECT_EQ(paint_timing().segments[PaintSegmentPreviewClip].count, 1u);
        const QStringList lines = logged("[preview-clip-segments]");
        if (!on) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        const QRegularExpression shape(QStringLiteral(
            "^\\[preview-clip-segments\\] window= (\\d+) prepare_us= \\d+ source_us= \\d+ texture_us= \\d+$"));
        const QRegularExpressionMatch match = shape.match(lines.first());
        ASSERT_TRUE(match.hasMatch()) << lines.first().toStdString();
        // The logged window number has to be that of the paint just timed, which ties the line to
        // its paint.
        EXPECT_EQ(match.captured(1).toUInt(), number);
    }
    set_paint_segment_log(false);
    qInstallMessageHandler(nullptr);
}

}  // namespace
