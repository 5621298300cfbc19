/*
 * Replaces Qt's own tooltips with one shared, fading balloon for the whole application. An event
 * filter resolves hover events to an anchor, a text and a global rectangle, and a single-shot
 * timer then places the balloon and fades it in. Clicks, keys, wheel turns, leaving, hiding or
 * deactivation stop the timer, forget the anchor and fade the balloon out. A set anchor therefore
 * means a tip is either pending or shown, and the balloon may stay visible for a moment after the
 * anchor is cleared.
 */
#include "ui/components/tip_controller.h"

#include "app/application/host_window.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/ease_curve.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QHoverEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace orvane::ui::components {

namespace {

constexpr int kShowDelayMs = 140;
// Shorter than the show delay, so an old balloon has normally faded out before the next one is
// due.
constexpr int kFadeMs = 120;
constexpr double kLineWidth = 240;
// The wrap width of 240 plus the 10 pixels on either side of the text.
constexpr double kMaxBodyWidth = 260;
constexpr double kLinePitch = 18.75;
// Room for the shadow to the left of and above the balloon inside its window.
constexpr int kBodyInset = 24;

// The balloon: the reflowed text on a dark rounded plate.
class TipBody : public QWidget {
public:
    explicit TipBody(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("applicationToolTipBody")); }
    ~TipBody() override = default;

    // Lays the text out once and fixes the widget's size from the result; painting only draws the
    // kept layout. Callers that position the balloon must call this first, as its size depends on
    // the text.
    void set_text(const QString& text)
    {
        // Runs of white space, line feeds included, become single spaces, so the text wraps as one
        // paragraph.
        const QString simplified = text.simplified();
        setAccessibleName(simplified);
        QFont font = make_ui_font(this, 12.5 / 1.32, kWeightNormal);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
        setFont(font);
        text_layout_.clearLayout();
        text_layout_.setText(simplified);
        text_layout_.setFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        text_layout_.setTextOption(option);
        double widest = 0;
        int lines = 0;
        text_layout_.beginLayout();
        for (;;) {
            QTextLine line = text_layout_.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(kLineWidth);
            line.setPosition(QPointF(10, 6 + lines * kLinePitch + (kLinePitch - line.height()) / 2));
            widest = std::max(widest, line.naturalTextWidth());
            ++lines;
        }
        text_layout_.endLayout();
        // Two lines with the widest at 150 give 170 by 50. The cap matters for a single word
        // longer than the wrap width, which WordWrap does not break.
        setFixedSize(int(std::ceil(std::min(widest + 20, kMaxBodyWidth))), int(std::ceil(lines * kLinePitch + 12)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor("#111"));
        // Without a compositor the balloon is its own opaque window: a
        // rounded plate would leave black corners.
        if (translucent_windows_shown())
            painter.drawRoundedRect(QRectF(rect()), 7, 7, Qt::AbsoluteSize);
        else
            painter.drawRect(rect());
        painter.setPen(Qt::white);
        text_layout_.draw(&painter, QPointF(0, 0));
    }

private:
    QTextLayout text_layout_;
};

// The translucent top-level window around the balloon and its shadow.
class TipWindow : public QWidget {
public:
    TipWindow()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    {
        setObjectName(QStringLiteral("applicationToolTip"));
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        body_ = new TipBody(this);
        body_->move(kBodyInset, kBodyInset);
        shadow_ = new components::DropShadowEffect(body_);
        shadow_->setColor(QColor(0, 0, 0, 56));
        body_->setGraphicsEffect(shadow_);

        // A member may have a parent here: it is destroyed, and leaves the child list, before the
        // QWidget base deletes its children.
        fade_.setParent(this);
        fade_.setObjectName(QStringLiteral("applicationToolTipFade"));
        fade_.setDuration(kFadeMs);
        fade_.setEasingCurve(ease_curve());
        // One value drives both opacity and position: the window starts 2 pixels below its target
        // and rises to it as it becomes opaque, and sinks again while fading out.
        QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            const double opacity = value.toDouble();
            setWindowOpacity(opacity);
            move(target_pos_ + QPoint(0, qRound((1 - opacity) * 2)));
        });
        // Both directions share this animation, so the end value tells a completed fade-out from a
        // fade-in. Calling stop() does not emit finished, so an interrupted fade-out does not hide
        // the window.
        QObject::connect(&fade_, &QVariantAnimation::finished, this, [this] {
            if (fade_.endValue().toDouble() == 0)
                hide();
        });
    }
    ~TipWindow() override = default;

    QVariantAnimation& fade() { return fade_; }

