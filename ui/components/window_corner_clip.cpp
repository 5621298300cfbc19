/*
 * Cuts rounded corners from one painted mask in three ways: erased in paintEvent, set as the
 * window's mask, or handed to the composition layer as a region and a rounded rectangle. configure
 * stores the shape and refresh_geometry fits the widget to its parent; both lead to
 * sync_window_shape, which decides whether the window mask is in use. shape_region scans what
 * paint_mask draws, so the painted and the masked outline agree. The free functions find a clip by
 * its object name, and inherit_corner_clip reads the owner's settings back from dynamic
 * properties.
 */
#include "ui/components/window_corner_clip.h"

#include "app/diagnostics/preview_stage_table.h"
#include "ui/components/desktop_forms.h"
#include "sys/dcomp/window_composition.h"
#include "sys/hresult.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariant>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

const char kClipName[] = "windowCornerClip";

bool has_video_device(const QWindow* window)
{
    return window && window->property("orvaneDCompVideoDevice").toULongLong() != 0;
}

// The first and last column of a row whose alpha is not 0, or false.
bool row_extent(const QImage& image, int y, int* first, int* last)
{
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    int x0 = 0;
    while (x0 < image.width() && qAlpha(row[x0]) == 0)
        ++x0;
    if (x0 == image.width())
        return false;
    int x1 = image.width() - 1;
    // Needs no lower bound: the pixel at x0 is known to be visible and stops the walk.
    while (qAlpha(row[x1]) == 0)
        --x1;
    *first = x0;
    *last = x1;
    return true;
}

}  // namespace

