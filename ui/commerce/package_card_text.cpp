/*
 * Measures, wraps and paints the title row, configuration line and price row of a purchase card. A
 * layout asks heightForWidth for a height, resizeEvent then sets the geometry of the child labels,
 * and paintEvent wraps the text again, so measuring and painting have to share one wrapping
 * function to agree. The header gives its texts fractional places, and each text keeps the
 * difference from its whole-pixel widget rectangle for painting. In the price row the unit reads
 * the price label's text and font to find where it starts, so a new price also means repainting
 * the unit.
 */
#include "ui/commerce/package_card_text.h"

#include "ui/commerce/purchase_rules.h"
#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::ui {

namespace {

// Rounds the three metrics one by one, as the baselines below also use the rounded ascent. Metrics
// of 11.4, 3.4 and 0 give 14, where rounding their sum would give 15.
int rounded_line_height(const QRawFont& raw)
{
    return qRound(raw.ascent()) + qRound(raw.descent()) + qRound(raw.leading());
}

// The widest paragraph's advance: a line feed takes no room in a row.
double paragraph_advance(const QRawFont& raw, const QString& text)
{
    double widest = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n')))
        widest = std::max(widest, components::text_advance(raw, paragraph));
    return widest;
}

// A widget's top in its window, so that baselines land on whole window rows.
int window_y(const QWidget* widget)
{
    return widget->mapTo(widget->window(), QPoint(0, 0)).y();
}

QRawFont raw_of(const QWidget* widget)
{
    // Polishing applies the style sheet's font. Without it, a size asked for before the first show
    // would be measured with another font than the one painted.
    widget->ensurePolished();
    return components::ui_raw_font(widget->font(), widget);
}

}  // namespace

// ---------------------------------------------------------------- header text

PackageCardHeader::Text::Text(const QString& text, QWidget* parent) : ParagraphLabel(text, parent) {}

PackageCardHeader::Text::~Text() = default;

double PackageCardHeader::Text::pill_padding() const
{
    // The padding covers both sides: 5 design pixels plus one pixel of frame each.
    return pill ? 2 * components::scale_design_px(5) + 2 : 0;
}

// Fills lines greedily, paragraph by paragraph, measuring the whole candidate line each time. With
// room for 50 and segments of 30, 15 and 10, the first two share a line (45) and the third starts
// a new one, as 55 is too much.
PackageCardHeader::Text::Lines PackageCardHeader::Text::wrap_lines(double width) const
{
    Lines out;
    out.raw_font = raw_of(this);
    out.line_height = rounded_line_height(out.raw_font);
    out.step = pill ? components::scale_design_px(15) : out.line_height;
    const double room = width - pill_padding();
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& segment : line_break_segments(paragraph)) {
            // An empty line accepts its first segment whatever its width, so a segment wider than
            // the room overflows instead of producing an empty line before it.
            if (!line.isEmpty() && components::text_advance(out.raw_font, line + segment) > room) {
                out.lines << line;
                line = segment;
            } else {
                line += segment;
            }
        }
        // Runs for empty paragraphs too, so a blank line keeps its height and even an empty text
        // counts as one line.
        out.lines << line;
    }
    return out;
}

int PackageCardHeader::Text::content_height(double width) const
{
    const Lines lines = wrap_lines(width);
    // The two extra pixels are the pill's top and bottom frame, which paintEvent takes off again.
    return int(std::ceil(lines.lines.size() * lines.step + (pill ? 2 : 0)));
}

void PackageCardHeader::Text::place(double exact_x, double exact_width, const QRect& rect)
{
    // The rectangle has whole pixels, the text does not. An exact x of 10.4 and width of 50.3 in a
    // rectangle from 10 to 61 leave an offset of 0.4 and a width difference of -0.7.
    setGeometry(rect);
    x_offset_ = exact_x - rect.left();
    width_difference_ = exact_width - rect.width();
    // The fractions can change while the rectangle stays the same, and setGeometry alone would not
    // repaint then.
    update();
}

QSize PackageCardHeader::Text::sizeHint() const
{
    const int width = int(std::ceil(paragraph_advance(raw_of(this), text()) + pill_padding()));
    // At this width the text breaks at line feeds only, so the height is that of the unwrapped
    // text.
    return QSize(width, content_height(width));
}

int PackageCardHeader::Text::heightForWidth(int width) const
{
    // Adds the fraction kept by place, so that the text wraps here as it does in paintEvent.
    return content_height(width + width_difference_);
}

