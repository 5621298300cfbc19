#pragma once

#include <QGraphicsOpacityEffect>

namespace orvane::ui::components {

// A widget drawn at an opacity. Qt's own fade draws from a picture of the
// widget in unscaled device pixels, which a window canvas that scales its
// content clips away entirely; under such a painter the widget is drawn
// straight through it at the opacity instead.
class OpacityEffect : public QGraphicsOpacityEffect {
    Q_OBJECT
public:
    explicit OpacityEffect(QObject* parent = nullptr);
    ~OpacityEffect() override;

protected:
    void draw(QPainter* painter) override;
};

}  // namespace orvane::ui::components
