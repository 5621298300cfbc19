#pragma once

#include <QToolButton>

namespace orvane::ui {

// The sidebar's route button: a white rounded tile with a grey first line
// (the route) over a dark second line (its latency); dark ring on hover.
class RouteButton : public QToolButton {
public:
    explicit RouteButton(QWidget* parent);
    ~RouteButton() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