protected:
    void showEvent(QShowEvent* event) override
    {
        // Before each mapping: the balloon never takes the pointer from its
        // anchor, over which its shadow's margin lies.
        pass_pointer_through(this);
        QWidget::showEvent(event);
    }

public:

    // Sizes the window for `text` and puts the balloon centred above the anchor, or below it when
    // there is no room. `anchor_rect` is in global coordinates. Showing and fading are left to the
    // caller, so this also serves to update a balloon already on screen.
    void place(QWidget* anchor, const QRect& anchor_rect, const QString& text)
    {
        QScreen* screen = anchor->screen();
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        // The native window must exist before it can be assigned to the anchor's screen.
        if (!windowHandle())
            create();
        if (windowHandle() && windowHandle()->screen() != screen)
            windowHandle()->setScreen(screen);

        body_->set_text(text);
        const double ratio = anchor->devicePixelRatioF();
        shadow_->setBlurRadius(20 * ratio);
        shadow_->setOffset(0, 6 * ratio);
        // Without a compositor the window holds the balloon alone, opaque
        // and without its shadow's margins.
        const bool translucent = translucent_windows_shown();
        const int inset = translucent ? kBodyInset : 0;
        shadow_->setEnabled(translucent);
        body_->move(inset, inset);
        // The width adds 24 on both sides; the height adds 24 above and 30 below, where the shadow
        // is shifted downwards.
        if (translucent)
            resize(body_->width() + 48, body_->height() + 54);
        else
            resize(body_->size());

        const QRect available = screen ? screen->availableGeometry() : QRect(anchor_rect);
        int x = qRound(anchor_rect.left() + anchor_rect.width() * 0.5 - body_->width() * 0.5);
        // QRect::right() is the last pixel inside, so 7 here leaves 8 free: with right at 1919 and
        // a body 90 wide, x is at most 1822 and the body ends at 1911. The left limit is applied
        // last and wins when the balloon is too wide for both.
        x = std::min(x, available.right() - body_->width() - 7);
        x = std::max(x, available.left() + 8);
        // The gap is 8 pixels on either side. An anchor from y 20 to 43 and a body 31 high give
        // -19, which is above the screen's margin, so the balloon goes to y 52 instead.
        int y = anchor_rect.top() - body_->height() - 8;
        if (y < available.top() + 8)
            y = anchor_rect.bottom() + 9;
        // The window starts one inset before the balloon, so the balloon itself lands on x and y.
        target_pos_ = QPoint(x - inset, y - inset);
        // Uses the current opacity so that a balloon moved in the middle of a fade keeps its place
        // in the rise.
        move(target_pos_ + QPoint(0, qRound((1 - windowOpacity()) * 2)));
    }

    void dismiss()
    {
        if (isHidden())
            return;
        // hide_tip can come with every hover move over a place without a tip; restarting each time
        // would keep stretching the fade-out.
        if (fade_.state() == QAbstractAnimation::Running && fade_.endValue().toDouble() == 0)
            return;
        fade_.stop();
        // Starting from the present opacity avoids a jump when a fade-in is cut short.
        fade_.setStartValue(windowOpacity());
        fade_.setEndValue(0.0);
        fade_.start();
    }

private:
    TipBody* body_ = nullptr;
    QGraphicsDropShadowEffect* shadow_ = nullptr;
    QVariantAnimation fade_;
    QPoint target_pos_;
};

// The graphics view whose scene shows `window` through a proxy, if any.
QGraphicsView* embedding_view(QWidget* window)
{
    QGraphicsProxyWidget* proxy = window ? window->graphicsProxyWidget() : nullptr;
    if (!proxy || !proxy->scene())
        return nullptr;
    const QList<QGraphicsView*> views = proxy->scene()->views();
    return views.isEmpty() ? nullptr : views.first();
}

// Null on either side gives false. isAncestorOf looks only within one window, so a widget embedded
// through a proxy is not found from its host.
bool is_or_contains(const QWidget* widget, const QWidget* other)
{
    return widget && other && (widget == other || widget->isAncestorOf(other));
}

