#include "app/diagnostics/preview_stage_table.h"
#include "tests/support/log_capture.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>

using namespace orvane::ui;
using namespace orvane::ui::components;

namespace {

struct Draws {
    QStringList lines;  // the "[font-transform]" lines logged
    int window = 0;     // the timing window the last two draws were in
};

// One draw outside a timing window, then two at 1.5x inside one.
Draws draw_in_and_out_of_a_window(const QRawFont& font)
{
    orvane::test::clear_log();
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    close_preview_stage_window();
    draw_raw_text(painter, font, QStringLiteral("closed"), QPointF(2, 20), Qt::black);
    reset_preview_stages();
    painter.scale(1.5, 1.5);
    draw_raw_text(painter, font, QStringLiteral("open"), QPointF(2, 20), Qt::black);
    draw_raw_text(painter, font, QStringLiteral("again"), QPointF(2, 20), Qt::black);
    Draws draws {orvane::test::logged(QStringLiteral("[font-transform]")), preview_stage_table().current_window};
    close_preview_stage_window();
    return draws;
}

}  // namespace

// While the log is switched on, every draw inside an open timing window logs
// the transform it drew with. Off (as it starts, and once switched off
// again), nothing is logged.
TEST(FontTransformLog, OneLinePerDrawWhileAWindowIsOpenAndTheLogIsOn)
{
    qInstallMessageHandler(orvane::test::capture_log_message);
    QWidget widget;
    const QRawFont font = ui_raw_font(make_ui_font(&widget, 12.5, 50), &widget);

    const Draws before = draw_in_and_out_of_a_window(font);
    set_font_transform_log(true);
    const Draws on = draw_in_and_out_of_a_window(font);
    set_font_transform_log(false);
    const Draws after = draw_in_and_out_of_a_window(font);
    qInstallMessageHandler(nullptr);

    EXPECT_TRUE(before.lines.isEmpty()) << "the log starts off";
    EXPECT_TRUE(after.lines.isEmpty()) << "switched off again";
    const QStringList& lines = on.lines;
    ASSERT_NE(on.window, 0);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    const QRegularExpression pattern(QStringLiteral(
        "^\\[font-transform\\] window= (\\d+) engine= \\d+ pixels= 16.5 m11= 1.5 m22= 1.5 m12= 0 m21= 0 "
        "before_a8= (true|false) before_a32= (true|false) after_a8= (true|false) after_a32= (true|false)$"));
    const QRegularExpressionMatch first = pattern.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1).toInt(), on.window);
    EXPECT_TRUE(pattern.match(lines[1]).hasMatch()) << lines[1].toStdString();
}
