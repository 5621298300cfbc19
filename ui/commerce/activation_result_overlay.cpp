/*
 * Shows a batch of activation codes on a veil, with a table of results inside a centred panel. The
 * table stores texts, states and text widths for every code at once, while the row widgets follow
 * in passes of 25; each new row picks up whatever has been stored for it by then. Header and rows
 * get their columns from the same layout_rows call, so scrolling, resizing or a wider result moves
 * them together. reset_codes has to come before row updates, since rows outside the stored codes
 * are ignored. The overlay's finished flag decides what its button and a click outside the panel
 * do.
 */
#include "ui/commerce/activation_result_overlay.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/plates.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

namespace {

const QString kDash = QStringLiteral("—");
const QString kWaiting = QStringLiteral("等待中");
// Details fill columns 1 to 5, right after the row number, so detail i belongs in column i + 1.
// The code and result columns follow them.
constexpr int kDetailColumns = 5;
constexpr int kCodeColumn = 6;
constexpr int kStatusColumn = 7;
// Plain pixels, not scaled by sd().
constexpr int kBodyMinimumWidth = 1006;
constexpr double kStatusDesignWidth = 76;

// Nearest integer, halves up.
int r(double x)
{
    // Halves go up below zero too: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
    return static_cast<int>(std::floor(x + 0.5));
}

double sd(double x)
{
    return scale_design_px(x);
}

struct Column {
    const char* role;  // empty: none
    const char* header;
    double width;      // design px; 0: computed
    // Used for body cells only; make_result_cell gives every header cell kind 2.
    int font_kind;
    const char* colour;
    bool elided;
};

// The first six widths add up to 28 + 96 + 102 + 68 + 140 + 76 = 510, the figure column_rects
// subtracts, so changing one means changing that sum as well. Entry order is column order and must
// agree with kCodeColumn and kStatusColumn.
const Column kColumnTable[ActivationResultList::kColumns] = {
    {"number", "序号", 28, 0, "#c8c8c8", false},
    {"device", "设备名称", 96, 1, "#6b6b6b", false},
    {"number-id", "编号", 102, 3, "#9a9a9a", false},
    {"vip", "套餐名称", 68, 2, "#6b6b6b", false},
    {"config", "配置", 140, 2, "#6b6b6b", true},
    {"due", "激活天数", 76, 2, "#6b6b6b", false},
    {"", "激活码", 0, 1, "#6b6b6b", true},
    {"status", "结果", 0, 1, "#6b6b6b", false},
};

// Waiting rows and any unlisted state share the neutral grey. state_tone switches over the same
// values, so a new state needs a case in both.
QString state_colour(int state)
{
    switch (state) {
    case 1: return QStringLiteral("#111111");
    case 2: return QStringLiteral("#b8860b");
    case -1: return QStringLiteral("#b2463e");
    default: return QStringLiteral("#6b6b6b");
    }
}

QString state_tone(int state)
{
    switch (state) {
    case 1: return QStringLiteral("ok");
    case 2: return QStringLiteral("already");
    case -1: return QStringLiteral("fail");
    default: return QString();
    }
}

// Column rectangles for width W, top T, height H and status width S.
std::array<QRect, ActivationResultList::kColumns> column_rects(double W, double T, double H, double S)
{
    std::array<double, ActivationResultList::kColumns> widths {};
    for (int i = 0; i < 6; ++i)
        widths[i] = sd(kColumnTable[i].width);
    // The code column takes what the others leave: two margins of 11, seven gaps of 2, the 510 of
    // fixed columns and the result column. At a scale of 1 with W = 1006 and S = 76 that is 1006 -
    // 22 - 14 - 510 - 76 = 384.
    widths[kCodeColumn] = W - 2 * (sd(1) + sd(10)) - 7 * sd(2) - sd(510) - S;
    widths[kStatusColumn] = S;
    std::array<QRect, ActivationResultList::kColumns> rects;
    double x = sd(1) + sd(10);
    for (int i = 0; i < ActivationResultList::kColumns; ++i) {
        // Both edges are rounded and the width is their difference, while x itself stays
        // fractional, so rounding errors do not pile up to the right. With x = 10.4 and a width of
        // 20.3 the edges are 10 and 31, giving 21 pixels.
        rects[i] = QRect(r(x), r(T), r(x + widths[i]) - r(x), r(H));
        x += widths[i] + sd(2);
    }
    return rects;
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // By default QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as it stands.
    label->setTextFormat(Qt::PlainText);
    return label;
}

void set_label_style(QLabel* label, const QString& colour, const QFont& font)
{
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color:%1; %2 }").arg(colour, components::font_css(font)));
}

