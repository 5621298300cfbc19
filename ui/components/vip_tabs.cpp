/*
 * Lays out, paints and hit-tests a tab bar as a grid of cards, four to a row, while QTabBar keeps
 * the tabs and the current index. Sizes flow one way: text is wrapped to the tile's inner width,
 * the line counts give row heights, and these give the tiles that painting and mouse handling
 * share. Nothing of the layout is cached, so a change of text, width or DPI takes effect at the
 * next call. The hovered index is the only state kept here.
 */
#include "ui/components/vip_tabs.h"

#include "ui/components/choice_card.h"
#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/text_lines.h"
#include "ui/components/typography.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orvane::ui::components {

namespace {

constexpr int kColumns = 4;
constexpr double kCardRadius = 10;
constexpr double kCardRing = 1;

double gap()
{
    return scale_design_px(12);
}

double padding()
{
    return scale_design_px(14);
}

int line_height(const QRawFont& font)
{
    return qRound(font.ascent()) + qRound(font.descent());
}

// Width of the text inside every tile at bar width `width`: the tile less its
// 1 px border and the padding on both sides.
double text_width(double width)
{
    // With a gap of 16 and a padding of 18, a bar 1000 wide has tiles of (1000 - 48) / 4 = 238 and
    // text of 238 - 2 - 36 = 200. paintEvent() derives the same width from the tile; if the two
    // differed, text could wrap into more lines than the row has room for.
    return (width - 3 * gap()) * 0.25 - 2 - 2 * padding();
}

}  // namespace

VipTabs::VipTabs(QWidget* parent) : QTabBar(parent)
{
    setFont(make_ui_font(this, 12.5, kWeightNormal));
    setExpanding(false);
    setDrawBase(false);
    setUsesScrollButtons(false);
    setElideMode(Qt::ElideNone);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts consult heightForWidth() only when the policy carries this flag; without it the bar
    // would not grow as its text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

VipTabs::~VipTabs() = default;

// Built for this widget's current DPI on each call, so callers that loop over tabs fetch the set
// once and pass it down. The order of the initialisers must follow the members of Fonts.
VipTabs::Fonts VipTabs::fonts() const
{
    return {ui_raw_font(make_ui_font(this, 18, kWeightSemiBold), this),
            ui_raw_font(make_ui_font(this, 11.5, kWeightNormal), this),
            ui_raw_font(make_ui_font(this, 16, kWeightNormal), this)};
}

// The tallest tile sets the height of its whole row. The sum mirrors the steps of paintEvent(): a
// gap and a 1 px border at top and bottom, the title lines, a small space, then the description
// lines. Change both together.
double VipTabs::row_height(int row, double width, const Fonts& f) const
{
    const double cw = text_width(width);
    double height = 0;
    for (int i = row * kColumns; i < std::min(count(), row * kColumns + kColumns); ++i) {
        const int titles = wrap_text_lines(tabText(i), f.title, cw).size();
        const int descriptions = wrap_text_lines(tabData(i).toString(), f.description, cw).size();
        height = std::max(height, 2 * gap() + 2 + titles * line_height(f.title) + scale_design_px(4) +
                                      descriptions * line_height(f.description_metrics));
    }
    return height;
}

double VipTabs::layout_height(double width, const Fonts& f) const
{
    // Rounds up, so five tabs need (5 + 3) / 4 = 2 rows and an empty bar needs none.
    const int rows = (count() + kColumns - 1) / kColumns;
    double height = 0;
    for (int r = 0; r < rows; ++r)
        height += (r > 0 ? gap() : 0) + row_height(r, width, f);
    return height;
}

QRectF VipTabs::tile(int index, double width, const Fonts& f) const
{
    // The pitch is one tile plus one gap. For a width of 1000 and a gap of 16 it is 254, so tiles
    // 238 wide start at 0, 254, 508 and 762, and the last one ends exactly at 1000.
    const double pitch = (width + gap()) * 0.25;
    const int row = index / kColumns;
    double top = 0;
    for (int r = 0; r < row; ++r)
        top += row_height(r, width, f) + gap();
    return QRectF((index % kColumns) * pitch, top, pitch - gap(), row_height(row, width, f));
}

// Uses the grid's own rectangles, because QTabBar::tabAt() answers from the base class's
// single-row layout. A point in the gap between cards gives -1.
int VipTabs::tab_at(const QPoint& point) const
{
    for (int i = 0; i < count(); ++i)
        if (tab_rect(i).contains(point))
            return i;
    return -1;
}

QRect VipTabs::tab_rect(int index) const
{
    if (index < 0 || index >= count())
        return QRect();
    return snap_rect(tile(index, width(), fonts())).toRect();
}

int VipTabs::heightForWidth(int width) const
{
    if (count() == 0)
        return 0;
    return qRound(layout_height(width, fonts()));
}

QSize VipTabs::sizeHint() const
{
    if (count() == 0)
        return QSize(0, 0);
    const Fonts f = fonts();
    double widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max({widest, text_advance(f.title, tabText(i)), text_advance(f.description, tabData(i).toString())});
    // The inverse of text_width(): with a padding of 18, a gap of 16 and a widest text of 200, (36
    // + 200 + 2) * 4 + 48 = 1000. Rounding up keeps the tiles from ending up narrower than that
    // text.
    const int width = int(std::ceil((2 * padding() + widest + 2) * kColumns + 3 * gap()));
    return QSize(width, heightForWidth(width));
}

QSize VipTabs::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the bar below its preferred width, where the text wraps and
    // heightForWidth() supplies the greater height.
    return QSize(0, sizeHint().height());
}

