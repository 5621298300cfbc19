#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>

namespace orvane::ui {

// The soft shadow around a control window at scale s (window size over design
// size), at device pixel ratio d.
struct ShadowMetrics {
    int side = 0;            // ceil(81 s): left and right margin
    int top = 0;             // ceil(58 s)
    int bottom = 0;          // ceil(104 s)
    double radius = 0;       // 15.12 s
    double offset = 0;       // 23.4 s: how far the shadow drops
    double core_length = 0;  // the smallest window side the blur needs before it can stretch
    int box = 0;             // box length approximating the blur's deviation of 27 s x d device pixels
};

ShadowMetrics shadow_metrics(double scale, double ratio);

// Blurs a w x h buffer in place with three horizontal and vertical box passes
// of length `box` (the asymmetric pair for an even length); values outside
// count as 0.
void blur_three_boxes(float* values, int w, int h, int box);

// The shadow of a window whose area is `core` (logical pixels) inside the
// margins, as a premultiplied image at ratio d, with the core's interior cut
// away.
QImage render_shadow_image(const QSizeF& core, const ShadowMetrics& metrics, double ratio);

// A transparent tool window following its control window and painting a
// blurred rgb(17, 17, 17) shadow around it, dropped downwards. The blur is
// made once for the smallest core and stretched through its middle row and
// column, so resizing does not blur again.
class ControlWindowShadow : public QWidget {
public:
    explicit ControlWindowShadow(QWidget* control_window);
    ~ControlWindowShadow() override;

    double scale() const { return scale_; }
    // How often the shadow image was blurred.
    int image_builds() const { return image_builds_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    QWidget* window_;
    double scale_ = 1.0;
    QImage cache_;
    QSizeF cached_core_{-1, -1};
    int image_builds_ = 0;
};

}  // namespace orvane::ui
