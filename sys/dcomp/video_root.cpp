#include "sys/dcomp/video_root.h"

#include "sys/dcomp/swap_chain.h"
#include "sys/dcomp/window_record.h"
#include "sys/stage_cpu.h"

#include <QEvent>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QRegion>

#include <set>
#include <utility>

namespace orvane::sys {

namespace {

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
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    window->installEventFilter(this);
    lower();
}

VideoRoot::~VideoRoot()
{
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
    return QOpenGLWidget::eventFilter(watched, event);
}

void VideoRoot::initializeGL()
{
    drawn_framebuffer_ = 0;
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader);
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("uv", 1);
    if (!program_->link())
        program_.reset();
}

void VideoRoot::paintGL()
{
    StageCpuScope cpu(CpuStage::Compose);
    ++paints_;
    auto* f = context()->extraFunctions();
    const std::shared_ptr<WindowRecord> record = record_.lock();
    if (!record || !program_) {
        f->glClearColor(0, 0, 0, 0);
        f->glClear(GL_COLOR_BUFFER_BIT);
        drawn_framebuffer_ = 0;
        return;
    }
    QMutexLocker guard(record->lock.data());
    const qreal ratio = devicePixelRatioF();
    const QSizeF target(width() * ratio, height() * ratio);
    const QRect whole(QPoint(0, 0), target.toSize());

    bool all = false;
    std::set<const SwapChain*> presented;
    {
        std::lock_guard<std::mutex> lock(record->contents_mutex);
        all = std::exchange(record->redraw_all, false);
        presented.swap(record->presented);
    }
    if (defaultFramebufferObject() != drawn_framebuffer_ || whole.size() != drawn_size_)
        all = true;
    drawn_framebuffer_ = defaultFramebufferObject();
    drawn_size_ = whole.size();

    struct Used {
        const DCompDevice::Shown* shown;
        SwapChain* swap_chain;
        SwapChain::FrontLease lease;
        QRect visible;  // device pixels, row 0 on top
        GLsync fence;
    };
    std::vector<Used> used;
    QRegion damage = all ? QRegion(whole) : QRegion();
    for (const DCompDevice::Shown& shown : record->shown) {
        SwapChain::FrontLease lease = shown.content->acquire_front();
        if (!lease)
            continue;
        QRectF visible = QRectF(shown.offset, QSizeF(lease.size)).intersected(QRectF(QPointF(0, 0), target));
        if (shown.has_clip)
            visible = visible.intersected(shown.clip);
        const QRect cut = visible.isEmpty() ? QRect() : visible.toAlignedRect();
        if (!all && presented.count(shown.content.get())) {
            damage += cut;
            const auto before = drawn_at_.find(shown.content.get());
            if (before != drawn_at_.end())
                damage += before->second;
        }
        used.push_back({&shown, shown.content.get(), lease, cut, nullptr});
    }
    if (all)
        drawn_at_.clear();
    for (const Used& u : used)
        drawn_at_[u.swap_chain] = u.visible;
    if (damage.isEmpty()) {
        for (const Used& u : used)
            u.swap_chain->release_front(u.lease, nullptr);
        return;
    }

    f->glViewport(0, 0, int(target.width()), int(target.height()));
    f->glClearColor(0, 0, 0, 0);
    f->glEnable(GL_SCISSOR_TEST);
    const auto scissor = [&](const QRect& r) {
        f->glScissor(r.x(), int(target.height()) - r.y() - r.height(), r.width(), r.height());
    };
    // Only the damaged areas are cleared; the rest keeps the last drawing.
    for (const QRect& r : damage) {
        scissor(r);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }
    f->glEnable(GL_BLEND);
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
    program_->enableAttributeArray(0);
    program_->enableAttributeArray(1);
    static const GLfloat uvs[] = {0, 0, 1, 0, 0, 1, 1, 1};
    // Bottom to top, each visual wherever a damaged area meets it.
    for (Used& u : used) {
        const QRegion area = damage.intersected(u.visible);
        if (area.isEmpty())
            continue;
        const QRectF place(u.shown->offset, QSizeF(u.lease.size));
        const GLfloat positions[] = {float(place.left()),  float(place.top()),    float(place.right()),
                                     float(place.top()),   float(place.left()),   float(place.bottom()),
                                     float(place.right()), float(place.bottom())};
        program_->setAttributeArray(0, GL_FLOAT, positions, 2);
        program_->setAttributeArray(1, GL_FLOAT, uvs, 2);
        f->glBindTexture(GL_TEXTURE_2D, u.lease.texture);
        for (const QRect& r : area) {
            scissor(r);
            f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        // The next draw into this buffer waits for this one.
        u.fence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glDisable(GL_SCISSOR_TEST);
    f->glDisable(GL_BLEND);
    program_->disableAttributeArray(0);
    program_->disableAttributeArray(1);
    program_->release();
    f->glFlush();
    for (const Used& u : used)
        u.swap_chain->release_front(u.lease, u.fence);
}

}  // namespace orvane::sys
