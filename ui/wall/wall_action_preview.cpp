/*
 * Paints the whole card picture from the widget's width, height, density and enabled state, with
 * no child widgets. paintEvent works from the bottom up: it measures the fonts, derives the bar's
 * height from them, then centres the icon, headline and note in the space left above. The dots
 * form a small state machine beside it: changeEvent starts or stops the timer, each timeout
 * advances dots_, and the next paint shows the count. State changes only request a repaint, so no
 * layout is cached.
 */
#include "ui/wall/wall_action_preview.h"

#include "ui/components/design_px.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/wall/wall_paint.h"

#include <QEvent>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace orvane::ui {

namespace {

using components::kDesignScale;

const QColor kInk(0x11, 0x11, 0x11);

// The icons are drawn by renderers made once per process.
QSvgRenderer& icon_renderer(bool purchase)
{
    static QSvgRenderer bag(QByteArray(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#c4c4c4' "
        "stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'>"
        "<path d='M5 8h14l1 12H4z'/><path d='M9 10V7a3 3 0 0 1 6 0v3'/></svg>"));
    static QSvgRenderer gift(QByteArray(
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#c4c4c4' "
        "stroke-width='1.6' stroke-linejoin='round'>"
        "<path d='M4.6 10.6h14.8v8.8H4.6z'/><path d='M3.5 7.4h17v3.2h-17z'/><path d='M12 7.4v12'/>"
        "<path d='M12 7.4S11.2 3.6 9 3.6a1.9 1.9 0 0 0 0 3.8'/>"
        "<path d='M12 7.4s.8-3.8 3-3.8a1.9 1.9 0 0 1 0 3.8'/></svg>"));
    return purchase ? bag : gift;
}

// The sizes of one layout, in px.
struct BarMetrics {
    // The table values are percentages of the width, which paintEvent turns into pixels with pct.
    // u insets the text from the sides, t and r add padding to the bar's height, and m separates
    // title and subtitle.
    double u, t, r, m;
};

}  // namespace

