/*
 * Paints a slider puzzle from two images made once in the constructor: a decorated backdrop and
 * the plain gradient the piece is cut from. new_challenge draws a target and a height, and the
 * setters clamp x, move two marker widgets and request a repaint. paintEvent then needs only the
 * images and the three stored coordinates.
 */
#include "ui/components/slider_stage.h"

#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator64>

#include <algorithm>
#include <cmath>

namespace orvane::ui::components {

namespace {

constexpr QSize kStageSize(407, 198);

// An invisible child that follows the hole or the piece; the stage paints both itself. Mouse
// events pass through it, and the parent owns it.
QWidget* make_marker(QWidget* parent, const QString& name)
{
    auto* marker = new QWidget(parent);
    marker->setObjectName(name);
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    marker->setAttribute(Qt::WA_TranslucentBackground);
    marker->setAttribute(Qt::WA_NoSystemBackground);
    marker->resize(SliderStage::kPieceSize, SliderStage::kPieceSize);
    return marker;
}

// 0 .. n - 1 from one 32-bit draw of the process-wide generator.
int bounded(quint32 n)
{
    const quint32 value = quint32(QRandomGenerator64::global()->generate());
    // Scales the draw instead of taking a remainder; 64 bits keep the product from overflowing.
    // For n = 107, a draw of 2^31 gives 53.
    return int((quint64(value) * n) >> 32);
}

int blend(int from, int to, double t)
{
    return int(std::lround(from + (to - from) * t));
}

QColor ink(int alpha)
{
    return QColor(17, 17, 17, alpha);
}

QPainterPath rounded(const QRectF& rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, SliderStage::kRadius, SliderStage::kRadius);
    return path;
}

}  // namespace

SliderStage::SliderStage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("captchaSliderStage"));
    setFixedSize(kStageSize);
    setAttribute(Qt::WA_OpaquePaintEvent);
    hole_ = make_marker(this, QStringLiteral("captchaSliderHole"));
    piece_ = make_marker(this, QStringLiteral("captchaSliderPiece"));

    base_image_ = background(size());
    // The copy shares its pixels until the painter below writes to it, so base_image_ stays a
    // plain gradient.
    decorated_image_ = base_image_;
    {
        QPainter painter(&decorated_image_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink(15));
        painter.drawEllipse(QRectF(-40, height() - 82, width() + 79, 127));
        painter.setBrush(QColor(255, 255, 255, 128));
        painter.drawEllipse(QRectF(18, 24, 98, 98));
    }
    // Must exist before new_challenge, which raises it, so the first puzzle has generation 1.
    setProperty("challengeGeneration", 0);
    new_challenge();
}

QImage SliderStage::background(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const double w = size.width();
    const double h = size.height();
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double dx = (x - 0.18 * w) / (1.2 * w);
            const double dy = (y - 0.12 * h) / (0.9 * h);
            const double e = std::sqrt(dx * dx + dy * dy);
            int from, to;
            double t;
            // Both branches meet at 0xe6, so no edge shows at 0.42. At e = 0.71, t is 0.5 and the
            // grey is 220, halfway from 230 to 210.
            if (e <= 0.42) {
                from = 0xf2, to = 0xe6, t = e / 0.42;
            } else {
                from = 0xe6, to = 0xd2, t = std::min(1.0, (e - 0.42) / 0.58);
            }
            const int c = blend(from, to, t);
            line[x] = qRgba(c, c, c, 255);
        }
    }
    return image;
}

int SliderStage::max_x() const
{
    // 407 - 58 = 349 at the fixed size. The minimum of 1 keeps the clamp ranges valid for a width
    // no larger than the piece.
    return std::max(width() - kPieceSize, 1);
}

void SliderStage::new_challenge()
{
    // Gives 92 to 232, so the hole starts clear of the 58 px piece waiting at 0. The height below
    // becomes 21 to 100, and the hole's lower edge reaches 158 of 198 at most.
    const int t = int(std::lround((bounded(107) + 70) * 1.32));
    set_target_x(t);
    puzzle_y_ = int(std::lround((bounded(61) + 16) * 1.32));
    setProperty("holeY", puzzle_y_);
    setProperty("challengeGeneration", property("challengeGeneration").toInt() + 1);
    // Comes last because it also moves both markers to the new height; set_target_x above still
    // used the old one.
    set_piece_x(0);
}

void SliderStage::set_piece_x(int x)
{
    piece_x_ = std::clamp(x, 0, max_x());
    move_children();
    update();
}

void SliderStage::set_target_x(int x)
{
    target_x_ = std::max(std::min(x, max_x()), 1);
    setProperty("targetX", target_x_);
    move_children();
    update();
}

void SliderStage::move_children()
{
    hole_->move(target_x_, puzzle_y_);
    piece_->move(piece_x_, puzzle_y_);
}

void SliderStage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    target_x_ = std::max(std::min(target_x_, max_x()), 1);
    setProperty("targetX", target_x_);
    piece_x_ = std::clamp(piece_x_, 0, max_x());
    move_children();
}

void SliderStage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(rounded(QRectF(rect())));
    painter.drawImage(0, 0, decorated_image_);

    const QRectF hole(target_x_, puzzle_y_, kPieceSize, kPieceSize);
    painter.setPen(QPen(ink(51), 1));
    painter.setBrush(ink(43));
    painter.drawRoundedRect(hole, kRadius, kRadius);

    const QRectF piece(piece_x_, puzzle_y_, kPieceSize, kPieceSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink(72));
    // The shadow sits 3 px lower and is drawn first, so the piece covers all but its lower rim.
    painter.drawRoundedRect(piece.translated(0, 3), kRadius, kRadius);

    painter.save();
    painter.setClipPath(rounded(piece), Qt::IntersectClip);
    // Copies the gradient from the hole's position, not the piece's own, so the piece blends in
    // once it lies over the hole. This works because the image has the stage's size and is drawn
    // at its origin.
    painter.drawImage(piece, base_image_, hole);
    // Lifts the piece's clip before the outline, which would otherwise lose its outer half.
    painter.restore();
    painter.setPen(QPen(ink(56), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(piece, kRadius, kRadius);
}

}  // namespace orvane::ui::components
