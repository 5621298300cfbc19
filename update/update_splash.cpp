/*
 * Paints a restart notice as a translucent top-level window around one child card, which draws
 * everything except the shadow. A timer asks the card to repaint, and the card works out the arc's
 * angle from the window's running clock, so a late tick makes the arc jump ahead instead of
 * slowing down. After painting, the card calls back into the window, which publishes the count and
 * angle as properties and queues the first-frame callback once. Size and position follow from the
 * card, whose height depends on the measured fonts.
 */
#include "update/update_splash.h"

#include "app/ui_setup/ui_fonts.h"
#include "ui/components/desktop_forms.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>

#include <cmath>

namespace orvane::ui {

namespace {
// The splash's lengths are its design lengths times its own factor 1.1.
constexpr double kCardWidth = 330;
// 14 × 1.1 = 15.4. The painted card and the window mask both use it, so their outlines agree.
constexpr double kRadius = 15.4;
constexpr double kRingTop = 35.2;
constexpr double kRingSize = 52.8;
constexpr double kPenWidth = 4.4;
// Left margin, text and an equal right margin fill the card: 26.4 + 277.2 + 26.4 = 330.
constexpr double kTextLeft = 26.4;
constexpr double kTextWidth = 277.2;
constexpr double kTitleTop = 110;
constexpr double kDetailGap = 33;
// One full turn; a 40 ms tick therefore moves the arc by 16 degrees.
constexpr double kTurnMs = 900;
}  // namespace

class UpdateSplashCard : public QWidget {
public:
    UpdateSplashCard(const QString& version, const QString& previous, const QElapsedTimer* clock,
                     std::function<void(double)> painted, QWidget* parent)
        : QWidget(parent), version_(version), previous_(previous), clock_(clock), painted_(std::move(painted))
    {
        setObjectName(QStringLiteral("updateSplashCard"));
        title_font_ = build_ui_font(15.4, logicalDpiY(), 63);
        detail_font_ = build_ui_font(12.65, logicalDpiY(), 50);
        title_height_ = QFontMetricsF(title_font_).height();
        detail_height_ = QFontMetricsF(detail_font_).height();
        // 160.6 is 110 above the title, 33 between the two lines and 17.6 below the second.
        // Rounding up keeps the last pixel row of text inside the card.
        setFixedSize(int(kCardWidth), int(std::ceil(title_height_ + 160.6 + detail_height_)));
    }

    QString version_text() const
    {
        // Both versions go in through one arg() call, so a "%2" inside the first would not be
        // replaced.
        return previous_.isEmpty() ? QStringLiteral("v%1").arg(version_)
                                   : QStringLiteral("v%1 → v%2").arg(previous_, version_);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Wraps at a full turn: 225 ms gives 90 degrees, 900 ms gives 0 again.
        const double theta = std::fmod(double(clock_->elapsed()) * 360.0 / kTurnMs, 360.0);
        {
            // This scope ends the painter before the callback runs.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);

            const QRectF ring(width() * 0.5 - kRingSize / 2, kRingTop, kRingSize, kRingSize);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(0xec, 0xec, 0xec), kPenWidth, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
            painter.drawEllipse(ring);
            painter.setPen(QPen(QColor(0x11, 0x11, 0x11), kPenWidth, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
            // Qt counts arcs in sixteenths of a degree, counter-clockwise, so subtracting theta
            // turns the arc clockwise. At 225 ms it starts at (45 - 90) × 16 = -720 and spans
            // 1440, a quarter circle.
            painter.drawArc(ring, qRound((45.0 - theta) * 16.0), 90 * 16);

            painter.setFont(title_font_);
            painter.drawText(QRectF(kTextLeft, kTitleTop, kTextWidth, title_height_), Qt::AlignCenter,
                             QStringLiteral("正在重启，请稍候"));

            painter.setFont(detail_font_);
            painter.setPen(QColor(0x9a, 0x9a, 0x9a));
            const QRectF detail(kTextLeft, title_height_ + kTitleTop + kDetailGap, kTextWidth, detail_height_);
            painter.drawText(detail, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tarvossa"));
            painter.drawText(detail, Qt::AlignRight | Qt::AlignVCenter, version_text());
        }
        if (painted_)
            painted_(-theta);
    }

private:
    QString version_;
    QString previous_;
    // Borrowed from the splash, which starts it before the event loop can paint the card.
    const QElapsedTimer* clock_;
    std::function<void(double)> painted_;
    QFont title_font_;
    QFont detail_font_;
    double title_height_ = 0;
    double detail_height_ = 0;
};

UpdateSplash::UpdateSplash(const QString& version, const QString& previous, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen)
{
    setObjectName(QStringLiteral("updateSplash"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty("paintCount", 0);
    setProperty("animationFrame", 0.0);

    card_ = new UpdateSplashCard(version, previous, &clock_, [this](double frame) { on_card_painted(frame); }, this);
    // Leaves 70 pixels left, right and above, and 96 below, because the shadow is shifted
    // downwards.
    setFixedSize(card_->width() + 140, card_->height() + 166);
    card_->move(70, 70);

    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(70.4);
    shadow->setOffset(0, 26.4);
    shadow->setColor(QColor(17, 17, 17, 77));
    card_->setGraphicsEffect(shadow);
    // Without a compositor the window shows the card alone, cut to its
    // rounded shape, without the shadow that would come out black.
    const auto fit_form = [this, shadow](bool translucent) {
        shadow->setEnabled(translucent);
        if (translucent) {
            clearMask();
            return;
        }
        QPainterPath path;
        // The card's geometry is in window coordinates, which setMask() expects.
        path.addRoundedRect(QRectF(card_->geometry()), kRadius, kRadius);
        setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill));
    };
    fit_form(translucent_windows_shown());
    follow_translucency(this, fit_form);

    // Centres the card, not the window: with the larger bottom margin, centring the window would
    // put the card 13 pixels too high. Without a screen the position is left alone.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - card_->geometry().center());

    connect(&repaint_timer_, &QTimer::timeout, card_, [card = card_] { card->update(); });
    clock_.start();
    repaint_timer_.start(40);
}

// An empty application version gives the short "v<version>" text.
UpdateSplash::UpdateSplash(const QString& version, QWidget* parent)
    : UpdateSplash(version, QCoreApplication::applicationVersion(), parent)
{
}

UpdateSplash::~UpdateSplash() = default;

void UpdateSplash::set_first_frame_callback(std::function<void()> callback)
{
    first_frame_ = std::move(callback);
}

QWidget* UpdateSplash::card() const { return card_; }

QString UpdateSplash::version_text() const { return card_->version_text(); }

// Counts every card paint, including those the window system asks for, so the count can differ
// from the number of timer ticks.
void UpdateSplash::on_card_painted(double frame)
{
    setProperty("animationFrame", frame);
    ++paint_count_;
    setProperty("paintCount", paint_count_);
    if (paint_count_ == 1) {
        // After the paint has been handed to the window system, never
        // inside the paint; gone with the splash.
        QTimer::singleShot(0, this, [this] {
            // Looked up only now, so a callback set or cleared between the paint and this call
            // still counts.
            if (first_frame_)
                first_frame_();
        });
    }
}

}  // namespace orvane::ui
