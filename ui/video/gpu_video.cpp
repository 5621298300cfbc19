/*
 * Draws a decoded YUV frame or an image into an OpenGL 2.1 widget, fitted, turned and masked by
 * one fragment shader. Submitting only stores the pixels on the CPU side, marks them dirty and
 * repaints; paintGL uploads what is dirty and draws, because only there is the context current.
 * The stored pixels outlive the GL objects, so a new context can be filled again from them. Six
 * texture units are shared by the shader, the setup and the uploads: 0 to 2 for the Y, U and V
 * planes, 3 for the image, 4 for coverage and 5 for the overlay. Failures from setup, upload and
 * drawing all pass through report().
 */
#include "ui/video/gpu_video.h"

#include "app/platform/runtime_event.h"
#include "app/platform/view_kind.h"

#include <QOpenGLContext>
#include <QOpenGLShaderProgram>

#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

namespace orvane::ui {

namespace {

// Positions arrive in clip space already; uv has its origin at the top-left, so image row 0 is
// drawn at the top.
const char* const kVertexShader = R"(#version 120
attribute vec2 a_position;
attribute vec2 a_uv;
varying vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_position, 0.0, 1.0);
}
)";

// Source mode 0 paints plain ink, 1 converts the three planes and any other value samples the
// image. Points outside u_video_rect keep the ink, which forms the bars around a fitted picture.
// Rotation 1 turns the picture clockwise: the top-left point reads source (0,1), the bottom-left.
// In u_yuv_coeff, x is V to red, y is U to blue, and z and w are what U and V take from green. The
// overlay is premultiplied, so its colour is added without a further multiply by its alpha.
const char* const kFragmentShader = R"(#version 120
uniform sampler2D u_y;
uniform sampler2D u_u;
uniform sampler2D u_v;
uniform sampler2D u_image;
uniform sampler2D u_coverage;
uniform sampler2D u_overlay;
uniform int u_source_mode;
uniform int u_rotation;
uniform vec2 u_canvas_size;
uniform vec4 u_video_rect;
uniform vec3 u_ink;
uniform vec2 u_y_scale_offset;
uniform vec4 u_yuv_coeff;
varying vec2 v_uv;
void main()
{
    vec3 rgb = u_ink;
    if (u_source_mode != 0) {
        vec2 local = (v_uv * u_canvas_size - u_video_rect.xy) / u_video_rect.zw;
        if (local.x >= 0.0 && local.x <= 1.0 && local.y >= 0.0 && local.y <= 1.0) {
            vec2 source = local;
            if (u_rotation == 1)
                source = vec2(local.y, 1.0 - local.x);
            else if (u_rotation == -1)
                source = vec2(1.0 - local.y, local.x);
            if (u_source_mode == 1) {
                float y = (texture2D(u_y, source).r - u_y_scale_offset.y) * u_y_scale_offset.x;
                float u = texture2D(u_u, source).r - 128.0 / 255.0;
                float v = texture2D(u_v, source).r - 128.0 / 255.0;
                vec4 c = u_yuv_coeff;
                rgb = clamp(vec3(y + c.x * v, y - c.z * u - c.w * v, y + c.y * u), 0.0, 1.0);
            } else {
                vec4 pixel = texture2D(u_image, source);
                rgb = pixel.rgb + u_ink * (1.0 - pixel.a);
            }
        }
    }
    float coverage = texture2D(u_coverage, v_uv).a;
    vec4 overlay = texture2D(u_overlay, v_uv);
    gl_FragColor = vec4((rgb * (1.0 - overlay.a) + overlay.rgb) * coverage, coverage);
}
)";

// x, y, u, v; uv (0, 0) at the top-left.
const GLfloat kQuad[] = {-1, 1, 0, 0, -1, -1, 0, 1, 1, 1, 1, 0, 1, -1, 1, 1};

// One byte per texel, which the shader reads back through .r. Core profiles have no such texture
// format, one reason why initializeGL refuses them.
constexpr GLenum kLuminance = 0x1909;  // GL_LUMINANCE

// Gives the R, G, B, A byte order that the GL_RGBA uploads expect, premultiplied as the shader's
// blending assumes. A null image stays null, which paintGL takes as "no mask".
QImage rgba(const QImage& image)
{
    if (image.isNull() || image.format() == QImage::Format_RGBA8888_Premultiplied)
        return image;
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

}  // namespace

