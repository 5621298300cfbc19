/*
 * Shows live stream figures as a small panel of text lines over the video. The owner calls
 * begin_stream and then reports frames, bytes and status; these update counters and timestamps,
 * and lines() turns them into text that refresh() puts into the labels. Times come from a
 * replaceable clock and count from the stream's start plus an offset. While the panel is hidden
 * the counters go on, but most text updates are skipped until it is shown.
 */
#include "ui/video/stream_debug_overlay.h"

#include "app/platform/os_build.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace orvane::ui {

namespace {

// The width applies only when the panel isn't expanded; the height applies in both states.
constexpr int kWidth = 280;
constexpr int kHeight = 162;

// A steady clock, so changes to the system time can't bend the durations. Only differences between
// readings matter.
qint64 monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size()));
}

// The selectors match the object names given in the constructor, so a label renamed there loses
// its style.
const char* const kStyle =
    "#streamDebugOverlay { background: rgba(9, 27, 32, 215); border: 1px solid rgba(159, 217, 206, 145); "
    "border-radius: 4px; }"
    "#streamDebugTitle { color: #ffffff; font-weight: 700; font-size: 12px; }"
    "#streamDebugRoute, #streamDebugResolution, #streamDebugConfig, #streamDebugProfile, #streamDebugAudio, "
    "#streamDebugTraffic, #streamDebugTiming, #streamDebugFrames { color: #e8e8e8; font-size: 11px; }";

}  // namespace

// Builds one label per line and starts the refresh timer. Mouse events pass through to the video
// beneath until set_expanded(true).
StreamDebugOverlay::StreamDebugOverlay(QWidget* parent) : QFrame(parent), clock_(monotonic_ms)
{
    setObjectName(QStringLiteral("streamDebugOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(1);
    // The profile line stands above the configuration line.
    const std::array<std::pair<Line, const char*>, LineCount> order {{
        {Title, "streamDebugTitle"},
        {Route, "streamDebugRoute"},
        {Resolution, "streamDebugResolution"},
        {Profile, "streamDebugProfile"},
        {Config, "streamDebugConfig"},
        {Audio, "streamDebugAudio"},
        {Traffic, "streamDebugTraffic"},
        {Timing, "streamDebugTiming"},
        {Frames, "streamDebugFrames"},
    }};
    for (const auto& [line, name] : order) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        // Node, profile and status texts come from the service and owners:
        // never interpret them as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(false);
        layout->addWidget(label);
        // Stored by Line value, not by position on screen, so the display order can change without
        // touching refresh().
        labels_[line] = label;
    }

    // Session time and the age of the last frame grow even when nothing arrives, so the text is
    // renewed each second.
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &StreamDebugOverlay::refresh_if_visible);
    timer->start();
}

StreamDebugOverlay::~StreamDebugOverlay() = default;

// An empty clock restores the default one. The start is forgotten because readings of two clocks
// can't be subtracted; the next frame or byte report sets it anew.
void StreamDebugOverlay::set_clock(Clock clock)
{
    clock_ = clock ? std::move(clock) : Clock(monotonic_ms);
    clock_start_ms_ = -1;
}

// Zero until the clock has a start.
qint64 StreamDebugOverlay::elapsed_ms() const
{
    return clock_start_ms_ < 0 ? 0 : clock_() - clock_start_ms_;
}

// The offset counts time spent before begin_stream: an offset of 1500 and 300 ms elapsed give
// 1800.
qint64 StreamDebugOverlay::stream_ms() const
{
    return start_offset_ms_ + elapsed_ms();
}

void StreamDebugOverlay::start_clock_if_needed()
{
    if (clock_start_ms_ < 0)
        clock_start_ms_ = clock_();
}

// Drops everything measured for the previous stream and starts the clock at once. The value -1
// marks a time or rate not known yet, which lines() shows as a placeholder.
void StreamDebugOverlay::begin_stream(const core::RealtimePlan& plan, const QString& stream_kind,
                                      const QString& node_text, qint64 start_offset_ms)
{
    plan_ = plan;
    stream_kind_ = stream_kind;
    node_text_ = node_text;
    status_text_ = QStringLiteral("正在连接");
    frame_size_ = QSize();
    window_start_ms_ = -1;
    window_bytes_ = 0;
    window_frames_ = 0;
    bitrate_mbps_ = -1.0;
    decode_fps_ = -1.0;
    start_offset_ms_ = start_offset_ms;
    first_frame_ms_ = -1;
    last_frame_ms_ = -1;
    frame_count_ = 0;
    clock_start_ms_ = clock_();
    refresh();
}

// Counts a frame for the session and for the current rate window. The frame rate itself is worked
// out in note_bytes, so it doesn't change while no bytes are reported.
void StreamDebugOverlay::note_frame(const QSize& size)
{
    if (!size.isValid())
        return;
    start_clock_if_needed();
    const qint64 t = stream_ms();
    last_frame_ms_ = t;
    if (first_frame_ms_ < 0)
        first_frame_ms_ = t;
    ++frame_count_;
    ++window_frames_;
    frame_size_ = size;
    refresh_if_visible();
}

