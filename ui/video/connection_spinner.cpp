/*
 * Shows a status card over a video view and decides by itself when a live picture has stalled. The
 * state number, the status text and the suppression flag together decide whether the card shows.
 * The methods that change them show or hide the widget and then call report_showing(), which tells
 * the listener about real changes only. One application-wide timer calls tick() on each spinner,
 * which turns the arc and, in state 0, compares the clock with the last activity. Painting takes
 * its geometry from card_layout(), computed afresh from size, state and layout, so no layout needs
 * to be invalidated.
 */
#include "ui/video/connection_spinner.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/text_lines.h"
#include "ui/components/typography.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <chrono>

namespace orvane::ui {

namespace {

using components::draw_raw_text;
using components::make_ui_font;
using components::text_advance;
using components::ui_raw_font;

constexpr qint64 kStallMs = 5000;
constexpr int kTickMs = 100;

const QByteArray kOfflineIcon =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"#c4c4c4\" "
    "stroke-width=\"1.6\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
    "<path d=\"M7.5 18.4a4.5 4.5 0 0 1-.4-9 6 6 0 0 1 11.4 1.8 3.6 3.6 0 0 1-.6 7.2z\"/>"
    "<path d=\"M3.6 3.6l16.8 16.8\"/></svg>";

// Parsed once per process and layout.
QSvgRenderer& offline_icon(bool tile)
{
    // The renderers are held by plain pointers and not deleted, so no Qt object is destroyed
    // during static teardown.
    static QSvgRenderer* fixed = new QSvgRenderer(kOfflineIcon);
    static QSvgRenderer* tiled = new QSvgRenderer(kOfflineIcon);
    return tile ? *tiled : *fixed;
}

qint64 monotonic_ms()
{
    // The lower bound of 1 matters because a last_activity_ms_ of 0 means "no activity yet" and
    // turns the stall watch off.
    return std::max<qint64>(1, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

int known_state(int state)
{
    // Numbers outside 0 to 8 are read as 1, so -1 or 9 gives the connecting card. state_ keeps the
    // raw number, and state() returns it unchanged.
    return state >= 0 && state <= 8 ? state : 1;
}

double pct(double percent, double of)
{
    return of * percent / 100.0;
}

QFont card_font(const QWidget* widget, double pixel_size, int weight)
{
    return make_ui_font(widget, pixel_size / components::kDesignScale, weight);
}

double line_height(const QWidget* widget, const QFont& font)
{
    return QFontMetricsF(font, const_cast<QWidget*>(widget)).height();
}

// One line centred horizontally in `rect` and vertically in its height.
void draw_centred_line(QPainter& painter, const QRawFont& raw, const QString& text, const QRectF& rect,
                       const QColor& colour)
{
    const double x = rect.center().x() - text_advance(raw, text) / 2;
    // Centres ascent plus descent in the height and then steps down to the baseline. With top 0,
    // height 20, ascent 12 and descent 4, the baseline is (20 - 16) / 2 + 12 = 14.
    const double baseline = rect.top() + (rect.height() - raw.ascent() - raw.descent()) / 2 + raw.ascent();
    draw_raw_text(painter, raw, text, QPointF(x, baseline), colour);
}

void draw_ring(QPainter& painter, const QRectF& square, double width, bool arc, int phase)
{
    // A pen paints half its width on either side of the path. Moving the path in by that half
    // keeps the stroke inside the square: a 2.34 wide ring is inset by 1.17.
    const QRectF ring = square.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor("#e4e4e4"), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawEllipse(ring);
    if (!arc)
        return;
    painter.setPen(QPen(QColor("#111111"), width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. Each
    // phase step is 10 degrees and the negative sign turns the arc clockwise: phase 9 starts at
    // -90 degrees, which is six o'clock. The arc spans a quarter circle.
    painter.drawArc(ring, -10 * phase * 16, 90 * 16);
}

}  // namespace

QTimer* ConnectionSpinner::shared_timer()
{
    // The timer is a child of the application object and dies with it. The QPointer then reads
    // null, and the next call makes a new timer instead of returning a dangling one.
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(kTickMs);
        timer->start();
    }
    return timer;
}

ConnectionSpinner::ConnectionSpinner(QWidget* parent) : QWidget(parent), clock_(monotonic_ms)
{
    setObjectName(QStringLiteral("connectionSpinner"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The connection holds for the widget's whole life, hidden or not, because the stall watch has
    // to run while the card is hidden in state 0.
    connect(shared_timer(), &QTimer::timeout, this, &ConnectionSpinner::tick);
}

ConnectionSpinner::~ConnectionSpinner() = default;

void ConnectionSpinner::set_clock(Clock clock)
{
    // An empty function restores the default clock, since clock_ is called without a check.
    clock_ = clock ? std::move(clock) : Clock(monotonic_ms);
}

bool ConnectionSpinner::is_showing() const
{
    return !suppressed_ && state_ != 0 && !status_text_.isEmpty();
}

void ConnectionSpinner::report_showing()
{
    const bool now = is_showing();
    if (now == showing_)
        return;
    // Stored before the listener runs, so a listener that calls back into the spinner does not
    // cause the same change to be reported twice.
    showing_ = now;
    if (on_visibility_changed_)
        on_visibility_changed_();
}

void ConnectionSpinner::show_card()
{
    show();
    raise();
}

void ConnectionSpinner::set_state(int state, const QString& text)
{
    // States 5 to 8 lift a suppression, the others do not. While suppressed, set_state(7, ...)
    // brings the card up, but set_state(3, ...) only records the state.
    if (suppressed_ && state >= 5 && state <= 8)
        suppressed_ = false;
    state_ = state;
    // An empty text keeps the previous one. After reset() there is none, so a state set with an
    // empty text then stays hidden until a text arrives. The stall clock is not touched here.
    if (!text.isEmpty())
        status_text_ = text;
    if (is_showing())
        show_card();
    else
        hide();
    report_showing();
    update();
}

void ConnectionSpinner::resume_after_stall()
{
    qInfo().noquote() << "[spinner] resumed device=" << device_id_;
}

void ConnectionSpinner::reset()
{
    // Read before it is overwritten, because only the end of an interruption is logged as a
    // resume.
    const int old_state = state_;
    last_activity_ms_ = clock_();
    state_ = 0;
    status_text_.clear();
    hide();
    if (old_state == 2)
        resume_after_stall();
    report_showing();
}

void ConnectionSpinner::note_activity()
{
    last_activity_ms_ = clock_();
    // Activity ends state 2 alone. In other states, such as 7, the card stays and just the time
    // stamp moves.
    if (state_ == 2) {
        state_ = 0;
        status_text_.clear();
        hide();
        resume_after_stall();
    }
    report_showing();
}

void ConnectionSpinner::set_suppressed(bool on)
{
    if (on == suppressed_)
        return;
    suppressed_ = on;
    if (on || state_ == 0 || status_text_.isEmpty())
        hide();
    else
        show_card();
    report_showing();
    update();
}

void ConnectionSpinner::set_tile_layout(bool on)
{
    tile_layout_ = on;
    update();
}

void ConnectionSpinner::set_density(int density)
{
    density_ = density;
    update();
}

void ConnectionSpinner::set_stall_watch_paused(bool paused)
{
    stall_watch_paused_ = paused;
    last_activity_ms_ = 0;
}

void ConnectionSpinner::tick()
{
    const int state = state_;
    // There are 36 phases of 10 degrees. A step of 4 turns the arc 40 degrees per tick, a full
    // turn in 9 ticks or 0.9 s. State 4 turns twice as fast.
    phase_ = (phase_ + (state == 4 ? 8 : 4)) % 36;
    if (state == 0 && !suppressed_ && !stall_watch_paused_ && last_activity_ms_ > 0) {
        const qint64 elapsed = clock_() - last_activity_ms_;
        // The comparison is strict: 5000 ms without activity is still live, 5001 is a stall. The
        // check runs once per tick, so the card can come up to about one tick later.
        if (elapsed > kStallMs) {
            // Leaving state 0 also stops this branch from running again, so each interruption is
            // logged once.
            state_ = 2;
            status_text_ = QStringLiteral("连接中断");
            qWarning().noquote() << "[spinner] stalled no-data-ms=" << elapsed << "device=" << device_id_;
            show_card();
            report_showing();
        }
    }
    // Tests state_ and not the copy taken above, so a stall found in this very tick is painted as
    // well. States 7 and 8 have nothing that turns and need no repaint.
    if (state_ != 0 && state_ != 7 && state_ != 8)
        update();
}

QString ConnectionSpinner::title_text() const
{
    // Titles are fixed per state and do not show the owner's text. States 1, 3, 4 and 6 share the
    // default title.
    switch (known_state(state_)) {
    case 0:
        return {};
    case 2:
        return QStringLiteral("连接中断");
    case 5:
        // State 5 covers both a factory reset and a reboot. The owner's text is the one thing that
        // tells them apart.
        return status_text_.contains(QStringLiteral("恢复出厂")) ? QStringLiteral("正在还原")
                                                                 : QStringLiteral("正在重启");
    case 7:
        return QStringLiteral("设备离线");
    case 8:
        return QStringLiteral("连接失败");
    default:
        return QStringLiteral("连接中…");
    }
}

QString ConnectionSpinner::detail_text() const
{
    const int state = known_state(state_);
    // Tiles use fixed lines in place of the owner's text, except in states 2 and 8, where the text
    // passes through.
    if (tile_layout_) {
        switch (state) {
        case 7:
            return QStringLiteral("请联系管理员处理");
        case 2:
        case 8:
            return status_text_;
        case 5:
            return QStringLiteral("约 10 分钟内恢复");
        default:
            return QStringLiteral("正在建立画面通道");
        }
    }
    // In the fixed layout this text would repeat the title word for word, so a hint takes its
    // place.
    if (state == 7 && status_text_ == QStringLiteral("设备离线"))
        return QStringLiteral("请联系管理员处理");
    if (status_text_ == QStringLiteral("正在连接…"))
        return QStringLiteral("正在建立画面通道");
    return status_text_;
}

void ConnectionSpinner::paintEvent(QPaintEvent*)
{
    if (!is_showing())
        return;
    const int state = known_state(state_);
    const CardLayout card = card_layout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The darker background marks state 7 in both layouts, and state 5 in the fixed layout alone.
    const bool grey = tile_layout_ ? state == 7 : (state == 5 || state == 7);
    painter.fillRect(rect(), QColor(grey ? "#f7f7f7" : "#fbfbfb"));
    if (!card.pill.isEmpty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#111111"));
        painter.drawRoundedRect(card.pill, card.pill.height() / 2, card.pill.height() / 2);
    }
    // A ring width of 0 is how the layouts ask for the offline icon.
    if (card.ring_width > 0)
        draw_ring(painter, card.icon, card.ring_width, card.arc, phase_);
    else
        offline_icon(tile_layout_).render(&painter, card.icon);

    draw_centred_line(painter, ui_raw_font(card.title_font, this), title_text(), card.title, QColor("#6b6b6b"));
    const QRawFont detail = ui_raw_font(card.detail_font, this);
    // A box one line high that moves down after each line, so each line is centred in its own
    // slot.
    QRectF line(card.detail.topLeft(), QSizeF(card.detail.width(), card.detail_line_height));
    for (const QString& text : card.detail_lines) {
        draw_centred_line(painter, detail, text, line, QColor("#b8b8b8"));
        line.translate(0, card.detail_line_height);
    }
}

ConnectionSpinner::CardLayout ConnectionSpinner::card_layout() const
{
    return tile_layout_ ? tile_layout() : fixed_layout();
}

ConnectionSpinner::CardLayout ConnectionSpinner::fixed_layout() const
{
    const int state = known_state(state_);
    const double w = width();
    const double h = height();
    // A square view counts as portrait in both layouts.
    const bool landscape = w > h;
    CardLayout card;
    if (!landscape)
        card.pill = QRectF(w / 2 - 22, 5.5, 44, 11);

    card.title_font = card_font(this, landscape ? pct(4.3, w) : 15.3, components::kWeightSemiBold);
    card.detail_font = card_font(this, landscape ? pct(2.8, w) : 9.9, components::kWeightNormal);
    card.detail_line_height = line_height(this, card.detail_font);
    const QRawFont detail = ui_raw_font(card.detail_font, this);
    // The wrapping width matches the title and detail boxes below, which leave 6 on either side.
    for (const components::TextLine& line : components::break_text_lines(detail, detail_text(), w - 12))
        card.detail_lines << line.text;
    const double th = line_height(this, card.title_font);
    const double dh = card.detail_lines.size() * card.detail_line_height;

    const bool offline = state == 7 || state == 8;
    const double icon = landscape ? pct(offline ? 8.6 : 7.3, w) : (offline ? 32 : 28) * 0.9;
    // The 10.8 is two gaps of 5.4, above and below the title. In portrait the block moves down by
    // half the pill's height. For h 300, icon 25.2, th 20 and dh 14 the top is (300 - 70) / 2 +
    // 5.5 = 120.5.
    const double top = (h - (icon + th + dh + 10.8)) / 2 + (landscape ? 0 : 5.5);
    card.icon = QRectF((w - icon) / 2, top, icon, icon);
    if (!offline) {
        card.ring_width = landscape ? pct(0.65, w) : 2.34;
        card.arc = true;
    }
    card.title = QRectF(6, card.icon.bottom() + 5.4, w - 12, th);
    card.detail = QRectF(6, card.icon.bottom() + 10.8 + th, w - 12, dh);
    return card;
}

ConnectionSpinner::CardLayout ConnectionSpinner::tile_layout() const
{
    const int state = known_state(state_);
    const double w = width();
    const double h = height();
    const bool landscape = w > h;
    const int d = density_;
    // Percentages of the width: portrait, then landscape at densities 15, 10
    // and the rest.
    auto pick = [&](double portrait, double d15, double d10, double other) {
        return pct(!landscape ? portrait : d == 15 ? d15 : d == 10 ? d10 : other, w);
    };
    CardLayout card;
    const double inset = pick(2.95, 4.7, 3.3, 2.6);
    double pill_height = 0;
    if (!landscape) {
        const double pill_width = pct(16.5, w);
        pill_height = pct(4.1, w);
        card.pill = QRectF(w / 2 - pill_width / 2, inset, pill_width, pill_height);
    }
    const double icon = state == 7 ? pick(13, 11.7, 10, 8.6) : pick(11.8, 9.4, 7.8, 7.3);
    const double gap = pick(3.5, 2.2, 2.2, 2.2);
    // For a landscape tile 200 wide at density 10 the title size is 6.1 percent of the width,
    // 12.2.
    card.title_font = card_font(this, pick(6.8, 7.0, 6.1, 4.3), components::kWeightSemiBold);
    card.detail_font = card_font(this, pick(4.7, 4.7, 3.9, 2.8), components::kWeightNormal);
    const double th = line_height(this, card.title_font);
    // Portrait tiles at density 15 drop the detail line. The zero height also removes its gap from
    // the stack and leaves the detail box empty.
    const double dh = (d == 15 && !landscape) ? 0 : line_height(this, card.detail_font);
    card.detail_line_height = dh;
    if (dh > 0)
        card.detail_lines << detail_text();

    // Centred between the top inset and the info overlay, when there is one.
    double bottom = h;
    if (parentWidget()) {
        // The overlay may sit at another level of the widget tree, so its top edge is brought into
        // this widget's coordinates by way of global ones.
        if (const auto* info = parentWidget()->findChild<QWidget*>(QStringLiteral("devicePreviewInfoOverlay")))
            bottom = mapFromGlobal(info->mapToGlobal(QPoint(0, 0))).y();
    }
    const double upper = inset + pill_height;
    const double stack = gap + icon + th + (dh > 0 ? gap + dh : 0);
    // With upper 20, bottom 200, gap 5, icon 30, title 15 and detail 10, the stack is 5 + 30 + 15
    // + 15 = 65 and the icon starts at 20 + (180 - 65) / 2 = 77.5.
    card.icon = QRectF(w / 2 - icon / 2, upper + (bottom - upper - stack) / 2, icon, icon);
    // Unlike the fixed layout, a tile in state 8 keeps the ring but without the arc. Only state 7
    // gets the offline icon.
    if (state != 7) {
        card.ring_width = pick(1.2, 1.2, 0.9, 0.65);
        card.arc = state != 8;
    }
    card.title = QRectF(0, card.icon.bottom() + gap, w, th);
    card.detail = QRectF(0, card.icon.bottom() + 2 * gap + th, w, dh);
    return card;
}

}  // namespace orvane::ui
