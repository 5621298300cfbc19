/*
 * Drives a StreamDebugOverlay through begin_stream, note_bytes and note_frame and compares its
 * nine status lines with exact expected texts. Each test gets a fresh overlay whose clock reads
 * the fixture's now, so time passes only when a test changes that number. Some checks read
 * lines(), which works out the texts for the current clock, and others read the child labels that
 * carry the same texts on screen.
 */
#include "ui/video/stream_debug_overlay.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using orvane::ui::StreamDebugOverlay;

namespace {

// Top to bottom order of the labels, which is not the order of lines(): the profile label stands
// above the config label here, while lines() gives config at index 3 and profile at index 4.
const char* const kVisualOrder[] = {"streamDebugTitle",   "streamDebugRoute",   "streamDebugResolution",
                                    "streamDebugProfile", "streamDebugConfig",  "streamDebugAudio",
                                    "streamDebugTraffic", "streamDebugTiming",  "streamDebugFrames"};

orvane::core::RealtimePlan plan()
{
    orvane::core::RealtimePlan p;
    p.node_id = "  node-7 ";
    p.video_codec = "h264";
    p.audio_codec = "opus";
    p.profile_id = "hd";
    p.max_size = 1280;
    // Shown in kb/s, so 2500000 reads 2500 kb/s, while the audio rate below is shown as plain
    // 64000 b/s.
    p.video_bitrate = 2500000;
    p.audio_bitrate = 64000;
    p.audio_enabled = true;
    p.max_fps = 30;
    return p;
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override { overlay.set_clock([this] { return now; }); }
    // Gives null for a name no label has, and the tests dereference the result directly, so a
    // renamed label crashes them instead of failing a check.
    QLabel* label(const char* name) { return overlay.findChild<QLabel*>(QString::fromLatin1(name)); }

    // Declared before overlay so that it is initialised before and destroyed after the object
    // whose clock reads it.
    qint64 now = 50000;
    StreamDebugOverlay overlay;
};

}  // namespace

TEST_F(OverlayTest, NinePlainTextLabelsInVisualOrder)
{
    EXPECT_EQ(overlay.objectName(), QStringLiteral("streamDebugOverlay"));
    auto* layout = qobject_cast<QVBoxLayout*>(overlay.layout());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->count(), 9);
    for (int i = 0; i < 9; ++i) {
        // A spacer or nested layout has no widget, so the cast gives null and the assertion below
        // stops the test before the dereference.
        auto* item = qobject_cast<QLabel*>(layout->itemAt(i)->widget());
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->objectName(), QString::fromLatin1(kVisualOrder[i]));
        EXPECT_EQ(item->textFormat(), Qt::PlainText);
        EXPECT_FALSE(item->wordWrap());
    }
}

TEST_F(OverlayTest, ServiceTextsShowLiterally)
{
    orvane::core::RealtimePlan p = plan();
    p.node_id = "<b>x</b><img src=x.png>";
    overlay.begin_stream(p, QStringLiteral("预览"), QStringLiteral("华东"), 0);
    QLabel* route = label("streamDebugRoute");
    EXPECT_EQ(route->text(), QStringLiteral("线路  华东 · <b>x</b><img src=x.png>"));
    // Applies the style first, so that the size hint and the font metrics compared below use the
    // same final font.
    route->ensurePolished();
    // Laid out as characters: far wider than a bold "x" would be.
    EXPECT_GT(route->sizeHint().width(), route->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b><img")));
}

TEST_F(OverlayTest, PlaceMarkersInServiceTextsStayAsTheyCame)
{
    // A "%1" or "%2" in a codec or profile name is text, never a place for
    // the numbers that follow it.
    orvane::core::RealtimePlan p = plan();
    p.video_codec = "h%2x%3";
    p.profile_id = "p%2";
    p.audio_codec = "o%1%2";
    overlay.begin_stream(p, QStringLiteral("预览"), QStringLiteral("线%1路"), 0);
    const QStringList lines = overlay.lines();
    EXPECT_EQ(lines[1], QStringLiteral("线路  线%1路 · node-7"));
    EXPECT_EQ(lines[3], QStringLiteral("配置  H%2X%3 · 2500 kb/s · 30 FPS · 音频开"));
    EXPECT_EQ(lines[4], QStringLiteral("档位  p%2 · 最大边 1280"));
    EXPECT_EQ(lines[5], QStringLiteral("音频  O%1%2 · 64000 b/s · 开"));
}

TEST_F(OverlayTest, LinesAfterBeginStream)
{
    overlay.begin_stream(plan(), QStringLiteral("预览"), QString(), 0);
    const QStringList lines = overlay.lines();
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], QStringLiteral("预览 · 正在连接 · v2.0.4"));
    EXPECT_EQ(lines[1], QStringLiteral("线路  自动选择 · node-7"));
    EXPECT_EQ(lines[2], QStringLiteral("分辨率  等待首帧 · 最大边 1280"));
    EXPECT_EQ(lines[3], QStringLiteral("配置  H264 · 2500 kb/s · 30 FPS · 音频开"));
    EXPECT_EQ(lines[4], QStringLiteral("档位  hd · 最大边 1280"));
    EXPECT_EQ(lines[5], QStringLiteral("音频  OPUS · 64000 b/s · 开"));
    EXPECT_EQ(lines[6], QStringLiteral("接收  等待统计 · 解码 -- FPS"));
    EXPECT_EQ(lines[7], QStringLiteral("首帧  -- · 会话 0 s"));
    EXPECT_EQ(lines[8], QStringLiteral("帧数  0 · 距末帧 --"));
    // Labels follow the lines even while hidden.
    EXPECT_EQ(label("streamDebugTitle")->text(), lines[0]);
    EXPECT_EQ(label("streamDebugProfile")->text(), lines[4]);
    EXPECT_EQ(label("streamDebugConfig")->text(), lines[3]);

    orvane::core::RealtimePlan bare = plan();
    // Blanks alone trim to nothing, so the route line drops the separator too and ends after the
    // line name.
    bare.node_id = "  ";
    bare.profile_id.clear();
    bare.audio_enabled = false;
    overlay.begin_stream(bare, QStringLiteral("高清控制"), QStringLiteral(" 华南 "), 0);
    EXPECT_EQ(overlay.lines()[1], QStringLiteral("线路  华南"));
    EXPECT_EQ(overlay.lines()[3], QStringLiteral("配置  H264 · 2500 kb/s · 30 FPS · 音频关"));
    EXPECT_EQ(overlay.lines()[4], QStringLiteral("档位  -- · 最大边 1280"));
    EXPECT_EQ(overlay.lines()[5], QStringLiteral("音频  OPUS · 64000 b/s · 关"));
}

