#include "ui/components/window_canvas.h"

#include "app/diagnostics/preview_stage_table.h"
#include "app/platform/view_kind.h"
#include "ui/components/design_px.h"
#include "ui/video/d3d_video/preview_layout_publication.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QVariant>

#include <QtWidgets/private/qwidget_p.h>

#include <algorithm>
#include <cmath>

namespace {
const char kMaximizeToWorkArea[] = "windowMaximizeToWorkArea";
}  // namespace

namespace orvane::ui {

namespace {

// The transform with its translation moved onto whole device pixels.
QTransform snap_translation(const QTransform& t, double ratio)
{
    return QTransform(t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), qRound(t.dx() * ratio) / ratio,
                      qRound(t.dy() * ratio) / ratio, t.m33());
}

// Qt embeds a popup of embedded content (a menu, a combo box's list) in a
// plain proxy when it is first shown, unless the popup already has one. This
// filter gives it a nested canvas item first, at the first polish, which
// comes before the embedding, so that the popup renders like the content.
class PopupEmbedder : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Polish || !watched->isWidgetType())
            return false;
        auto* popup = static_cast<QWidget*>(watched);
        if (!popup->isWindow() || popup->windowFlags().testFlag(Qt::BypassGraphicsProxyWidget))
            return false;
        // A window created inside embedded content already points at its
        // ancestor's proxy; only a proxy holding the popup itself counts.
        QGraphicsProxyWidget* own = popup->graphicsProxyWidget();
        if (own && own->widget() == popup)
            return false;
        for (QWidget* ancestor = popup->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
            QGraphicsProxyWidget* proxy = ancestor->graphicsProxyWidget();
            if (!proxy || proxy->widget() != ancestor)
                continue;
            if (auto* item = dynamic_cast<WindowCanvasItem*>(proxy)) {
                if (QWidgetPrivate::get(popup)->extra)
                    QWidgetPrivate::get(popup)->extra->proxyWidget = nullptr;
                item->newProxyWidget(popup)->setWidget(popup);
            }
            break;
        }
        return false;
    }
};

void install_popup_embedder()
{
    static QPointer<PopupEmbedder> embedder;
    if (!embedder && qApp) {
        embedder = new PopupEmbedder(qApp);
        qApp->installEventFilter(embedder);
    }
}

bool paints_opaquely(const QWidget* content)
{
    if (content->testAttribute(Qt::WA_NoSystemBackground) || content->testAttribute(Qt::WA_TranslucentBackground) ||
        content->graphicsEffect())
        return false;
    return content->palette().brush(QPalette::Window).isOpaque();
}

}  // namespace

// --- WindowCanvas --------------------------------------------------------------

