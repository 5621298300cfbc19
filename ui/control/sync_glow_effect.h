#pragma once

#include <QGraphicsEffect>

class QAbstractButton;
class QVariantAnimation;

namespace orvane::ui {

// A soft dark halo that swells and fades around the sync switch while it is
// on (900 ms up, 900 ms down, repeating).
class SyncGlowEffect : public QGraphicsEffect {
public:
    // Follows the switch's toggles; the switch takes ownership.
    explicit SyncGlowEffect(QAbstractButton* sync_switch);
    ~SyncGlowEffect() override;

    QRectF boundingRectFor(const QRectF& rect) const override;

    double level() const { return level_; }
    QVariantAnimation* animation() const { return animation_; }

protected:
    void draw(QPainter* painter) override;

private:
    QVariantAnimation* animation_;
    double level_ = 0.0;
};

}  // namespace orvane::ui
