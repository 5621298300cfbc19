#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace orvane::ui::components {

// Fits a dialog laid over its owner (a dimming backdrop over the owner's
// whole area and a card in the middle) to what the desktop shows.
//
// With a compositing manager the dialog is one translucent window: its
// backdrop dims the owner and its card casts its shadow. Without one, every
// pixel of the dialog window that is not opaque would come out black, so the
// dialog takes its opaque form: its window is cut (an X shape) to the card,
// the card casts no shadow, and the owner is dimmed by a veil painted inside
// the owner's own window (unless the caller paints one there itself). The
// form follows the compositor as it starts and stops.
class OverlayForm : public QObject {
public:
    // `dialog`: the top-level dialog; `card`: the card inside its canvas,
    // with `radius` (in the card's own pixels) as its corner radius;
    // `owner`: the widget the dialog covers; `veil`: the backdrop's colour,
    // or an invalid colour when the caller dims the owner's window itself.
    // A child of the dialog.
    OverlayForm(QWidget* dialog, QWidget* card, double radius, QWidget* owner, const QColor& veil);
    ~OverlayForm() override;

    bool opaque() const { return opaque_; }
    // Re-fits the cut and the veil; call after the dialog or its card moved
    // or resized (the form also watches both).
    void refresh();

    // The backdrop's look where the dialog window shows it opaquely: the
    // backdrop laid over white.
    static QColor opaque_backdrop(const QColor& backdrop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(bool translucent);
    void place_veil();
    void schedule_refresh();

    QWidget* dialog_;
    QPointer<QWidget> card_;
    double radius_;
    QPointer<QWidget> owner_;
    QColor veil_colour_;
    bool opaque_ = false;
    bool refresh_scheduled_ = false;
    QPointer<QWidget> veil_;
};

}  // namespace orvane::ui::components