// The format has to be set before the widget gets its context, so it is done here. The alpha
// buffer carries the coverage out to the window; depth, stencil and multisampling aren't used by
// the drawing.
GpuVideo::GpuVideo(QWidget* parent) : QOpenGLWidget(parent)
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::NoProfile);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSamples(0);
    setFormat(format);
    setFocusPolicy(Qt::NoFocus);
}

// The disconnect comes first, so that the base class tearing down the context later can't run the
// lambda on a half-destroyed object. Without a context, as when the widget was never shown, there
// is nothing to release.
GpuVideo::~GpuVideo()
{
    QObject::disconnect(context_connection_);
    if (context()) {
        makeCurrent();
        release_gl();
        doneCurrent();
    }
}

// Writes to the journal on every call but tells the owner only when the text differs from the last
// one, so a fault repeated on each paint reaches the handler once. A GL error code adds a second
// journal event that carries it.
void GpuVideo::report(const QString& message, std::optional<std::int64_t> gl_error)
{
    transport::RuntimeDiagnosticEvent event;
    event.category = transport::RuntimeDiagnosticEvent::GpuRender;
    event.event_code = transport::RuntimeDiagnosticEvent::RenderFailed;
    event.instance_id = std::int64_t(reinterpret_cast<quintptr>(this));
    event.operation = 3;
    event.view_kind = platform::view_kind_of(this);
    event.message_hash = transport::message_hash(message);
    if (gl_error) {
        // The GL error's own event, before the report's.
        transport::RuntimeDiagnosticEvent with_code = event;
        with_code.error_code = *gl_error;
        transport::report_runtime_event(with_code);
    }
    transport::report_runtime_event(event);
    if (message == error_text_)
        return;
    // Stored before the handler runs, so error_text() already agrees with the message inside the
    // callback.
    error_text_ = message;
    if (error_handler_)
        error_handler_(message);
}

// Replays a standing error at once, so a handler installed after a failure still learns of it.
void GpuVideo::set_error_handler(std::function<void(const QString&)> handler)
{
    error_handler_ = std::move(handler);
    if (error_handler_ && !error_text_.isEmpty())
        error_handler_(error_text_);
}

// Checks that the frame's description matches the AVFrame and that the shader can render it, then
// takes the frame over. All checks come before any member changes; a failed one goes through
// reject.
void GpuVideo::submit_frame(media::NativeVideoFrame f, bool rotated)
{
    // A rejected frame clears the picture; the error text stays, so the
    // same rejection twice reaches the owner once.
    auto reject = [&](const QString& message) {
        frame_ = media::NativeVideoFrame();
        image_ = QImage();
        source_mode_ = 0;
        frame_dirty_ = false;
        repaint();
        report(message);
    };
    const AVFrame* av = f.frame.get();
    if (!av || f.width <= 0 || f.height <= 0 || f.width != av->width || f.height != av->height || f.format != av->format)
        return reject(QStringLiteral("GPU 视频帧信息无效"));
    // Both accepted formats take the same path: three planes of 8-bit samples, with chroma halved
    // in both directions.
    if (f.format != 0 && f.format != 12)
        return reject(QStringLiteral("GPU 视频像素格式不支持：%1").arg(f.format));
    // The shader has no brightness, contrast or saturation step, so values other than these are
    // refused rather than drawn with wrong colours.
    if ((f.source_range != 0 && f.source_range != 1) || f.brightness != 0 || f.contrast != 65536 || f.saturation != 65536)
        return reject(QStringLiteral("GPU 视频颜色参数不支持：range=%1 brightness=%2 contrast=%3 saturation=%4")
                          .arg(f.source_range)
                          .arg(f.brightness)
                          .arg(f.contrast)
                          .arg(f.saturation));
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma width rounds up: a frame 1079 wide needs 540 chroma samples per row. The line
        // size may be negative for bottom-up planes, hence the absolute value.
        const int width = plane == 0 ? f.width : (f.width + 1) / 2;
        if (!av->data[plane] || std::abs(av->linesize[plane]) < width)
            return reject(QStringLiteral("GPU 视频平面无效：%1").arg(plane));
    }
    frame_ = std::move(f);
    image_ = QImage();
    source_mode_ = 1;
    rotated_ = rotated;
    frame_dirty_ = true;
    // Cleared before the repaint, because painting may report a new error that must not be wiped.
    // Clearing also lets the same message reach the handler again for a later frame.
    error_text_.clear();
    repaint();
}