WindowCornerClip::WindowCornerClip(QWidget* parent) : QWidget(parent)
{
    setObjectName(QLatin1String(kClipName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The parent must not be null. An embedded parent has its top-level window watched too, so
    // that window's show and update events also put the clip back on top in eventFilter.
    parent->installEventFilter(this);
    if (!parent->isWindow())
        parent->window()->installEventFilter(this);
    refresh_geometry();
    // Whether a window mask is wanted depends on translucent_windows_shown(), so this callback
    // decides it again.
    follow_translucency(this, [this](bool) { sync_window_shape(); });
}

bool WindowCornerClip::parent_is_window() const
{
    return parentWidget() && parentWidget()->isWindow();
}

void WindowCornerClip::configure(double radius, bool lower_left_only, double inset)
{
    radius_ = radius;
    lower_left_only_ = lower_left_only;
    inset_ = inset;
    setProperty("orvaneClipRadius", radius);
    setProperty("orvaneClipInset", inset);
    setProperty("orvaneClipLowerLeftOnly", lower_left_only);

    QWidget* p = parentWidget();
    const QWindow* native = parent_is_window() ? p->windowHandle() : nullptr;
    // A window composed with video cannot show painted transparency.
    setVisible(radius > 0 && !suspended_ && !has_video_device(native));
    // Comes after setVisible because both the raise and the window mask depend on isHidden().
    refresh_geometry();
    update();
    if (native && native->property("orvaneDCompActive").toBool())
        apply_composition_clip();
    sync_window_shape();
}

void WindowCornerClip::set_source_bounds(const QRectF& bounds)
{
    source_bounds_ = bounds;
    setProperty("orvaneClipSourceBounds", bounds);
}

void WindowCornerClip::suspend()
{
    // configure() tests this flag, so a later call keeps the clip hidden. The sync below then
    // removes the window mask if this clip had set it.
    suspended_ = true;
    hide();
    sync_window_shape();
}

void WindowCornerClip::refresh_geometry()
{
    QWidget* p = parentWidget();
    setGeometry(p->rect());
    // The widget is masked down to an edge strip of e pixels and corner squares of c pixels, so
    // the window's middle is not painted through it. With inset 0 and radius 18.48, e is 1 and c
    // is 19 + 1 = 20.
    const int e = int(std::ceil(inset_)) + 1;
    const int c = int(std::ceil(inset_ + radius_)) + 1;
    const int w = width();
    const int h = height();
    QRegion mask;
    mask += QRect(0, 0, w, e);
    mask += QRect(0, h - e, w, e);
    mask += QRect(0, 0, e, h);
    mask += QRect(w - e, 0, e, h);
    mask += QRect(0, h - c, c, c);
    if (!lower_left_only_) {
        mask += QRect(0, 0, c, c);
        mask += QRect(w - c, 0, c, c);
        mask += QRect(w - c, h - c, c, c);
    }
    setMask(mask);
    if (!isHidden())
        raise();
    sync_window_shape();
}

void WindowCornerClip::sync_window_shape()
{
    QWidget* p = parentWidget();
    if (!parent_is_window())
        return;
    const QWindow* native = p->windowHandle();
    if (native && native->property("orvaneDCompActive").toBool()) {
        // The composition layer shapes the window now.
        window_shape_ = QRegion();
        setProperty("orvaneClipShapesWindow", false);
        return;
    }
    // Compares the live mask with the remembered one: if other code has replaced it since, it no
    // longer counts as ours and is not cleared.
    const bool ours = !window_shape_.isEmpty() && p->mask() == window_shape_;
    const bool wanted = !isHidden() && radius_ > 0 && !translucent_windows_shown();
    if (!wanted) {
        if (ours) {
            // The corners outside the mask were never painted: erase them now.
            p->clearMask();
            p->update();
        }
        window_shape_ = QRegion();
        setProperty("orvaneClipShapesWindow", false);
        return;
    }
    // Someone else's mask stays; an empty one or our own may be replaced.
    if (!p->mask().isEmpty() && !ours)
        return;
    // The shape is found in device pixels, then turned back into logical ones for setMask. A 400 x
    // 300 window at ratio 1.5 is scanned as 600 x 450.
    const double ratio = p->devicePixelRatioF();
    const QRegion logical =
        sys::logical_region(shape_region(QSize(qRound(p->width() * ratio), qRound(p->height() * ratio)), ratio), ratio);
    // Leaving early when nothing changed spares the window another mask and repaint.
    if (logical.isEmpty() || logical == p->mask())
        return;
    p->setMask(logical);
    window_shape_ = logical;
    setProperty("orvaneClipShapesWindow", true);
    p->update();
}

void WindowCornerClip::paint_mask(QPainter& painter) const
{
    const bool erase = parent_is_window();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // DestinationOut removes as much of the existing pixel as the black covers, so antialiased
    // edge pixels fade in part. An embedded parent has no transparency to reveal and gets dark ink
    // instead.
    if (erase)
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    const QRectF bounds = source_bounds_.isEmpty() ? QRectF(rect()) : source_bounds_;
    const QRectF r = bounds.adjusted(inset_, inset_, -inset_, -inset_);
    const double d = radius_ * 2;
    QPainterPath path;
    // One pixel larger on each side, so the outer rectangle's own antialiased edge falls outside
    // the widget.
    path.addRect(QRectF(rect()).adjusted(-1, -1, 1, 1));
    if (lower_left_only_) {
        QPainterPath shape;
        shape.moveTo(r.topLeft());
        shape.lineTo(r.topRight());
        shape.lineTo(r.bottomRight());
        shape.lineTo(r.left() + radius_, r.bottom());
        // Qt counts angles counter-clockwise from three o'clock: the arc starts at the bottom
        // (270) and sweeps back 90 degrees to the left side (180), where closing the path runs up
        // to the top left.
        shape.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
        shape.closeSubpath();
        path.addPath(shape);
    } else {
        path.addRoundedRect(r, radius_, radius_, Qt::AbsoluteSize);
    }
    // Odd-even: everything outside the shape.
    painter.fillPath(path, erase ? QColor(Qt::black) : QColor("#111111"));
}

// Scans a top and a bottom band row by row and fills the rows between from a single sample, so a
// tall window costs little more than a short one. A pixel that is partly erased still has alpha
// and stays in the region. An empty size gives an empty region.
QRegion WindowCornerClip::shape_region(const QSize& device_size, double ratio) const
{
    const int w = device_size.width();
    const int h = device_size.height();
    QRegion region;
    if (w <= 0 || h <= 0)
        return region;
    // The band covers inset and radius plus two spare pixels, capped at the window height. Inset
    // 0, radius 18.48 and ratio 1.5 give ceil(30.72) = 31 rows.
    const int b = std::min(h, int(std::ceil((inset_ + radius_ + 2) * ratio)));
    // Paints rows [first, first + rows) of the mask and adds each row's extent.
    auto scan = [&](int first, int rows, QRegion* into) {
        QImage band(w, rows, QImage::Format_ARGB32_Premultiplied);
        band.setDevicePixelRatio(ratio);
        band.fill(Qt::white);
        {
            QPainter painter(&band);
            // The image has a device pixel ratio, so the painter works in logical units and the
            // device row must be divided by it.
            painter.translate(0, -first / ratio);
            paint_mask(painter);
        }
        for (int y = 0; y < rows; ++y) {
            int x0 = 0;
            int x1 = 0;
            if (row_extent(band, y, &x0, &x1))
                *into += QRect(x0, first + y, x1 - x0 + 1, 1);
        }
    };
    scan(0, b, &region);
    // The maximum keeps the bands from overlapping in a low window. With b = 31, a height of 450
    // scans rows 419 to 449 and fills 31 to 418 from row 31; a height of 50 scans 31 to 49 and
    // leaves no middle.
    const int bottom = std::max(b, h - b);
    if (bottom < h)
        scan(bottom, h - bottom, &region);
    if (bottom > b) {
        // Between the bands every row is as wide as row b.
        QRegion row;
        scan(b, 1, &row);
        if (!row.isEmpty()) {
            const QRect extent = row.boundingRect();
            region += QRect(extent.left(), b, extent.width(), bottom - b);
        }
    }
    return region;
}

void WindowCornerClip::apply_composition_clip()
{
    QWidget* p = parentWidget();
    QWindow* native = parent_is_window() ? p->windowHandle() : nullptr;
    if (!native)
        return;
    const double ratio = p->devicePixelRatioF();
    // Holds each value that shape and clip are computed from; a new input to either must be added
    // here, or its change would be skipped as already applied.
    const QString key = QStringLiteral("%1:%2:%3:%4:%5:%6:%7:%8:%9:%10")
                            .arg(p->width())
                            .arg(p->height())
                            .arg(ratio)
                            .arg(radius_)
                            .arg(inset_)
                            .arg(lower_left_only_ ? 1 : 0)
                            .arg(source_bounds_.x())
                            .arg(source_bounds_.y())
                            .arg(source_bounds_.width())
                            .arg(source_bounds_.height());
    if (key == applied_key_)
        return;

    PreviewStageScope timing(StageWindowCornerShape);
    const auto set_shape = sys::platform_function_as<sys::SetDCompShapeFn>("orvaneSetDCompShape");
    const auto set_clip = sys::platform_function_as<sys::SetDCompClipFn>("orvaneSetDCompClip");
    // This value stays if either platform function is missing, and the call then ends on the
    // failure path.
    sys::HResult hr = sys::kHrNoInterface;
    if (set_shape && set_clip) {
        const QSize device_size(qRound(p->width() * ratio), qRound(p->height() * ratio));
        hr = set_shape(native, shape_region(device_size, ratio), device_size);
        // The clip is sent once the shape was accepted; an error from either call leaves the key
        // unstored.
        if (hr >= 0) {
            const QRectF bounds = source_bounds_.isEmpty() ? QRectF(p->rect()) : source_bounds_;
            const QRectF r = bounds.adjusted(inset_, inset_, -inset_, -inset_);
            // The layer gets device pixels, so position, size and radius are all scaled: radius
            // 18.48 becomes 27.72 at ratio 1.5.
            hr = set_clip(native, QRectF(r.topLeft() * ratio, r.size() * ratio), radius_ * ratio, lower_left_only_);
        }
    }
    if (hr < 0) {
        // The key stays unstored, so the next paint or configure tries again.
        native->setProperty("orvaneDCompError", qlonglong(hr));
        return;
    }
    applied_key_ = key;
}

bool WindowCornerClip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        refresh_geometry();
    // A sibling created or raised later would be drawn over the cut corners, so the clip moves
    // back to the end of the child list, which is the top of the stack. Testing the last child
    // first avoids needless raises on frequent update events.
    if (!isHidden() && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Show)) {
        const QObjectList& siblings = parentWidget()->children();
        if (!siblings.isEmpty() && siblings.last() != this)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void WindowCornerClip::paintEvent(QPaintEvent*)
{
    const QWindow* native = parent_is_window() ? parentWidget()->windowHandle() : nullptr;
    // Nothing is painted while the layer shapes the window; the paint just hands over a changed
    // clip.
    if (native && native->property("orvaneDCompActive").toBool()) {
        apply_composition_clip();
        return;
    }
    // Where the X server cuts the corners, an erased edge pixel inside the
    // cut would show dark without a compositor to blend it.
    if (!window_shape_.isEmpty())
        return;
    QPainter painter(this);
    paint_mask(painter);
}

WindowCornerClip* find_corner_clip(QWidget* window)
{
    if (!window)
        return nullptr;
    return window->findChild<WindowCornerClip*>(QLatin1String(kClipName), Qt::FindDirectChildrenOnly);
}

WindowCornerClip* set_corner_clip(QWidget* window, double radius, bool lower_left_only, double inset)
{
    if (!window)
        return nullptr;
    WindowCornerClip* clip = find_corner_clip(window);
    if (!clip)
        clip = new WindowCornerClip(window);
    clip->configure(radius, lower_left_only, inset);
    return clip;
}

void inherit_corner_clip(QWidget* child, QWidget* owner)
{
    WindowCornerClip* source = find_corner_clip(owner);
    if (!child || !source)
        return;
    WindowCornerClip* clip = find_corner_clip(child);
    if (!clip)
        clip = new WindowCornerClip(child);
    // Where the owner's origin lies in the child's coordinates. With the owner at (100, 100) and
    // the child at (120, 140) on screen, the owner's shape starts at (-20, -40) in the child.
    const QPoint offset = owner->mapToGlobal(QPoint(0, 0)) - child->mapToGlobal(QPoint(0, 0));
    // An owner that inherited its own clip passes on those bounds, so a chain of children keeps
    // the first shape.
    QRectF bounds = source->property("orvaneClipSourceBounds").toRectF();
    if (bounds.isEmpty())
        bounds = QRectF(owner->rect());
    // Must come before configure(), which already builds masks from these bounds.
    clip->set_source_bounds(bounds.translated(offset));
    clip->configure(source->property("orvaneClipRadius").toDouble(),
                    source->property("orvaneClipLowerLeftOnly").toBool(),
                    source->property("orvaneClipInset").toDouble());
}

void hide_corner_clip(QWidget* window)
{
    if (WindowCornerClip* clip = find_corner_clip(window))
        clip->suspend();
}

QImage render_corner_mask(QWidget* window, const QRect& rect, double ratio)
{
    QImage image(qRound(rect.width() * ratio), qRound(rect.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    WindowCornerClip* clip = find_corner_clip(window);
    // Without a clip the image stays white, meaning nothing is cut. For an embedded parent it
    // starts transparent and receives the ink.
    const bool in_window = !clip || (clip->parentWidget() && clip->parentWidget()->isWindow());
    image.fill(in_window ? Qt::white : Qt::transparent);
    if (clip) {
        QPainter painter(&image);
        // paint_mask draws in the window's coordinates, so the requested rectangle's corner is
        // moved to the image's origin.
        painter.translate(-rect.topLeft());
        clip->paint_mask(painter);
    }
    return image;
}

}  // namespace orvane::ui
