// The tile's glass frames, the remaining-time halo, the share marker and the
// navigation keys.
#include "ui/preview/preview_glass.h"

#include "app/diagnostics/preview_stage_table.h"
#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QtWidgets/private/qpixmapfilter_p.h>

#include <cmath>
#include <mutex>
#include <vector>

// Q_INIT_RESOURCE declares the resource's initialiser in the global namespace.
static void init_preview_key_images()
{
    Q_INIT_RESOURCE(preview_keys);
}

namespace orvane::ui {

namespace {

using components::scale_design_px;

const QColor kVeil(255, 255, 255, 209);
const QColor kOutline(0xe8, 0xe8, 0xe8);
const QColor kBackdropFill(0xfb, 0xfb, 0xfb);

// Rounded down to whole units. If the scaled value is below 1 the result is 0, which QPen draws as
// a cosmetic line one device pixel wide.
int outline_width()
{
    return int(std::floor(scale_design_px(1)));
}

// Halves go towards positive infinity, also below zero: 2.5 gives 3 and -2.5 gives -2, where
// std::round would give -3.
int round_half_up(double x)
{
    return int(std::floor(x + 0.5));
}

// Line height and baseline of one raw-font line centred in `height`.
int centred_baseline(const QRawFont& raw, double height)
{
    // Each metric is rounded on its own before adding. Ascent 10.6, descent 2.4 and leading 0 give
    // a line of 11 + 2 = 13; in a height of 20 the top is 3.5, rounded to 4, and the baseline is
    // 15.
    const int ascent = round_half_up(raw.ascent());
    const int line = ascent + round_half_up(raw.descent()) + round_half_up(raw.leading());
    return round_half_up((height - line) / 2) + ascent;
}

}  // namespace

// ---- glass frame ---------------------------------------------------------------

PreviewGlassFrame::PreviewGlassFrame(QWidget* parent) : QFrame(parent), blur_(new QPixmapBlurFilter(this))
{
    blur_->setRadius(kBlurRadius);
    blur_->setBlurHints(QGraphicsBlurEffect::QualityHint);
}

PreviewGlassFrame::~PreviewGlassFrame() = default;

void PreviewGlassFrame::set_corner_radius(double radius, bool square_top)
{
    radius_ = radius;
    square_top_ = square_top;
    update();
}

// A dense frame paints no glass at all; halo only matters together with dense and then draws the
// glow behind the remaining time.
void PreviewGlassFrame::set_dense(bool dense, bool halo)
{
    dense_ = dense;
    halo_ = halo;
    update();
}

void PreviewGlassFrame::set_video_glass(bool on)
{
    video_glass_ = on;
    update();
}

QPainterPath PreviewGlassFrame::shape_path() const
{
    const double w = width();
    const double h = height();
    QPainterPath path;
    if (square_top_) {
        // The limit keeps the curves inside the frame: radius 12 at height 8 becomes 8, so the
        // side lines never run above the top edge.
        const double r = std::min({radius_, h, w / 2});
        path.moveTo(0, 0);
        path.lineTo(w, 0);
        path.lineTo(w, h - r);
        path.quadTo(w, h, w - r, h);
        path.lineTo(r, h);
        path.quadTo(0, h, 0, h - r);
        path.closeSubpath();
    } else {
        path.addRoundedRect(QRectF(0, 0, w, h), radius_, radius_);
    }
    return path;
}

void PreviewGlassFrame::refresh_backdrop(const QPixmap& picture, const QSize& tile_size)
{
    // Frames without CPU glass keep no stale picture either.
    backdrop_ = QPixmap();
    // No repaint is requested here, because paintEvent does not draw the backdrop in either mode.
    if (dense_ || video_glass_)
        return;
    // isVisibleTo looks only at the frame's own visibility within its parent, so a frame in a
    // window that is not shown yet still gets its backdrop. With no picture or an empty frame,
    // only the veil and the outline remain.
    if (!picture.isNull() && isVisibleTo(parentWidget()) && !size().isEmpty()) {
        PreviewStageScope stage(StageBackdropCropBlur);
        // The crop is larger than the frame by this margin on each side, so the blur near the
        // edges mixes in real neighbouring pixels.
        const int l = kBackdropMargin;
        const double ratio = picture.devicePixelRatioF();
        // Geometry is in logical pixels, so the picture size is brought to the same unit. A
        // picture 120 wide on a tile 100 wide shifts the region by 10: a frame at x = 0 reads from
        // picture x = 10, less the margin.
        const QSize q(round_half_up(picture.width() / ratio), round_half_up(picture.height() / ratio));
        // The picture is centred on the tile and may be larger than it.
        const QRect region = geometry()
                                 .translated((q.width() - tile_size.width()) / 2, (q.height() - tile_size.height()) / 2)
                                 .adjusted(-l, -l, l, l);
        QPixmap crop(region.size() * ratio);
        crop.setDevicePixelRatio(ratio);
        // Parts of the region that lie outside the picture keep this fill instead of uninitialised
        // pixels.
        crop.fill(kBackdropFill);
        {
            // The inner scope ends the painter before the crop is used as the source of the blur.
            QPainter painter(&crop);
            painter.drawPixmap(-region.topLeft(), picture);
        }
        QPixmap blurred(size() * ratio);
        blurred.setDevicePixelRatio(ratio);
        blurred.fill(Qt::transparent);
        {
            QPainter painter(&blurred);
            // Drawing at minus the margin puts the extra border outside the target, so only the
            // frame's own area is kept.
            blur_->draw(&painter, QPointF(-l, -l), crop);
        }
        backdrop_ = blurred;
    }
    update();
}

// Accepts a null frame, so callers need no check of their own.
void refresh_glass_backdrop(PreviewGlassFrame* frame, const QPixmap& picture, const QSize& tile_size)
{
    if (frame)
        frame->refresh_backdrop(picture, tile_size);
}

void PreviewGlassFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (dense_) {
        if (halo_) {
            const QImage halo = text_halo();
            if (!halo.isNull())
                painter.drawImage(QPointF(0, 0), halo);
        }
        return;
    }
    // The glass is composed in a pixmap of physical pixels and then used as a brush for one
    // antialiased path. That way backdrop, veil and outline all end at the same smooth edge.
    const double ratio = devicePixelRatioF();
    QPixmap glass(size() * ratio);
    glass.fill(Qt::transparent);
    {
        QPainter p(&glass);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        if (!video_glass_ && !backdrop_.isNull())
            p.drawPixmap(QPointF(0, 0), backdrop_);
        p.fillRect(QRectF(0, 0, width(), height()), kVeil);
        const int pen_width = outline_width();
        p.setPen(QPen(kOutline, pen_width));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving it inwards by half its width keeps the whole
        // line inside the shape. The radius shrinks by the same amount to stay concentric with the
        // outer edge.
        const double half = pen_width / 2.0;
        if (square_top_)
            p.drawLine(QPointF(0, half), QPointF(width(), half));
        else
            p.drawRoundedRect(QRectF(0, 0, width(), height()).adjusted(half, half, -half, -half), radius_ - half,
                              radius_ - half);
    }
    QBrush brush(glass);
    // The glass pixmap carries no pixel ratio of its own. Without this inverse scale a ratio of 2
    // would show it at twice its size, with only the top left quarter visible.
    brush.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(shape_path());
}

