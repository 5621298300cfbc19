/*
 * Draws a soft shadow in a separate input-transparent window around its target. The target's
 * events lead to follow(), and place() sets the shadow's geometry and visibility. paintEvent
 * renders a shadow for a core of limited size, caches it and draws it in nine pieces, stretching a
 * one-pixel middle slice to the window's real size. The blur is three box passes in each direction
 * over the shape's alpha. Metrics are in logical pixels except the box length, which counts device
 * pixels.
 */
#include "ui/components/window_shadow.h"

#include "ui/components/desktop_forms.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QPainter>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane::ui {

namespace {

// One box pass along rows (step 1) or columns (step w): each value becomes
// the sum of the `left` values before it, itself and the `right` after it,
// over the full window length.
void box_pass(const float* in, float* out, int lines, int length, int along, int across, int left, int right)
{
    // The divisor stays the full window length near the ends too, so values beyond the edge count
    // as 0 and the shadow fades out.
    const double inverse = 1.0 / (left + right + 1);
    for (int line = 0; line < lines; ++line) {
        const float* src = in + line * across;
        float* dst = out + line * across;
        double sum = 0;
        for (int k = 0; k <= std::min(right, length - 1); ++k)
            sum += src[k * along];
        // Keeps a running sum: after writing, the next value on the right enters and the oldest on
        // the left leaves, so the cost does not grow with the box. With left and right 1, the row
        // 0, 3, 0, 0 becomes 1, 1, 1, 0. Input and output must be separate buffers, as old values
        // are still read.
        for (int i = 0; i < length; ++i) {
            dst[i * along] = float(sum * inverse);
            if (i + right + 1 < length)
                sum += src[(i + right + 1) * along];
            if (i - left >= 0)
                sum -= src[(i - left) * along];
        }
    }
}

bool same_length(double a, double b)
{
    // Relative tolerance, so rounding in the core arithmetic does not discard the cached image.
    return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

}  // namespace

int gaussian_box_length(double sigma)
{
    // Rounds to the nearest whole length: sigma 10 gives floor(18.80 + 0.5) = 19.
    return int(std::floor(sigma * 1.879971205 + 0.5));
}

double shadow_core_length(int box, double radius, double offset, double ratio)
{
    // Three passes reach at most 3 * (box / 2) pixels to each side, so a core this long has a
    // middle that the corners' blur does not touch and that can be stretched. Box 19, radius
    // 18.48, offset 4 and ratio 1 give 54 + 46 + 5 = 105.
    return (6 * (box / 2) + 2 * std::ceil((radius + offset) * ratio) + 5) / ratio;
}

std::array<std::pair<int, int>, 3> box_passes(int box)
{
    // An even box has no centre, so two passes lean opposite ways and a third is one longer. Box
    // 18 gives (8, 9), (9, 8), (9, 9), which adds up to 26 on both sides; box 19 gives (9, 9)
    // three times.
    const int v = box / 2;
    if (box % 2 == 0)
        return {{{v - 1, v}, {v, v - 1}, {v, v}}};
    return {{{v, v}, {v, v}, {v, v}}};
}

void blur_three_boxes(float* values, int w, int h, int box)
{
    if (box < 1 || w < 1 || h < 1)
        return;
    std::vector<float> other(size_t(w) * h);
    // Each turn blurs rows into the spare buffer and columns back, so the result ends up in
    // `values`.
    for (const auto& [left, right] : box_passes(box)) {
        box_pass(values, other.data(), h, w, 1, w, left, right);
        box_pass(other.data(), values, w, h, w, 1, left, right);
    }
}

QImage render_shadow_image(const QSizeF& core, const ShadowMetrics& metrics, double ratio, const QColor& colour)
{
    const QSize pixels(int(std::ceil((core.width() + 2 * metrics.side) * ratio)),
                       int(std::ceil((core.height() + metrics.top + metrics.bottom) * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    const QRectF core_rect(QPointF(metrics.side, metrics.top), core);

    QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(ratio);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Just the shape that casts the shadow moves down; core_rect stays where the window will
        // be.
        painter.translate(0, metrics.offset);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(core_rect, metrics.radius, metrics.radius);
    }

    const int w = pixels.width();
    const int h = pixels.height();
    std::vector<float> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * w + x] = float(qAlpha(row[x]));
    }
    blur_three_boxes(alpha.data(), w, h, metrics.box);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(int(std::floor(metrics.opacity * alpha[size_t(y) * w + x] + 0.5)), 0, 255);
            // The image format is premultiplied, so the colour must be scaled by its alpha before
            // it is stored.
            row[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), a));
        }
    }

    // The window covers this inner part, so it is cleared; a core narrower than two radii has no
    // such part.
    const QRectF inner = core_rect.adjusted(metrics.radius, metrics.radius, -metrics.radius, -metrics.radius);
    if (inner.isValid()) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(inner, Qt::transparent);
    }
    return image;
}

