#pragma once

#include "media/decoded_frame.h"

#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QOpenGLShaderProgram;

namespace orvane::ui {

// The OpenGL video view for control windows without a session device:
// software-decoded planar YUV 4:2:0 frames or ready images, fitted, turned a
// quarter when the frame's orientation disagrees with the window's, cut to a
// coverage mask and laid under an overlay; premultiplied output. Every
// failure goes to the owner's error handler and to the journal. GUI thread.
class GpuVideo : public QOpenGLWidget {
public:
    explicit GpuVideo(QWidget* parent = nullptr);
    ~GpuVideo() override;

    void submit_frame(media::NativeVideoFrame frame, bool rotated);
    void submit_image(QImage image, bool rotated);
    void clear();
    void set_shape_masks(QImage coverage, QImage overlay);
    void set_error_handler(std::function<void(const QString&)> handler);
    QString error_text() const { return error_text_; }

    // Tests only: paintGL leaves a GL error behind, as a broken driver would.
    void set_paint_fault_for_tests(bool on) { paint_fault_ = on; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void report(const QString& message, std::optional<std::int64_t> gl_error = std::nullopt);
    bool upload(int unit, QSize size, unsigned format, const void* pixels, int bytes_per_line);
    void release_gl();

    media::NativeVideoFrame frame_;
    QImage image_;
    QImage coverage_;
    QImage overlay_;
    bool rotated_ = false;
    bool frame_dirty_ = false;
    bool masks_dirty_ = true;
    bool gl_ready_ = false;
    bool gl_initialized_ = false;
    int source_mode_ = 0;
    int max_texture_size_ = 0;
    std::array<unsigned, 6> textures_{};
    std::array<QSize, 6> texture_sizes_{};
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QMetaObject::Connection context_connection_;
    QString error_text_;
    std::function<void(const QString&)> error_handler_;
    QOpenGLFunctions gl_;
    bool paint_fault_ = false;
};

}  // namespace orvane::ui