void PackageCardHeader::Text::paintEvent(QPaintEvent* event)
{
    // Calls QFrame's painting directly, past ParagraphLabel's, because the loop below draws the
    // text itself.
    QFrame::paintEvent(event);
    const double padding = pill_padding();
    const double exact_width = width() + width_difference_;
    const QRectF content(padding / 2 + x_offset_, pill ? 1 : 0, exact_width - padding, height() - (pill ? 2 : 0));
    const Lines lines = wrap_lines(exact_width);
    const double block = lines.lines.size() * lines.step;
    // A pill centres its block of lines in the height inside the frame; the other texts start at
    // the top.
    const double first_top = pill ? content.top() + (content.height() - block) / 2 : content.top();
    const int oy = window_y(this);
    const QColor colour = palette().color(foregroundRole());
    QPainter painter(this);
    for (int i = 0; i < lines.lines.size(); ++i) {
        const QString& line = lines.lines[i];
        const double x = pill ? content.left() + (content.width() - components::text_advance(lines.raw_font, line)) / 2
                              : content.left();
        // Centres the font's line box within the step: a step of 18 and a line height of 16 put
        // the box 1 pixel down.
        const double box_top = first_top + i * lines.step + (lines.step - lines.line_height) / 2;
        // Rounds in window coordinates, then goes back to the widget's own. A box top of 3.5 in a
        // widget at window row 100 becomes 104 - 100 = 4, and an ascent of 12 puts the baseline at
        // 16.
        const double baseline = qRound(oy + box_top) - oy + qRound(lines.raw_font.ascent());
        components::draw_raw_text(painter, lines.raw_font, line, QPointF(x, baseline), colour);
    }
}

// --------------------------------------------------------------------- header

PackageCardHeader::PackageCardHeader(const core::PurchasePackage& package, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("purchaseCardHeader"));
    // Ignored lets the layout make the header narrower than its size hint; the height then follows
    // from heightForWidth.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The order matters: add_text turns the third text into the pill, and layout_texts aligns the
    // first two on a common baseline.
    add_text(QString::fromStdString(package.title), QStringLiteral("purchaseCardTitle"));
    add_text(QStringLiteral("（%1 天）").arg(days_text(package.days)), QStringLiteral("purchaseCardDays"));
    if (!package.activation_name.empty())
        add_text(QString::fromStdString(package.activation_name), QStringLiteral("purchaseCardBadge"));
}

PackageCardHeader::~PackageCardHeader() = default;