// Replaces any frame with an image; a null image has the same effect as clear().
void GpuVideo::submit_image(QImage image, bool rotated)
{
    if (image.isNull()) {
        clear();
        return;
    }
    image_ = rgba(image);
    frame_ = media::NativeVideoFrame();
    source_mode_ = 2;
    rotated_ = rotated;
    frame_dirty_ = true;
    error_text_.clear();
    repaint();
}

// With source mode 0 there is nothing to upload, and the next paint shows ink under the unchanged
// masks and overlay.
void GpuVideo::clear()
{
    frame_ = media::NativeVideoFrame();
    image_ = QImage();
    source_mode_ = 0;
    frame_dirty_ = false;
    error_text_.clear();
    repaint();
}

// Null images are allowed: paintGL puts an opaque texel in place of the coverage and a clear one
// in place of the overlay. The upload waits for paintGL.
void GpuVideo::set_shape_masks(QImage coverage, QImage overlay)
{
    coverage_ = rgba(coverage);
    overlay_ = rgba(overlay);
    masks_dirty_ = true;
    repaint();
}

// Sets up the GL objects for the current context and may run again when the widget gets a new one.
// gl_ready_ is set only at the end, so after an early return paintGL just clears to transparent.
void GpuVideo::initializeGL()
{
    QOpenGLContext* ctx = context();
    if (!ctx) {
        report(QStringLiteral("GPU 视频需要桌面 OpenGL 2.1"));
        return;
    }
    gl_.initializeOpenGLFunctions();
    // Set before the remaining checks, since paintGL needs only the resolved functions to clear
    // the view on a context refused below.
    gl_initialized_ = true;
    if (ctx->isOpenGLES()) {
        report(QStringLiteral("GPU 视频需要桌面 OpenGL 2.1"));
        return;
    }
    const QSurfaceFormat got = ctx->format();
    // An unusable context stops here: compiling on it would only add a
    // second, misleading message.
    if (got.majorVersion() < 2 || (got.majorVersion() == 2 && got.minorVersion() < 1) ||
        got.profile() == QSurfaceFormat::CoreProfile) {
        report(QStringLiteral("GPU 视频需要 OpenGL 2.1 兼容上下文"));
        return;
    }
    // Drops the link to an earlier context before following the new one. The signal comes while
    // the context can still be made current, which deleting its textures requires.
    QObject::disconnect(context_connection_);
    context_connection_ = connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        release_gl();
        doneCurrent();
    });
    GLint units = 0;
    gl_.glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    gl_.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size_);
    // The fragment shader samples six textures, so six units are the minimum.
    if (units < 6 || max_texture_size_ <= 0) {
        report(QStringLiteral("GPU 视频纹理能力不足"));
        return;
    }
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)) {
        report(QStringLiteral("GPU 视频着色器编译失败：%1").arg(program_->log()));
        return;
    }
    // Locations take effect at link time, so they must be bound before link(); paintGL relies on 0
    // and 1.
    program_->bindAttributeLocation("a_position", 0);
    program_->bindAttributeLocation("a_uv", 1);
    if (!program_->link()) {
        report(QStringLiteral("GPU 视频着色器链接失败：%1").arg(program_->log()));
        return;
    }
    gl_.glGenTextures(6, textures_.data());
    // Starting with 1×1 textures keeps all six samplers complete, including those whose source
    // isn't in use.
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    for (int unit = 0; unit < 6; ++unit) {
        gl_.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        gl_.glBindTexture(GL_TEXTURE_2D, textures_[size_t(unit)]);
        // Picture units 0 to 3 are scaled smoothly; the two masks on 4 and 5 take the nearest
        // texel. Clamping keeps the opposite edge from bleeding in.
        const GLint filter = unit < 4 ? GL_LINEAR : GL_NEAREST;
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!upload(unit, QSize(1, 1), unit < 3 ? kLuminance : GL_RGBA, zero, unit < 3 ? 1 : 4))
            return;
    }
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_ready_ = true;
    // A picture submitted before this context existed still has to be uploaded. The masks must
    // follow too, as the zero coverage texel set above would make the view fully transparent.
    frame_dirty_ = source_mode_ != 0;
    masks_dirty_ = true;
}