TEST_F(OverlayTest, RatesCloseOnlyInNoteBytes)
{
    overlay.begin_stream(plan(), QStringLiteral("预览"), QString(), 0);
    overlay.note_bytes(1000);
    // One millisecond short of the 1000 at which the second half of this test sees a rate.
    now += 999;
    overlay.note_bytes(1000);
    EXPECT_EQ(overlay.lines()[6], QStringLiteral("接收  等待统计 · 解码 -- FPS"));

    overlay.begin_stream(plan(), QStringLiteral("预览"), QString(), 0);
    overlay.note_bytes(100000);
    for (int i = 0; i < 30; ++i)
        overlay.note_frame(QSize(720, 1280));
    now += 2000;  // frames alone close nothing
    EXPECT_EQ(overlay.lines()[6], QStringLiteral("接收  等待统计 · 解码 -- FPS"));
    now -= 1000;
    // 1000 ms after the first bytes: 100000 + 150000 bytes are 2000000 bits in one second, hence
    // 2.00 Mb/s, and 30 frames in the same second give 30.0 FPS.
    overlay.note_bytes(150000);
    EXPECT_EQ(overlay.lines()[6], QStringLiteral("接收  2.00 Mb/s · 解码 30.0 FPS"));
}

TEST_F(OverlayTest, FramesAndTiming)
{
    overlay.begin_stream(plan(), QStringLiteral("预览"), QString(), 300);
    // A default QSize is -1 by -1; neither it nor a size with one negative side counts as a frame
    // or sets the first-frame time.
    overlay.note_frame(QSize());
    overlay.note_frame(QSize(-1, 5));
    EXPECT_EQ(overlay.frame_count(), 0u);
    EXPECT_EQ(overlay.lines()[2], QStringLiteral("分辨率  等待首帧 · 最大边 1280"));
    EXPECT_EQ(overlay.lines()[7], QStringLiteral("首帧  -- · 会话 0 s"));

    now += 450;
    overlay.note_frame(QSize(720, 1280));
    now += 1500;
    overlay.note_frame(QSize(720, 1280));
    now += 40;
    const QStringList lines = overlay.lines();
    EXPECT_EQ(lines[2], QStringLiteral("分辨率  720 × 1280"));
    // The 300 passed to begin_stream counts as time already spent: 300 + 450 = 750 ms to the first
    // frame, and 300 + 450 + 1500 + 40 = 2290 ms of session, shown as 2 s.
    EXPECT_EQ(lines[7], QStringLiteral("首帧  750 ms · 会话 2 s"));
    EXPECT_EQ(lines[8], QStringLiteral("帧数  2 · 距末帧 40 ms"));
}

TEST_F(OverlayTest, ExpandedResolutionAndTooltip)
{
    overlay.set_expanded(true);
    overlay.begin_stream(plan(), QStringLiteral("预览"), QString(), 0);
    overlay.note_frame(QSize(720, 1280));
    overlay.show();
    // The expanded label adds the frame rate; lines() and the tooltip made from it leave it out,
    // so there the size is followed directly by the line break.
    EXPECT_EQ(label("streamDebugResolution")->text(), QStringLiteral("分辨率  720 × 1280 · 0.0 FPS"));
    EXPECT_EQ(overlay.toolTip(), overlay.lines().join(QLatin1Char('\n')));
    EXPECT_TRUE(overlay.toolTip().contains(QStringLiteral("分辨率  720 × 1280\n")));
    // Mouse events must reach the expanded overlay, or Qt would not show its tooltip.
    EXPECT_FALSE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay.maximumWidth(), QWIDGETSIZE_MAX);
    EXPECT_EQ(overlay.height(), 162);
    // Ignored keeps a long route text from widening the overlay through its size hint.
    EXPECT_EQ(label("streamDebugRoute")->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);

    overlay.set_status_text(QStringLiteral("已连接"));
    EXPECT_EQ(label("streamDebugTitle")->text(), QStringLiteral("预览 · 已连接 · v2.0.4"));
}

TEST_F(OverlayTest, CompactSize)
{
    overlay.set_expanded(false);
    overlay.show();
    EXPECT_EQ(overlay.width(), 280);
    EXPECT_EQ(overlay.height(), 162);
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    overlay.begin_stream(plan(), QStringLiteral("预览"), QString(), 0);
    overlay.note_frame(QSize(720, 1280));
    EXPECT_EQ(label("streamDebugResolution")->text(), QStringLiteral("分辨率  720 × 1280"));
}