// A cell whose text is cut with an ellipsis on the right when it does not fit.
class ElidedResultCell : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QFontMetricsF metrics(font());
        // Only the painted string is shortened. text() keeps the full value, so the label's
        // selection still counts positions in the whole text.
        const QString shown = metrics.elidedText(text(), Qt::ElideRight, area.width());
        const bool elided = shown != text();
        QTextLayout layout(shown, font(), this);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // With wrapping off and a width far beyond any cell, the text stays on one line; the
        // cutting is done by elidedText above and the clip rectangle below.
        line.setLineWidth(1e6);
        layout.endLayout();
        const double top = area.top() + r((area.height() - line.height()) / 2.0);
        QVector<QTextLayout::FormatRange> selection;
        if (hasSelectedText()) {
            // Only what is shown can be marked: never the ellipsis.
            const int limit = elided ? std::max(0, static_cast<int>(shown.size()) - 1) : shown.size();
            // Selection positions refer to the full text and are cut to the visible part. If ten
            // characters show as five plus the ellipsis, limit is 5: a selection of 5 characters
            // from position 3 marks 3 to 5, and one starting at 7 collapses to nothing.
            const int start = std::min(selectionStart(), limit);
            const int end = std::min(selectionStart() + static_cast<int>(selectedText().size()), limit);
            if (end > start) {
                QTextLayout::FormatRange range;
                range.start = start;
                range.length = end - start;
                range.format.setBackground(palette().brush(QPalette::Highlight));
                range.format.setForeground(palette().brush(QPalette::HighlightedText));
                selection.append(range);
            }
        }
        painter.setClipRect(area);
        painter.setPen(palette().color(QPalette::WindowText));
        layout.draw(&painter, QPointF(area.left(), top), selection);
    }
};

// One row: white, with the kit's row plate when hovered.
class ResultRow : public QWidget {
public:
    explicit ResultRow(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("activationResultRow"));
        setMouseTracking(true);
    }
    void set_plate_height(int height) { plate_height_ = height; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        // The widget spans the whole row pitch, but the plate only the height that layout_rows
        // hands over, so the rest of the pitch stays white.
        components::paint_row_background(painter, QRectF(0, 0, width(), plate_height_), false, hovered_);
    }
    void enterEvent(QEvent*) override
    {
        // Qt sends no leave event when the pointer moves from a widget onto its own child, so the
        // row stays highlighted while the pointer is over a cell.
        hovered_ = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        hovered_ = false;
        update();
    }

private:
    int plate_height_ = 0;
    bool hovered_ = false;
};

QLabel* make_result_cell(int column, bool header, QWidget* parent)
{
    const Column& c = kColumnTable[column];
    QLabel* cell = !header && c.elided ? new ElidedResultCell(parent) : new QLabel(parent);
    cell->setTextFormat(Qt::PlainText);
    cell->setObjectName(header ? QStringLiteral("activationResultHeaderCell") : QStringLiteral("activationResultCell"));
    // The code column has an empty role, so its cells carry no such property at all.
    if (!header && *c.role)
        cell->setProperty("role", QString::fromLatin1(c.role));
    cell->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cell->setWordWrap(false);
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    cell->setAlignment((column == 0 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    const int kind = header ? 2 : c.font_kind;
    set_label_style(cell, QString::fromLatin1(header ? "#9a9a9a" : c.colour), components::cell_font(parent, kind));
    if (header)
        cell->setText(QString::fromUtf8(c.header));
    return cell;
}

// The panel's white card.
class ResultPanel : public QWidget {
public:
    explicit ResultPanel(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("activationResultPanel")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(rect()), sd(12), sd(12));
    }
};

// The box behind the four figures, with its three dividers.
class ResultStats : public QWidget {
public:
    explicit ResultStats(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("activationResultStats")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), sd(10), sd(10));
        painter.fillPath(plate, QColor(0xfa, 0xfa, 0xfa));
        const QColor line(0xe8, 0xe8, 0xe8);
        components::stroke_rounded_rect(painter, QRectF(rect()), sd(10), line);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Dividers fall on the quarters of the width inside the one-pixel border: a box 402 wide
        // has 400 inside, so they land at x = 101, 201 and 301. This matches the four equally
        // stretched cells and the margin of 1 set in the overlay's constructor.
        for (int i = 1; i <= 3; ++i)
            painter.fillRect(r(i * (width() - 2) * 0.25) + 1, 1, 1, height() - 2, line);
    }
};

}  // namespace