// Fills one unit's texture from rows bytes_per_line apart and returns false after reporting a
// failure. A negative stride means the rows run backwards in memory from pixels. The context must
// be current.
bool GpuVideo::upload(int unit, QSize size, unsigned format, const void* pixels, int bytes_per_line)
{
    if (size.isEmpty() || size.width() > max_texture_size_ || size.height() > max_texture_size_) {
        report(QStringLiteral("GPU 视频纹理尺寸无效：%1×%2").arg(size.width()).arg(size.height()));
        return false;
    }
    gl_.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    gl_.glBindTexture(GL_TEXTURE_2D, textures_[size_t(unit)]);
    // Rows may have any byte length, which the default alignment of 4 would misread.
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL counts the row length in pixels: an RGBA stride of 4320 bytes becomes 1080, a luminance
    // stride of 1088 stays 1088. It can't be negative, so bottom-up planes use 0 and go up row by
    // row.
    const int row_length = bytes_per_line < 1 ? 0 : (format == GL_RGBA ? bytes_per_line / 4 : bytes_per_line);
    gl_.glPixelStorei(0x0CF2 /* GL_UNPACK_ROW_LENGTH */, row_length);
    const auto* bytes = static_cast<const std::uint8_t*>(pixels);
    // Storage is allocated only when the size changes. Size alone decides, because a unit keeps
    // the same format throughout.
    if (size != texture_sizes_[size_t(unit)]) {
        gl_.glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), size.width(), size.height(), 0, format, GL_UNSIGNED_BYTE,
                         bytes_per_line < 1 ? nullptr : pixels);
    } else if (bytes_per_line > 0) {
        gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), format, GL_UNSIGNED_BYTE, pixels);
    }
    // With a stride of -1088, row 1 is read from pixels - 1088. The allocation above passed no
    // data for this case.
    if (bytes_per_line < 0) {
        // A bottom-up plane: row i lies at pixels + i x bytes per line.
        for (int row = 0; row < size.height(); ++row)
            gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, size.width(), 1, format, GL_UNSIGNED_BYTE,
                                bytes + std::ptrdiff_t(row) * bytes_per_line);
    }
    // Back to GL's defaults, so later uploads on this context don't inherit the settings.
    gl_.glPixelStorei(0x0CF2, 0);
    gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const GLenum error = gl_.glGetError();
    if (error == GL_NO_ERROR) {
        // Recorded only on success, so a retry at a new size that failed allocates again.
        texture_sizes_[size_t(unit)] = size;
        return true;
    }
    report(QStringLiteral("GPU 视频纹理上传失败：0x%1").arg(error, 0, 16), std::int64_t(error));
    return false;
}