WindowShadow::WindowShadow(QWidget* target, const QString& object_name, const QColor& colour)
    : QWidget(target, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      target_(target), colour_(colour)
{
    setObjectName(object_name);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    target->installEventFilter(this);
    follow_translucency(this, [this](bool) { follow(); });
}

WindowShadow::~WindowShadow() = default;

bool WindowShadow::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false here and below lets the target still receive its events.
    if (watched != target_)
        return false;
    switch (event->type()) {
    case QEvent::DynamicPropertyChange:
        // The scale can change without a move or resize, so it needs its own case.
        if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "windowContentScale")
            follow();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        follow();
        break;
    case QEvent::Hide:
        hide();
        break;
    default:
        break;
    }
    return false;
}

void WindowShadow::place(const ShadowMetrics& metrics, bool visible)
{
    // paintEvent subtracts these same margins to get the window's size back, so both must use
    // matching metrics.
    setGeometry(target_->geometry().adjusted(-metrics.side, -metrics.top, metrics.side, metrics.bottom));
    update();
    // A shadow is nothing but translucency: without a compositor it would be
    // a black frame around its window, so the window goes without.
    setVisible(visible && translucent_windows_shown());
}

void WindowShadow::showEvent(QShowEvent* event)
{
    // Before the window is mapped: the pointer over the shadow reaches what
    // lies below it.
    if (!pointer_passes_) {
        pass_pointer_through(this);
        pointer_passes_ = true;
    }
    QWidget::showEvent(event);
    // A hint for a platform layer that resizes layered windows atomically;
    // nothing here reads it.
    if (QWindow* native = windowHandle())
        native->setProperty("orvaneAtomicLayeredResize", true);
}

void WindowShadow::paintEvent(QPaintEvent*)
{
    const double d = devicePixelRatioF();
    const ShadowMetrics m = metrics(d);
    const double area_w = width() - 2 * m.side;
    const double area_h = height() - m.top - m.bottom;
    if (area_w <= 0 || area_h <= 0)
        return;

    // A window larger than the core length uses the capped core, so resizing it reuses the cached
    // image; a smaller one gets an image of its own size.
    const QSizeF core(std::min(area_w, m.core_length), std::min(area_h, m.core_length));
    // The device pixels the middle slice must add. A 800 pixel area with a 105 pixel core at ratio
    // 1 gives 695, so the slice is drawn 696 wide.
    const double sx = (area_w - core.width()) * d;
    const double sy = (area_h - core.height()) * d;
    const QSize pixels(int(std::ceil((core.width() + 2 * m.side) * d)),
                       int(std::ceil((core.height() + m.top + m.bottom) * d)));
    if (cache_.size() != pixels || cache_.devicePixelRatio() != d || !same_length(cached_core_.width(), core.width()) ||
        !same_length(cached_core_.height(), core.height()) || cached_scale_ != scale_) {
        cached_core_ = core;
        cached_scale_ = scale_;
        cache_ = render_shadow_image(core, m, d, colour_);
        ++image_builds_;
    }
    if (cache_.isNull())
        return;

    QPainter painter(this);
    // Undoes the device ratio so that the slice edges below are whole device pixels of the cached
    // image.
    painter.scale(1 / d, 1 / d);
    // Cut through the middle column and row; that one-pixel slice stretches.
    const int mx = int(std::floor((core.width() / 2 + m.side) * d));
    const int my = int(std::floor((core.height() / 2 + m.top) * d));
    const double src_x[4] = {0, double(mx), double(mx + 1), double(cache_.width())};
    const double dst_x[4] = {0, double(mx), mx + 1 + sx, cache_.width() + sx};
    const double src_y[4] = {0, double(my), double(my + 1), double(cache_.height())};
    const double dst_y[4] = {0, double(my), my + 1 + sy, cache_.height() + sy};
    const QRectF window_rect(m.side, m.top, area_w, area_h);
    const QRectF window_inner = window_rect.adjusted(m.radius, m.radius, -m.radius, -m.radius);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF source(src_x[col], src_y[row], src_x[col + 1] - src_x[col], src_y[row + 1] - src_y[row]);
            const QRectF target(dst_x[col], dst_y[row], dst_x[col + 1] - dst_x[col], dst_y[row + 1] - dst_y[row]);
            if (source.width() <= 0 || source.height() <= 0)
                continue;
            // The stretched centre is skipped when it lies wholly behind the window, where the
            // image is clear anyway.
            if (row == 1 && col == 1) {
                const QRectF logical(target.x() / d, target.y() / d, target.width() / d, target.height() / d);
                if (window_inner.isValid() && window_inner.contains(logical))
                    continue;
            }
            painter.drawImage(target, cache_, source);
        }
    }

    // The shadow window stacks above its target: nothing of it may cover
    // the window, rounded corners included.
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Uses logical pixels, which the reset transform restored.
    painter.drawRoundedRect(window_rect, m.radius, m.radius);
}

}  // namespace orvane::ui