WallActionPreview::WallActionPreview(QWidget* parent, bool purchase) : QWidget(parent), purchase_(purchase)
{
    setObjectName(purchase ? QStringLiteral("emptyWallPurchasePreview") : QStringLiteral("newUserGiftPreview"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the interval is set here; the timer stays idle until the widget becomes disabled.
    dots_timer_.setInterval(300);
    connect(&dots_timer_, &QTimer::timeout, this, &WallActionPreview::advance_dots);
}

WallActionPreview::~WallActionPreview() = default;

// The value is not checked: anything other than 10 or 15 takes the same branches as 5.
void WallActionPreview::set_density(int density)
{
    if (density == density_)
        return;
    density_ = density;
    update();
}

void WallActionPreview::advance_dots()
{
    dots_ = (dots_ + 1) % 4;
    update();
}

void WallActionPreview::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    // Reset in both directions, so every disabled period starts with the bare text and gets its
    // first dot 300 ms later. Disabling the parent card also arrives here, because Qt passes the
    // enabled state down to children.
    dots_ = 0;
    if (isEnabled())
        dots_timer_.stop();
    else
        dots_timer_.start();
    update();
}

void WallActionPreview::paintEvent(QPaintEvent*)
{
    const double W = width();
    const double H = height();
    if (W <= 0 || H <= 0)
        return;
    // A square counts as tall.
    const bool wide = H < W;
    const int d = density_;
    const auto pct = [W](double p) { return W * p / 100; };
    // A font whose on-screen pixel size is p percent of the width.
    const auto font_at = [&](double p, int weight) {
        return components::ui_raw_font(components::make_ui_font(this, pct(p) / kDesignScale, weight), this);
    };
    const auto line_of = [](const QRawFont& font) { return font.ascent() + font.descent(); };

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), QColor(0xfb, 0xfb, 0xfb));

    const double title_p = wide ? (d == 15 ? 5.4 : d == 10 ? 4.6 : 3.6) : (d == 15 ? 6.6 : d == 10 ? 6.4 : 5.6);
    const double subtitle_p = wide ? (d == 15 ? 4.1 : d == 10 ? 3.8 : 3.2) : (d == 10 ? 5.2 : 5);
    const QRawFont title_font = font_at(title_p, components::kWeightSemiBold);
    const QRawFont subtitle_font = font_at(subtitle_p, components::kWeightNormal);
    const double ht = line_of(title_font);
    const double hs = line_of(subtitle_font);

    // Bottom bar.
    BarMetrics bar;
    double o;
    if (wide) {
        bar = d == 15 ? BarMetrics {4.7, 1.2, 1.2, 2.2} : d == 10 ? BarMetrics {3.3, 1.1, 1.1, 2.2}
                                                                 : BarMetrics {2.6, 1.7, 1.7, 2.2};
    } else {
        bar = d == 15 ? BarMetrics {2.0, 1.6, 1.6, 1.1} : d == 10 ? BarMetrics {5.2, 2.8, 3.9, 1.0}
                                                                 : BarMetrics {4.4, 2.4, 3.2, 1.1};
    }
    const double u = pct(bar.u), t = pct(bar.t), r = pct(bar.r), m = pct(bar.m);
    // The height of the bar's text. Wide cards put title and subtitle side by side, so the taller
    // line decides; tall cards stack them. At density 15 there is no subtitle and the title counts
    // alone. For a tall card 200 px wide at density 5, m is 2.2, so lines of 16 and 14 px give 2.2
    // + 14 + 16 = 32.2.
    if (wide)
        o = d == 15 ? std::max(0.0, ht) : std::max(hs, ht);
    else
        o = d == 15 ? ht : m + hs + ht;
    const double v = qRound((wide ? 2 : 1) * kDesignScale) + t + r + o;
    const double y0 = H - v;
    painter.fillRect(QRectF(0, y0, W, v), QColor(255, 255, 255, 209));
    QPen rule(QColor(0xe8, 0xe8, 0xe8), 1);
    rule.setCapStyle(Qt::SquareCap);
    rule.setJoinStyle(Qt::BevelJoin);
    painter.setPen(rule);
    painter.drawLine(QPointF(0, y0), QPointF(W, y0));

    const QString title = purchase_ ? QStringLiteral("购买云手机") : QStringLiteral("点击立即领取");
    // In a wide bar the title gets its natural width, but at most half the card, and the subtitle
    // takes the rest. At 400 px and density 5, u is 10.4 and m is 8.8: a 70 px title puts the
    // subtitle at 89.2 with a width of 300.4, so it ends at 389.6, again 10.4 from the edge.
    const double G = wide ? std::min(W / 2, components::text_advance(title_font, title)) : W - 2 * u;
    const QRectF title_rect(u, wide ? y0 + (v - ht) / 2 : y0 + r + 1, G, ht);
    const bool centred_title = !wide && d == 15;
    draw_text_in_rect(painter, title_font, title, title_rect,
                      centred_title ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter, kInk);

    if (d != 15) {
        const QString subtitle = purchase_ ? QStringLiteral("查看可用套餐") : QStringLiteral("新人专享 · 免费 6 小时");
        const QColor grey(0x9a, 0x9a, 0x9a);
        if (wide)
            draw_text_in_rect(painter, subtitle_font, subtitle, QRectF(u + G + m, y0 + (v - hs) / 2, W - 2 * u - G - m, hs),
                              Qt::AlignRight | Qt::AlignVCenter, grey);
        else
            draw_text_in_rect(painter, subtitle_font, subtitle, QRectF(u, y0 + r + 1 + ht + m, W - 2 * u, hs),
                              Qt::AlignLeft | Qt::AlignVCenter, grey);
    }

    // Upper area: notch (tall only), icon, headline and note, centred
    // between the notch and the bar.
    const double L = pct(2.95);
    // O is the icon's side, N the gap below the icon and the headline, P the headline's size in
    // percent. M is the notch height and stays 0 on wide cards, so the centring formula serves
    // both shapes.
    double O, N, P, M = 0;
    if (wide) {
        O = pct(d == 15 ? 11.7 : d == 10 ? 10 : 8.6);
        N = pct(2.2);
        P = d == 15 ? 7 : d == 10 ? 6.1 : 4.3;
    } else {
        M = pct(4.1);
        const double notch_width = pct(16.5);
        // Without this the grey pen left from the bar's rule would outline the notch.
        painter.setPen(Qt::NoPen);
        painter.setBrush(kInk);
        painter.drawRoundedRect(QRectF((W - notch_width) / 2, L, notch_width, M), M / 2, M / 2);
        O = pct(13);
        N = pct(3.5);
        P = 6.8;
    }
    const QRawFont headline_font = font_at(P, components::kWeightSemiBold);
    const double note_p = (!wide || d == 15) ? 4.7 : d == 10 ? 3.9 : 2.8;
    const QRawFont note_font = font_at(note_p, components::kWeightNormal);
    const double hh = line_of(headline_font);
    // A height of 0 marks the note as absent; the centring and the final drawing step both test
    // for it.
    const double hn = (!wide && d == 15) ? 0 : line_of(note_font);
    // Half of the unused height goes above the icon. With W = 200 on a tall card, L + M is 14.1, O
    // is 26 and N is 7. If y0 is 300, hh 18 and hn 13, then 214.9 px are free and the icon starts
    // at 14.1 + 107.45 = 121.55.
    const double y1 = L + M + (y0 - L - M - O - N - hh - (hn > 0 ? hn + N : 0)) / 2;

    render_svg(painter, icon_renderer(purchase_), QRectF((W - O) / 2, y1, O, O));

    const QRectF headline_rect(0, y1 + O + N, W, hh);
    // The disabled state shows the claiming text whatever purchase_ says; only the headline
    // changes, while icon, bar and note stay as they are.
    if (isEnabled()) {
        draw_text_in_rect(painter, headline_font,
                          purchase_ ? QStringLiteral("暂无云手机") : QStringLiteral("新人专属福利"), headline_rect,
                          Qt::AlignCenter, kInk);
    } else {
        // The box is as wide as the text with all three dots, so the text
        // stays put while dots come and go.
        const QString claiming = QStringLiteral("领取中");
        const double box = components::text_advance(headline_font, claiming) +
                           components::text_advance(headline_font, QStringLiteral("..."));
        draw_text_in_rect(painter, headline_font, claiming + QString(dots_, QLatin1Char('.')),
                          QRectF((W - box) / 2, headline_rect.top(), box, hh), Qt::AlignLeft | Qt::AlignVCenter,
                          kInk);
    }

    if (hn > 0)
        draw_text_in_rect(painter, note_font,
                          purchase_ ? QStringLiteral("购买后即可使用") : QStringLiteral("免费体验 6 小时云手机"),
                          QRectF(0, y1 + O + N + hh + N, W, hn), Qt::AlignCenter, QColor(0xb8, 0xb8, 0xb8));
}

}  // namespace orvane::ui