// A thin bar; once the run is done nothing is drawn.
class ResultProgress : public QProgressBar {
public:
    // The class stays outside the unnamed namespace because the overlay's header declares
    // orvane::ui::ResultProgress and holds a pointer to it; inside, it would be another type.
    explicit ResultProgress(QWidget* parent) : QProgressBar(parent)
    {
        setObjectName(QStringLiteral("activationResultProgress"));
    }
    void set_done(bool done)
    {
        done_ = done;
        update();
    }
    bool done() const { return done_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The widget itself stays visible with its fixed height, so nothing below it in the panel
        // jumps when the bar disappears.
        if (done_)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const double radius = sd(2);
        painter.setBrush(QColor(0xed, 0xed, 0xed));
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // A value of 45 on a bar 400 wide fills 180 pixels. QProgressBar reports -1 until a value
        // is set, and the test for a positive fill keeps that from being drawn.
        const double fill = static_cast<double>(value()) * width() / 100.0;
        if (fill > 0) {
            painter.setBrush(QColor(0x11, 0x11, 0x11));
            painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
        }
    }

private:
    bool done_ = false;
};

// ---------------------------------------------------------------------------
// ActivationResultList

ActivationResultList::ActivationResultList(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("activationResultList"));
    auto* layout = new QVBoxLayout(this);
    // The top pixel is left free for the line that paintEvent draws; without the margin the header
    // strip would cover it.
    layout->setContentsMargins(0, 1, 0, 0);
    layout->setSpacing(0);

    const QRawFont raw = components::ui_raw_font(components::make_ui_font(this, 11.5, QFont::Normal), this);
    // Each metric is rounded by itself before adding: 11.4 and 3.3 with no leading give 11 + 3 =
    // 14, while rounding the sum would give 15.
    header_line_height_ = r(raw.ascent()) + r(raw.descent()) + r(raw.leading());
    header_height_ = r(sd(8) + 2 + sd(4) + header_line_height_ + sd(2));
    header_strip_ = new QWidget(this);
    header_strip_->setFixedHeight(header_height_);
    // The layout manages only the strip. The header inside it is moved by hand to follow
    // horizontal scrolling, and the strip clips what sticks out.
    header_ = new QWidget(header_strip_);
    header_->setObjectName(QStringLiteral("activationResultHeader"));
    for (int i = 0; i < kColumns; ++i)
        header_cells_[i] = make_result_cell(i, true, header_);
    layout->addWidget(header_strip_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("activationResultScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The hidden bar still holds range and value: follow_focus scrolls through it and the
    // ScrollRail is built on it.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(components::scale_style_pixels(
        QStringLiteral("QScrollArea { background:white; border:0; }"
                       "QScrollBar:horizontal { height:6px; background:transparent; }"
                       "QScrollBar::handle:horizontal { background:#e4e4e4; border-radius:3px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width:0; border:0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background:transparent; }")));
    body_ = new QWidget();
    body_->setObjectName(QStringLiteral("activationResultBody"));
    body_->setMinimumWidth(kBodyMinimumWidth);
    body_->setStyleSheet(QStringLiteral("#activationResultBody { background:white; }"));
    // The scroll area takes ownership here, which is why the body is created without a parent.
    scroll_->setWidget(body_);
    body_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    rail_ = new components::ScrollRail(scroll_->verticalScrollBar(), scroll_);
    layout->addWidget(scroll_, 1);

    // The header lies outside the scroll area, so it has to be shifted whenever the body scrolls
    // sideways.
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { layout_rows(); });
    // The range can catch up with a taller body only after layout_rows has returned. A scroll
    // value set before that is clamped to the old range, so the focus row is brought into view
    // again here.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { follow_focus(); });
    // A zero interval fires on the next turn of the event loop, which lets painting and input in
    // between two passes. create_row_batch starts the timer again while rows are missing.
    batch_timer_.setSingleShot(true);
    batch_timer_.setInterval(0);
    connect(&batch_timer_, &QTimer::timeout, this, [this] { create_row_batch(); });
    widest_status_ = 0;
    layout_rows();
}

