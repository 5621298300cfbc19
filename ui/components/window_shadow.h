#pragma once

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <utility>

namespace orvane::ui {

// A soft window shadow's numbers at one content scale and device pixel
// ratio d. Lengths are logical pixels unless said otherwise.
struct ShadowMetrics {
    int side = 0;            // left and right margin around the window
    int top = 0;
    int bottom = 0;
    double radius = 0;       // the window's corner radius
    double offset = 0;       // how far the shadow drops
    double core_length = 0;  // the smallest window side the blur needs before it can stretch
    int box = 0;             // box length (device pixels) of the three blur passes
    double opacity = 0;      // alpha per unit of blurred coverage
};

// The box length whose three passes approximate a Gaussian of deviation
// `sigma` device pixels: 3 sqrt(2 pi) / 4 x sigma, rounded.
int gaussian_box_length(double sigma);
// The window side below which the blurred outline has no flat middle: six
// half-boxes, the radius and the drop at each end, and a little slack.
double shadow_core_length(int box, double radius, double offset, double ratio);

// The (left, right) reach of each of the three passes of a box of length
// `box`: symmetric for an odd length, the asymmetric pair first for an even.
std::array<std::pair<int, int>, 3> box_passes(int box);

// Blurs a w x h buffer in place with three horizontal and vertical box passes
// of length `box`, by running sums; values outside count as 0.
void blur_three_boxes(float* values, int w, int h, int box);

// The shadow of a window whose area is `core` (logical pixels) inside the
// margins, in `colour` with alpha opacity x blurred coverage, as a
// premultiplied image at ratio d, with the core's interior (away from the
// rounded corners) cut away.
QImage render_shadow_image(const QSizeF& core, const ShadowMetrics& metrics, double ratio, const QColor& colour);

// A transparent, click-through tool window that follows its target window
// and paints a blurred, offset shadow around it. The blur is made once for
// the smallest core and stretched through its middle row and column, so
// moving never blurs again and resizing only when the core changes.
class WindowShadow : public QWidget {
public:
    WindowShadow(QWidget* target, const QString& object_name, const QColor& colour);
    ~WindowShadow() override;

    double scale() const { return scale_; }
    // How often the shadow image was blurred.
    int image_builds() const { return image_builds_; }

protected:
    // The numbers at the current scale and ratio d.
    virtual ShadowMetrics metrics(double ratio) const = 0;
    // Re-reads the scale, places the shadow and shows or hides it. Called on
    // the target's moves, resizes, shows, state changes and changes of its
    // "windowContentScale".
    virtual void follow() = 0;
    // Places the shadow around the target with the metrics' margins, shown
    // or hidden.
    void place(const ShadowMetrics& metrics, bool visible);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

    QWidget* target_;
    double scale_ = 1.0;

private:
    QColor colour_;
    QImage cache_;
    QSizeF cached_core_;
    double cached_scale_ = 0;
    int image_builds_ = 0;
    bool pointer_passes_ = false;
};

}  // namespace orvane::ui
