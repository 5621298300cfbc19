/*
 * Switches a dialog between its translucent and its opaque form and keeps the opaque one fitted to
 * the card and the owner. A change of compositor state enters through apply(), which records the
 * form and calls refresh(); that sets or clears the window mask and then places the veil. Events
 * watched on the dialog, card and owner lead to the same two steps. A deferred second refresh
 * picks up geometry that settles only after the event.
 */
#include "ui/components/overlay_form.h"

#include "app/application/host_window.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/window_coordinates.h"

#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>

namespace orvane::ui::components {

namespace {

// The dimming of the owner inside the owner's own window.
class OwnerVeil : public QWidget {
public:
    OwnerVeil(QWidget* host, const QColor& colour) : QWidget(host), colour_(colour)
    {
        setObjectName(QStringLiteral("dialogOwnerVeil"));
        // Clicks pass through to the owner's widgets below; the veil only paints.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour_);
    }

private:
    QColor colour_;
};

// The region a card with rounded corners covers.
QRegion rounded_region(const QRect& rect, double radius)
{
    if (radius <= 0)
        return QRegion(rect);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

}  // namespace

OverlayForm::OverlayForm(QWidget* dialog, QWidget* card, double radius, QWidget* owner, const QColor& veil)
    : QObject(dialog), dialog_(dialog), card_(card), radius_(radius), owner_(owner), veil_colour_(veil)
{
    setObjectName(QStringLiteral("overlayForm"));
    dialog->installEventFilter(this);
    if (card)
        card->installEventFilter(this);
    if (owner)
        owner->installEventFilter(this);
    follow_translucency(this, [this](bool translucent) { apply(translucent); });
    apply(translucent_windows_shown());
}

OverlayForm::~OverlayForm()
{
    // The veil is a child of the owner's window, not of this object, so it would stay there, still
    // dimming, if it were not deleted here.
    if (veil_)
        delete veil_.data();
    if (owner_)
        owner_->removeEventFilter(this);
    if (card_)
        card_->removeEventFilter(this);
}

QColor OverlayForm::opaque_backdrop(const QColor& backdrop)
{
    // Each channel is mixed with white by the alpha: black at alpha 0.4 gives 0 * 0.4 + 255 * 0.6
    // = 153.
    const double a = backdrop.alphaF();
    auto over_white = [a](int c) { return qRound(c * a + 255 * (1 - a)); };
    return QColor(over_white(backdrop.red()), over_white(backdrop.green()), over_white(backdrop.blue()));
}

void OverlayForm::apply(bool translucent)
{
    // Set before refresh(), which reads it to choose between cutting and clearing the mask.
    opaque_ = !translucent;
    if (card_ && card_->graphicsEffect())
        card_->graphicsEffect()->setEnabled(translucent);
    refresh();
    dialog_->update();
}

void OverlayForm::refresh()
{
    if (!opaque_ || !card_) {
        if (!dialog_->mask().isEmpty())
            dialog_->clearMask();
    } else {
        // The card as the dialog's window shows it: inside the dialog's
        // canvas, scaled with it.
        const QRectF shown = map_rect_to_window(card_);
        // The radius is in the card's own pixels and has to grow with it: a card 400 wide shown at
        // 500 gives 1.25, so a radius of 12 becomes 15. A card without width falls back to 1.
        const double scale = card_->width() > 0 ? shown.width() / card_->width() : 1.0;
        const QRegion region = rounded_region(shown.toRect(), radius_ * scale);
        if (dialog_->mask() != region)
            dialog_->setMask(region);
    }
    place_veil();
}

void OverlayForm::place_veil()
{
    // Visibility is part of the test, so hiding the dialog also lifts the dimming from the owner.
    const bool wanted = opaque_ && veil_colour_.isValid() && owner_ && dialog_->isVisible();
    if (!wanted) {
        if (veil_)
            veil_->hide();
        return;
    }
    QWidget* host = host_window(owner_);
    if (!host)
        return;
    // The owner may have moved to another window. Deleting the old veil nulls the guarded pointer,
    // so the next step creates one in the new host.
    if (veil_ && veil_->parentWidget() != host)
        delete veil_.data();
    if (!veil_)
        veil_ = new OwnerVeil(host, veil_colour_);
    veil_->setGeometry(map_rect_to_window(owner_).toAlignedRect());
    veil_->show();
    veil_->raise();
}

void OverlayForm::schedule_refresh()
{
    // The filter sees a resize before the dialog's canvas rescales to it.
    if (refresh_scheduled_)
        return;
    // Several events in one burst share a single deferred refresh. The flag is cleared before that
    // refresh runs, so a change it causes can schedule another.
    refresh_scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        refresh_scheduled_ = false;
        refresh();
    });
}

bool OverlayForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == dialog_ || watched == card_) {
            // Fits at once to avoid a stale cut, then again from the event loop.
            refresh();
            schedule_refresh();
        } else if (watched == owner_) {
            place_veil();
        }
        break;
    case QEvent::DynamicPropertyChange:
        if (watched == dialog_ &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "windowContentScale")
            schedule_refresh();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace orvane::ui::components