WindowCanvas::WindowCanvas(QWidget* content, const QSize& content_design_size, QWidget* parent)
    : QGraphicsView(parent), content_(content)
{
    setObjectName(QStringLiteral("windowCanvas"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignCenter);
    setBackgroundBrush(Qt::NoBrush);
    viewport()->setAttribute(Qt::WA_NoSystemBackground);

    auto* scene = new QGraphicsScene(this);
    QWidget* host = parent ? parent->window() : window();
    scene->setProperty("nativeCanvasHost", QVariant::fromValue<QObject*>(host));
    setScene(scene);

    item_ = new WindowCanvasItem(this);
    if (content) {
        content->setProperty(platform::view_kind_property, host->property(platform::view_kind_property));
        scene->addItem(item_);
        content->setParent(nullptr);
        item_->setWidget(content);
    } else {
        scene->addItem(item_);
    }

    install_popup_embedder();
    components::fit_scroll_margins_to_window(this);
    design_size_ = content_design_size;
    window()->setProperty("windowContentDesignSize", design_size_);
    update_scale();
}

bool WindowCanvas::viewportEvent(QEvent* event)
{
    // The view takes the scene's popups down itself when its window is
    // deactivated (hidden, closed, another window activated), but hiding the
    // first one there makes the scene drop it from its popup list twice and
    // corrupts that list (Qt 5.15). They are closed properly first, so each
    // leaves the list once and the loops they run end.
    if (event->type() == QEvent::WindowDeactivate)
        close_popups();
    return QGraphicsView::viewportEvent(event);
}

void WindowCanvas::close_popups()
{
    if (!scene())
        return;
    QList<QPointer<QWidget>> open;
    for (QGraphicsItem* item : scene()->items(Qt::DescendingOrder)) {
        auto* proxy = item->isWidget() ? qobject_cast<QGraphicsProxyWidget*>(static_cast<QGraphicsWidget*>(item))
                                       : nullptr;
        QWidget* popup = proxy ? proxy->widget() : nullptr;
        if (popup && popup->windowType() == Qt::Popup && proxy->isVisible())
            open << popup;
    }
    for (const QPointer<QWidget>& popup : open) {
        if (popup && popup->isVisible())
            popup->close();
    }
}

void WindowCanvas::set_content_design_size(const QSize& size)
{
    design_size_ = size;
    window()->setProperty("windowContentDesignSize", design_size_);
    update_scale();
}

void WindowCanvas::update_scale()
{
    if (design_size_.isEmpty() || viewport()->size().isEmpty())
        return;
    QWidget* win = window();
    const bool to_work_area = win->property(kMaximizeToWorkArea).toBool();
    const bool maximized = win->isMaximized();
    QSizeF available = viewport()->size();
    if (to_work_area)
        available = maximized ? QSizeF(win->size()) : QSizeF(win->size() - QSize(2, 2));
    // Video views inside move on screen with the scale: they publish once,
    // after the new layout is done.
    if (content_)
        publish_preview_layout(content_, [this, available] { apply_scale(available); });
    else
        apply_scale(available);
}

void WindowCanvas::apply_scale(const QSizeF& available)
{
    const double s = std::min(available.width() / design_size_.width(), available.height() / design_size_.height());
    QSize scene_size = design_size_;
    if (window()->isMaximized() && window()->property(kMaximizeToWorkArea).toBool())
        scene_size = QSize(qRound(available.width() / s), qRound(available.height() / s));
    const QRectF scene_rect(QPointF(0, 0), QSizeF(scene_size));
    setSceneRect(scene_rect);
    setTransform(QTransform::fromScale(s, s));
    centerOn(scene_rect.center());
    window()->setProperty("windowContentScale", s);
    if (content_) {
        content_->setFixedSize(scene_size);
        content_->update();
    }
    viewport()->update();
}

void WindowCanvas::resizeEvent(QResizeEvent* event)
{
    components::fit_scroll_margins_to_window(this);
    QGraphicsView::resizeEvent(event);
    update_scale();
}

void WindowCanvas::paintEvent(QPaintEvent* event)
{
    // Restored on every way out, so the item never sees a stale region.
    struct Restore {
        const QRegion*& slot;
        const QRegion* previous;
        ~Restore() { slot = previous; }
    } restore{paint_region_, paint_region_};
    paint_region_ = &event->region();
    QGraphicsView::paintEvent(event);
}

void WindowCanvas::drawBackground(QPainter* painter, const QRectF& rect)
{
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    const QRectF content = rect.intersected(sceneRect());
    if (content.isEmpty()) {
        painter->fillRect(rect, Qt::white);
        painter->restore();
        return;
    }

    const QRectF bands[] = {
        QRectF(rect.left(), rect.top(), rect.width(), content.top() - rect.top()),
        QRectF(rect.left(), content.bottom(), rect.width(), rect.bottom() - content.bottom()),
        QRectF(rect.left(), content.top(), content.left() - rect.left(), content.height()),
        QRectF(content.right(), content.top(), rect.right() - content.right(), content.height()),
    };
    for (const QRectF& band : bands) {
        if (!band.isEmpty())
            painter->fillRect(band, Qt::white);
    }

    if (!content_ || !paints_opaquely(content_)) {
        painter->fillRect(content, Qt::transparent);
        painter->restore();
        return;
    }

    // Opaque content paints its own interior; only the sub-pixel fringe
    // between the snapped outer edge and the content's whole pixels is cleared.
    const QTransform world = painter->worldTransform();
    const QTransform device = painter->deviceTransform();
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect outer = components::snap_rect(device.mapRect(content)).toRect();
    painter->setWorldTransform(snap_translation(world, ratio));
    const QRect inner =
        components::snap_rect(painter->deviceTransform().mapRect(QRectF(content.toAlignedRect()))).toRect();
    painter->setWorldTransform(device.inverted() * world);
    const QRegion fringe = QRegion(outer) - QRegion(inner);
    for (const QRect& part : fringe)
        painter->fillRect(part, Qt::transparent);
    painter->restore();
}

// --- WindowCanvasItem ------------------------------------------------------------

WindowCanvasItem::WindowCanvasItem(WindowCanvas* canvas, QGraphicsItem* parent, Qt::WindowFlags flags)
    : QGraphicsProxyWidget(parent, flags), canvas_(canvas)
{
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, true);
    // A cached item would hide what a video view clears through to the window.
    setCacheMode(QGraphicsItem::NoCache);
}