// Feeds QTabBar's internal layout, not the cards. The first three tabs include the gap after them
// and the fourth stops at the bar's edge: at width 1000 with a gap of 16 the widths are 254, 254,
// 254 and 238, which add up to 1000. The height is that of the whole grid.
QSize VipTabs::tabSizeHint(int index) const
{
    const int w = width();
    const double pitch = (w + gap()) * 0.25;
    const int left = qRound(index * pitch);
    const int right = index == 3 ? w : qRound((index + 1) * pitch);
    return QSize(right - left, heightForWidth(w));
}

QSize VipTabs::minimumTabSizeHint(int) const
{
    return QSize(0, sizeHint().height());
}

bool VipTabs::event(QEvent* event)
{
    // QTabBar announces double clicks itself from its own row layout; ours
    // come from mouseDoubleClickEvent alone.
    if (event->type() == QEvent::MouseButtonDblClick)
        return QWidget::event(event);
    return QTabBar::event(event);
}

void VipTabs::mousePressEvent(QMouseEvent* event)
{
    const int index = tab_at(event->pos());
    if (index < 0) {
        event->ignore();
        return;
    }
    // Sent for any button and for disabled tabs too, and before the current index changes; only a
    // left press on an enabled tab selects it.
    emit tabBarClicked(index);
    if (event->button() == Qt::LeftButton && isTabEnabled(index))
        setCurrentIndex(index);
    event->accept();
}

void VipTabs::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int index = tab_at(event->pos());
    if (index < 0) {
        event->ignore();
        return;
    }
    emit tabBarDoubleClicked(index);
    event->accept();
}

void VipTabs::mouseMoveEvent(QMouseEvent* event)
{
    const int index = tab_at(event->pos());
    // Repaints only when the pointer crosses into another tile or a gap, as mouse tracking
    // delivers a move event for every small motion.
    if (index != hovered_index_) {
        hovered_index_ = index;
        update();
    }
    QTabBar::mouseMoveEvent(event);
}

void VipTabs::leaveEvent(QEvent* event)
{
    hovered_index_ = -1;
    QWidget::leaveEvent(event);
    update();
}

void VipTabs::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const Fonts f = fonts();
    const double w = width();
    const double p = padding();
    // The bar's top edge within its window. Text rows are rounded in window coordinates and then
    // moved back: with oy 40 and y 17.6, 57.6 becomes 58, and an ascent of 18 puts the baseline at
    // 76 - 40 = 36.
    const int oy = mapTo(window(), QPoint(0, 0)).y();
    const QColor title_colour("#111111");
    for (int i = 0; i < count(); ++i) {
        const QRectF t = tile(i, w, f);
        const bool current = i == currentIndex();
        paint_choice_card(painter, t, kCardRadius, kCardRing, current, i == hovered_index_ && isTabEnabled(i),
                          QColor("#e8e8e8"), Qt::white);
        const double x = t.left() + 1 + p;
        const double line_width = t.width() - 2 - 2 * p;
        double y = t.top() + 1 + gap();
        // Baselines on whole pixel rows of the window.
        for (const QString& line : wrap_text_lines(tabText(i), f.title, line_width)) {
            draw_raw_text(painter, f.title, line, QPointF(x, qRound(oy + y) + qRound(f.title.ascent()) - oy),
                          title_colour);
            y += line_height(f.title);
        }
        const QStringList descriptions = wrap_text_lines(tabData(i).toString(), f.description, line_width);
        if (!descriptions.isEmpty())
            y += scale_design_px(4);
        const QColor description_colour(current ? "#6b6b6b" : "#9a9a9a");
        for (const QString& line : descriptions) {
            draw_raw_text(painter, f.description, line,
                          QPointF(x, qRound(oy + y) + qRound(f.description_metrics.ascent()) - oy), description_colour);
            // Advances by the larger metrics font although the glyphs come from f.description,
            // matching the spacing row_height() reserved.
            y += line_height(f.description_metrics);
        }
    }
}

}  // namespace orvane::ui::components
