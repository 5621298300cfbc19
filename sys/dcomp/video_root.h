#pragma once

#include <QOpenGLWidget>

#include <memory>

class QOpenGLShaderProgram;

namespace orvane::sys {

struct WindowRecord;

// The video root of a window: an OpenGL widget filling the window below the
// widget layer. Qt composes render-to-texture widgets under the backing
// store, which it lays over them with its alpha, so wherever the widgets
// clear their pixels the committed video shows. Its mask keeps it from
// clearing the backing store itself: the window's own painting stays.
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
};

}  // namespace orvane::sys
