/*
 * Places the items of a status row at fractional x positions and paints its labels and gauge bars
 * from those exact positions. The layout measures each item, gives its widget a whole-pixel
 * rectangle and leaves the lost fraction in the "homeCssLeft" property, which the painters read
 * back. A widget holding a nested HomeStatusLayout passes its own fraction on as that layout's
 * starting x, so layout has to run from the outside in and before painting.
 */
#include "ui/shell/home_status_widgets.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text_runs.h"
#include "ui/components/typography.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace orvane::ui {
namespace {

using components::scale_design_px;

constexpr double kBarWidth = 46;
constexpr double kCentredGap = 20;
constexpr double kGroupGap = 6;

// An unset property reads as 0, so a widget that was not laid out yet paints from its own left
// edge.
double css_left(const QWidget* widget)
{
    return widget->property("homeCssLeft").toDouble();
}

QRawFont raw_font_of(const QWidget* widget)
{
    return components::ui_raw_font(widget->font(), widget);
}

}  // namespace

HomeStatusLayout::HomeStatusLayout(bool centred, QWidget* parent) : QHBoxLayout(parent), centred_(centred)
{
    setContentsMargins(0, 0, 0, 0);
}

double HomeStatusLayout::item_width(QLayoutItem* item)
{
    // An item with neither widget nor layout, such as a spacer, has width 0 but still takes a gap
    // in the row.
    QWidget* widget = item->widget();
    if (!widget)
        return item->layout() ? item->layout()->sizeHint().width() : 0;
    if (auto* label = dynamic_cast<HomeStatusLabel*>(widget)) {
        // A slot width in design px fixes the label's place, so a changing text does not move its
        // neighbours.
        const QVariant slot = label->property("homeCssSlotWidth");
        return slot.isValid() ? scale_design_px(slot.toDouble()) : label->text_advance();
    }
    if (dynamic_cast<HomeMetricBar*>(widget))
        return scale_design_px(kBarWidth);
    // The unrounded width is taken here; sizeHint() would round 40.2 up to 41 and push later items
    // off.
    if (auto* nested = dynamic_cast<HomeStatusLayout*>(widget->layout()))
        return nested->content_width();
    return widget->layout() ? widget->layout()->sizeHint().width() : widget->sizeHint().width();
}

double HomeStatusLayout::content_width() const
{
    const double gap = scale_design_px(centred_ ? kCentredGap : kGroupGap);
    double width = 0;
    // Gaps lie between items only: three centred items take two gaps, 2 * 26.4 = 52.8 px.
    for (int i = 0; i < count(); ++i)
        width += item_width(itemAt(i)) + (i > 0 ? gap : 0);
    return width;
}

QSize HomeStatusLayout::sizeHint() const
{
    return QSize(int(std::ceil(content_width())), 20);
}

QSize HomeStatusLayout::minimumSize() const
{
    return sizeHint();
}

void HomeStatusLayout::setGeometry(const QRect& rect)
{
    // Calling the QHBoxLayout version instead would let the box distribute the items itself.
    QLayout::setGeometry(rect);
    QWidget* parent = parentWidget();
    const double parent_width = parent ? parent->width() : rect.width();
    const double parent_height = parent ? parent->height() : rect.height();
    // Content wider than the parent gives a negative x and runs out equally on both sides.
    double x = centred_ ? (parent_width - content_width()) / 2 : (parent ? css_left(parent) : 0);
    const double cy = parent_height / 2;
    const double gap = scale_design_px(centred_ ? kCentredGap : kGroupGap);
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        const double w = item_width(item);
        QRect cell;
        if (dynamic_cast<HomeMetricBar*>(item->widget())) {
            // Both edges are rounded, not the width: x = 10.4 and w = 60.72 give 10 to 71, 61 px
            // wide.
            const QPoint top_left(qRound(x), qRound(cy - 2));
            cell = QRect(top_left, QSize(qRound(x + w) - top_left.x(), qRound(cy + 2) - top_left.y()));
        } else {
            // The rectangle grows outwards to whole pixels, so no part of a glyph column is cut:
            // 10.4 to 40.6 becomes 10 to 41.
            cell = QRectF(x, cy - 10, w, 20).toAlignedRect();
        }
        if (QWidget* widget = item->widget()) {
            // Set before setGeometry(), because the resize can run a nested layout that reads it.
            // For a bar it may be negative: x = 10.6 rounds to 11 and leaves -0.4.
            widget->setProperty("homeCssLeft", x - cell.left());
            widget->setGeometry(cell);
        } else if (QLayout* nested = item->layout()) {
            nested->setGeometry(rect);
        }
        x += w + gap;
    }
}

double HomeStatusLabel::text_advance() const
{
    const QRawFont raw = raw_font_of(this);
    if (!raw.isValid())
        return 0;
    return components::runs_advance(components::raw_text_runs(raw, text()));
}

QSize HomeStatusLabel::sizeHint() const
{
    const QRawFont raw = raw_font_of(this);
    return QSize(int(std::ceil(text_advance())),
                 qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading()));
}

QSize HomeStatusLabel::minimumSizeHint() const
{
    return sizeHint();
}

void HomeStatusLabel::paintEvent(QPaintEvent*)
{
    const QRawFont raw = raw_font_of(this);
    if (!raw.isValid() || text().isEmpty())
        return;
    // Characters the font lacks come from fallback fonts, run by run.
    double pen_x = 0;
    const QVector<QGlyphRun> runs = components::raw_glyph_runs(raw, text(), &pen_x);
    const double ascent = qRound(raw.ascent());
    const double line = ascent + qRound(raw.descent()) + qRound(raw.leading());
    const double x = objectName() == QLatin1String("homeAppVersion") ? width() - pen_x : css_left(this);
    const double baseline = qRound(height() / 2.0 - line / 2) + ascent;

    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    for (const QGlyphRun& run : runs)
        painter.drawGlyphRun(QPointF(x, baseline), run);
}

void HomeMetricBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(QStringLiteral("#f0f0f0")));
    painter.drawRoundedRect(QRectF(rect()), 2, 2);

    const double left = css_left(this);
    const double fraction = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0;
    // Half of 60.72 is 30.36; with left = 0.4 the end rounds to 31, without it to 30. A reset
    // QProgressBar has a value below its minimum, so the result can be negative.
    const double chunk = qRound(fraction * scale_design_px(kBarWidth) + left) - qRound(left);
    if (chunk <= 0)
        return;
    painter.setBrush(QColor(QStringLiteral("#cfcfcf")));
    painter.drawRoundedRect(QRectF(0, 0, chunk, height()), std::min(2.0, chunk / 2), 2);
}

QString system_name_text(const QString& product_type, const QString& product_version, int build_number)
{
    if (product_type == QLatin1String("windows")) {
        // Build 19045 gives "Win10"; for a version other than "10" the build number plays no part.
        if (product_version == QLatin1String("10") && build_number > 21999)
            return QStringLiteral("Win11");
        return QStringLiteral("Win") + product_version;
    }
    QString type = product_type;
    // An empty string has no first character to write to.
    if (!type.isEmpty())
        type[0] = type[0].toUpper();
    return product_version.isEmpty() ? type : type + QLatin1Char(' ') + product_version;
}

}  // namespace orvane::ui
