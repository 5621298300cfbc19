/*
 * Builds small Qt widgets whose text, icons and sizes are computed here instead of being left to
 * the style. The category button and the list label measure their text in sizeHint() with the same
 * fonts that paintEvent() draws with, so the two methods of either class have to change together.
 * State such as the count text or the hover flag is stored first, and then a repaint or an icon
 * swap reads it back. The category button and the search field also set their size limits again
 * after the base class has handled a polish or style change. Lengths passed through
 * scale_design_px() follow the design scale, while bare numbers given to Qt setters are plain
 * pixels.
 */
#include "ui/clouddisk/cloud_disk_widgets.h"

#include "ui/components/design_px.h"
#include "ui/components/disk_icons.h"
#include "ui/components/plates.h"
#include "ui/components/raw_text.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace orvane::ui {

using components::kWeightNormal;
using components::scale_design_px;

namespace {

const QColor kInk(0x11, 0x11, 0x11);

// The baseline that centres one line of `font` in a box of `height`.
double centred_baseline(const QRawFont& font, double height)
{
    // Centring the ascent plus descent puts the top of the line at (height - ascent - descent) /
    // 2, and the baseline lies one ascent lower. With ascent 12, descent 4 and height 48 the
    // result is 28, so the line covers 16 to 32.
    return (font.ascent() + height - font.descent()) / 2;
}

}  // namespace

// --- category button ---------------------------------------------------------------

CloudCategoryButton::CloudCategoryButton(const QString& title, const QString& key, QWidget* parent)
    : QPushButton(title, parent),
      key_(key),
      icon_(render_disk_icon(key, QStringLiteral("#b0b0b0"), 16)),
      checked_icon_(render_disk_icon(key, QStringLiteral("#111111"), 16))
{
    setObjectName(QStringLiteral("cloudDiskCategory"));
    setCheckable(true);
    setMinimumHeight(48);
    setCursor(Qt::PointingHandCursor);
    // Hover tracking makes Qt repaint the button when the pointer enters or leaves, which
    // paintEvent() relies on because it reads underMouse() for the row plate.
    setAttribute(Qt::WA_Hover);
}

bool CloudCategoryButton::event(QEvent* event)
{
    // The base class goes first because it is what applies the style sheet; a minimum set before
    // this call could be overwritten by it.
    const bool result = QPushButton::event(event);
    // A style sheet's min-height would lower the button's own minimum.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        setMinimumHeight(48);
    return result;
}

void CloudCategoryButton::set_count_text(const QString& text)
{
    // An unchanged text returns early, so refreshing the counts with equal values causes no new
    // layout pass.
    if (text == count_)
        return;
    count_ = text;
    // The count is part of sizeHint(), so the layout has to ask again, and it is painted by hand,
    // so a repaint has to be requested as well.
    updateGeometry();
    update();
}

QSize CloudCategoryButton::sizeHint() const
{
    const QRawFont title = components::ui_raw_font(components::make_ui_font(this, 12.5, kWeightNormal), this);
    const QRawFont count = components::ui_raw_font(components::make_ui_font(this, 11.5, kWeightNormal), this);
    // The 54 is the sum of the fixed distances in paintEvent(): two insets of 10, the icon's 16
    // and two gaps of 9. The extra 2 covers the unscaled pixel added to either inset. Rounding up
    // afterwards keeps the title from being elided at exactly this width.
    const double width = components::text_advance(title, text()) + components::text_advance(count, count_) +
                         scale_design_px(54) + 2;
    return QSize(int(std::ceil(width)), 48);
}