// Holds the one pending or shown tip. It owns a widget as a member, so it can be created only once
// the QApplication exists.
class TipController : public QObject {
public:
    explicit TipController(QObject* parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("applicationToolTipController"));
        show_timer_.setParent(this);
        show_timer_.setSingleShot(true);
        show_timer_.setInterval(kShowDelayMs);
        show_timer_.setObjectName(QStringLiteral("applicationToolTipTimer"));
        connect(&show_timer_, &QTimer::timeout, this, [this] { show_tip(); });
    }
    ~TipController() override
    {
        // Stop filtering before the members (the tip window) go.
        if (parent())
            parent()->removeEventFilter(this);
        // The connected lambda reaches into the timer and the tip window, so it must not run while
        // they are being destroyed.
        disconnect(anchor_destroyed_);
    }

protected:
    // Sees the events of the application's objects before they do. It consumes only ToolTip
    // events; everything else passes on unchanged, even when it hides the tip.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (!object->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(object);
        // The balloon's own show, hide and polish events must not feed back into the tracking.
        if (is_or_contains(&tip_window_, widget))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::Wheel:
            hide_tip();
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            if (anchor_ && leaves_anchor(widget))
                hide_tip();
            break;
        case QEvent::WindowDeactivate:
            if (anchor_ && deactivates_anchor(widget))
                hide_tip();
            break;
        // Qt sends hover events only to widgets with this attribute. Polish comes before a widget
        // is first shown, so the filter has to be installed by then for this case to reach it.
        case QEvent::Polish:
            widget->setAttribute(Qt::WA_Hover);
            break;
        // Taking the event here keeps Qt's built-in tooltip from appearing beside the balloon.
        case QEvent::ToolTip:
            event->accept();
            return true;
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            track_hover(widget, static_cast<QHoverEvent*>(event)->pos());
            break;
        case QEvent::ToolTipChange:
            if (widget == anchor_)
                tooltip_changed(widget->toolTip());
            break;
        default:
            break;
        }
        return false;
    }

