#pragma once

#include <QOpenGLWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QOpenGLShaderProgram;

namespace orvane::sys {

class SwapChain;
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
    // Frame trace: the stamps this draw showed for the first time, reported
    // once the window's swap returns.
    void note_drawn_stamp(const SwapChain* swap_chain, std::int64_t stamp);
    void report_swapped();

    std::weak_ptr<WindowRecord> record_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    int paints_ = 0;
    std::vector<std::int64_t> drawn_stamps_;
    std::map<const SwapChain*, std::int64_t> last_stamps_;
};

}  // namespace orvane::sys