void CloudCategoryButton::paintEvent(QPaintEvent*)
{
    const bool checked = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    components::paint_row_background(painter, QRectF(rect()), checked, underMouse());

    const double inset = scale_design_px(10) + 1;
    painter.drawPixmap(QPointF(inset, (height() - scale_design_px(16)) / 2), checked ? checked_icon_ : icon_);

    const QRawFont count_font = components::ui_raw_font(components::make_ui_font(this, 11.5, kWeightNormal), this);
    // The count is placed from the right edge before the title, because the title's room depends
    // on where the count begins. A longer count therefore shortens the title and is never cut
    // itself.
    const double count_x = width() - inset - components::text_advance(count_font, count_);
    components::draw_raw_text(painter, count_font, count_, QPointF(count_x, centred_baseline(count_font, height())),
                              checked ? kInk : QColor(0x9a, 0x9a, 0x9a));

    const QRawFont title_font = components::ui_raw_font(components::make_ui_font(this, 12.5, kWeightNormal), this);
    const double title_x = inset + scale_design_px(16) + scale_design_px(9);
    // The title may run up to 9 design pixels before the count and is elided beyond that.
    const QString title = components::elide_text(title_font, text(), count_x - scale_design_px(9) - title_x);
    components::draw_raw_text(painter, title_font, title, QPointF(title_x, centred_baseline(title_font, height())),
                              checked ? kInk : QColor(0x6b, 0x6b, 0x6b));
}

// --- view button ---------------------------------------------------------------------

CloudViewButton::CloudViewButton(const QString& icon_name, QWidget* parent)
    : QPushButton(parent),
      normal_(render_disk_icon(icon_name, QStringLiteral("#b0b0b0"), 16)),
      active_icon_(render_disk_icon(icon_name, QStringLiteral("#111111"), 16))
{
    // Checked changes arrive through this signal and hover changes through the enter and leave
    // handlers; both end in refresh_icon(), so neither source can overwrite the other's state.
    connect(this, &QAbstractButton::toggled, this, [this] { refresh_icon(); });
    // No signal has fired yet, so the first icon has to be set here.
    refresh_icon();
}

void CloudViewButton::refresh_icon()
{
    // The result is kept in active_ so that shows_active_icon() reports what was last handed to
    // setIcon(). Leaving a checked button with the pointer keeps the dark icon.
    active_ = isChecked() || hovered_;
    setIcon(active_ ? active_icon_ : normal_);
}

void CloudViewButton::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    hovered_ = true;
    refresh_icon();
}

void CloudViewButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    hovered_ = false;
    refresh_icon();
}

// --- search field --------------------------------------------------------------------

CloudSearchInput::CloudSearchInput(QWidget* parent) : components::Input(components::Input::Search, parent)
{
    setObjectName(QStringLiteral("cloudDiskSearchInput"));
    setPlaceholderText(QStringLiteral("搜索文件名、类型"));
    setFixedHeight(50);
    setMinimumWidth(264);
    setFont(components::make_ui_font(this, 13, kWeightNormal));
    // A font in a style sheet takes precedence over setFont(), so the size 13 is given in both
    // places and has to be changed in both.
    setStyleSheet(QStringLiteral("QLineEdit { padding:0 12px; border:1px solid transparent; background:transparent; "
                                 "%1 }")
                      .arg(components::ui_font_css(this, 13, kWeightNormal)));
    set_padding(0, 12);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The 36 matches the icon placed in resizeEvent(): it starts at 12, is 15 wide and leaves a
    // gap of 9 before the text. The added 1 is the same unscaled pixel used there.
    set_text_start(scale_design_px(36) + 1);
    set_radius(10);
    set_soft_fill(true);

    hints_ = new QWidget(this);
    hints_->setObjectName(QStringLiteral("cloudDiskSearchKeys"));
    // Clicks on the key hints fall through to the field beneath, so they still focus it.
    hints_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(hints_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const QString key_style =
        components::scale_style_pixels(QStringLiteral("QLabel { color:#b0b0b0; border:1px solid #e8e8e8; "
                                                      "border-radius:%1px; background:white; padding:%2px %3px; %4 }")
                                           .arg(5)
                                           .arg(1)
                                           .arg(7)
                                           .arg(components::ui_font_css(this, 10, kWeightNormal)));
    for (const char* key : {"Ctrl", "K"}) {
        auto* label = new components::LineLabel(QString::fromLatin1(key), hints_);
        label->setObjectName(QStringLiteral("cloudDiskSearchKey"));
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(key_style);
        row->addWidget(label);
    }
    // The group takes its size from its labels here; the next line and resizeEvent() both read
    // that width.
    hints_->adjustSize();
    // The width is in real pixels, so it is divided by the scale before the design distances are
    // added. At a scale of 1.25, a group 75 pixels wide would give 60 + 21 = 81.
    set_trailing_inset(hints_->width() / components::kDesignScale + 12 + 9);
}

bool CloudSearchInput::event(QEvent* event)
{
    const bool result = components::Input::event(event);
    // A style sheet's min-height (the page's for its line edits) would
    // otherwise win over the field's own size.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange) {
        setFixedHeight(50);
        setMinimumWidth(264);
    }
    return result;
}

