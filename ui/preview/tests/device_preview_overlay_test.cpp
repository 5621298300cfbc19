// A preview tile's facts, states and glass on real widgets under Xvfb:
// texts and their tooltips, the remaining time and its tone on an injected
// clock, the layout for every density and orientation from the factor tables
// and the font's own metrics, the key bar, the glass backdrops and halo read
// back as pixels, and the GL view's glass mask with a session device.
#include "ui/preview/device_preview.h"

#include "ui/components/design_px.h"
#include "ui/components/line_label.h"
#include "ui/components/raw_text.h"
#include "ui/components/typography.h"
#include "ui/control/tests/fake_stream_socket.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/preview/preview_glass.h"
#include "ui/video/connection_spinner.h"
#include "ui/video/d3d_video/d3d_video.h"
#include "ui/video/d3d_video/tests/renderer_fixture.h"
#include "ui/video/stream_debug_overlay.h"
#include "tests/support/qstring_print.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::ui {
namespace {

using components::scale_design_px;
using orvane::test::FakeStreamSocket;
using Result = media::PreviewDecoder::Result;

// Builds DevicePreview tiles through one fixture whose clock, socket factory and callbacks belong
// to the test, then compares their texts, geometry and grabbed pixels with values worked out here.
// The free helpers compute roundings and line heights, so that expected layouts do not come from
// the tile itself. Time moves only when a test assigns the fixture's `now`; the tile notices when
// a timer's timeout is emitted or a device is set again. CPU pictures enter through show_picture,
// which hands a made-up decoder result to the tile's single candidate. The control latency and the
// debug variable outlive a tile, so TearDown resets both.
int half_up(double x)
{
    // Ties go upwards, also below zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give
    // -3.
    return int(std::floor(x + 0.5));
}

// Keeps paddings and gaps from vanishing on narrow tiles: 1.35 gives 1, and 0.3, which rounds to
// 0, gives 1 as well.
int at_least_1(double x)
{
    return std::max(1, half_up(x));
}

// Rounds each metric before adding, which can differ from rounding the sum: 10.4 + 2.4 + 0.4 gives
// 10 + 2 + 0 = 12, while the sum 13.2 would give 13.
int line_of(const QRawFont& raw)
{
    return half_up(raw.ascent()) + half_up(raw.descent()) + half_up(raw.leading());
}

// Compares each colour channel on its own, with the tolerance included, and ignores alpha; tests
// that care about opacity check qAlpha separately.
bool near(QRgb a, QColor b, int tolerance)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

QString rgb(QRgb c)
{
    return QStringLiteral("%1,%2,%3,%4").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

// Parsed without a zone, so it is local time. Expiry stamps and the injected clock both derive
// from this instant, which keeps the expected texts independent of the real date.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01 12:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));

// Writes whole seconds and no zone. Some tests feed Qt::ISODate text instead, with a "T" between
// date and time, so that the tile is checked on both forms.
QString stamp(const QDateTime& at)
{
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The baseline device: online, unshared, 20 days left. Tests change single fields, and some lean
// on the defaults: the layout table measures "20 天" for the expiry badge, and "P-77" is the number
// expected when the designation is empty.
core::DeviceSummary summary()
{
    core::DeviceSummary d;
    d.rent_id = "r-1";
    d.nick_name = "云机一号";
    d.phone_id = "P-77";
    d.device_designation = "AX1-101";
    d.android_version = "12";
    d.plan_name = "星耀";
    d.hardware_text = "8+128G";
    d.expiry = stamp(kNow.addDays(20)).toStdString();
    d.online = true;
    return d;
}

// Holds what the tiles' callbacks reach through `this`: the clock value, the socket list and the
// two counters. Tiles are locals of the test bodies, so they are gone before these members are.
class DevicePreviewOverlayTest : public ::testing::Test {
protected:
    // One SessionDevices is shared by the suite and deleted after its last test. Only the glass
    // mask test acquires from it; the other tiles here run without a video device.
    static void SetUpTestSuite() { devices_ = new ui::test::SessionDevices; }
    static void TearDownTestSuite()
    {
        delete devices_;
        devices_ = nullptr;
    }
    void TearDown() override
    {
        // The published latency is static state that a new tile shows at once, so a value left
        // behind would change the latency texts of later tests.
        DevicePreview::broadcast_control_latency({0, false});
        // Clears the variable for tests that leave it set, as the key mode test does, so that
        // later tiles start without the debug overlay.
        qunsetenv("ORVANE_DEBUG_OVERLAY");
    }

    // Makes a tile with fake sockets, the fixture's clock and counting callbacks. An empty `gpu`
    // selects the CPU picture path. The caller owns the tile even when a parent is given, so the
    // tile must be destroyed before that parent, which would otherwise delete it as well;
    // declaring the parent first ensures this.
    std::unique_ptr<DevicePreview> make(QSize size = QSize(300, 533), std::shared_ptr<media::D3d11VideoDevice> gpu = {},
                                        QWidget* parent = nullptr)
    {
        DevicePreview::Environment env;
        env.socket_factory = [this](transport::RtcWarmPool*) { return std::make_unique<FakeStreamSocket>(&sockets); };
        auto tile = std::make_unique<DevicePreview>([this] { ++activations; }, parent, nullptr, std::move(gpu), env);
        tile->set_clock([this] { return now; });
        tile->set_deselect_callback([this] { ++presses; });
        tile->resize(size);
        return tile;
    }
    // The tile shows `display` as the winner's CPU picture, as the decoder delivers it.
    static void show_picture(DevicePreview& tile, const QImage& display)
    {
        // The order matters: preparing starts the round of candidates, and applying the plan adds
        // the one that the result is handed to. Calling handle_candidate_result directly skips
        // socket and decoder, so the picture is in place when this helper returns.
        tile.prepare_candidate_plans(QStringLiteral("电信线路"));
        core::RealtimePlan plan =
            orvane::test::make_plan(QStringLiteral("ws://127.0.0.1:9001/rtc/full/secure/dev-101?ticket=t"), 0, false);
        plan.node_id = "node-a";
        plan.device_id = "dev-101";
        tile.apply_plan(plan, QStringLiteral("电信线路"));
        ASSERT_EQ(tile.candidates().size(), 1u);
        Result r;
        r.packet = QByteArray::fromHex("000000010910000000016742c01fda02") + QByteArray(40, '\x11');
        r.has_frame = true;
        r.width = 720;
        r.height = 1280;
        // Four bytes for each pixel, 720 x 1280 x 4 = 3686400. The cast comes first, so the
        // product is computed in size_t.
        r.pixels.assign(size_t(r.width) * r.height * 4, 0x80);
        // Black on purpose: colours read back from the tile after this call can then only stem
        // from `display`.
        r.image = QImage(r.width, r.height, QImage::Format_RGB32);
        r.image.fill(Qt::black);
        r.display_image = display;
        tile.handle_candidate_result(tile.candidates()[0], r);
        ASSERT_EQ(tile.frames_shown(), 1);
    }
    static void shown(QWidget& widget)
    {
        // Exposure belongs to the top-level window, so the wait is on window(), which is the
        // widget itself for a tile without a parent.
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.window()));
    }

    QDateTime now = kNow;
    // QPointers do not own the sockets and turn null when a socket is destroyed, so an entry must
    // be checked before use.
    std::vector<QPointer<FakeStreamSocket>> sockets;
    int activations = 0;
    int presses = 0;
    static ui::test::SessionDevices* devices_;
};

ui::test::SessionDevices* DevicePreviewOverlayTest::devices_ = nullptr;

TEST_F(DevicePreviewOverlayTest, ChildrenNamesStackingAndTheTilesOwnLook)
{
    // The variable may be set in the shell that runs the tests; this part needs the overlay
    // hidden.
    qunsetenv("ORVANE_DEBUG_OVERLAY");
    auto tile = make();
    shown(*tile);
    // Qt keeps sibling widgets in stacking order, lowest first, and raise() moves one to the end.
    // Comparing the list therefore checks names and stacking together. Children that are not
    // widgets are skipped.
    QStringList direct;
    for (QObject* child : tile->children())
        if (child->isWidgetType())
            direct << child->objectName();
    // Built in order, then the debug overlay, share badge, spinner, strip and
    // expiry badge raised in that order.
    EXPECT_EQ(direct, (QStringList{"devicePreviewVideo", "devicePreviewNumber", "streamDebugOverlay",
                                   "devicePreviewSharedBadge", "connectionSpinner", "devicePreviewInfoOverlay",
                                   "devicePreviewExpiryBadge"}));
    EXPECT_EQ(tile->share_label()->parent(), tile->share_badge());
    EXPECT_EQ(tile->share_label()->objectName(), "devicePreviewSharedBadgeText");
    EXPECT_EQ(tile->remaining_label()->parent(), tile->expiry_badge());
    EXPECT_EQ(tile->remaining_label()->objectName(), "devicePreviewRemaining");
    QStringList in_strip;
    for (QObject* child : tile->info_overlay()->children())
        if (child->isWidgetType())
            in_strip << child->objectName();
    EXPECT_EQ(in_strip, (QStringList{"devicePreviewOnline", "devicePreviewName", "devicePreviewMeta", "devicePreviewLatency"}));

    EXPECT_EQ(tile->objectName(), "devicePreviewStream");
    EXPECT_EQ(tile->property("diagnosticViewKind").toInt(), 1);
    EXPECT_EQ(tile->cursor().shape(), Qt::PointingHandCursor);
    // QFontInfo describes the font actually matched, while the QFont only holds the request, so
    // this fails if the family is not loaded.
    const QFontInfo info(tile->font());
    EXPECT_EQ(info.family(), "Orvane UI");
    EXPECT_EQ(tile->font().weight(), 50);
    EXPECT_EQ(tile->font().hintingPreference(), QFont::PreferNoHinting);
    EXPECT_EQ(QFontInfo(tile->name_label()->font()).family(), "Orvane UI");
    EXPECT_EQ(tile->spinner()->state(), 1);
    EXPECT_EQ(tile->spinner()->status_text(), "正在准备实时预览…");
    EXPECT_TRUE(tile->debug_overlay()->isHidden());
    // isHidden() reads the widget's own flag, not whether its parents are showing, so a hidden
    // label can still be checked for its text below.
    EXPECT_TRUE(tile->status_label()->isHidden());
    EXPECT_TRUE(tile->number_label()->isHidden());
    EXPECT_TRUE(tile->latency_label()->isHidden());
    EXPECT_EQ(tile->latency_label()->text(), " · 正在连接");  // the spinner's state 1
    EXPECT_TRUE(tile->expiry_badge()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(tile->share_label()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(tile->key_bar(), nullptr);
    // Without a device there is nothing to count down, so the timer is idle, though its one-minute
    // interval is already set.
    EXPECT_FALSE(tile->expiry_timer()->isActive());
    EXPECT_EQ(tile->expiry_timer()->interval(), 60000);
    EXPECT_EQ(tile->operation_timer()->interval(), 1000);

    // A spinner raised later still leaves the strip and badge on top.
    tile->spinner()->raise();
    const QObjectList after = tile->children();
    EXPECT_EQ(after.at(after.size() - 2), tile->info_overlay());
    EXPECT_EQ(after.last(), tile->expiry_badge());

    // Needed only while the tile is built and shown; the overlay stays once the variable is gone.
    // Its width is the tile's less 8 px on either side, 300 - 16 = 284.
    qputenv("ORVANE_DEBUG_OVERLAY", "1");
    auto debug = make();
    shown(*debug);
    qunsetenv("ORVANE_DEBUG_OVERLAY");
    EXPECT_TRUE(debug->debug_overlay()->isVisible());
    EXPECT_EQ(debug->debug_overlay()->geometry(), QRect(8, 8, 300 - 16, 64));
}

TEST_F(DevicePreviewOverlayTest, DeviceTextsWithTheirFallbacksAndTooltips)
{
    // The first five fields go into the device summary, the last three are the texts expected on
    // the name, meta and number labels.
    struct Case {
        const char* nick;
        const char* android;
        const char* plan;
        const char* hardware;
        const char* designation;
        const char* name;
        const char* meta;
        const char* number;
    };
    // In the second row the name stays empty while plan, Android version and hardware each get
    // their own wording, and the number falls back to summary()'s phone_id. The third row guards
    // the way the texts are put together: chained QString::arg() calls would also replace markers
    // inside values inserted earlier.
    const Case cases[] = {
        {"云机一号", "12", "星耀", "8+128G", "AX1-101", "云机一号", "星耀 · 安卓 12 · 8+128G", "编号 AX1-101"},
        {"", "", "", "", "", "", "档位未提供 · 安卓版本未提供 · 配置未采集", "编号 P-77"},
        // Values holding "%1" and "%2" stay as they are; markup is shown as typed.
        {"<b>x</b>", "%2", "%1", "%3", "%1", "<b>x</b>", "%1 · 安卓 %2 · %3", "编号 %1"},
    };
    auto tile = make();
    shown(*tile);
    for (const Case& c : cases) {
        core::DeviceSummary d = summary();
        d.nick_name = c.nick;
        d.android_version = c.android;
        d.plan_name = c.plan;
        d.hardware_text = c.hardware;
        d.device_designation = c.designation;
        // The same tile takes each row in turn, so a text or tooltip left over from the previous
        // device would fail here too.
        tile->set_device(d);
        EXPECT_EQ(tile->name_label()->text(), QString::fromUtf8(c.name)) << c.nick;
        EXPECT_EQ(tile->name_label()->toolTip(), QString::fromUtf8(c.name));
        EXPECT_EQ(tile->meta_label()->text(), QString::fromUtf8(c.meta));
        EXPECT_EQ(tile->meta_label()->toolTip(), QString::fromUtf8(c.meta));
        EXPECT_EQ(tile->number_label()->text(), QString::fromUtf8(c.number));
        EXPECT_EQ(tile->number_label()->toolTip(), QString::fromUtf8(c.number));
        // The prefix "编号 " is three characters long, so mid(3) leaves the bare number: "AX1-101"
        // in the first row, "P-77" from the fallback in the second.
        EXPECT_EQ(tile->device_number(), QString::fromUtf8(c.number).mid(3));
    }
    // The markup is painted as its characters: the label draws as wide as the raw text.
    EXPECT_EQ(tile->name_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(tile->name_label()->sizeHint().width(),
              int(std::ceil(components::text_advance(tile->name_label()->raw_font(), "<b>x</b>"))));
}

// Covers the free function alone. Its texts join number and unit, "1时", while the tile's labels
// put a space between them, "2 时".
TEST_F(DevicePreviewOverlayTest, RemainingTimeTextTable)
{
    struct Case {
        qint64 seconds;
        const char* text;
    };
    // Only the largest unit is shown, rounded down: 3599 s are 59 min 59 s and give "59分", 86399 s
    // give "23时". A unit takes over at exactly one whole, at 60, 3600 and 86400 s, and zero
    // seconds left already counts as expired.
    const Case cases[] = {{-5, "已过期"},  {0, "已过期"},  {1, "1秒"},     {59, "59秒"},  {60, "1分"},
                          {3599, "59分"}, {3600, "1时"}, {86399, "23时"}, {86400, "1天"}, {10 * 86400 + 5, "10天"}};
    for (const Case& c : cases)
        EXPECT_EQ(remaining_time_text(kNow.addSecs(c.seconds), kNow), QString::fromUtf8(c.text)) << c.seconds;
    // An invalid date on either side reads as unknown, not as expired.
    EXPECT_EQ(remaining_time_text(QDateTime(), kNow), "时间未知");
    EXPECT_EQ(remaining_time_text(kNow, QDateTime()), "时间未知");
}

TEST_F(DevicePreviewOverlayTest, RemainingTimeAndItsToneAsDrawn)
{
    // The tone is kept as a dynamic property on the label; the colour is what that tone must look
    // like once drawn.
    struct Case {
        QString expiry;
        const char* text;
        const char* tone;
        QColor colour;
    };
    // The rows put 3, 5 and 10 days into one tone each; the exact limits between the tones are not
    // fixed here. An ISO date must read like the plain form, an expired device is urgent, and text
    // that is no date gives the unknown wording in the normal tone.
    const Case cases[] = {
        {stamp(kNow.addDays(3)), "3 天", "urgent", QColor("#b2463e")},
        {stamp(kNow.addDays(5)), "5 天", "soon", QColor("#a8851a")},
        {stamp(kNow.addDays(10)), "10 天", "normal", QColor("#6b6b6b")},
        {kNow.addDays(3).toString(Qt::ISODate), "3 天", "urgent", QColor("#b2463e")},
        {stamp(kNow.addSecs(-1)), "已过期", "urgent", QColor("#b2463e")},
        {"明天", "时间未知", "normal", QColor("#6b6b6b")},
    };
    auto tile = make();
    shown(*tile);
    for (const Case& c : cases) {
        core::DeviceSummary d = summary();
        d.expiry = c.expiry.toStdString();
        tile->set_device(d);
        components::LineLabel* label = tile->remaining_label();
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << qPrintable(c.expiry);
        EXPECT_EQ(label->property("expiryTone").toString(), c.tone);
        // The glyphs' solid pixels carry the tone.
        const QImage shot = tile->grab(QRect(label->mapTo(tile.get(), QPoint(0, 0)), label->size())).toImage();
        // Antialiased edges are blended with the background and miss the tolerance of 6. Counting
        // more than 3 matching pixels proves the colour without tying the test to glyph shapes.
        int toned = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                toned += near(shot.pixel(x, y), c.colour, 6) ? 1 : 0;
        EXPECT_GT(toned, 3) << c.text;
    }
    // Unparsable and no share: nothing to count down.
    EXPECT_FALSE(tile->expiry_timer()->isActive());
}

TEST_F(DevicePreviewOverlayTest, TheExpiryTimerCountsTheLastMinuteDownEverySecond)
{
    auto tile = make();
    shown(*tile);
    core::DeviceSummary d = summary();
    d.expiry = stamp(kNow.addSecs(2 * 3600)).toStdString();
    tile->set_device(d);
    EXPECT_TRUE(tile->expiry_timer()->isActive());
    EXPECT_EQ(tile->expiry_timer()->interval(), 60000);
    EXPECT_EQ(tile->remaining_label()->text(), "2 时");

    now = kNow.addSecs(2 * 3600 - 45);
    // Emits the timer's signal by name, so no real time passes; the handler reads the new `now`
    // through the injected clock. The same trick drives the operation timer further down.
    QMetaObject::invokeMethod(tile->expiry_timer(), "timeout");
    EXPECT_EQ(tile->remaining_label()->text(), "45 秒");
    EXPECT_EQ(tile->expiry_timer()->interval(), 1000);
    EXPECT_EQ(tile->remaining_label()->property("expiryTone").toString(), "urgent");
    // Steps through 44 s to 1 s, one tick each. The ASSERTs stop at the first wrong second instead
    // of reporting the rest as well.
    for (int left = 44; left >= 1; --left) {
        now = now.addSecs(1);
        QMetaObject::invokeMethod(tile->expiry_timer(), "timeout");
        ASSERT_EQ(tile->remaining_label()->text(), QStringLiteral("%1 秒").arg(left));
        ASSERT_EQ(tile->expiry_timer()->interval(), 1000);
    }
    // This tick lands exactly on the expiry, with 0 s left, which reads as expired.
    now = now.addSecs(1);
    QMetaObject::invokeMethod(tile->expiry_timer(), "timeout");
    EXPECT_EQ(tile->remaining_label()->text(), "已过期");
    // Past the last minute the fast tick is no longer needed, but the timer keeps running because
    // the device still has an expiry.
    EXPECT_EQ(tile->expiry_timer()->interval(), 60000);
    EXPECT_TRUE(tile->expiry_timer()->isActive());

    // A share granted out in its last minute ticks too, even with no expiry.
    d.expiry = "";
    d.shared_out = true;
    d.share_active = true;
    d.grantee_phone = "13800000000";
    d.share_end_at = now.addSecs(30).toString(Qt::ISODate).toStdString();
    tile->set_device(d);
    EXPECT_EQ(tile->expiry_timer()->interval(), 1000);
    EXPECT_EQ(tile->share_label()->text(), "30 秒");
    // With neither an expiry nor a share end left there is nothing to count, so the timer must
    // stop.
    d.share_end_at = "";
    tile->set_device(d);
    EXPECT_FALSE(tile->expiry_timer()->isActive());
}

TEST_F(DevicePreviewOverlayTest, ShareMarkerTooltipsAndHearts)
{
    auto tile = make();
    shown(*tile);
    core::DeviceSummary d = summary();
    tile->set_device(d);
    EXPECT_TRUE(tile->share_badge()->isHidden());
    EXPECT_EQ(tile->share_badge()->toolTip(), "");

    d.is_shared = true;
    d.owner_phone = "13900000001";
    tile->set_device(d);
    tile->spinner()->reset();  // live: the spinner's card no longer covers the badge
    EXPECT_TRUE(tile->share_badge()->isVisible());
    EXPECT_EQ(tile->share_badge()->toolTip(), "由 13900000001 授权给我");
    EXPECT_EQ(tile->share_label()->accessibleName(), "由 13900000001 授权给我");
    EXPECT_EQ(tile->share_label()->text(), "");
    EXPECT_TRUE(tile->share_label()->outline());
    // Samples the heart's middle from a grab of the whole tile. The heart sits at the label's left
    // edge, centred vertically, so the point is half the icon size across and (h - i) / 2 + i / 2
    // = h / 2 down. It is read anew on each call, because text and size change with the share.
    auto heart_centre = [&] {
        PreviewShareLabel* label = tile->share_label();
        const double i = label->icon_size();
        const QPoint at = label->mapTo(tile.get(), QPoint(int(i / 2), int((label->height() - i) / 2 + i / 2)));
        return tile->grab().toImage().pixel(at);
    };
    // An outlined heart lets the light glass show through its middle, hence a grey above 180; the
    // filled one below must be dark there, under 60.
    const QRgb hollow = heart_centre();
    EXPECT_GT(qGray(hollow), 180) << qPrintable(rgb(hollow));

    d.is_shared = false;
    d.shared_out = true;
    d.share_active = true;
    d.grantee_phone = "13800000000";
    // The extra minute keeps the value clear of the day boundary: 2 days and 60 s round down to "2
    // 天".
    d.share_end_at = kNow.addDays(2).addSecs(60).toString(Qt::ISODate).toStdString();
    tile->set_device(d);
    EXPECT_EQ(tile->share_badge()->toolTip(), "已授权给 13800000000 · 剩 2 天");
    EXPECT_EQ(tile->share_label()->text(), "2 天");
    EXPECT_FALSE(tile->share_label()->outline());
    const QRgb filled = heart_centre();
    EXPECT_LT(qGray(filled), 60) << qPrintable(rgb(filled));

    // Granted out but no longer in force: no marker.
    d.share_active = false;
    tile->set_device(d);
    EXPECT_TRUE(tile->share_badge()->isHidden());
}

// The layout for each density and orientation at one tile width, computed
// from the factor tables and the UI font's metrics.
TEST_F(DevicePreviewOverlayTest, LayoutTableOverDensityAndOrientation)
{
    // The factors are percentages of the tile width: a and b size the name and meta fonts, c is
    // the side padding, t and u the top and bottom padding, g the gap between the two texts.
    struct Case {
        int density;
        bool landscape;
        double a, b, c, t, u, g;
    };
    // At W = 300 the portrait row for density 10 gives a name font of 19.2 px, side padding 15.6
    // rounded to 16, top 11.7 to 12, bottom 8.4 to 8 and a gap of 3. In the two portrait rows
    // below density 15 the top and bottom padding differ, so swapping them would show there.
    const Case cases[] = {
        {15, true, 5.4, 4.1, 4.7, 1.2, 1.2, 2.3}, {10, true, 4.6, 3.8, 3.3, 1.1, 1.1, 2.2},
        {5, true, 3.6, 3.2, 2.6, 1.7, 1.7, 2.2},  {15, false, 6.6, 5.0, 2.0, 1.6, 1.6, 1.1},
        {10, false, 6.4, 5.2, 5.2, 3.9, 2.8, 1.0}, {5, false, 5.6, 5.0, 4.4, 3.2, 2.4, 1.1},
    };
    const int W = 300;
    core::DeviceSummary d = summary();
    d.shared_out = true;
    d.share_active = true;
    d.grantee_phone = "13800000000";
    d.share_end_at = kNow.addDays(3).toString(Qt::ISODate).toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << (c.landscape ? " landscape" : " portrait"));
        // Both sizes are 16:9 within rounding: 300 x 9 / 16 = 168.75 and 300 x 16 / 9 = 533.3.
        const QSize size = c.landscape ? QSize(W, 169) : QSize(W, 533);
        auto tile = make(size);
        tile->set_device(d);
        tile->apply_wall_layout(c.density, c.landscape ? 1 : 0, size);
        shown(*tile);
        const bool dense = c.density == 15;

        // Font sizes, to the font's fractional pixel.
        const QRawFont name_raw = tile->name_label()->raw_font();
        EXPECT_NEAR(name_raw.pixelSize(), W * c.a / 100, 0.02);
        EXPECT_EQ(tile->name_label()->font().weight(), 63);
        // QFontInfo reports whole pixels, so 19.8 is expected as 20 here, while the raw font used
        // for drawing and measuring keeps the fraction.
        EXPECT_EQ(QFontInfo(tile->name_label()->font()).pixelSize(), half_up(W * c.a / 100));
        const QRawFont meta_raw = tile->meta_label()->raw_font();
        EXPECT_NEAR(meta_raw.pixelSize(), W * c.b / 100, 0.02);
        EXPECT_EQ(tile->meta_label()->isHidden(), dense);

        const int pad_x = at_least_1(W * c.c / 100);
        const int pad_top = at_least_1(W * c.t / 100);
        const int pad_bottom = at_least_1(W * c.u / 100);
        const int gap = at_least_1(W * c.g / 100);
        const int name_h = line_of(name_raw);
        const int meta_h = dense ? 0 : line_of(meta_raw);
        // In landscape the name and meta texts stand side by side, so the taller one counts; in
        // portrait they are stacked with the gap between them. A dense tile has no meta text and
        // no gap.
        const int content = c.landscape ? std::max(name_h, meta_h) : name_h + (dense ? 0 : gap + meta_h);
        // In portrait the extra pixel is the row above the texts, which is why the labels below
        // start at pad_top + 1. The strip never grows taller than the tile.
        const int info_h = std::min(size.height(), content + (c.landscape ? 3 : 1) + pad_bottom + pad_top);
        const QRect info(0, size.height() - info_h, W, info_h);
        EXPECT_EQ(tile->info_overlay()->geometry(), info);
        EXPECT_TRUE(tile->info_overlay()->square_top());
        EXPECT_DOUBLE_EQ(tile->info_overlay()->corner_radius(), scale_design_px(dense ? 5 : c.density == 10 ? 10 : 16));

        const int inner = W - 2 * pad_x;
        if (c.landscape) {
            // The name takes its natural width but at most half the inner width, and the meta text
            // gets the remainder after the gap. For density 5 the padding is 7.8 rounded to 8, so
            // inner is 284 and the name is capped at 142.
            const int name_w = dense ? inner : std::min(inner / 2, tile->name_label()->sizeHint().width());
            EXPECT_EQ(tile->name_label()->geometry(), QRect(pad_x, (info_h - name_h) / 2, name_w, name_h));
            if (!dense) {
                EXPECT_EQ(tile->meta_label()->geometry(),
                          QRect(pad_x + name_w + gap, (info_h - meta_h) / 2, inner - name_w - gap, meta_h));
            }
            EXPECT_EQ(tile->meta_label()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        } else {
            EXPECT_EQ(tile->name_label()->geometry(), QRect(pad_x, pad_top + 1, inner, name_h));
            if (!dense) {
                EXPECT_EQ(tile->meta_label()->geometry(), QRect(pad_x, pad_top + 1 + name_h + gap, inner, meta_h));
            }
        }
        // Only a dense portrait tile centres its name; the others keep it on the left.
        EXPECT_EQ(tile->name_label()->alignment(),
                  !c.landscape && dense ? Qt::Alignment(Qt::AlignCenter) : Qt::AlignLeft | Qt::AlignVCenter);

        // The expiry badge.
        const double rf = c.landscape && dense ? scale_design_px(6) : W * (c.landscape ? 2.6 : 4.4) / 100;
        EXPECT_NEAR(tile->remaining_label()->raw_font().pixelSize(), rf, 0.02);
        const bool flat = c.landscape && dense;
        // Rounded, the paddings are 7 and 2 px in portrait, 4 and 1 px in landscape. The dense
        // landscape badge has none.
        const int hpad = flat ? 0 : at_least_1(W * (c.landscape ? 1.3 : 2.2) / 100);
        const int vpad = flat ? 0 : at_least_1(W * (c.landscape ? 0.45 : 0.7) / 100);
        // One pixel on each side for the outline, which a dense frame does not draw.
        const int e = dense ? 0 : 1;
        // A glass badge gives its text more air than a dense one: 13.2 x 1.7 = 22.44, so 22 px,
        // against 13 px when dense in portrait.
        const int label_h = half_up(rf * (dense ? 1.0 : 1.7));
        const int label_w = int(std::ceil(components::text_advance(tile->remaining_label()->raw_font(), "20 天")));
        // A dense badge grows by 4 px on each side to leave room for the halo. Its position moves
        // out by the same 4 px and the label moves in by them, so the text itself stays where it
        // would be without the margin.
        const int m = dense ? 4 : 0;
        // The distance to the strip: 3.3 px rounded to 3, plus 1, so 4; only the dense landscape
        // badge sits closer, at 2.
        const int lift = (flat ? 1 : at_least_1(W * 1.1 / 100)) + 1;
        const int side = at_least_1(W * 1.1 / 100);
        const QSize badge(label_w + 2 * (hpad + e), label_h + 2 * (vpad + e));
        // The top edge is held at 0, so on a low tile the badge stays inside instead of running
        // out above.
        EXPECT_EQ(tile->expiry_badge()->geometry(),
                  QRect(side - m, std::max(0, info.y() - m - lift - badge.height()), badge.width() + 2 * m,
                        badge.height() + 2 * m));
        EXPECT_EQ(tile->remaining_label()->geometry(), QRect(m + e + hpad, m + e + vpad, label_w, label_h));
        EXPECT_EQ(tile->expiry_badge()->dense(), dense);
        EXPECT_EQ(tile->expiry_badge()->halo(), dense);

        // The share badge at the right, a heart alone when dense.
        ASSERT_TRUE(tile->share_badge()->isVisible());
        const QSize hint = tile->share_label()->sizeHint();
        if (dense) {
            EXPECT_EQ(hint, QSize(int(std::ceil(scale_design_px(7))), int(std::ceil(scale_design_px(7)))));
        }
        // The dense height is fixed; otherwise the share badge is at least as high as the expiry
        // label, so that the two line up.
        const int share_h = dense ? 9 : std::max(label_h, hint.height());
        const int hpad2 = dense ? 0 : hpad;
        const int vpad2 = dense ? 0 : vpad;
        const QSize share(hint.width() + 2 * (hpad2 + e), share_h + 2 * (vpad2 + e));
        // This distance depends on density alone, while the expiry badge's also depends on
        // orientation. On a dense portrait tile the share badge is therefore 2 px above the strip
        // and the expiry badge's text area 4 px.
        const int lift2 = (dense ? 1 : at_least_1(W * 1.1 / 100)) + 1;
        const int right = dense ? 3 : at_least_1(W * 1.1 / 100);
        EXPECT_EQ(tile->share_badge()->geometry(), QRect(W - right - share.width(),
                                                         std::max(0, info.y() - lift2 - share.height()), share.width(),
                                                         share.height()));
        EXPECT_EQ(tile->share_label()->geometry(), QRect(hpad2 + e, vpad2 + e, hint.width(), share_h));
        EXPECT_EQ(tile->share_badge()->dense(), dense);
        EXPECT_FALSE(tile->share_badge()->halo());
        EXPECT_EQ(tile->spinner()->geometry(), QRect(QPoint(0, 0), size));
        EXPECT_EQ(tile->video_label()->geometry(), QRect(QPoint(0, 0), size));
    }
}

TEST_F(DevicePreviewOverlayTest, AZeroHighTileGetsNoHeightAndNoNegativeWidth)
{
    // Turns the debug overlay on as well, since its insets are wider than this tile.
    qputenv("ORVANE_DEBUG_OVERLAY", "1");
    auto tile = make(QSize(10, 0));
    qunsetenv("ORVANE_DEBUG_OVERLAY");
    core::DeviceSummary d = summary();
    d.is_shared = true;
    tile->set_device(d);
    for (int density : {5, 10, 15})
        for (int orientation : {0, 1}) {
            tile->apply_wall_layout(density, orientation, QSize(10, 0));
            tile->relayout();
            EXPECT_EQ(tile->info_overlay()->height(), 0);
            EXPECT_EQ(tile->debug_overlay()->height(), 0);
            // Taking 8 px from either side would leave 10 - 16 = -6; the width must stop at 0.
            EXPECT_EQ(tile->debug_overlay()->width(), 0);
            // findChildren searches the whole tree, so the labels inside the strip and the badges
            // are covered, not only the tile's direct children.
            const QList<QWidget*> all = tile->findChildren<QWidget*>();
            for (QWidget* w : all) {
                EXPECT_GE(w->width(), 0) << qPrintable(w->objectName());
                EXPECT_GE(w->height(), 0) << qPrintable(w->objectName());
            }
        }
}

TEST_F(DevicePreviewOverlayTest, VideoLabelStyleFollowsTheOfflineStateOnlyOnChange)
{
    auto tile = make();
    EXPECT_EQ(tile->video_label()->styleSheet(), "background:#fbfbfb; border:0;");
    tile->enter_operation_state("离线", kNow);
    EXPECT_EQ(tile->spinner()->state(), 7);
    EXPECT_EQ(tile->video_label()->styleSheet(), "background:#f7f7f7; border:0;");
    int restyled = 0;
    // Counts style changes on the label without swallowing them: returning false lets each event
    // go on to the widget.
    struct Watch : QObject {
        int* count;
        explicit Watch(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            *count += e->type() == QEvent::StyleChange ? 1 : 0;
            return false;
        }
    } watch(&restyled);
    // Installed after the offline style is in place, so only changes caused by the two relayouts
    // below are counted.
    tile->video_label()->installEventFilter(&watch);
    tile->relayout();
    tile->relayout();
    EXPECT_EQ(restyled, 0);
    tile->finish_operation();
    EXPECT_EQ(tile->video_label()->styleSheet(), "background:#fbfbfb; border:0;");
}

// An offline device's tile shows the offline card instead of connecting; a
// running stream keeps its picture until it ends; back online it waits for
// the wall's reconnection.
TEST_F(DevicePreviewOverlayTest, AnOfflineDeviceShowsTheOfflineCard)
{
    // Spinner state 7 is the offline card, 1 the connecting one, and 5 belongs to a restart.
    auto tile = make();
    core::DeviceSummary d = summary();
    d.online = false;
    // Already expired, so the tile must show both facts at once: the offline card and "已过期".
    d.expiry = stamp(kNow.addDays(-3)).toStdString();
    tile->set_device(d);
    EXPECT_EQ(tile->spinner()->state(), 7);
    EXPECT_EQ(tile->spinner()->status_text(), "设备离线");
    EXPECT_EQ(tile->status_label()->text(), "离线");
    EXPECT_EQ(tile->latency_label()->text(), " · 待机中");
    EXPECT_EQ(tile->remaining_label()->text(), "已过期");
    EXPECT_EQ(tile->video_label()->styleSheet(), "background:#f7f7f7; border:0;");
    // Closing every tile's media keeps the offline card.
    tile->disconnect_stream(false);
    EXPECT_EQ(tile->spinner()->state(), 7);

    d.online = true;
    tile->set_device(d);
    EXPECT_EQ(tile->spinner()->state(), 1);
    EXPECT_EQ(tile->spinner()->status_text(), "正在连接…");
    EXPECT_EQ(tile->status_label()->text(), "连接中");

    // Going offline while a stream is wanted leaves the attempt alone; once
    // it is closed the tile reads offline.
    tile->prepare_candidate_plans(QStringLiteral("电信线路"));
    d.online = false;
    tile->set_device(d);
    EXPECT_EQ(tile->spinner()->state(), 1);
    tile->disconnect_stream(false);
    EXPECT_EQ(tile->spinner()->state(), 7);
    EXPECT_EQ(tile->status_label()->text(), "离线");

    // A running device operation keeps its own state.
    tile->enter_operation_state("重启中", kNow);
    tile->set_device(d);
    // The device is still offline here; without the running operation this call would have led to
    // state 7.
    EXPECT_EQ(tile->spinner()->state(), 5);
}

TEST_F(DevicePreviewOverlayTest, OperationStatusTable)
{
    // `seconds` is how long the operation has been running. `after` can differ from `status`,
    // because a long wait may turn it into "已离线".
    struct Case {
        const char* status;
        int seconds;
        int state;
        const char* text;
        const char* after;  // the status kept
    };
    // The turning point is 600 s: at 599 a restart still promises recovery, at 600 it is called
    // unconfirmed. Restarts and restores keep state 5 and their status even then, while the queued
    // and shutting-down rows change to state 7 and "已离线".
    const Case cases[] = {
        {"重启中", 10, 5, "约 10 分钟内恢复", "重启中"},
        {"重启中", 599, 5, "约 10 分钟内恢复", "重启中"},
        {"恢复出厂中", 10, 5, "恢复出厂 · 约 10 分钟内恢复", "恢复出厂中"},
        {"关机中", 42, 6, "云机关机中，已等待 42 秒", "关机中"},
        {"设备离线", 3, 7, "设备已离线", "设备离线"},
        {"排队", 7, 1, "正在连接，已等待 7 秒", "排队"},
        {"重启", 600, 5, "重启，尚未确认完成，请联系管理员", "重启"},
        {"恢复", 900, 5, "恢复，尚未确认完成，请联系管理员", "恢复"},
        {"排队", 600, 7, "设备长时间未恢复，请联系管理员", "已离线"},
        {"关机中", 601, 7, "设备长时间未恢复，请联系管理员", "已离线"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " at " << c.seconds);
        auto tile = make();
        EXPECT_EQ(tile->status_label()->objectName(), "devicePreviewOnline");
        // Moves the start back instead of the clock forward: started at kNow - 42 s with `now` at
        // kNow, the operation has waited 42 s.
        tile->enter_operation_state(c.status, kNow.addSecs(-c.seconds));
        EXPECT_EQ(tile->spinner()->state(), c.state);
        EXPECT_EQ(tile->spinner()->status_text(), QString::fromUtf8(c.text));
        EXPECT_EQ(tile->operation_status(), QString::fromUtf8(c.after));
        // An operation renames the label, whichever state it leads to, so code or style rules that
        // look it up by name must know both names.
        EXPECT_EQ(tile->status_label()->objectName(), "devicePreviewOffline");
        EXPECT_EQ(tile->status_label()->text(), QString::fromUtf8(c.after));
        EXPECT_TRUE(tile->status_label()->isHidden());
        EXPECT_TRUE(tile->operation_timer()->isActive());
    }
    // The tick counts on the tile's clock.
    auto tile = make();
    tile->enter_operation_state("关机中", kNow);
    now = kNow.addSecs(5);
    QMetaObject::invokeMethod(tile->operation_timer(), "timeout");
    EXPECT_EQ(tile->spinner()->status_text(), "云机关机中，已等待 5 秒");
}

TEST_F(DevicePreviewOverlayTest, LatencyTextByStateAndTheControlWindowsBroadcast)
{
    auto tile = make();
    struct Case {
        int state;
        const char* text;
    };
    // Only state 0 shows a number, or "--" while none is known; the other states describe the
    // connection. States 1 and 5 share one text.
    const Case cases[] = {{7, " · 待机中"}, {8, " · 连接失败"}, {2, " · 连接中断"}, {1, " · 正在连接"}, {5, " · 正在连接"},
                          {0, " · 延迟 --ms"}};
    for (const Case& c : cases) {
        // The spinner is set directly here, past the tile, so the latency text is refreshed by
        // hand.
        tile->spinner()->set_state(c.state, QStringLiteral("x"));
        tile->refresh_latency_text();
        EXPECT_EQ(tile->latency_label()->text(), QString::fromUtf8(c.text)) << c.state;
    }
    DevicePreview::broadcast_control_latency({42, true});
    EXPECT_EQ(tile->latency_label()->text(), " · 延迟 42ms");
    // A tile made now shows the published latency at once.
    auto later = make();
    later->spinner()->set_state(0, QString());
    later->refresh_latency_text();
    EXPECT_EQ(later->latency_label()->text(), " · 延迟 42ms");
    // The flag, not the number, says whether there is a latency: {0, false} shows "--" and not 0
    // ms.
    DevicePreview::broadcast_control_latency({0, false});
    EXPECT_EQ(tile->latency_label()->text(), " · 延迟 --ms");
    later->spinner()->set_state(7, QString());
    later.reset();  // a destroyed tile leaves the list
    DevicePreview::broadcast_control_latency({9, true});
    EXPECT_EQ(tile->latency_label()->text(), " · 延迟 9ms");
}

TEST_F(DevicePreviewOverlayTest, KeyModeShowsTheCentredKeyBarInsteadOfTheOverlays)
{
    qputenv("ORVANE_DEBUG_OVERLAY", "1");
    auto tile = make();
    core::DeviceSummary d = summary();
    d.is_shared = true;
    tile->set_device(d);
    shown(*tile);
    // The last field is `granted`. The first three alone must not switch to the keys, nor even
    // create the bar.
    DevicePreview::PassthroughFlags flags{true, true, true, false};
    tile->set_passthrough_flags(flags);  // control not granted yet
    EXPECT_FALSE(tile->in_key_mode());
    EXPECT_EQ(tile->key_bar(), nullptr);

    flags.granted = true;
    tile->set_passthrough_flags(flags);
    ASSERT_TRUE(tile->in_key_mode());
    QWidget* bar = tile->key_bar();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(tile->info_overlay()->isHidden());
    EXPECT_TRUE(tile->expiry_badge()->isHidden());
    EXPECT_TRUE(tile->share_badge()->isHidden());
    EXPECT_TRUE(tile->debug_overlay()->isHidden());
    EXPECT_TRUE(bar->isVisible());
    // The strip is hidden by now but keeps its geometry, and the bar is centred in it. With a
    // strip 300 px wide the bar is 124 px wide and starts at (300 - 124) / 2 = 88.
    const QRect info = tile->info_overlay()->geometry();
    const QSize bar_size(std::min(info.width(), 124), std::min(info.height(), 34));
    EXPECT_EQ(bar->geometry(), QRect(info.x() + (info.width() - bar_size.width()) / 2,
                                     info.y() + (info.height() - bar_size.height()) / 2, bar_size.width(),
                                     bar_size.height()));
    const char* names[] = {"devicePreviewBack", "devicePreviewHome", "devicePreviewRecent"};
    const char* tips[] = {"返回键", "主页键", "多任务键"};
    // Children come back in their order under the bar, so the arrays above also fix the sequence
    // back, home, recent.
    const auto buttons = bar->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buttons[i]->objectName(), names[i]);
        EXPECT_EQ(buttons[i]->toolTip(), QString::fromUtf8(tips[i]));
        EXPECT_EQ(buttons[i]->accessibleName(), QString::fromUtf8(tips[i]));
        EXPECT_EQ(buttons[i]->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(static_cast<PreviewNavigationButton*>(buttons[i])->icon_image().isNull());
    }
    // The keys are drawn: grey ink in the middle of each key.
    const QImage keys = bar->grab().toImage();
    for (QPushButton* button : buttons) {
        int ink = 0;
        // The searched square is no larger than the key or 16 design pixels, so it stays on the
        // key's image and away from the bar's edge, which could count as ink.
        const int side = std::min({button->width(), button->height(), int(scale_design_px(16))});
        const QRect r(button->geometry().center() - QPoint(side / 2, side / 2), QSize(side, side));
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ink += qGray(keys.pixel(x, y)) < 200 ? 1 : 0;
        EXPECT_GT(ink, 10) << qPrintable(button->objectName());
    }

    // Leaving restores the overlays and hides the bar; an operation leaves it too.
    tile->set_passthrough_flags({});
    EXPECT_TRUE(tile->info_overlay()->isVisible());
    EXPECT_TRUE(tile->expiry_badge()->isVisible());
    EXPECT_TRUE(tile->share_badge()->isVisible());
    EXPECT_TRUE(tile->debug_overlay()->isVisible());
    EXPECT_TRUE(bar->isHidden());
    // `bar` is still the pointer from the first entry: the bar is kept hidden between uses, not
    // built anew.
    tile->set_passthrough_flags({true, true, true, true});
    EXPECT_TRUE(bar->isVisible());
    tile->enter_operation_state("重启", kNow);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(tile->info_overlay()->isVisible());
}

TEST_F(DevicePreviewOverlayTest, APressedKeyDarkensOnlyInsideTheBarsRoundedOutline)
{
    auto tile = make();
    shown(*tile);
    tile->set_passthrough_flags({true, true, true, true});
    QWidget* bar = tile->key_bar();
    ASSERT_NE(bar, nullptr);
    auto* back = bar->findChild<QPushButton*>("devicePreviewBack");
    ASSERT_NE(back, nullptr);
    const QPoint origin = bar->mapTo(tile.get(), QPoint(0, 0));
    const QRect area(origin, bar->size());
    // Both shots come from the tile, not from the bar, so they contain what is under the
    // translucent shade and differ only by the pressed key.
    const QImage up = tile->grab(area).toImage();
    // setDown changes the look alone, without a click, so no key is sent.
    back->setDown(true);
    const QImage down = tile->grab(area).toImage();
    back->setDown(false);
    // The bar's corner lies outside its rounded outline.
    EXPECT_EQ(down.pixel(0, 0), up.pixel(0, 0));
    // With a corner radius of 9 the arc's centre is at (9, 9). The middle of this pixel, (1.5,
    // 1.5), is about 10.6 away and so lies outside the outline.
    EXPECT_EQ(down.pixel(1, 1), up.pixel(1, 1));
    // Near the key's left edge at half height, so the point is past the rounded corners and beside
    // the key's image.
    const QPoint inside(back->x() + 4, back->height() / 2);
    EXPECT_LT(qGray(down.pixel(inside)), qGray(up.pixel(inside)));
    // The other keys stay as they were.
    const auto* recent = bar->findChild<QPushButton*>("devicePreviewRecent");
    const QPoint other(recent->x() + recent->width() / 2, 2);
    EXPECT_EQ(down.pixel(other), up.pixel(other));
}

TEST_F(DevicePreviewOverlayTest, ClicksOutsidePassthroughRunThePressAndActivationCallbacks)
{
    auto tile = make();
    shown(*tile);
    // Only the left button counts as a press on the tile.
    QTest::mouseClick(tile.get(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(presses, 0);
    QTest::mouseClick(tile.get(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(activations, 0);
    QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(activations, 1);
    // The first flag alone is enough to hand clicks over: neither the single nor the double click
    // may activate the tile, so the count stays at 1.
    tile->set_passthrough_flags({true, false, false, false});
    QTest::mouseClick(tile.get(), Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseDClick(tile.get(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(activations, 1);
}

TEST_F(DevicePreviewOverlayTest, WithoutAPictureAFrameShowsOnlyTheVeilAndItsOutline)
{
    auto tile = make();
    tile->set_device(summary());
    shown(*tile);
    PreviewGlassFrame* badge = tile->expiry_badge();
    EXPECT_TRUE(badge->backdrop().isNull());
    // The frame's own paint, without what lies under it.
    QImage own(badge->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined memory, and the alpha checks below need a known transparent
    // start.
    own.fill(Qt::transparent);
    // Empty render flags leave out the child widgets and the window background; the default flags
    // would draw both and hide the frame's own alpha.
    badge->render(&own, QPoint(), QRegion(), QWidget::RenderFlags());
    const QRgb veil = own.pixel(badge->width() / 2, 3);  // above the text
    // The veil covers 209 of 255, so 255 - 209 = 46 parts of what is behind shine through; the
    // tests on grabbed pixels use the same two weights.
    EXPECT_EQ(qAlpha(veil), 209) << qPrintable(rgb(veil));
    EXPECT_EQ(qRed(veil), 255);
    // The 1 px outline in #e8e8e8 on the middle of the left edge.
    const QRgb edge = own.pixel(0, badge->height() / 2);
    // The outline is opaque, so its colour can be compared directly, without what is behind it
    // mixed in.
    EXPECT_EQ(qAlpha(edge), 255) << qPrintable(rgb(edge));
    EXPECT_TRUE(near(edge, QColor("#e8e8e8"), 2)) << qPrintable(rgb(edge));
    // The strip: a straight outline along its top only.
    PreviewGlassFrame* strip = tile->info_overlay();
    QImage line(strip->size(), QImage::Format_ARGB32);
    line.fill(Qt::transparent);
    strip->render(&line, QPoint(), QRegion(), QWidget::RenderFlags());
    EXPECT_EQ(qAlpha(line.pixel(strip->width() / 2, 0)), 255);
    EXPECT_EQ(qAlpha(line.pixel(strip->width() / 2, strip->height() / 2)), 209);
    EXPECT_EQ(qAlpha(line.pixel(0, strip->height() - 1)), 0);  // rounded bottom corner
}

// A picture larger than the tile, in four coloured quadrants around its
// centre: each backdrop is the blurred piece of the centred picture behind it.
TEST_F(DevicePreviewOverlayTest, BackdropsAreTheBlurredCropOfTheCentredPicture)
{
    const QSize tile_size(300, 533);
    auto tile = make(tile_size);
    core::DeviceSummary d = summary();
    d.shared_out = true;
    d.share_active = true;
    d.share_end_at = kNow.addDays(2).toString(Qt::ISODate).toStdString();
    tile->set_device(d);
    shown(*tile);
    const QColor tl(200, 30, 30), tr(30, 200, 30), bl(30, 30, 200), br(220, 200, 40);
    QImage picture(400, 733, QImage::Format_RGB32);  // 50 px beyond the tile on the left and right, 100 above and below
    {
        // The inner block ends the painter before the picture is handed to the tile.
        QPainter p(&picture);
        // The seams at 200 and 366 land at tile positions 200 - 50 = 150 and 366 - 100 = 266. The
        // strip and both badges lie below the second one, so only the two bottom colours can
        // appear in their glass.
        p.fillRect(0, 0, 200, 366, tl);
        p.fillRect(200, 0, 200, 366, tr);
        p.fillRect(0, 366, 200, 367, bl);
        p.fillRect(200, 366, 200, 367, br);
    }
    show_picture(*tile, picture);
    PreviewGlassFrame* strip = tile->info_overlay();
    ASSERT_FALSE(strip->backdrop().isNull());
    const QImage glass = strip->backdrop().toImage();
    ASSERT_EQ(glass.size(), strip->size());
    // The picture's vertical seam lies at the tile's centre line.
    const int y = strip->height() / 2;
    // 110 px from the seam, far beyond the 18 px the blur reaches, so the colour must come through
    // unmixed.
    EXPECT_TRUE(near(glass.pixel(40, y), bl, 2)) << qPrintable(rgb(glass.pixel(40, y)));
    EXPECT_TRUE(near(glass.pixel(260, y), br, 2)) << qPrintable(rgb(glass.pixel(260, y)));
    // Blurred across the seam: a mix on either side of it.
    const QRgb left = glass.pixel(148, y);
    const QRgb right = glass.pixel(151, y);
    // Across the seam red goes from 30 to 220 and blue from 200 to 40. A plain crop would show
    // those end values right up to the seam; staying 20 clear of them proves the blend.
    EXPECT_GT(qRed(left), 30 + 20) << qPrintable(rgb(left));
    EXPECT_LT(qRed(left), 220 - 20);
    EXPECT_GT(qBlue(right), 40 + 20) << qPrintable(rgb(right));
    // The grab: lighter glass over the picture, the veil over the blurred colour.
    const QImage shot = tile->grab().toImage();
    const QRgb over = shot.pixel(285, strip->y() + y);  // clear of the texts
    // Puts the veil over a channel value: red 220 gives (220 x 46 + 255 x 209) / 255 = 248, blue
    // 40 gives 216.
    const auto veiled = [](int c) { return (c * 46 + 255 * 209) / 255; };
    EXPECT_NEAR(qRed(over), veiled(br.red()), 3) << qPrintable(rgb(over));
    EXPECT_NEAR(qBlue(over), veiled(br.blue()), 3);
    const QRgb bare = shot.pixel(40, strip->y() - 60);
    EXPECT_TRUE(near(bare, bl, 1)) << qPrintable(rgb(bare));

    // The share badge at the top right of the strip takes its glass from the
    // bottom-right quadrant, the expiry badge at the left from the bottom-left one.
    ASSERT_FALSE(tile->share_badge()->backdrop().isNull());
    const QImage share = tile->share_badge()->backdrop().toImage();
    EXPECT_TRUE(near(share.pixel(share.width() / 2, share.height() / 2), br, 2));
    const QImage expiry = tile->expiry_badge()->backdrop().toImage();
    EXPECT_TRUE(near(expiry.pixel(expiry.width() / 2, expiry.height() / 2), bl, 2));

    // A picture narrower than the tile: beyond it the glass is #fbfbfb.
    QImage narrow(200, 533, QImage::Format_RGB32);
    // The picture leaves (300 - 200) / 2 = 50 px free on either side. The sample at x = 5 is 45 px
    // from it, out of the blur's reach, and the one at x = 150 is in its middle.
    narrow.fill(bl);
    auto second = make(tile_size);
    second->set_device(summary());
    shown(*second);
    show_picture(*second, narrow);
    const QImage edge = second->info_overlay()->backdrop().toImage();
    EXPECT_TRUE(near(edge.pixel(5, edge.height() / 2), QColor("#fbfbfb"), 2)) << qPrintable(rgb(edge.pixel(5, 10)));
    EXPECT_TRUE(near(edge.pixel(150, edge.height() / 2), bl, 2));

    // Hidden, empty and dense frames keep no backdrop.
    EXPECT_TRUE(second->share_badge()->backdrop().isNull());  // hidden: no share
    // Density 15 makes only the two badges dense; the strip remains glass and keeps its backdrop.
    tile->set_density(15);
    EXPECT_TRUE(tile->expiry_badge()->backdrop().isNull());
    EXPECT_TRUE(tile->share_badge()->backdrop().isNull());
    EXPECT_FALSE(tile->info_overlay()->backdrop().isNull());
    // Key mode hides the strip, and the refresh must then drop its backdrop as well.
    tile->set_passthrough_flags({true, true, true, true});
    tile->refresh_backdrops();
    EXPECT_TRUE(tile->info_overlay()->backdrop().isNull());
}

TEST_F(DevicePreviewOverlayTest, ResizingRelaysOutAndPresentsTheLastFrameAgainANewTileStaysBlank)
{
    auto tile = make(QSize(300, 533));
    tile->set_device(summary());
    shown(*tile);
    QImage picture(300, 533, QImage::Format_RGB32);
    picture.fill(QColor(20, 90, 160));
    show_picture(*tile, picture);
    tile->resize(240, 426);
    // The resize may take effect only once events have run, so the test waits for the strip's new
    // width before it looks at the picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->info_overlay()->width() == 240; }));
    const QSize presented = tile->video_label()->pixmap(Qt::ReturnByValue).size();
    EXPECT_EQ(presented.width(), 240);
    // At 240 px wide the 720 x 1280 frame is 240 x 1280 / 720 = 426.7 px high; the 1 px leeway
    // covers rounding.
    EXPECT_NEAR(presented.height(), 427, 1);
    EXPECT_EQ(tile->info_overlay()->backdrop().size(), tile->info_overlay()->size());
    // A screen change lays out again.
    tile->info_overlay()->setGeometry(0, 0, 1, 1);
    // The strip was just squeezed to 1 px, so a width of 240 afterwards can only come from a new
    // layout. The event is sent by hand and needs no second screen.
    QEvent screen(QEvent::ScreenChangeInternal);
    QCoreApplication::sendEvent(tile.get(), &screen);
    EXPECT_EQ(tile->info_overlay()->width(), 240);
    // A disconnect leaves no picture and no stale glass.
    tile->disconnect_stream(false);
    EXPECT_TRUE(tile->video_label()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(tile->info_overlay()->backdrop().isNull());

    // Without a frame there is nothing to present again, so resizing may leave neither a picture
    // nor glass.
    auto blank = make(QSize(300, 533));
    shown(*blank);
    blank->resize(200, 355);
    ASSERT_TRUE(QTest::qWaitFor([&] { return blank->info_overlay()->width() == 200; }));
    EXPECT_TRUE(blank->video_label()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(blank->info_overlay()->backdrop().isNull());
}

TEST_F(DevicePreviewOverlayTest, ADenseBadgeDrawsASoftWhiteHaloAroundItsText)
{
    auto tile = make(QSize(300, 533));
    tile->set_device(summary());
    tile->set_density(15);
    shown(*tile);
    // On black each trace of the white halo shows up as grey, which the on-screen count below
    // depends on.
    QImage dark(300, 533, QImage::Format_RGB32);
    dark.fill(Qt::black);
    show_picture(*tile, dark);
    PreviewGlassFrame* badge = tile->expiry_badge();
    ASSERT_TRUE(badge->dense());
    ASSERT_TRUE(badge->halo());
    const QImage halo = badge->text_halo();
    ASSERT_FALSE(halo.isNull());
    // Alpha spreads past the label into the badge's margin, fading out.
    const QRect label = tile->remaining_label()->geometry();
    // Halo pixels are compared with widget coordinates directly. This works at a device pixel
    // ratio of 1, since the halo image is the frame's size times that ratio.
    int outside = 0;
    // Collects the different alpha values: a hard-edged shape would have few, so more than 20 show
    // a gradual fade.
    QSet<int> levels;
    for (int y = 0; y < halo.height(); ++y)
        for (int x = 0; x < halo.width(); ++x) {
            const QRgb p = halo.pixel(x, y);
            // For a premultiplied image pixel() returns the stored values, so white at alpha 80
            // reads as 80 in red as well.
            ASSERT_EQ(qRed(p), qAlpha(p));  // premultiplied white
            if (qAlpha(p) > 0 && !label.contains(x, y))
                ++outside;
            if (qAlpha(p) > 0)
                levels.insert(qAlpha(p));
        }
    EXPECT_GT(outside, 20);
    EXPECT_GT(levels.size(), 20);
    // On screen: light pixels around the text over the black picture.
    const QImage shot = tile->grab(badge->geometry()).toImage();
    int lit = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            lit += !label.contains(x, y) && qGray(shot.pixel(x, y)) > 8 ? 1 : 0;
    EXPECT_GT(lit, 20);
    // No text, no halo.
    tile->remaining_label()->setText(QString());
    // The label still exists but has no glyphs, so there is no alpha to blur and no pixel may be
    // lit.
    const QImage none = badge->text_halo();
    for (int y = 0; y < none.height(); ++y)
        for (int x = 0; x < none.width(); ++x)
            ASSERT_EQ(qAlpha(none.pixel(x, y)), 0);
}

// With a session device the GL view blurs under the glass: the tile keeps
// no CPU backdrop and hands the view one mask of its visible frames.
TEST_F(DevicePreviewOverlayTest, WithASessionDeviceTheViewGetsTheGlassMask)
{
    auto gpu = devices_->acquire();
    ASSERT_NE(gpu, nullptr);
    // Declared before the tile, so the tile, which the test owns, is destroyed before its parent
    // window.
    QWidget window;
    window.resize(300, 533);
    auto tile = make(QSize(300, 533), gpu, &window);
    core::DeviceSummary d = summary();
    d.is_shared = true;
    tile->set_device(d);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    D3dVideo* view = tile->native_view();
    ASSERT_NE(view, nullptr);
    for (PreviewGlassFrame* frame : {tile->info_overlay(), tile->expiry_badge(), tile->share_badge()})
        EXPECT_TRUE(frame->video_glass());
    // Both calls would fill the backdrops of a tile without a video device; here they must leave
    // them null.
    tile->relayout();
    tile->refresh_backdrops();
    for (PreviewGlassFrame* frame : {tile->info_overlay(), tile->expiry_badge(), tile->share_badge()})
        EXPECT_TRUE(frame->backdrop().isNull());

    // The view hands out a published snapshot, so it has to be published before it is read, and
    // again after the density changes below.
    view->publish_layout();
    const auto layout = view->published_layout();
    const QImage& mask = layout.glass;
    ASSERT_EQ(mask.size(), QSize(300, 533));
    EXPECT_NEAR(layout.glass_radius, 7.0, 0.01);
    // The mask's alpha marks the glass: 255 under a frame, 0 where the picture stays sharp.
    const auto solid = [&](QPoint p) { return qAlpha(mask.pixel(p)); };
    const QRect strip = tile->info_overlay()->geometry();
    EXPECT_EQ(solid(strip.center()), 255);
    EXPECT_EQ(qRed(mask.pixel(strip.center())), 255);
    EXPECT_EQ(solid(tile->expiry_badge()->geometry().center()), 255);
    EXPECT_EQ(solid(tile->share_badge()->geometry().center()), 255);
    EXPECT_EQ(solid(QPoint(150, 100)), 0);
    EXPECT_EQ(solid(QPoint(0, 532)), 0);  // the strip's rounded corner
    EXPECT_EQ(view->geometry(), tile->video_label()->geometry());

    // Dense frames leave the mask.
    tile->set_density(15);
    view->publish_layout();
    const QImage dense = view->published_layout().glass;
    EXPECT_EQ(qAlpha(dense.pixel(tile->expiry_badge()->geometry().center())), 0);
    EXPECT_EQ(qAlpha(dense.pixel(tile->info_overlay()->geometry().center())), 255);
    tile->set_density(5);

    // On screen: the glass is lighter than the picture beside it.
    tile->spinner()->reset();
    QImage picture(300, 533, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(180, 20, 20));
    // Gives the view a picture directly, without a stream or decoder, so the colour under the
    // glass is known.
    view->submit_image(picture, false);
    const QPoint in_strip = strip.center();
    const QPoint above(strip.center().x(), strip.top() - 80);
    // Reads the window back from the screen, where the view's own rendering and the widgets above
    // it are already combined.
    auto grab = [&] { return window.screen()->grabWindow(window.winId()).toImage(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return near(grab().pixel(above), QColor(180, 20, 20), 3); }, 10000))
        << qPrintable(rgb(grab().pixel(above)));
    const QRgb glass = grab().pixel(in_strip);
    // Under the veil green 20 becomes about (20 x 46 + 255 x 209) / 255 = 212 and red 180 about
    // 241. The limits sit well below these, yet far above the bare picture's green of 20.
    EXPECT_GT(qGreen(glass), 150) << qPrintable(rgb(glass));
    EXPECT_GT(qRed(glass), 200);
}

}  // namespace
}  // namespace orvane::ui
