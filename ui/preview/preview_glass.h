#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>

class QPixmapBlurFilter;

namespace orvane::ui {

// A frosted overlay of a preview tile: the picture behind it, blurred, under
// a white veil and a thin outline. Dense frames draw no glass; a dense frame
// with the halo flag draws a soft white halo around its remaining-time text
// instead. Frames with the video-glass flag leave the blur to the GL view.
class PreviewGlassFrame : public QFrame {
public:
    static constexpr double kBlurRadius = 7;
    // How far around a frame the picture is cut, so the blur sees past its edges.
    static constexpr int kBackdropMargin = 18;  // ceil(kBlurRadius x 2.5)

    explicit PreviewGlassFrame(QWidget* parent);
    ~PreviewGlassFrame() override;

    void set_corner_radius(double radius, bool square_top);
    void set_dense(bool dense, bool halo);
    void set_video_glass(bool on);
    double corner_radius() const { return radius_; }
    bool square_top() const { return square_top_; }
    bool dense() const { return dense_; }
    bool halo() const { return halo_; }
    bool video_glass() const { return video_glass_; }

    // The frame's outline: a bottom strip with a straight top edge and
    // rounded bottom corners, or a rounded rectangle.
    QPainterPath shape_path() const;

    const QPixmap& backdrop() const { return backdrop_; }
    // Recomputes the backdrop from the tile's picture (null for none).
    void refresh_backdrop(const QPixmap& picture, const QSize& tile_size);

    // The halo of the "devicePreviewRemaining" child, as drawn by a dense frame
    // (premultiplied white, frame size x device pixel ratio); null without that child.
    QImage text_halo() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmapBlurFilter* blur_;
    QPixmap backdrop_;
    double radius_ = 0;
    bool square_top_ = false;
    bool dense_ = false;
    bool halo_ = false;
    bool video_glass_ = false;
};

// One frame's backdrop from the tile's picture and size (see refresh_backdrop).
void refresh_glass_backdrop(PreviewGlassFrame* frame, const QPixmap& picture, const QSize& tile_size);

// Blurs the alpha of a premultiplied image with a Gaussian of `sigma` pixels
// over `box` widened by the kernel's reach; the result is white with that alpha.
QImage gaussian_white_halo(const QImage& source, const QRect& box, double sigma);

// The share marker: a heart, outlined when the device is shared with the
// user, filled when the user grants it out; beside it the share's remaining
// time unless dense.
class PreviewShareLabel : public QLabel {
public:
    explicit PreviewShareLabel(QWidget* parent);

    void set_outline(bool on);
    void set_dense(bool on);
    bool outline() const { return outline_; }
    bool dense() const { return dense_; }
    double icon_size() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool outline_ = false;
    bool dense_ = false;
};

// A key of the tile's navigation bar: the key's image tinted grey; pressed,
// a faint shade inside the bar's rounded outline.
class PreviewNavigationButton : public QPushButton {
public:
    // `name` is the key's name ("Back", "Home", "Recent").
    PreviewNavigationButton(const QString& name, QWidget* parent);

    const QImage& icon_image() const { return icon_; }
    static constexpr int kBarRadius = 9;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage icon_;
};

}  // namespace orvane::ui