void CloudSearchInput::resizeEvent(QResizeEvent* event)
{
    components::Input::resizeEvent(event);
    const double side = scale_design_px(15);
    // The icon and the hints belong to no layout of the field, so both are placed again on every
    // resize and centred on the current height.
    set_search_icon_rect(QRectF(scale_design_px(12) + 1, (height() - side) / 2, side, side));
    hints_->move(width() - hints_->width() - 17, (height() - hints_->height()) / 2);
}

// --- left column -----------------------------------------------------------------------

CloudLocationsScroll::CloudLocationsScroll(QWidget* content, QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport. As the horizontal bar is switched off below,
    // content with a larger minimum width would be cut at the side.
    setWidgetResizable(true);
    setWidget(content);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QSize CloudLocationsScroll::sizeHint() const
{
    // QScrollArea limits its own hint to a size based on the font, so the content is asked
    // directly; the base hint serves when no widget is set.
    return widget() ? widget()->sizeHint() : QScrollArea::sizeHint();
}

// --- list label --------------------------------------------------------------------------

CloudFileListLabel::CloudFileListLabel(const QString& text, double design_size, const QColor& colour,
                                       QWidget* parent)
    : components::LineLabel(text, parent)
{
    setFont(components::make_ui_font(this, design_size, kWeightNormal));
    setStyleSheet(QStringLiteral("QLabel { %1 }").arg(components::ui_font_css(this, design_size, kWeightNormal)));
    // The style sheet above names no colour, so the colour travels in the palette, where
    // paintEvent() reads WindowText for the glyphs.
    QPalette colours = palette();
    colours.setBrush(QPalette::WindowText, colour);
    setPalette(colours);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Painted elided, so the selection maps onto the elided text as well.
    set_elide(true);
    selectable = true;
}

QSize CloudFileListLabel::sizeHint() const
{
    // Polishing applies the style sheet's font, so it has to happen before the text is measured.
    ensurePolished();
    const QRawFont& raw = raw_font();
    return QSize(int(std::ceil(components::text_advance(raw, text()))),
                 qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading()));
}

void CloudFileListLabel::paintEvent(QPaintEvent*)
{
    const QRawFont& raw = raw_font();
    const QRect box = contentsRect();
    // Eliding uses contentsRect(), so contents margins set by a caller narrow the text and also
    // shift its centre.
    const QString shown = components::elide_text(raw, text(), box.width());
    const double advance = components::text_advance(raw, shown);
    double offset = 0;
    if (alignment() & Qt::AlignRight)
        offset = box.width() - advance;
    else if (alignment() & Qt::AlignHCenter)
        offset = (box.width() - advance) / 2;
    // The baseline on a whole device pixel row of the window.
    const int top = mapTo(window(), box.topLeft()).y();
    const int a = qRound(raw.ascent());
    const int d = qRound(raw.descent());
    const int l = qRound(raw.leading());
    // The half is rounded in window coordinates and top is then taken off again. With height 20,
    // ascent 12, descent 3, leading 0 and top 100, the sum 102.5 rounds to 103, which leaves 3 and
    // a baseline of 15.
    const int baseline = a + qRound((box.height() - l - d - a) / 2.0 + top) - top;
    const QPointF origin(box.left() + offset, box.top() + baseline);

    QPainter painter(this);
    painter.setClipRect(box);
    components::draw_raw_text(painter, raw, shown, origin, palette().color(QPalette::WindowText));
    // The selection gets the same elided string and origin as the text; other values would move
    // the highlight away from the glyphs.
    components::paint_text_selection(selection(), painter, raw, shown, origin, palette());
}

}  // namespace orvane::ui