// Adds to the current window and closes it on the first call at least 1000 ms after its start.
// Dividing by the real length keeps late calls correct: 600000 bytes and 60 frames in 1200 ms give
// 4.0 Mb/s and 50 FPS. During a stall the last rates stay on display.
void StreamDebugOverlay::note_bytes(std::uint64_t bytes)
{
    start_clock_if_needed();
    const qint64 e = elapsed_ms();
    if (window_start_ms_ < 0)
        window_start_ms_ = e;
    window_bytes_ += bytes;
    const qint64 d = e - window_start_ms_;
    if (d < 1000)
        return;
    bitrate_mbps_ = double(window_bytes_) * 8.0 / double(d) / 1000.0;
    decode_fps_ = double(window_frames_) * 1000.0 / double(d);
    window_start_ms_ = e;
    window_bytes_ = 0;
    window_frames_ = 0;
    refresh_if_visible();
}

void StreamDebugOverlay::set_status_text(const QString& text)
{
    status_text_ = text;
    refresh_if_visible();
}

void StreamDebugOverlay::set_node_text(const QString& text)
{
    node_text_ = text;
    refresh();
}

// Switches between the fixed-width panel that ignores the mouse and one that fills its parent's
// width and receives mouse events. The height is the same in both.
void StreamDebugOverlay::set_expanded(bool on)
{
    expanded_ = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    if (on) {
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        setMinimumWidth(kWidth);
        setMaximumWidth(kWidth);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
    // These may be cut rather than widen the panel.
    for (Line line : {Title, Route, Resolution}) {
        // The Ignored policy takes the text's width out of the layout, so a long node name is
        // clipped.
        labels_[line]->setMinimumWidth(0);
        labels_[line]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        labels_[line]->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    refresh();
}

// Returns one string for each Line, which refresh() pairs with the labels by index; the order of
// the appends must therefore follow the Line values.
QStringList StreamDebugOverlay::lines() const
{
    QStringList out;
    out.reserve(LineCount);
    // Read once, so that the session time and the last frame's age refer to the same moment.
    const qint64 now = stream_ms();

    out << QStringLiteral("%1 · %2 · v%3").arg(stream_kind_, status_text_, platform::diagnostic_app_version());

    QString route = node_text_.trimmed();
    if (route.isEmpty())
        route = QStringLiteral("自动选择");
    const QString node = utf8(plan_.node_id).trimmed();
    out << (node.isEmpty() ? QStringLiteral("线路  %1").arg(route) : QStringLiteral("线路  %1 · %2").arg(route, node));

    out << (frame_size_.isValid()
                ? QStringLiteral("分辨率  %1 × %2").arg(frame_size_.width()).arg(frame_size_.height())
                : QStringLiteral("分辨率  等待首帧 · 最大边 %1").arg(plan_.max_size));

    // The service's texts go in with one substitution pass each: a "%1"
    // inside a codec or profile name stays as it came.
    out << QStringLiteral("配置  %1 · %2 kb/s · %3 FPS · %4")
               .arg(utf8(plan_.video_codec).toUpper(), QString::number(plan_.video_bitrate / 1000),
                    QString::number(plan_.max_fps),
                    plan_.audio_enabled ? QStringLiteral("音频开") : QStringLiteral("音频关"));

    const QString profile = utf8(plan_.profile_id);
    out << QStringLiteral("档位  %1 · 最大边 %2")
               .arg(profile.isEmpty() ? QStringLiteral("--") : profile, QString::number(plan_.max_size));

    out << QStringLiteral("音频  %1 · %2 b/s · %3")
               .arg(utf8(plan_.audio_codec).toUpper(), QString::number(plan_.audio_bitrate),
                    plan_.audio_enabled ? QStringLiteral("开") : QStringLiteral("关"));

    // note_bytes sets both rates together, so they stay unknown until the first window closes.
    out << (bitrate_mbps_ < 0 || decode_fps_ < 0
                ? QStringLiteral("接收  等待统计 · 解码 -- FPS")
                : QStringLiteral("接收  %1 Mb/s · 解码 %2 FPS")
                      .arg(bitrate_mbps_, 0, 'f', 2)
                      .arg(decode_fps_, 0, 'f', 1));

    // Chained arg calls work here because the first value is a number or "--", with no marker for
    // the second to replace. Whole seconds are cut, not rounded: 59999 ms shows 59.
    out << QStringLiteral("首帧  %1 · 会话 %2 s")
               .arg(first_frame_ms_ < 0 ? QStringLiteral("--") : QStringLiteral("%1 ms").arg(first_frame_ms_))
               .arg(now / 1000);

    out << QStringLiteral("帧数  %1 · 距末帧 %2")
               .arg(frame_count_)
               .arg(last_frame_ms_ < 0 ? QStringLiteral("--") : QStringLiteral("%1 ms").arg(now - last_frame_ms_));
    return out;
}

void StreamDebugOverlay::refresh()
{
    const QStringList text = lines();
    for (int line = 0; line < LineCount; ++line)
        labels_[line]->setText(text[line]);
    // The expanded panel adds the frame rate to the resolution, with the unknown value -1 shown as
    // 0.0. The tooltip keeps the plain line.
    if (expanded_ && frame_size_.isValid())
        labels_[Resolution]->setText(text[Resolution] +
                                     QStringLiteral(" · %1 FPS").arg(std::max(decode_fps_, 0.0), 0, 'f', 1));
    setToolTip(text.join(QLatin1Char('\n')));
}

// Spares the formatting work while hidden; showEvent brings the text up to date.
void StreamDebugOverlay::refresh_if_visible()
{
    if (isVisible())
        refresh();
}

void StreamDebugOverlay::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    refresh();
}

}  // namespace orvane::ui