ActivationResultList::~ActivationResultList() = default;

QWidget* ActivationResultList::row_widget(int row) const
{
    return row >= 0 && row < created_count() ? rows_[row].widget : nullptr;
}

QLabel* ActivationResultList::cell(int row, int column) const
{
    return row >= 0 && row < created_count() && column >= 0 && column < kColumns ? rows_[row].cells[column]
                                                                                 : nullptr;
}

void ActivationResultList::reset_codes(const QStringList& codes)
{
    // Drops a pass still pending from the previous table; the first pass for the new codes is run
    // directly further down.
    batch_timer_.stop();
    // rows_ holds raw pointers, so clearing it alone would leave the old widgets in body_.
    // Deleting a row widget deletes its cells too, as they are its children.
    for (Row& row : rows_)
        delete row.widget;
    rows_.clear();

    codes_ = codes;
    details_.clear();
    statuses_.clear();
    QStringList dashes;
    for (int i = 0; i < kDetailColumns; ++i)
        dashes << kDash;
    for (int i = 0; i < codes.size(); ++i) {
        details_.append(dashes);
        statuses_.append(kWaiting);
    }
    // These vectors are sized by code, not by created row, so updates can be stored for rows that
    // have no widget yet.
    states_.assign(codes.size(), 0);
    status_advances_.assign(codes.size(), status_advance(kWaiting));
    refresh_status_width();

    // Must be cleared before the layout below, or the new table would scroll to a row number from
    // the old one.
    focus_row_ = -1;
    body_->setMinimumHeight(0);
    scroll_->verticalScrollBar()->setValue(0);
    create_row_batch();
    updateGeometry();
}

void ActivationResultList::create_row_batch()
{
    // Rows are made strictly in order, so the count of existing rows is also the next index. For
    // 60 codes the passes make 25, 25 and 10 rows, and the timer is restarted after the first two.
    // With no codes the loops are skipped and only the layout runs.
    const int first = created_count();
    const int end = std::min(first + kRowsPerPass, static_cast<int>(codes_.size()));
    for (int i = first; i < end; ++i) {
        Row row;
        auto* widget = new ResultRow(body_);
        // Kept hidden until layout_rows has placed it, so that no row shows up at a default
        // position.
        widget->hide();
        row.widget = widget;
        for (int column = 0; column < kColumns; ++column)
            row.cells[column] = make_result_cell(column, false, widget);
        row.cells[0]->setText(QString::number(i + 1));
        row.cells[kCodeColumn]->setText(codes_[i]);
        // Has to precede the two apply calls, which look the row up in rows_ by index.
        rows_.push_back(row);
        apply_row_details(i);
        apply_row_status(i);
    }
    layout_rows();
    for (int i = first; i < end; ++i)
        rows_[i].widget->show();
    if (created_count() < codes_.size())
        batch_timer_.start();
}

void ActivationResultList::set_row_details(int row, const QStringList& details)
{
    if (row < 0 || row >= codes_.size() || details.size() != kDetailColumns)
        return;
    QStringList shown = details;
    for (QString& text : shown) {
        if (text.isEmpty())
            text = kDash;
    }
    details_[row] = shown;
    // Without widgets the texts are only stored; create_row_batch applies them when it makes the
    // row.
    if (row < created_count())
        apply_row_details(row);
}

