/*
 * Draws the video of one window: the front buffer of each swap chain in the record's list becomes
 * a textured quad in an OpenGL widget. initializeGL builds the shader program, and paintGL then
 * works under the record's composition lock: it leases the buffers, draws them in list order, and
 * returns every lease with a fence behind the draws. The widget holds the record only weakly, so
 * it can outlive the record and then paints plain transparency. Stamps gathered while drawing are
 * reported as shown when the swap signal arrives.
 */
#include "sys/dcomp/video_root.h"

#include "sys/dcomp/swap_chain.h"
#include "sys/dcomp/window_record.h"
#include "sys/frame_trace.h"
#include "sys/stage_cpu.h"

#include <QEvent>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>

namespace orvane::sys {

namespace {

// Positions are device pixels with y down, and the shader turns them into clip space with y up. In
// a 200 by 100 target, the point (50, 25) becomes x = 50 / 200 * 2 - 1 = -0.5 and y = 1 - 25 / 100
// * 2 = 0.5.
const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 uv;
uniform vec2 target;
varying vec2 texel;
void main()
{
    texel = uv;
    gl_Position = vec4(position.x / target.x * 2.0 - 1.0, 1.0 - position.y / target.y * 2.0, 0.0, 1.0);
}
)";

// Samples a premultiplied swap-chain buffer (row 0 on top), cut to the
// window's rounded clip.
const char* const kFragmentShader = R"(
uniform sampler2D picture;
uniform vec2 target;
uniform vec4 window_clip;
uniform float radius;
uniform float lower_left_only;
uniform float has_clip;
varying vec2 texel;
void main()
{
    vec2 p = vec2(gl_FragCoord.x, target.y - gl_FragCoord.y);
    if (has_clip > 0.5) {
        if (p.x < window_clip.x || p.y < window_clip.y || p.x > window_clip.z || p.y > window_clip.w)
            discard;
        if (radius > 0.0) {
            vec2 lo = window_clip.xy + radius;
            vec2 hi = window_clip.zw - radius;
            bool corner = (p.x < lo.x || p.x > hi.x) && (p.y < lo.y || p.y > hi.y);
            bool lower_left = p.x < lo.x && p.y > hi.y;
            if (corner && (lower_left_only < 0.5 || lower_left) && distance(p, clamp(p, lo, hi)) > radius)
                discard;
        }
    }
    gl_FragColor = texture2D(picture, texel);
}
)";

}  // namespace