QGraphicsProxyWidget* WindowCanvasItem::newProxyWidget(const QWidget* popup)
{
    const Qt::WindowFlags flags = popup && popup->isWindow() ? popup->windowFlags() : Qt::WindowFlags();
    return new WindowCanvasItem(canvas_, this, flags);
}

void WindowCanvasItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    QWidget* content = widget();
    if (!content || !content->isVisible()) {
        event->ignore();
        return;
    }
    QPointF pos = event->pos();
    QWidget* under = content->childAt(pos.toPoint());
    QWidget* receiver = under ? under : content;
    for (QWidget* w = receiver; w && w != content; w = w->parentWidget())
        pos -= QPointF(w->pos());
    QContextMenuEvent menu(QContextMenuEvent::Reason(event->reason()), pos.toPoint(), event->screenPos(),
                           event->modifiers());
    QApplication::sendEvent(receiver, &menu);
    event->setAccepted(menu.isAccepted());
}

void WindowCanvasItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*)
{
    PreviewStageScope stage(StageCanvasWidgets);
    painter->save();
    const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->setWorldTransform(snap_translation(painter->worldTransform(), ratio));

    const QRect item_rect = boundingRect().toAlignedRect();
    QRegion exposed;
    if (canvas_ && canvas_->current_paint_region()) {
        const double viewport_ratio = canvas_->viewport()->devicePixelRatioF();
        const QTransform to_viewport =
            snap_translation(deviceTransform(canvas_->viewportTransform()), viewport_ratio).inverted();
        for (const QRect& part : *canvas_->current_paint_region())
            exposed += to_viewport.mapRect(QRectF(part)).toAlignedRect();
        exposed &= item_rect;
    } else {
        exposed = QRegion(option->exposedRect.intersected(boundingRect()).toAlignedRect());
    }

    QWidget* content = widget();
    if (!exposed.isEmpty() && content && content->isVisible()) {
        QPoint target = exposed.boundingRect().topLeft();
        // Qt clips a widget's graphics effect (a menu's shadowed plate) to
        // its region moved by the render offset alone, never by the
        // painter's transform: an item placed away from the viewport's
        // origin, as a popup is, would show its effects cut to a strip or
        // not at all. A painter that only moves by whole pixels hands that
        // move to the render offset. (Under a scaling painter the kit's
        // effects clip themselves.)
        const QTransform world = painter->worldTransform();
        if (world.type() == QTransform::TxTranslate && world.dx() == std::round(world.dx()) &&
            world.dy() == std::round(world.dy())) {
            painter->setWorldTransform(QTransform());
            target += QPoint(int(world.dx()), int(world.dy()));
        }
        content->render(painter, target, exposed, QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    painter->restore();
}

}  // namespace orvane::ui

namespace orvane::ui::components {

namespace {
// The viewport margins are protected; member pointers taken through a
// derived class reach them on any scroll area.
struct ScrollAreaAccess : QAbstractScrollArea {
    using QAbstractScrollArea::setViewportMargins;
    using QAbstractScrollArea::viewportMargins;
};
}  // namespace

void fit_scroll_margins_to_window(QAbstractScrollArea* area)
{
    if (!area)
        return;
    const QVariant property = area->window()->property(kMaximizeToWorkArea);
    if (!property.isValid() || !property.toBool())
        return;
    const int m = area->window()->isMaximized() ? 0 : 1;
    const QMargins wanted(m, m, m, m);
    if ((area->*&ScrollAreaAccess::viewportMargins)() != wanted)
        (area->*static_cast<void (QAbstractScrollArea::*)(const QMargins&)>(
                    &ScrollAreaAccess::setViewportMargins))(wanted);
}

}  // namespace orvane::ui::components
