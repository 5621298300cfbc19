#pragma once

#include <QFrame>
#include <QPointer>

namespace orvane::ui {

// Border width in px of a phone frame at a density level: 1 at every level.
double phone_frame_border(int level);
// Corner radius in px: 16, 10 and 5 design px x 1.32 for levels 0, 1, 2.
double phone_frame_radius(int level);

// The frame around one grid cell or action card. A body frame is the dark
// rounded rim (its contents sit 1 px inside); an outline frame is the
// selection ring kept 3 px around its partner, painted only while its
// "selected" property is true.
class PhoneFrame : public QFrame {
    Q_OBJECT
public:
    PhoneFrame(QWidget* parent, bool outline);
    ~PhoneFrame() override;

    bool is_outline() const { return outline_; }
    int density() const { return density_; }

    // Stores the level; a body frame also takes the border as its contents
    // margins. Repaints.
    void set_density(int level);

    // The outline that follows this frame (null: none).
    void set_outline_partner(QWidget* outline);
    QWidget* outline_partner() const { return outline_partner_; }

    // Puts the partner 3 px around this frame, visible exactly when this
    // frame is not hidden, and raises it.
    void sync_outline();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    const bool outline_;
    int density_ = 0;
    QPointer<QWidget> outline_partner_;
};

}  // namespace orvane::ui