void ActivationResultList::apply_row_details(int row)
{
    for (int i = 0; i < kDetailColumns; ++i) {
        QLabel* cell = rows_[row].cells[i + 1];
        cell->setText(details_[row][i]);
        // The tool tip gives the whole text even where the cell is too narrow for it.
        cell->setToolTip(details_[row][i]);
    }
}

void ActivationResultList::set_row_status(int row, const QString& text, int state, bool follow)
{
    if (row < 0 || row >= codes_.size())
        return;
    statuses_[row] = text;
    states_[row] = state;
    const double old_advance = status_advances_[row];
    status_advances_[row] = status_advance(text);
    // Tracks the maximum without scanning on every update: a text at least as wide takes over, and
    // a full scan is needed only when the previous widest text shrank. With advances 40, 60 and
    // 50, changing 60 to 45 rescans and finds 50, while changing 40 to 45 leaves 60 alone.
    if (status_advances_[row] >= widest_status_)
        widest_status_ = status_advances_[row];
    else if (old_advance >= widest_status_)
        refresh_status_width();
    if (follow)
        focus_row_ = row;
    if (row < created_count())
        apply_row_status(row);
    // The whole table is placed again, since a change in the result width shifts the columns of
    // every row and of the header.
    layout_rows();
}

void ActivationResultList::apply_row_status(int row)
{
    QLabel* cell = rows_[row].cells[kStatusColumn];
    const int state = states_[row];
    cell->setText(statuses_[row]);
    cell->setProperty("tone", state_tone(state));
    // Colour and weight are set on every update, so a row leaving state 1 loses its semi-bold font
    // again.
    set_label_style(cell, state_colour(state),
                    components::make_ui_font(this, 12.5, state == 1 ? components::kWeightSemiBold
                                                                     : components::kWeightNormal));
}

double ActivationResultList::status_advance(const QString& text) const
{
    return QFontMetricsF(components::make_ui_font(this, 12.5, QFont::Normal)).horizontalAdvance(text);
}

void ActivationResultList::refresh_status_width()
{
    widest_status_ = status_advances_.empty() ? 0.0 : *std::max_element(status_advances_.begin(), status_advances_.end());
}

double ActivationResultList::status_width() const
{
    // At a scale of 1 a widest text of 60 keeps the minimum of 76, while one of 90 gives 94.
    return std::max(sd(kStatusDesignWidth), widest_status_ + sd(4));
}

void ActivationResultList::layout_rows()
{
    const double S = status_width();
    const double p = components::list_row_pitch(this);
    // The body grows by as much as the result column exceeds its minimum, rounded up, so a long
    // result does not eat into the code column: an excess of 10.3 pixels adds 11.
    body_->setMinimumWidth(static_cast<int>(std::ceil(S - sd(kStatusDesignWidth))) + kBodyMinimumWidth);
    body_->setMinimumHeight(r(created_count() * p));
    // Read only after the minimum is set, because Qt enlarges a widget at once when its new
    // minimum exceeds its size.
    const int W = body_->width();

    header_->setGeometry(-scroll_->horizontalScrollBar()->value(), 0, W, header_height_);
    const auto header_rects = column_rects(W, sd(1) + sd(8), header_line_height_, S);
    for (int i = 0; i < kColumns; ++i)
        header_cells_[i]->setGeometry(header_rects[i]);

    const double row_height = components::list_row_height(this);
    const double line = components::ui_line_height(this);
    for (int j = 0; j < created_count(); ++j) {
        const double top = j * p;
        auto* widget = static_cast<ResultRow*>(rows_[j].widget);
        // Height is the difference of two rounded tops, so rows join without gaps or overlaps.
        // With a pitch of 40.5 the tops are 0, 41 and 81 and the heights 41 and 40.
        widget->setGeometry(0, r(top), W, r(top + p) - r(top));
        widget->set_plate_height(r(top + row_height) - r(top));
        // The fraction lost in rounding the row's top is given back to the cells, so text sits
        // where the unrounded position puts it. For a top of 40.5 the widget starts at 41 and the
        // cells get an offset of -0.5.
        const auto rects = column_rects(W, sd(8) + (top - r(top)) + sd(1), line, S);
        for (int i = 0; i < kColumns; ++i)
            rows_[j].cells[i]->setGeometry(rects[i]);
    }
    follow_focus();
}

