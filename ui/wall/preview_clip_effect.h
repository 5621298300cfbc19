#pragma once

#include <QGraphicsEffect>

namespace orvane::ui {

// Clips a widget and all its children to a rounded rectangle. The source is
// rendered whole (children included, also parts not visible on screen) into
// a pixmap at the painter's device scale and painted through the rounded
// shape. With the source flag the clipped pixels replace what lies below,
// transparency included, instead of blending over it.
class PreviewClipEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    PreviewClipEffect(QObject* parent, int source_mode);
    ~PreviewClipEffect() override;

    double radius() const { return radius_; }
    void set_radius(double radius);
    bool source_mode() const { return source_mode_ != 0; }

protected:
    void draw(QPainter* painter) override;

private:
    double radius_ = 0;
    const int source_mode_;
};

}  // namespace orvane::ui