VideoRoot::VideoRoot(QWidget* window, std::weak_ptr<WindowRecord> record)
    : QOpenGLWidget(window), record_(std::move(record))
{
    setObjectName(QStringLiteral("orvaneVideoRoot"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Qt clears a render-to-texture widget's area of the backing store, and
    // this one must leave the window's painting. Its mask keeps that to the
    // corner pixel, which the window's rounded shape cuts away anyway; an
    // empty mask would also keep Qt from painting the widget at all while
    // other widgets of the window repaint.
    setMask(QRegion(0, 0, 1, 1));
    setGeometry(window->rect());
    // The widget is in no layout, so eventFilter has to copy each later size of the parent.
    window->installEventFilter(this);
    lower();
    // Emitted once the top-level window's compose swapped its buffers.
    connect(this, &QOpenGLWidget::frameSwapped, this, &VideoRoot::report_swapped);
}

// A chain seen for the first time gets a map entry of 0. Since a stamp of 0 has already been
// turned away, its first real stamp always counts as new.
void VideoRoot::note_drawn_stamp(const SwapChain* swap_chain, std::int64_t stamp)
{
    if (!stamp || !frame_trace_enabled())
        return;
    std::int64_t& last = last_stamps_[swap_chain];
    if (last == stamp)
        return;  // shown by an earlier compose
    last = stamp;
    drawn_stamps_.push_back(stamp);
    report_frame_stage(FrameStage::Composed, stamp, monotonic_ns());
}

void VideoRoot::report_swapped()
{
    if (drawn_stamps_.empty())
        return;
    // One swap put all these pictures on screen, so they share one time. The list is emptied
    // afterwards, or the next swap would report them again.
    const std::int64_t now = monotonic_ns();
    for (const std::int64_t stamp : drawn_stamps_)
        report_frame_stage(FrameStage::Shown, stamp, now);
    drawn_stamps_.clear();
}

VideoRoot::~VideoRoot()
{
    // Deleting the program frees GL objects, which needs this widget's context current. Left to
    // the member's own destructor, that would run after this body without such a guarantee.
    if (program_ && context()) {
        makeCurrent();
        program_.reset();
        doneCurrent();
    }
}

bool VideoRoot::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed here; passing it on lets the window handle it as usual.
    return QOpenGLWidget::eventFilter(watched, event);
}

void VideoRoot::initializeGL()
{
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    // Locations take effect only at link time, so they are bound before it. paintGL feeds its
    // arrays to 0 and 1 by number.
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("uv", 1);
    // A null program is the mark of a failed build: paintGL then clears the widget and stops.
    if (!program_->link())
        program_.reset();
}

void VideoRoot::paintGL()
{
    StageCpuScope cpu(CpuStage::Compose);
    ++paints_;
    auto* f = context()->extraFunctions();
    // The clear comes before the early return, so a window without a record or program shows no
    // stale picture.
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    const std::shared_ptr<WindowRecord> record = record_.lock();
    if (!record || !program_)
        return;
    // Held until the function returns. A commit or the window's removal changes the list under the
    // same lock, so the raw chain pointers kept in `used` stay good to the end.
    QMutexLocker guard(record->lock.data());
    const qreal ratio = devicePixelRatioF();
    // Everything below is in device pixels: a widget of 800 by 600 at ratio 1.5 gives a target of
    // 1200 by 900.
    const QSizeF target(width() * ratio, height() * ratio);
    f->glViewport(0, 0, int(target.width()), int(target.height()));
    f->glEnable(GL_BLEND);
    // The colours are already multiplied by their alpha, so the source factor is one; GL_SRC_ALPHA
    // would darken translucent pixels.
    f->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    program_->bind();
    program_->setUniformValue("picture", 0);
    program_->setUniformValue("target", QVector2D(float(target.width()), float(target.height())));
    const WindowClip& clip = record->clip;
    program_->setUniformValue("has_clip", clip.set ? 1.0f : 0.0f);
    program_->setUniformValue("window_clip", QVector4D(float(clip.rect.left()), float(clip.rect.top()),
                                                       float(clip.rect.right()), float(clip.rect.bottom())));
    program_->setUniformValue("radius", float(clip.radius));
    program_->setUniformValue("lower_left_only", clip.lower_left_only ? 1.0f : 0.0f);
    f->glActiveTexture(GL_TEXTURE0);
    f->glEnable(GL_SCISSOR_TEST);

    struct Used {
        SwapChain* swap_chain;
        SwapChain::FrontLease lease;
        GLsync fence;
    };
    std::vector<Used> used;
    for (const DCompDevice::Shown& shown : record->shown) {
        SwapChain::FrontLease lease = shown.content->acquire_front();
        if (!lease)
            continue;
        const QRectF place(shown.offset, QSizeF(lease.size));
        QRectF visible = place.intersected(QRectF(QPointF(0, 0), target));
        if (shown.has_clip)
            visible = visible.intersected(shown.clip);
        // A lease must go back even when nothing is drawn. No GL command has read the texture, so
        // there is no fence to wait for.
        if (visible.isEmpty()) {
            shown.content->release_front(lease, nullptr);
            continue;
        }
        const QRect cut = visible.toAlignedRect();
        // GL counts scissor rows from the bottom. With a target 600 high, a cut at y = 100 and 200
        // high starts at 600 - 100 - 200 = 300.
        f->glScissor(cut.x(), int(target.height()) - cut.y() - cut.height(), cut.width(), cut.height());
        // The quad covers the whole picture and the scissor does the cutting, so the texture
        // coordinates can stay 0 to 1. Corners run top left, top right, bottom left, bottom right,
        // as a strip needs.
        const GLfloat positions[] = {float(place.left()),  float(place.top()),    float(place.right()),
                                     float(place.top()),   float(place.left()),   float(place.bottom()),
                                     float(place.right()), float(place.bottom())};
        static const GLfloat uvs[] = {0, 0, 1, 0, 0, 1, 1, 1};
        program_->enableAttributeArray(0);
        program_->enableAttributeArray(1);
        program_->setAttributeArray(0, GL_FLOAT, positions, 2);
        program_->setAttributeArray(1, GL_FLOAT, uvs, 2);
        f->glBindTexture(GL_TEXTURE_2D, lease.texture);
        f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        note_drawn_stamp(shown.content.get(), lease.stamp);
        used.push_back({shown.content.get(), lease, nullptr});
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    // A scissor left on would also limit the glClear at the start of the next paint.
    f->glDisable(GL_SCISSOR_TEST);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
    // The next draw into each buffer waits for this one. The fences follow
    // every draw: a fence ends the scene before it, and one scene for the
    // window costs a software rasterizer far less than one per view.
    for (Used& u : used)
        u.fence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // A fence still waiting in this context's command queue might never signal for another
    // context, so it is flushed before the chains receive it.
    f->glFlush();
    for (const Used& u : used)
        u.swap_chain->release_front(u.lease, u.fence);
}

}  // namespace orvane::sys