void ActivationResultList::follow_focus()
{
    // The row in focus may not have been created yet. The number is kept, and the layout after a
    // later pass scrolls to it.
    if (focus_row_ < 0 || focus_row_ >= created_count())
        return;
    const QWidget* row = rows_[focus_row_].widget;
    // Lines up the bottom of the row with the bottom of the viewport: a row at 400 with height 40
    // in a viewport of 300 gives 140. For the first rows the result is negative and the scroll bar
    // clamps it to 0.
    scroll_->verticalScrollBar()->setValue(row->y() + row->height() - scroll_->viewport()->height());
}

QSize ActivationResultList::sizeHint() const
{
    // Counts codes rather than created rows, so the hint does not grow with each pass. The extra
    // pixel is the line on top.
    return QSize(1047, header_height_ + r(codes_.size() * components::list_row_pitch(this)) + 1);
}

QSize ActivationResultList::minimumSizeHint() const
{
    return QSize(0, header_height_ + 1);
}

void ActivationResultList::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(0, 0, width(), 1, QColor(0xe8, 0xe8, 0xe8));
}

void ActivationResultList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layout_rows();
}

bool ActivationResultList::eventFilter(QObject* watched, QEvent* event)
{
    // Body and viewport can change size without this widget being resized, so its own resizeEvent
    // would not catch every case.
    if ((watched == body_ || watched == scroll_->viewport()) && event->type() == QEvent::Resize)
        layout_rows();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// ActivationResultOverlay

ActivationResultOverlay::ActivationResultOverlay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("activationResultOverlay"));
    setFont(components::make_ui_font(this, 12.5, QFont::Normal));

    panel_ = new ResultPanel(this);
    auto* shadow = new components::DropShadowEffect(panel_);
    shadow->setBlurRadius(84);
    shadow->setOffset(0, 32);
    shadow->setColor(QColor(17, 17, 17, 77));
    panel_->setGraphicsEffect(shadow);
    // The panel is placed by hand rather than by a layout of the overlay, so its layout requests
    // have to be watched in eventFilter.
    panel_->installEventFilter(this);

    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(26, 24, 26, 21);
    layout->setSpacing(0);

    title_ = plain_label(QStringLiteral("批量激活中"), panel_);
    title_->setObjectName(QStringLiteral("activationResultTitle"));
    title_->setAlignment(Qt::AlignCenter);
    set_label_style(title_, QStringLiteral("#111111"), components::make_ui_font(this, 15, QFont::Bold));
    layout->addWidget(title_);

    metadata_ = new components::ParagraphLabel(QString(), panel_);
    metadata_->setObjectName(QStringLiteral("activationResultMetadataStatus"));
    set_label_style(metadata_, QStringLiteral("#b2463e"), components::make_ui_font(this, 12, QFont::Normal));
    metadata_->hide();
    layout->addWidget(metadata_);
    layout->addSpacing(18);

    auto* stats = new ResultStats(panel_);
    auto* stats_row = new QHBoxLayout(stats);
    stats_row->setContentsMargins(1, 1, 1, 1);
    stats_row->setSpacing(0);
    const QStringList names {QStringLiteral("总数"), QStringLiteral("成功"), QStringLiteral("已被激活"),
                             QStringLiteral("失败")};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new QWidget(stats);
        cell->setObjectName(QStringLiteral("activationResultStat"));
        auto* column = new QVBoxLayout(cell);
        column->setContentsMargins(8, 15, 8, 15);
        column->setSpacing(4);
        stat_values_[i] = plain_label(QStringLiteral("0"), cell);
        stat_values_[i]->setObjectName(QStringLiteral("activationResultStatValue"));
        stat_values_[i]->setAlignment(Qt::AlignCenter);
        stat_values_[i]->setFixedHeight(30);
        auto* name = plain_label(names[i], cell);
        name->setAlignment(Qt::AlignCenter);
        set_label_style(name, QStringLiteral("#6b6b6b"), components::make_ui_font(this, 11, QFont::Normal));
        column->addWidget(stat_values_[i]);
        column->addWidget(name);
        stats_row->addWidget(cell, 1);
    }
    layout->addWidget(stats);
    layout->addSpacing(16);

    progress_ = new ResultProgress(panel_);
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(5);
    layout->addWidget(progress_);
    layout->addSpacing(16);

    list_ = new ActivationResultList(panel_);
    layout->addWidget(list_, 1);
    layout->addSpacing(18);

    action_ = new components::Button(QStringLiteral("取消"), components::ButtonPrimary, panel_);
    action_->setObjectName(QStringLiteral("activationResultAction"));
    action_->set_design_size(QSizeF(168, 36));
    layout->addWidget(action_, 0, Qt::AlignHCenter);
    connect(action_, &QPushButton::clicked, this, &ActivationResultOverlay::on_action);

    // Number labels get their font and colour only in set_stats, so this call also styles the
    // initial zeros.
    set_stats(0, 0, 0, 0);
}