// Draws the label's text in white on a frame-sized image, finds the box of its ink and stacks
// blurred copies of it. The label itself is not painted here; it only supplies text, font and
// position.
QImage PreviewGlassFrame::text_halo() const
{
    const auto* label = findChild<QLabel*>(QStringLiteral("devicePreviewRemaining"), Qt::FindDirectChildrenOnly);
    if (!label)
        return QImage();
    PreviewStageScope stage(StageTextShadow);
    const double ratio = devicePixelRatioF();
    const QSize pixels(round_half_up(width() * ratio), round_half_up(height() * ratio));
    QImage text(pixels, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    // A LineLabel supplies the raw font it holds; for other labels one is derived from the widget
    // font.
    const auto* line = qobject_cast<const components::LineLabel*>(label);
    const QRawFont raw = line ? line->raw_font() : components::ui_raw_font(label->font(), label);
    {
        QPainter p(&text);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        const QRect at = label->geometry();
        components::draw_raw_text(p, raw, label->text(), QPointF(at.x(), at.y() + centred_baseline(raw, at.height())),
                                  Qt::white);
    }
    // The box of all inked pixels; nothing inked, nothing to blur.
    int left = pixels.width(), top = pixels.height(), right = -1, bottom = -1;
    for (int y = 0; y < text.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(text.constScanLine(y));
        for (int x = 0; x < text.width(); ++x)
            if (qAlpha(row[x]) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    QImage halo(pixels, QImage::Format_ARGB32_Premultiplied);
    halo.fill(Qt::transparent);
    if (right < 0)
        return halo;
    const QRect box(QPoint(left, top), QPoint(right, bottom));
    // Sigma is half the blur radius in physical pixels. If 2 design pixels come to 2 units at
    // ratio 2, sigma is 2 and the kernel reaches 6 pixels to each side.
    const QImage tight = gaussian_white_halo(text, box, scale_design_px(2) * ratio * 0.5);
    const QImage wide = gaussian_white_halo(text, box, scale_design_px(3) * ratio * 0.5);
    QPainter p(&halo);
    // The second pass strengthens the inner glow: an alpha of 0.5 drawn twice gives 0.75. The wide
    // layer then adds a softer outer edge.
    p.drawImage(0, 0, tight);
    p.drawImage(0, 0, tight);
    p.drawImage(0, 0, wide);
    p.end();
    // Set only after the layers are drawn, because they were placed in physical pixels; from here
    // on the image draws at the frame's logical size.
    halo.setDevicePixelRatio(ratio);
    return halo;
}

// Blurs the alpha channel in two one-dimensional passes, rows first and columns second, which
// costs far less than a square kernel. The box must enclose all the ink, since rows outside it are
// not read.
QImage gaussian_white_halo(const QImage& source, const QRect& box, double sigma)
{
    const int w = source.width();
    const int h = source.height();
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (sigma <= 0 || box.isEmpty())
        return out;
    // Three sigma hold nearly all of the curve's weight. A sigma of 1.5 gives a reach of 5 and a
    // kernel of 11 values.
    const int reach = int(std::ceil(3 * sigma));
    std::vector<double> kernel(size_t(2 * reach + 1));
    double sum = 0;
    for (int j = -reach; j <= reach; ++j)
        sum += kernel[size_t(j + reach)] = std::exp(-double(j) * j / (2 * sigma * sigma));
    // With a sum of 1, areas of even alpha larger than the kernel keep their strength.
    for (double& k : kernel)
        k /= sum;
    const QRect image(0, 0, w, h);
    // The first pass widens the box only sideways, as rows without ink stay zero in row_pass; the
    // second pass also covers the rows above and below. Both are cut to the image so the indices
    // stay in range.
    const QRect across = box.adjusted(-reach, 0, reach, 0) & image;
    const QRect around = box.adjusted(-reach, -reach, reach, reach) & image;
    std::vector<double> row_pass(size_t(w) * size_t(h), 0.0);
    for (int y = across.top(); y <= across.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = across.left(); x <= across.right(); ++x) {
            double a = 0;
            for (int j = -reach; j <= reach; ++j) {
                const int sx = x + j;
                // Samples beyond the image count as transparent, and the kernel is not rescaled,
                // so the glow fades towards the image border.
                if (sx >= 0 && sx < w)
                    a += qAlpha(line[sx]) * kernel[size_t(j + reach)];
            }
            row_pass[size_t(y) * size_t(w) + size_t(x)] = a;
        }
    }
    for (int y = around.top(); y <= around.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = around.left(); x <= around.right(); ++x) {
            double a = 0;
            for (int j = -reach; j <= reach; ++j) {
                const int sy = y + j;
                if (sy >= 0 && sy < h)
                    a += row_pass[size_t(sy) * size_t(w) + size_t(x)] * kernel[size_t(j + reach)];
            }
            const int v = std::clamp(round_half_up(a), 0, 255);
            // In premultiplied format white has colour values equal to its alpha, hence the same
            // number four times.
            line[x] = qRgba(v, v, v, v);
        }
    }
    return out;
}

// ---- share marker --------------------------------------------------------------

PreviewShareLabel::PreviewShareLabel(QWidget* parent) : QLabel(parent)
{
    // Keeps the text from being interpreted as rich text.
    setTextFormat(Qt::PlainText);
}

void PreviewShareLabel::set_outline(bool on)
{
    outline_ = on;
    update();
}

void PreviewShareLabel::set_dense(bool on)
{
    dense_ = on;
    // The size hint depends on the dense mode, so the layout has to ask for it again; a repaint
    // alone would keep the old size.
    updateGeometry();
    update();
}

double PreviewShareLabel::icon_size() const
{
    return scale_design_px(dense_ ? 7 : 9);
}

QSize PreviewShareLabel::sizeHint() const
{
    const double i = icon_size();
    if (dense_)
        return QSize(int(std::ceil(i)), int(std::ceil(i)));
    const QRawFont raw = components::ui_raw_font(font(), this);
    // The gap of 4 design pixels belongs to the text: without text the hint is just the heart's
    // width. paintEvent uses the same gap, so the two must change together.
    const double text = this->text().isEmpty() ? 0 : components::text_advance(raw, this->text()) + scale_design_px(4);
    const int line = round_half_up(raw.ascent()) + round_half_up(raw.descent()) + round_half_up(raw.leading());
    return QSize(int(std::ceil(i + text)), int(std::ceil(std::max<double>(line, i))));
}

void PreviewShareLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double i = icon_size();
    const QByteArray look = outline_ ? QByteArray("fill='none' stroke='#111' stroke-width='1.6' stroke-linejoin='round'")
                                     : QByteArray("fill='#111'");
    // The heart is drawn in a 16 by 16 view box and scaled to the icon size, so its stroke width
    // scales along with it.
    QSvgRenderer heart(QByteArray("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16' ") + look +
                       "><path d='M8 13.4S2.2 9.9 2.2 6.45a3.1 3.1 0 0 1 5.8-1.7 3.1 3.1 0 0 1 5.8 1.7C13.8 9.9 8 13.4 "
                       "8 13.4z'/></svg>");
    heart.render(&painter, QRectF(0, (height() - i) / 2, i, i));
    if (dense_ || text().isEmpty())
        return;
    const QRawFont raw = components::ui_raw_font(font(), this);
    components::draw_raw_text(painter, raw, text(), QPointF(scale_design_px(4) + i, centred_baseline(raw, height())),
                              QColor(0x11, 0x11, 0x11));
}

