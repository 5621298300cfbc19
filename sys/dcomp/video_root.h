#pragma once

#include <QOpenGLWidget>

#include <QRect>

#include <map>
#include <memory>

class QOpenGLShaderProgram;

namespace orvane::sys {

struct WindowRecord;
class SwapChain;

// The video root of a window: an OpenGL widget filling the window below the
// widget layer. Qt composes render-to-texture widgets under the backing
// store, which it lays over them with its alpha, so wherever the widgets
// clear their pixels the committed video shows. Its mask keeps it from
// clearing the backing store itself: the window's own painting stays.
// Its framebuffer keeps what it drew: a repaint draws again only where a
// visual presented since, unless a commit or the window's clip changed the
// tree.
class VideoRoot : public QOpenGLWidget {
public:
    VideoRoot(QWidget* window, std::weak_ptr<WindowRecord> record);
    ~VideoRoot() override;

    int paints() const { return paints_; }

protected:
    void initializeGL() override;
    void paintGL() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::weak_ptr<WindowRecord> record_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    int paints_ = 0;
    // The framebuffer drawn last and its size: a new one holds nothing yet.
    unsigned drawn_framebuffer_ = 0;
    QSize drawn_size_;
    // Where each swap chain was drawn last (device pixels): a present draws
    // there again too, so a swap chain that shrank leaves nothing behind.
    std::map<const SwapChain*, QRect> drawn_at_;
};

}  // namespace orvane::sys