// Uploads pending masks and picture, then draws one quad. A failed upload returns with its dirty
// flag still set, so the next paint tries again and this one stays transparent.
void GpuVideo::paintGL()
{
    if (!gl_initialized_)
        return;
    // Other users of the context may leave these on. Blending must be off because the shader
    // writes finished premultiplied pixels.
    gl_.glDisable(GL_BLEND);
    gl_.glDisable(GL_DEPTH_TEST);
    gl_.glDisable(GL_STENCIL_TEST);
    gl_.glDisable(GL_SCISSOR_TEST);
    gl_.glDisable(GL_CULL_FACE);
    const qreal ratio = devicePixelRatioF();
    // The viewport is in device pixels: 500 wide at ratio 1.5 gives 750. The canvas size and video
    // rectangle below both stay in widget units, so their ratio is unaffected.
    gl_.glViewport(0, 0, qRound(width() * ratio), qRound(height() * ratio));
    gl_.glClearColor(0, 0, 0, 0);
    gl_.glClear(GL_COLOR_BUFFER_BIT);
    if (!gl_ready_)
        return;

    if (masks_dirty_) {
        const std::uint8_t opaque[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        const std::uint8_t empty[4] = {0, 0, 0, 0};
        const bool ok = (coverage_.isNull() ? upload(4, QSize(1, 1), GL_RGBA, opaque, 4)
                                            : upload(4, coverage_.size(), GL_RGBA, coverage_.constBits(),
                                                     int(coverage_.bytesPerLine()))) &&
                        (overlay_.isNull() ? upload(5, QSize(1, 1), GL_RGBA, empty, 4)
                                           : upload(5, overlay_.size(), GL_RGBA, overlay_.constBits(),
                                                    int(overlay_.bytesPerLine())));
        if (!ok)
            return;
        masks_dirty_ = false;
    }
    if (frame_dirty_) {
        bool ok = true;
        if (source_mode_ == 1) {
            const AVFrame* av = frame_.frame.get();
            const QSize chroma((frame_.width + 1) / 2, (frame_.height + 1) / 2);
            ok = upload(0, QSize(frame_.width, frame_.height), kLuminance, av->data[0], av->linesize[0]) &&
                 upload(1, chroma, kLuminance, av->data[1], av->linesize[1]) &&
                 upload(2, chroma, kLuminance, av->data[2], av->linesize[2]);
        } else if (source_mode_ == 2) {
            ok = upload(3, image_.size(), GL_RGBA, image_.constBits(), int(image_.bytesPerLine()));
        }
        if (!ok)
            return;
        // The textures now hold the picture, so repaints after a resize or mask change skip the
        // upload.
        frame_dirty_ = false;
    }

    if (!program_->bind()) {
        report(QStringLiteral("GPU 视频着色器绑定失败：%1").arg(program_->log()));
        return;
    }
    // The position in this list is the texture unit and also the index into textures_, so the
    // order must match the uploads.
    const char* samplers[6] = {"u_y", "u_u", "u_v", "u_image", "u_coverage", "u_overlay"};
    for (int unit = 0; unit < 6; ++unit) {
        gl_.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        gl_.glBindTexture(GL_TEXTURE_2D, textures_[size_t(unit)]);
        program_->setUniformValue(samplers[unit], unit);
    }
    program_->setUniformValue("u_source_mode", source_mode_);
    program_->setUniformValue("u_canvas_size", QVector2D(float(width()), float(height())));
    const QColor ink(0x11, 0x11, 0x11);
    program_->setUniformValue("u_ink", QVector3D(float(ink.redF()), float(ink.greenF()), float(ink.blueF())));

    QSize frame = source_mode_ == 1 ? QSize(frame_.width, frame_.height) : image_.size();
    int rotation = 0;
    // Turns when the picture's orientation disagrees with rotated_. A 1920×1080 frame with
    // rotated_ false is fitted as 1080×1920 with rotation 1; a 1080×1920 frame with rotated_ true
    // gets -1.
    if (!frame.isEmpty() && (frame.width() > frame.height()) != rotated_) {
        frame.transpose();
        rotation = rotated_ ? -1 : 1;
    }
    // Fitted after the swap, so the rectangle has the turned shape: 1080×1920 in a 400×640 widget
    // becomes 360×640 with 20 units of ink on either side.
    const QSize fitted = frame.scaled(size(), Qt::KeepAspectRatio);
    program_->setUniformValue("u_rotation", rotation);
    program_->setUniformValue("u_video_rect", QVector4D(float((width() - fitted.width()) / 2),
                                                        float((height() - fitted.height()) / 2),
                                                        float(fitted.width()), float(fitted.height())));
    if (source_mode_ == 1) {
        const bool full = frame_.source_range != 0;
        // Coefficients are fixed point with 65536 as 1.0 and include the limited-range chroma
        // expansion, which 224/255 takes out for full range: 104597 gives 1.596 limited and 1.402
        // full. Limited luma maps 16 to 0 and 235 to 1.
        const double factor = full ? 224.0 / 255.0 / 65536.0 : 1.0 / 65536.0;
        program_->setUniformValue("u_y_scale_offset", full ? QVector2D(1, 0) : QVector2D(1.1643835f, 0.0627451f));
        const auto& c = frame_.yuv_coefficients;
        program_->setUniformValue("u_yuv_coeff", QVector4D(float(c[0] * factor), float(c[1] * factor),
                                                           float(c[2] * factor), float(c[3] * factor)));
    }
    // With no buffer bound, the pointers below are read as client memory. The stride of 16 bytes
    // is four floats, with uv starting at the third.
    gl_.glBindBuffer(GL_ARRAY_BUFFER, 0);
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    gl_.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, kQuad);
    gl_.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, kQuad + 2);
    gl_.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
    gl_.glActiveTexture(GL_TEXTURE0);
    if (paint_fault_)
        gl_.glEnable(0xFFFF);  // GL_INVALID_ENUM
    const GLenum error = gl_.glGetError();
    if (error != GL_NO_ERROR)
        report(QStringLiteral("GPU 视频绘制失败：0x%1").arg(error, 0, 16), std::int64_t(error));
}

// Needs the context current. Zeroed names make a second call skip the deletion, and the reset
// sizes force fresh storage. The dirty flags make the next context receive the stored picture and
// masks again.
void GpuVideo::release_gl()
{
    gl_ready_ = false;
    program_.reset();
    if (gl_initialized_ && textures_[0])
        gl_.glDeleteTextures(6, textures_.data());
    textures_.fill(0);
    texture_sizes_.fill(QSize());
    masks_dirty_ = true;
    frame_dirty_ = source_mode_ != 0;
}

}  // namespace orvane::ui