// ---- navigation keys -------------------------------------------------------------

PreviewNavigationButton::PreviewNavigationButton(const QString& name, QWidget* parent) : QPushButton(parent)
{
    // The images must be registered before the first load below; the flag is shared by all
    // buttons, so this happens once per process.
    static std::once_flag once;
    std::call_once(once, [] { init_preview_key_images(); });
    icon_ = QImage(QStringLiteral(":/images/preview-key-%1.png").arg(name.toLower()))
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter tint(&icon_);
    // SourceIn keeps the icon's alpha and replaces its colour, so whatever colours the file has,
    // the key appears in one grey.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(icon_.rect(), QColor(0x8a, 0x8a, 0x8a));
}

void PreviewNavigationButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    if (isDown()) {
        QPainterPath bar;
        // The parent's rectangle in this button's coordinates: a key at x = 40 in a bar 120 wide
        // gets -40 to 80. Clipping to the rounded bar trims the pressed shade only at the bar's
        // corners, so inner keys stay square.
        const QRect bar_rect = parentWidget() ? parentWidget()->rect().translated(-pos()) : rect();
        bar.addRoundedRect(QRectF(bar_rect), kBarRadius, kBarRadius);
        painter.setClipPath(bar);
        painter.fillRect(rect(), QColor(0, 0, 0, 20));
        // The clip is for the shade only; the icon is drawn without it.
        painter.setClipping(false);
    }
    const double side = std::min({double(width()), double(height()), scale_design_px(16)});
    painter.drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), icon_);
}

}  // namespace orvane::ui