PackageCardHeader::Text* PackageCardHeader::add_text(const QString& text, const QString& object_name)
{
    // The header owns the label as its Qt parent; texts_ merely points to it.
    auto* label = new Text(text, this);
    label->setObjectName(object_name);
    label->pill = texts_.size() == 2;
    label->setAlignment(label->pill ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
    // Mouse events pass through the label to the header beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts_.push_back(label);
    return label;
}

double PackageCardHeader::text_minimum_width(const Text* text, bool whole)
{
    const QRawFont raw = raw_of(text);
    const double advance = whole ? paragraph_advance(raw, text->text()) : widest_segment_advance(raw, text->text());
    return advance + text->pill_padding();
}

// Works in three steps: share out the widths, place the texts from left to right, then centre the
// pill in the finished row height. Without `apply` no widget is touched, so the size queries can
// call it for a trial width.
int PackageCardHeader::layout_texts(int width, bool apply) const
{
    const std::size_t n = texts_.size();
    std::vector<double> natural(n), minimum(n), weight(n), widths(n);
    std::vector<bool> fixed(n, false);
    double natural_sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        natural[i] = text_minimum_width(texts_[i], true);
        minimum[i] = text_minimum_width(texts_[i], false);
        // Padding cannot shrink, so it does not count towards a text's share of the shortage.
        weight[i] = natural[i] - texts_[i]->pill_padding();
        widths[i] = natural[i];
        natural_sum += natural[i];
    }

    // Shares the shortage out by text width; a text that would go below its
    // widest segment stays there and leaves the rest to the others.
    double overflow = natural_sum - width;
    // Texts of 100, 60 and 40 in a width of 150 are 50 short and would get 75, 45 and 30. If the
    // second cannot go below 50, it stays there and gives up 10; the next pass takes the other 40
    // from the first and third, giving about 71.4 and 28.6. Each repeated pass fixes at least one
    // more text, so the loop ends.
    while (overflow > 0) {
        double total_weight = 0;
        for (std::size_t i = 0; i < n; ++i)
            total_weight += fixed[i] ? 0 : weight[i];
        // With no shrinkable text left, the row stays wider than `width`.
        if (total_weight <= 0)
            break;
        // Kept apart from `overflow`, so that every text in this pass is judged against the same
        // shortage, whatever its position.
        double running = overflow;
        bool any_fixed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!fixed[i] && minimum[i] > natural[i] - overflow * weight[i] / total_weight) {
                fixed[i] = true;
                widths[i] = minimum[i];
                running -= natural[i] - minimum[i];
                any_fixed = true;
            }
        }
        if (any_fixed) {
            overflow = running;
            continue;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!fixed[i])
                widths[i] = natural[i] - overflow * weight[i] / total_weight;
        break;
    }

    // Spare room goes in front of the pill and pushes it to the right end. Texts of 100, 60 and 40
    // in a width of 300 leave 100, so the pill starts at 260.
    const double free_space = std::max(width - natural_sum, 0.0);
    int baseline = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 2); ++i)
        baseline = std::max(baseline, qRound(raw_of(texts_[i]).ascent()));

    std::vector<QRect> rects(n);
    std::vector<double> exact_x(n);
    double x = 0;
    int row_height = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Text* text = texts_[i];
        if (text->pill)
            x += free_space;
        // Rounds both edges instead of the width, so that neighbouring rectangles meet without a
        // gap or an overlap.
        const int left = qRound(x);
        const int right = qRound(x + widths[i]);
        // Lowers the text with the smaller ascent: with ascents of 20 and 14 the second starts at
        // row 6.
        const int top = text->pill ? 0 : baseline - qRound(raw_of(text).ascent());
        rects[i] = QRect(left, top, right - left, text->content_height(widths[i]));
        exact_x[i] = x;
        // QRect::bottom() is the last row inside the rectangle, hence the 1.
        row_height = std::max(row_height, rects[i].bottom() + 1);
        x += widths[i];
    }
    // Has to wait for the loop above, since a later text can still raise the row height.
    for (std::size_t i = 0; i < n; ++i)
        if (texts_[i]->pill)
            rects[i].moveTop(qRound((row_height - rects[i].height()) / 2.0));
    if (apply)
        for (std::size_t i = 0; i < n; ++i)
            texts_[i]->place(exact_x[i], widths[i], rects[i]);
    return row_height;
}

QSize PackageCardHeader::sizeHint() const
{
    double natural_sum = 0;
    for (const Text* text : texts_)
        natural_sum += text_minimum_width(text, true);
    const int width = int(std::ceil(natural_sum));
    return QSize(width, layout_texts(width, false));
}

QSize PackageCardHeader::minimumSizeHint() const
{
    // A minimum width of 0 lets the column shrink below the texts' natural width.
    return QSize(0, sizeHint().height());
}

int PackageCardHeader::heightForWidth(int width) const
{
    return layout_texts(width, false);
}

void PackageCardHeader::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // Uses the same calculation as heightForWidth, so the texts fit the height the layout was
    // told.
    layout_texts(width(), true);
}

// --------------------------------------------------------------- configuration

PackageCardConfiguration::PackageCardConfiguration(const QString& text, QWidget* parent)
    : ParagraphLabel(text, parent)
{
}

PackageCardConfiguration::~PackageCardConfiguration() = default;

// Splits at spaces first and then at break chances inside each word. Runs of spaces collapse to
// one, and a space at which a line breaks is dropped, so no line starts with one.
PackageCardConfiguration::Lines PackageCardConfiguration::wrap_lines(double width) const
{
    Lines out;
    out.raw_font = raw_of(this);
    out.line_height = rounded_line_height(out.raw_font);
    QString line;
    for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList segments = line_break_segments(word);
        for (int j = 0; j < segments.size(); ++j) {
            // Only a word's first segment gets a space before it; the later ones continue the same
            // word.
            const QString joined = line + (j == 0 && !line.isEmpty() ? QStringLiteral(" ") : QString()) + segments[j];
            if (!line.isEmpty() && components::text_advance(out.raw_font, joined) > width) {
                out.lines << line;
                line = segments[j];
            } else {
                line = joined;
            }
        }
    }
    // A text that is empty or holds just spaces gives no lines, and so a height of 0.
    if (!line.isEmpty())
        out.lines << line;
    return out;
}

QSize PackageCardConfiguration::sizeHint() const
{
    // A width without limit keeps everything on one line, which gives the natural width.
    const Lines lines = wrap_lines(std::numeric_limits<double>::max());
    double widest = 0;
    for (const QString& line : lines.lines)
        widest = std::max(widest, components::text_advance(lines.raw_font, line));
    return QSize(int(std::ceil(widest)), lines.lines.size() * lines.line_height);
}

