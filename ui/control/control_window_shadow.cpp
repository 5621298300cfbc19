#include "ui/control/control_window_shadow.h"

#include "ui/control/control_geometry.h"

#include <QEvent>
#include <QPainter>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace orvane::ui {

namespace {

const QColor kShadowColour(17, 17, 17);

// One box pass along rows (step 1) or columns (step w): each value becomes
// the mean of the `left` values before it, itself and the `right` after it.
void box_pass(const float* in, float* out, int lines, int length, int along, int across, int left, int right)
{
    const double inverse = 1.0 / (left + right + 1);
    for (int line = 0; line < lines; ++line) {
        const float* src = in + line * across;
        float* dst = out + line * across;
        double sum = 0;
        for (int k = 0; k <= std::min(right, length - 1); ++k)
            sum += src[k * along];
        for (int i = 0; i < length; ++i) {
            dst[i * along] = float(sum * inverse);
            if (i + right + 1 < length)
                sum += src[(i + right + 1) * along];
            if (i - left >= 0)
                sum -= src[(i - left) * along];
        }
    }
}

}  // namespace

ShadowMetrics shadow_metrics(double scale, double ratio)
{
    ShadowMetrics m;
    m.side = int(std::ceil(81 * scale));
    m.top = int(std::ceil(58 * scale));
    m.bottom = int(std::ceil(104 * scale));
    m.radius = 15.12 * scale;
    m.offset = 23.4 * scale;
    const double sigma = 27 * scale * ratio;
    // The box length whose three passes approximate a Gaussian: 3 sqrt(2 pi) / 4.
    m.box = int(std::floor(sigma * 1.879971205 + 0.5));
    const int reach = m.box / 2;
    const int drop = int(std::ceil((m.offset + m.radius) * ratio));
    m.core_length = (6 * reach + 2 * drop + 5) / ratio;
    return m;
}

void blur_three_boxes(float* values, int w, int h, int box)
{
    if (box < 1 || w < 1 || h < 1)
        return;
    const int v = box / 2;
    std::pair<int, int> boxes[3] = {{v, v}, {v, v}, {v, v}};
    if (box % 2 == 0) {
        boxes[0] = {v - 1, v};
        boxes[1] = {v, v - 1};
    }
    std::vector<float> other(size_t(w) * h);
    for (const auto& [left, right] : boxes) {
        box_pass(values, other.data(), h, w, 1, w, left, right);
        box_pass(other.data(), values, w, h, w, 1, left, right);
    }
}

QImage render_shadow_image(const QSizeF& core, const ShadowMetrics& metrics, double ratio)
{
    const QSize pixels(int(std::ceil((core.width() + 2 * metrics.side) * ratio)),
                       int(std::ceil((core.height() + metrics.top + metrics.bottom) * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (image.isNull())
        return image;
    const QRectF core_rect(QPointF(metrics.side, metrics.top), core);

    QImage shape(pixels, QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(ratio);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing, true);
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
            const int a = std::clamp(round_half_up(0.22 * alpha[size_t(y) * w + x]), 0, 255);
            row[x] = qPremultiply(qRgba(kShadowColour.red(), kShadowColour.green(), kShadowColour.blue(), a));
        }
    }

    const QRectF inner = core_rect.adjusted(metrics.radius, metrics.radius, -metrics.radius, -metrics.radius);
    if (inner.isValid()) {
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(inner, Qt::transparent);
    }
    return image;
}

ControlWindowShadow::ControlWindowShadow(QWidget* control_window)
    : QWidget(control_window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                  Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
      window_(control_window)
{
    setObjectName(QStringLiteral("controlWindowShadow"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    control_window->installEventFilter(this);
}

ControlWindowShadow::~ControlWindowShadow() = default;

bool ControlWindowShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return false;
    switch (event->type()) {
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

void ControlWindowShadow::follow()
{
    QSize d = window_->property("windowDesignSize").toSize();
    if (d.isEmpty())
        d = window_->size();
    if (!d.isEmpty())
        scale_ = std::min(double(window_->width()) / d.width(), double(window_->height()) / d.height());
    const int side = int(std::ceil(81 * scale_));
    setGeometry(window_->geometry().adjusted(-side, -int(std::ceil(58 * scale_)), side,
                                             int(std::ceil(104 * scale_))));
    update();
    if (window_->isVisible() && !window_->isMinimized())
        show();
    else
        hide();
}

void ControlWindowShadow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (QWindow* native = windowHandle())
        native->setProperty("orvaneAtomicLayeredResize", true);
}

void ControlWindowShadow::paintEvent(QPaintEvent*)
{
    const double d = devicePixelRatioF();
    const ShadowMetrics metrics = shadow_metrics(scale_, d);
    const int L = metrics.side;
    const int T = metrics.top;
    const int B = metrics.bottom;
    const double m = metrics.radius;
    const double area_w = width() - 2 * L;
    const double area_h = height() - T - B;
    if (area_w <= 0 || area_h <= 0)
        return;

    const QSizeF core(std::min(area_w, metrics.core_length), std::min(area_h, metrics.core_length));
    const double cx = (area_w - core.width()) * d;
    const double cy = (area_h - core.height()) * d;
    const QSize pixels(int(std::ceil((core.width() + 2 * L) * d)), int(std::ceil((core.height() + T + B) * d)));
    if (cache_.size() != pixels || !qFuzzyCompare(cache_.devicePixelRatio(), d) ||
        !qFuzzyCompare(cached_core_.width(), core.width()) || !qFuzzyCompare(cached_core_.height(), core.height())) {
        cached_core_ = core;
        cache_ = render_shadow_image(core, metrics, d);
        ++image_builds_;
    }
    if (cache_.isNull())
        return;

    QPainter painter(this);
    painter.scale(1 / d, 1 / d);
    // Cut through the middle column and row, stretch those to the window.
    const int x_cut = int(std::floor(((area_w - cx / d) * 0.5 + L) * d));
    const int y_cut = int(std::floor(((area_h - cy / d) * 0.5 + T) * d));
    const double src_x[4] = {0, double(x_cut), double(x_cut + 1), double(cache_.width())};
    const double dst_x[4] = {0, double(x_cut), x_cut + 1 + cx, cache_.width() + cx};
    const double src_y[4] = {0, double(y_cut), double(y_cut + 1), double(cache_.height())};
    const double dst_y[4] = {0, double(y_cut), y_cut + 1 + cy, cache_.height() + cy};
    const QRectF window_inner = QRectF(L, T, area_w, area_h).adjusted(m, m, -m, -m);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRectF source(src_x[col], src_y[row], src_x[col + 1] - src_x[col], src_y[row + 1] - src_y[row]);
            const QRectF target(dst_x[col], dst_y[row], dst_x[col + 1] - dst_x[col], dst_y[row + 1] - dst_y[row]);
            if (source.width() <= 0 || source.height() <= 0)
                continue;
            if (row == 1 && col == 1) {
                const QRectF logical(target.x() / d, target.y() / d, target.width() / d, target.height() / d);
                if (window_inner.contains(logical))
                    continue;
            }
            painter.drawImage(target, cache_, source);
        }
    }

    // Nothing under the window itself.
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(L, T, area_w, area_h), m, m);
}

}  // namespace orvane::ui