ActivationResultOverlay::~ActivationResultOverlay() = default;

void ActivationResultOverlay::set_action_handler(std::function<void()> handler)
{
    handler_ = std::move(handler);
}

void ActivationResultOverlay::set_finished(bool finished)
{
    // Switches caption, title and bar together with the flag that on_action and mousePressEvent
    // read. Passing false returns all of them to the running state, but leaves list and figures as
    // they are.
    finished_ = finished;
    action_->setText(finished ? QStringLiteral("完成") : QStringLiteral("取消"));
    title_->setText(finished ? QStringLiteral("激活结果") : QStringLiteral("批量激活中"));
    progress_->set_done(finished);
}

void ActivationResultOverlay::set_metadata_status(const QString& text)
{
    metadata_->setText(text);
    metadata_->setVisible(!text.isEmpty());
}

void ActivationResultOverlay::set_stats(int total, int succeeded, int failed, int already)
{
    // Display order differs from argument order: already comes before failed, matching the
    // captions set in the constructor. The colours below follow the display order.
    const int values[4] = {total, succeeded, already, failed};
    const char* colours[4] = {"#111111", "#111111", "#b8860b", "#b2463e"};
    const QFont font = components::make_ui_font(this, 20, QFont::Bold);
    for (int i = 0; i < 4; ++i) {
        // A zero is greyed out except for the total, which keeps its dark colour.
        const QString colour = i > 0 && values[i] == 0 ? QStringLiteral("#d8d8d8") : QString::fromLatin1(colours[i]);
        stat_values_[i]->setText(QString::number(values[i]));
        set_label_style(stat_values_[i], colour, font);
    }
}

void ActivationResultOverlay::set_progress(int percent)
{
    // QProgressBar ignores a value outside its range, so without the bound a 101 would leave the
    // bar where it was.
    progress_->setValue(qBound(0, percent, 100));
}

void ActivationResultOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(17, 17, 17, 82));
}

void ActivationResultOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_panel();
}

void ActivationResultOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    place_panel();
}

bool ActivationResultOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == panel_ && event->type() == QEvent::LayoutRequest)
        place_panel();
    return QWidget::eventFilter(watched, event);
}

void ActivationResultOverlay::mousePressEvent(QMouseEvent* event)
{
    // While a batch runs, a click beside the panel does nothing. The event is accepted in either
    // case, so it does not travel on to the parent page.
    if (finished_ && !panel_->geometry().contains(event->pos()))
        hide();
    event->accept();
}

void ActivationResultOverlay::place_panel()
{
    // Takes 94 percent of the overlay up to a fixed limit. An overlay of 1000 by 600 gives 940 by
    // 564 at (30, 18); one of 1600 by 900 reaches both limits, 1399 by 818 at (100, 41).
    const int w = std::min(r(0.94 * width()), 1399);
    const int h = std::min(r(0.94 * height()), 818);
    panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ActivationResultOverlay::on_action()
{
    // While running, the button only calls the handler and the overlay stays open; it closes
    // through this button only after set_finished(true). With no handler set the click has no
    // effect.
    if (finished_)
        hide();
    else if (handler_)
        handler_();
}

}  // namespace orvane::ui