private:
    // Leaving the anchor or something around it counts; leaving a child of the anchor does not,
    // since the pointer may still be over the anchor. For an embedded anchor the viewport that
    // shows it is checked too, as the ancestor test stops at the proxied window.
    bool leaves_anchor(QWidget* widget) const
    {
        if (is_or_contains(widget, anchor_))
            return true;
        QGraphicsView* view = embedding_view(anchor_->window());
        return view && is_or_contains(widget, view->viewport());
    }

    // An embedded window is not the one the system deactivates, so for it the host window's event
    // counts as well.
    bool deactivates_anchor(QWidget* widget) const
    {
        QWidget* window = anchor_->window();
        if (widget == window)
            return true;
        return window->graphicsProxyWidget() && widget == host_window(anchor_);
    }

    // Finds the deepest widget under `pos`, which is in the coordinates of `widget`, then picks
    // the tip for it. Parents and children can both get hover events for one pointer position;
    // descending first makes them agree on the same anchor.
    void track_hover(QWidget* widget, QPoint pos)
    {
        // Through a window canvas: continue with the proxied widget under the point.
        if (auto* canvas = dynamic_cast<WindowCanvas*>(widget->parentWidget());
            canvas && canvas->viewport() == widget) {
            const QPointF scene_pos = canvas->mapToScene(pos);
            QGraphicsItem* item = canvas->scene() ? canvas->scene()->itemAt(scene_pos, canvas->transform()) : nullptr;
            // The item hit may be a child of the proxy, so the walk goes up until an item holding
            // a widget is found.
            for (; item; item = item->parentItem()) {
                if (item->isWidget()) {
                    auto* proxy = qobject_cast<QGraphicsProxyWidget*>(static_cast<QGraphicsWidget*>(item));
                    if (proxy && proxy->widget()) {
                        track_hover(proxy->widget(), proxy->mapFromScene(scene_pos).toPoint());
                        return;
                    }
                }
            }
            hide_tip();
            return;
        }
        if (QWidget* child = widget->childAt(pos)) {
            track_hover(child, child->mapFrom(widget, pos));
            return;
        }
        QWidget* anchor = nullptr;
        QString text;
        QRect rect;
        // An item's own tip comes before those of the widgets around it. The viewport is the
        // anchor, but the rectangle is the item's, so moving to another cell counts as a change
        // even when both have the same text.
        if (auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
            view && view->viewport() == widget) {
            const QModelIndex index = view->indexAt(pos);
            text = index.data(Qt::ToolTipRole).toString();
            if (!text.isEmpty()) {
                anchor = widget;
                rect = view->visualRect(index);
            }
        }
        if (!anchor) {
            // The nearest widget with a tip wins, so a child without one shows its parent's,
            // centred on the parent.
            for (QWidget* w = widget; w; w = w->parentWidget()) {
                if (!w->toolTip().isEmpty()) {
                    anchor = w;
                    text = w->toolTip();
                    rect = w->rect();
                    break;
                }
            }
        }
        if (!anchor) {
            hide_tip();
            return;
        }
        rect.moveTopLeft(anchor->mapToGlobal(rect.topLeft()));
        // Moves within the same target leave the timer alone; otherwise a moving pointer would
        // keep postponing the tip. After a click has hidden it the anchor is null, so the next
        // move arms it again.
        if (anchor == anchor_ && text == tip_text_ && rect == anchor_rect_)
            return;
        hide_tip();
        arm(anchor, text, rect);
    }

    // Records the target and starts the delay; starting a running timer restarts it, so the delay
    // counts from the latest target.
    void arm(QWidget* anchor, const QString& text, const QRect& rect)
    {
        anchor_ = anchor;
        tip_text_ = text;
        anchor_rect_ = rect;
        // The previous anchor's destruction must not hide the tip of the new one.
        disconnect(anchor_destroyed_);
        // The QPointer alone would become null and leave a shown balloon on screen.
        anchor_destroyed_ = connect(anchor, &QObject::destroyed, this, [this] { hide_tip(); });
        show_timer_.start();
    }

    // May be called with nothing pending or shown: stopping an idle timer and dismissing a hidden
    // window do nothing.
    void hide_tip()
    {
        show_timer_.stop();
        disconnect(anchor_destroyed_);
        anchor_ = nullptr;
        tip_text_.clear();
        tip_window_.dismiss();
    }

    void show_tip()
    {
        // The anchor can be hidden during the delay.
        if (!anchor_ || !anchor_->isVisible())
            return;
        // The window may still be fading out from an earlier tip. Opacity goes to 0 before place,
        // which reads it to start the balloon 2 pixels low.
        tip_window_.fade().stop();
        tip_window_.setWindowOpacity(0);
        tip_window_.place(anchor_, anchor_rect_, tip_text_);
        tip_window_.show();
        tip_window_.fade().setStartValue(0.0);
        // The end value must be set before the start: the finished handler and dismiss both read
        // it to tell which way the fade goes.
        tip_window_.fade().setEndValue(1.0);
        tip_window_.fade().start();
    }

    void tooltip_changed(const QString& text)
    {
        if (text.isEmpty()) {
            hide_tip();
            return;
        }
        if (text == tip_text_)
            return;
        tip_text_ = text;
        // While the timer runs, a visible balloon is an earlier one fading out; the new text is
        // then only stored, and show_tip uses it.
        if (!show_timer_.isActive() && tip_window_.isVisible())
            tip_window_.place(anchor_, anchor_rect_, tip_text_);
    }

    QTimer show_timer_;
    TipWindow tip_window_;
    QPointer<QWidget> anchor_;
    QMetaObject::Connection anchor_destroyed_;
    QString tip_text_;
    QRect anchor_rect_;
};

}  // namespace

// `application` becomes both the parent and the filtered object; the controller's destructor
// relies on the two being the same. Each call adds another controller.
void install_tip_controller(QObject* application)
{
    auto* controller = new TipController(application);
    application->installEventFilter(controller);
}

void remove_tip_controller(QObject* application)
{
    if (!application)
        return;
    // The controller has no meta-object of its own: findChildren would match any object.
    const QObjectList children = application->children();
    // Iterates over a copy, since deleting a controller removes it from the application's child
    // list. Each destructor also takes its filter off.
    for (QObject* child : children) {
        if (auto* controller = dynamic_cast<TipController*>(child))
            delete controller;
    }
}

}  // namespace orvane::ui::components
