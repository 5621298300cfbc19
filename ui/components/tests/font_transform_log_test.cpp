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

// With ORVANE_TEST_FONT_TRANSFORMS set, every draw inside an open timing
// window logs the transform it drew with; without it, nothing is logged.
TEST(FontTransformLog, OneLinePerDrawWhileAWindowIsOpen)
{
    const bool enabled = qEnvironmentVariableIsSet("ORVANE_TEST_FONT_TRANSFORMS");
    qInstallMessageHandler(orvane::test::capture_log_message);
    orvane::test::clear_log();
    QWidget widget;
    const QRawFont font = ui_raw_font(make_ui_font(&widget, 12.5, 50), &widget);
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);

    close_preview_stage_window();
    draw_raw_text(painter, font, QStringLiteral("closed"), QPointF(2, 20), Qt::black);
    EXPECT_TRUE(orvane::test::logged(QStringLiteral("[font-transform]")).isEmpty());

    reset_preview_stages();
    painter.scale(1.5, 1.5);
    draw_raw_text(painter, font, QStringLiteral("open"), QPointF(2, 20), Qt::black);
    draw_raw_text(painter, font, QStringLiteral("again"), QPointF(2, 20), Qt::black);
    const QStringList lines = orvane::test::logged(QStringLiteral("[font-transform]"));
    qInstallMessageHandler(nullptr);
    if (!enabled) {
        EXPECT_TRUE(lines.isEmpty());
        return;
    }
    ASSERT_EQ(lines.size(), 2);
    const QRegularExpression pattern(QStringLiteral(
        "^\\[font-transform\\] window= (\\d+) engine= \\d+ pixels= 16.5 m11= 1.5 m22= 1.5 m12= 0 m21= 0 "
        "before_a8= (true|false) before_a32= (true|false) after_a8= (true|false) after_a32= (true|false)$"));
    const QRegularExpressionMatch first = pattern.match(lines[0]);
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1).toInt(), preview_stage_table().current_window);
    EXPECT_TRUE(pattern.match(lines[1]).hasMatch()) << lines[1].toStdString();
}
