/*
 * Measures and paints the sidebar's text from raw-font glyph advances, so the width a label asks
 * for and the place its glyphs land come from the same numbers. Both labels take their baseline
 * from centred_baseline and their colour from row_text_color, which looks at the parent row. The
 * plain label places one run of text by its alignment; the expiry label works leftwards from the
 * right edge, first the unit text, then the bold number, then the heart. Object names matter, as
 * painting branches on them.
 */
#include "ui/wall/home_labels.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/text_selection.h"
#include "ui/components/typography.h"
#include "ui/wall/home_list_row.h"
#include "ui/wall/wall_paint.h"

#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

using components::scale_design_px;

HomeLineLabel::HomeLineLabel(const QString& text, QWidget* parent) : components::LineLabel(text, parent) {}

HomeLineLabel::~HomeLineLabel() = default;

QSize HomeLineLabel::sizeHint() const
{
    // Polishing applies the style sheet's font first; a hint measured before it could use another
    // font than the one painted.
    ensurePolished();
    const QRawFont& raw = raw_font();
    // Rounding up keeps a fractional advance inside the label: 40.2 px asks for 41.
    return QSize(int(std::ceil(components::text_advance(raw, text()))), rounded_line_height(raw));
}

QSize HomeLineLabel::minimumSizeHint() const
{
    return sizeHint();
}

void HomeLineLabel::paintEvent(QPaintEvent*)
{
    if (width() <= 0 || height() <= 0 || text().isEmpty())
        return;
    const QRawFont& raw = raw_font();
    // Other labels keep their whole text, so a right-aligned one wider than the label gets a
    // negative x and loses its left part.
    const QString shown = objectName() == QLatin1String("deviceListName")
                              ? components::elide_text(raw, text(), width())
                              : text();
    if (shown.isEmpty())
        return;
    const double advance = components::text_advance(raw, shown);
    double x = 0;
    // In a 100 px label a 40 px text starts at 60 when right-aligned, at 30 when centred and at 0
    // otherwise.
    if (alignment() & Qt::AlignRight)
        x = width() - advance;
    else if (alignment() & Qt::AlignHCenter)
        x = (width() - advance) / 2;
    if (objectName() == QLatin1String("deviceListIndex"))
        x -= scale_design_px(2.77);
    const QPointF origin(x, centred_baseline(raw, height()));

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    components::draw_raw_text(painter, raw, shown, origin, row_text_color(this));
    components::paint_text_selection(selection(), painter, raw, shown, origin, palette());
}

namespace {

// The heart of a shared device: outline for a share received, filled for a
// share granted.
QSvgRenderer& heart_renderer(bool outline)
{
    static const QByteArray path("M8 13.4S2.2 9.9 2.2 6.45a3.1 3.1 0 0 1 5.8-1.7 3.1 3.1 0 0 1 5.8 1.7C13.8 9.9 8 13.4 8 13.4z");
    static QSvgRenderer stroked(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
                                           "<path d='") +
                                path +
                                "' fill='none' stroke='#6b6b6b' stroke-width='1.6' stroke-linejoin='round'/></svg>");
    static QSvgRenderer filled(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'>"
                                          "<path d='") +
                               path + "' fill='#111111'/></svg>");
    return outline ? stroked : filled;
}

const QRegularExpression& leading_number()
{
    // Splits "12 天" into "12" and "天"; text that does not start with a digit does not match and is
    // painted in one piece.
    static const QRegularExpression pattern(QStringLiteral("^(\\d+)\\s*(.*)$"));
    return pattern;
}

}  // namespace

HomeExpiryLabel::HomeExpiryLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("deviceListExpiry"));
    setFixedWidth(66);
    setWordWrap(false);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextFormat(Qt::PlainText);
}

HomeExpiryLabel::~HomeExpiryLabel() = default;

void HomeExpiryLabel::set_share_flags(bool received, bool granted)
{
    if (received == received_share_ && granted == granted_share_)
        return;
    received_share_ = received;
    granted_share_ = granted;
    update();
}

QSize HomeExpiryLabel::sizeHint() const
{
    ensurePolished();
    const QMargins m = contentsMargins();
    // The fixed width makes minimumWidth() 66, so the hint stays the same whatever the text is.
    const QSize hint(minimumWidth(), 2 * margin() + fontMetrics().height() + m.top() + m.bottom());
    return hint.expandedTo(minimumSize());
}

QSize HomeExpiryLabel::minimumSizeHint() const
{
    return sizeHint();
}

void HomeExpiryLabel::paintEvent(QPaintEvent*)
{
    const QString whole = text();
    if (width() <= 0 || height() <= 0 || whole.isEmpty())
        return;
    const QRawFont raw = components::ui_raw_font(font(), this);
    const double baseline = centred_baseline(raw, height());
    const QColor colour = row_text_color(this);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Left edge of what the heart stands before.
    double number_left;
    const QRegularExpressionMatch match = leading_number().match(whole);
    if (match.hasMatch()) {
        const QRawFont bold = components::ui_raw_font(components::make_ui_font(this, 11.5, components::kWeightBold), this);
        const QString number = match.captured(1);
        // The gap is one space whatever stood there: "12天" and "12  天" paint alike, and a bare
        // "12" still ends one space short of the edge.
        const QString rest = QStringLiteral(" ") + match.captured(2);
        const double rest_x = width() - components::text_advance(raw, rest);
        const double number_advance = components::text_advance(bold, number);
        components::draw_raw_text(painter, raw, rest, QPointF(rest_x, baseline), colour);
        components::draw_raw_text(painter, bold, number, QPointF(rest_x - number_advance, baseline), colour);
        // The number counts as at least s(21) wide, so with the same unit text the hearts of
        // narrower numbers line up.
        number_left = rest_x - std::max(number_advance, scale_design_px(21));
    } else {
        number_left = width() - components::text_advance(raw, whole);
        components::draw_raw_text(painter, raw, whole, QPointF(number_left, baseline), colour);
    }

    if (received_share_ || granted_share_) {
        const double side = scale_design_px(11);
        const QRectF square(number_left - scale_design_px(3) - side, (height() - side) / 2, side, side);
        // With both flags set the outline wins, because only the received flag is passed on.
        render_svg(painter, heart_renderer(received_share_), square);
    }
}

}  // namespace orvane::ui