int PackageCardConfiguration::heightForWidth(int width) const
{
    const Lines lines = wrap_lines(width);
    return lines.lines.size() * lines.line_height;
}

void PackageCardConfiguration::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    const Lines lines = wrap_lines(width());
    const QColor colour = palette().color(foregroundRole());
    QPainter painter(this);
    for (int i = 0; i < lines.lines.size(); ++i)
        components::draw_raw_text(painter, lines.raw_font, lines.lines[i],
                                  QPointF(0, qRound(lines.raw_font.ascent()) + i * lines.line_height), colour);
}

// ------------------------------------------------------------------ price row

PackageCardPriceRow::PackageCardPriceRow(double price, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("purchaseCardPriceRow"));
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    price_ = new components::LineLabel(price_text(price), this);
    price_->setObjectName(QStringLiteral("purchaseCardPrice"));
    price_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The unit takes the price label to measure it, so the label must exist first. As the later
    // child the unit also lies above the price.
    unit_ = new Unit(QStringLiteral(" /台"), price_, this);
    unit_->setObjectName(QStringLiteral("purchaseCardUnit"));
    unit_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

PackageCardPriceRow::~PackageCardPriceRow() = default;

void PackageCardPriceRow::set_price(double price)
{
    const QString text = price_text(price);
    // Compares the formatted texts, so two prices that read the same cause no relayout.
    if (text == price_->text())
        return;
    price_->setText(text);
    // Set here as well as in resizeEvent, because a new price need not change the row's own size.
    price_->setGeometry(QRect(QPoint(0, 0), price_->sizeHint()));
    // The unit covers the whole row: it starts beside the price but may go on at the left edge of
    // the lines below.
    unit_->setGeometry(rect());
    // Its geometry is often unchanged, yet its characters move with the price's width.
    unit_->update();
    updateGeometry();
}

double PackageCardPriceRow::natural_width() const
{
    return components::text_advance(raw_of(price_), price_->text()) +
           components::text_advance(raw_of(unit_), unit_->text());
}

QSize PackageCardPriceRow::sizeHint() const
{
    return QSize(int(std::ceil(natural_width())), price_->sizeHint().height());
}

QSize PackageCardPriceRow::minimumSizeHint() const
{
    return QSize(0, price_->sizeHint().height());
}

int PackageCardPriceRow::heightForWidth(int width) const
{
    return unit_->flow_after_price(width, nullptr);
}

void PackageCardPriceRow::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    price_->setGeometry(QRect(QPoint(0, 0), price_->sizeHint()));
    unit_->setGeometry(rect());
}

PackageCardPriceRow::Unit::Unit(const QString& text, components::LineLabel* price, QWidget* parent)
    : LineLabel(text, parent), price_(price)
{
}

PackageCardPriceRow::Unit::~Unit() = default;

// Walks the unit character by character from the price's right edge, for both measuring and
// painting. With a price of 70, a width of 80 and advances of 4, 6 and 14, the slash ends exactly
// at 80 and stays, while the last character would reach 94 and wraps. Two lines of 30 make a
// height of 60.
int PackageCardPriceRow::Unit::flow_after_price(int width, QPainter* painter) const
{
    const int line_height = price_->sizeHint().height();
    const QRawFont price_raw = raw_of(price_);
    const QRawFont unit_raw = raw_of(this);
    // The price's ascent, not the unit's, puts the smaller or larger unit on the price's baseline.
    const int ascent = qRound(price_raw.ascent());
    const QColor colour = palette().color(foregroundRole());
    double x = components::text_advance(price_raw, price_->text());
    int line = 0;
    for (const QChar c : text()) {
        const QString glyph(c);
        const double advance = components::text_advance(unit_raw, glyph);
        const bool space = c.isSpace();
        // Spaces take up room but do not wrap. A character already at the left edge stays there
        // even if it is wider than the row.
        if (!space && x > 0 && x + advance > width) {
            x = 0;
            ++line;
        }
        if (painter && !space)
            components::draw_raw_text(*painter, unit_raw, glyph, QPointF(x, line * line_height + ascent), colour);
        x += advance;
    }
    return (line + 1) * line_height;
}

int PackageCardPriceRow::Unit::heightForWidth(int width) const
{
    return flow_after_price(width, nullptr);
}

void PackageCardPriceRow::Unit::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    flow_after_price(width(), &painter);
}

}  // namespace orvane::ui
