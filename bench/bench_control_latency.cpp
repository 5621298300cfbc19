// The control window's latency: a real control window on the hardware video
// path streams a device peer's live picture (720x1280, 30 fps) from the media
// node stand-in, and in the same run, from the same node, a bare GStreamer
// pipeline (webrtcbin → rtph264depay → avdec_h264 → fakesink) streams
// another device's. The peer writes each picture's send time into it (a
// user-data SEI message, CLOCK_MONOTONIC); the window's side counts a picture
// when the window compose that first shows it has swapped, the bare side when
// the decoded picture reaches the sink. It prints p50/p95/p99 of packet sent →
// picture presented for both, the window's excess over the bare pipeline,
// each stage of the window's way (decoded, drawn into its view's swap chain,
// composed into the window, swapped) and each side's p95 in the first and
// the last minute (creep).
// Run under Xvfb (xvfb-run -a -s "-screen 0 1920x1080x24").
// Usage: bench_control_latency [seconds]   (600 by default, at least 30)
#include "core/device_summary.h"
#include "media/d3d11_video_device.h"
#include "media/decoded_frame.h"
#include "media/startup_preflight.h"
#include "sys/frame_trace.h"
#include "sys/openssl_exit.h"
#include "tests/support/test_env.h"
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/tests/rtc_test_support.h"
#include "ui/control/control_window.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

using namespace orvane;

namespace {

// Both peers' live pictures, the resolution they report and the startup preflight share this size,
// so the two sides decode the same amount of work.
constexpr int kWidth = 720;
constexpr int kHeight = 1280;

// Each picture's first time at each stage of its way, by its send stamp,
// from any thread. The last stage is the picture presented.
class StageTimes {
public:
    // The stage count must lie between 1 and kMaxStages, because it indexes the fixed arrays in
    // times_ without a check.
    explicit StageTimes(int stages) : stages_(stages) {}

    // The presented count runs even while nothing is recorded: main() waits on it to see that both
    // streams flow before it starts the measured time.
    void add(int stage, std::int64_t sent_ns, std::int64_t at_ns)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stage == stages_ - 1)
            ++presented_;
        if (!recording_)
            return;
        // A new entry starts as all zeros, and zero means "stage not reached". Only the first time
        // per stage is kept, so a picture that is reported again at the same stage does not look
        // later than it was.
        std::array<std::int64_t, kMaxStages>& times = times_[sent_ns];
        if (!times[std::size_t(stage)])
            times[std::size_t(stage)] = at_ns;
    }
    // Drops earlier entries but keeps presented_. A picture already under way can still add its
    // later stages after this; its send stamp lies before the measured start, so between() leaves
    // it out.
    void start_recording()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = true;
        times_.clear();
    }
    // Later reports are ignored from here on, while the recorded times stay for between() to read.
    void stop_recording()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recording_ = false;
    }
    int presented() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return presented_;
    }
    // Latencies (ms) from sending to the stage of the pictures sent in
    // [from, to) that were presented.
    std::vector<double> between(std::int64_t from, std::int64_t to, int stage = -1) const
    {
        // The default of -1 stands for the last stage, the picture presented.
        if (stage < 0)
            stage = stages_ - 1;
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> out;
        // The map is ordered by send stamp, so the walk starts at the first picture sent at or
        // after `from`. A picture that never reached the last stage is left out of the earlier
        // stages' figures too, so dropped pictures do not distort them. Example: sent at
        // 1,000,000,000 ns and presented at 1,025,000,000 ns gives 25.0 ms.
        for (auto it = times_.lower_bound(from); it != times_.end() && it->first < to; ++it)
            if (it->second[std::size_t(stages_ - 1)] && it->second[std::size_t(stage)])
                out.push_back(double(it->second[std::size_t(stage)] - it->first) / 1e6);
        return out;
    }

    static constexpr int kMaxStages = 4;

private:
    const int stages_;
    // Mutable so that the const readers can lock it too; it guards the map, the flag and the
    // count.
    mutable std::mutex mutex_;
    // Keyed by send stamp. Stamps and stage times must come from the same monotonic clock, or the
    // differences mean nothing.
    std::map<std::int64_t, std::array<std::int64_t, kMaxStages>> times_;
    bool recording_ = false;
    int presented_ = 0;
};

// Takes its own copy because it sorts. No interpolation: p50 of 4 values is index 2, the third
// smallest, and p100 would be index 4, which is clamped to 3. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p / 100.0 * double(values.size())));
    return values[at];
}

// The send stamp in an access unit (any stream format): the bytes after the
// SEI message's UUID, without emulation prevention bytes; 0 for none.
std::int64_t stamp_in(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* end = data + size;
    const std::uint8_t* at = std::search(data, end, std::begin(media::kSenderStampUuid), std::end(media::kSenderStampUuid));
    if (at == end)
        return 0;
    // The eight bytes are put together most significant first. Stamps below 2^48 ns (about 78
    // hours of the monotonic clock) begin with two zero bytes, so an emulation prevention byte
    // inside the stamp is an ordinary case.
    std::uint64_t stamp = 0;
    int taken = 0, zeros = 0;
    for (const std::uint8_t* p = at + 16; p < end && taken < 8; ++p) {
        // H.264 inserts a 3 after two zero bytes when the next byte is 3 or less. For 00 00 03 03
        // the first 3 is dropped and the zero count reset, so the second 3 is kept as data.
        if (zeros >= 2 && *p == 3) {
            zeros = 0;
            continue;
        }
        zeros = *p == 0 ? zeros + 1 : 0;
        stamp = (stamp << 8) | *p;
        ++taken;
    }
    // A unit that ends before all eight bytes were read counts as having no stamp.
    return taken == 8 ? std::int64_t(stamp) : 0;
}

// webrtcbin → rtph264depay → avdec_h264 → fakesink against the media node,
// signalled over the node's websocket like the client (one offer with every
// candidate, one answer). The depayloader's output carries the stamps; the
// sink's hand-off of the decoded picture with the same timestamp ends them.
class BarePipeline : public QObject {
public:
    // Its stages: the depayloader's unit, the decoded picture at the sink.
    static constexpr int kStages = 2;

    // The order of a session: start() plays the pipeline and opens the socket, the connection
    // triggers offer(), completed gathering sends the offer, answer() applies the reply, and the
    // pad webrtcbin then adds gets the decoding chain. `times` is not owned and must outlive this
    // object.
    BarePipeline(const QString& endpoint, StageTimes* times) : endpoint_(endpoint), times_(times)
    {
        connect(&socket_, &QWebSocket::connected, this, [this] { offer(); });
        connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) { answer(text); });
    }
    ~BarePipeline() override
    {
        if (pipeline_) {
            // Going to NULL stops the streaming threads, whose callbacks hold a raw pointer to
            // this object, before the queue and mutex they use are destroyed. webrtc_ belongs to
            // the pipeline and goes with it.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }

    // True means only that the pipeline plays and the socket is being opened. Signalling that
    // fails later shows in error(), or as pictures that never arrive.
    bool start()
    {
        pipeline_ = gst_pipeline_new("bare");
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!pipeline_ || !webrtc_)
            return false;
        // The client's jitter latency, so both sides wait alike for a lost packet.
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                     guint(transport::kRtcJitterLatencyMs), nullptr);
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        // Given an explicit local address, the ICE agent takes its host candidates from that
        // address instead of searching every interface. `added` stays false without an agent,
        // which makes start() fail below.
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        gboolean added = FALSE;
        if (ice) {
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(ice);
        }
        // Connected before the pipeline plays, so that no pad and no change of the gathering state
        // is missed.
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(&BarePipeline::on_pad_added), this);
        g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&BarePipeline::on_gathering), this);
        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
            "profile-level-id=(string)42e01f,packetization-mode=(string)1,level-asymmetry-allowed=(string)1,"
            "rtcp-fb-nack-pli=(boolean)true");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        // Without a transceiver the offer would have no video section, since no sink pad of
        // webrtcbin is linked to ask for one. The returned reference is ours and is released
        // below.
        g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        if (!transceiver || !added)
            return false;
        gst_object_unref(transceiver);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
        // Opened last, because the connected handler calls offer(), which needs webrtcbin already
        // running.
        socket_.open(QUrl(endpoint_));
        return true;
    }

    // Empty unless making the offer or parsing the answer failed; main() prints it when the
    // streams do not start.
    QString error() const { return error_; }

private:
    void offer()
    {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
        // Blocks the calling thread until webrtcbin has replied. The reply belongs to the promise,
        // so the description is taken out as a copy before the promise is released, and freed at
        // the end.
        gst_promise_wait(promise);
        GstWebRTCSessionDescription* description = nullptr;
        gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                          nullptr);
        gst_promise_unref(promise);
        if (!description) {
            error_ = QStringLiteral("no offer");
            return;
        }
        GstPromise* applied = gst_promise_new();
        // Applying the local description starts candidate gathering. Nothing is sent here:
        // on_gathering() sends the offer once it is complete.
        g_signal_emit_by_name(webrtc_, "set-local-description", description, applied);
        gst_promise_wait(applied);
        gst_promise_unref(applied);
        gst_webrtc_session_description_free(description);
    }

    // Every candidate is in the local description once gathering completes.
    static void on_gathering(GstElement* webrtc, GParamSpec*, gpointer self)
    {
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
        // The notification comes for every change of the state, and only the complete one has the
        // whole candidate list.
        if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
            return;
        auto* bare = static_cast<BarePipeline*>(self);
        GstWebRTCSessionDescription* description = nullptr;
        g_object_get(webrtc, "local-description", &description, nullptr);
        if (!description)
            return;
        gchar* sdp = gst_sdp_message_as_text(description->sdp);
        const QString text = QString::fromUtf8(
            QJsonDocument(QJsonObject{{"type", "offer"}, {"sdp", QString::fromUtf8(sdp)}}).toJson(QJsonDocument::Compact));
        g_free(sdp);
        gst_webrtc_session_description_free(description);
        // This callback runs on a GStreamer thread, while the socket may be used only from its own
        // thread, so the send is queued there.
        QMetaObject::invokeMethod(bare, [bare, text] { bare->socket_.sendTextMessage(text); }, Qt::QueuedConnection);
    }

    void answer(const QString& text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        // Other messages are ignored, and so is text that is not JSON: it parses to an empty
        // object, whose type is an empty string.
        if (message.value("type").toString() != QLatin1String("answer"))
            return;
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new(&sdp);
        const QByteArray bytes = message.value("sdp").toString().toUtf8();
        if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()), sdp) !=
            GST_SDP_OK) {
            gst_sdp_message_free(sdp);
            error_ = QStringLiteral("the answer does not parse");
            return;
        }
        // The description takes over the parsed SDP, so from here only the description is freed;
        // on the failure path above the SDP is still ours to free.
        GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        GstPromise* applied = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-remote-description", description, applied);
        gst_promise_wait(applied);
        gst_promise_unref(applied);
        gst_webrtc_session_description_free(description);
    }

    static void on_pad_added(GstElement*, GstPad* pad, gpointer self)
    {
        // Only a source pad carries received media out of webrtcbin.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        auto* bare = static_cast<BarePipeline*>(self);
        GstElement* depay = gst_element_factory_make("rtph264depay", nullptr);
        GstElement* decoder = gst_element_factory_make("avdec_h264", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        // Without sync the sink does not hold a picture back until its presentation time, so the
        // hand-off marks when decoding was done. The hand-off signal is off by default.
        g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff", G_CALLBACK(&BarePipeline::on_decoded), bare);
        gst_bin_add_many(GST_BIN(bare->pipeline_), depay, decoder, sink, nullptr);
        gst_element_link_many(depay, decoder, sink, nullptr);
        GstPad* depayed = gst_element_get_static_pad(depay, "src");
        // The stamp is read here because it sits in the coded stream and is gone from the
        // decoder's raw pictures; the buffer's timestamp links the two.
        gst_pad_add_probe(depayed, GST_PAD_PROBE_TYPE_BUFFER, &BarePipeline::on_unit, bare, nullptr);
        gst_object_unref(depayed);
        // Started from the sink upwards, and linked to webrtcbin only afterwards, so the first
        // buffer finds every element downstream ready to take it.
        gst_element_sync_state_with_parent(sink);
        gst_element_sync_state_with_parent(decoder);
        gst_element_sync_state_with_parent(depay);
        GstPad* sinkpad = gst_element_get_static_pad(depay, "sink");
        gst_pad_link(pad, sinkpad);
        gst_object_unref(sinkpad);
    }

    // Only looks at the unit and passes it on in every case. Units without a stamp are neither
    // timed nor queued.
    static GstPadProbeReturn on_unit(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        auto* bare = static_cast<BarePipeline*>(self);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const std::int64_t stamp = stamp_in(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
        if (stamp) {
            bare->times_->add(0, stamp, sys::monotonic_ns());
            std::lock_guard<std::mutex> lock(bare->mutex_);
            bare->pending_.push_back({GST_BUFFER_PTS(buffer), stamp});
            // Bounds the queue when units go in but no pictures come out of the decoder.
            if (bare->pending_.size() > 64)
                bare->pending_.pop_front();
        }
        return GST_PAD_PROBE_OK;
    }

    static void on_decoded(GstElement*, GstBuffer* buffer, GstPad*, gpointer self)
    {
        // Taken before the lock, so waiting for the mutex does not count as latency.
        const std::int64_t now = sys::monotonic_ns();
        auto* bare = static_cast<BarePipeline*>(self);
        std::int64_t stamp = 0;
        {
            std::lock_guard<std::mutex> lock(bare->mutex_);
            // Relies on pictures leaving the decoder in the order their units entered. Entries
            // ahead of the match belong to pictures that never came out and are discarded: with
            // 10, 20 and 30 queued, a picture with timestamp 20 removes 10 and 20 and leaves 30.
            while (!bare->pending_.empty() && !stamp) {
                const Pending front = bare->pending_.front();
                bare->pending_.pop_front();
                if (front.pts == GST_BUFFER_PTS(buffer))
                    stamp = front.stamp;
            }
        }
        if (stamp)
            bare->times_->add(1, stamp, now);
    }

    struct Pending {
        GstClockTime pts;
        std::int64_t stamp;
    };
    QString endpoint_;
    StageTimes* times_;
    QWebSocket socket_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    // Guards pending_, which the depayloader's probe fills and the sink's hand-off drains.
    std::mutex mutex_;
    std::deque<Pending> pending_;
    QString error_;
};

// The two peers differ only in the name passed here, so neither side gets an easier stream.
QJsonObject live_peer(const QString& name)
{
    return QJsonObject{
        {"reactions", QJsonObject{{"offer", QJsonArray{QJsonObject{{"answer", "peer"}}}}}},
        {"peer", QJsonObject{{"live", QJsonObject{{"name", name},
                                                  {"size", QJsonArray{kWidth, kHeight}},
                                                  {"stamp", true}}},
                             {"resolution", QJsonArray{kWidth, kHeight}}}}};
}

// The count is worth reading beside the percentiles: 600 s at 30 fps is about 18,000 pictures, and
// one that was never presented lowers the count without raising a latency.
void print_side(const char* name, const std::vector<double>& all)
{
    std::printf("%s: %zu pictures, packet sent -> presented p50 %.1f ms, p95 %.1f ms, p99 %.1f ms\n", name, all.size(),
                percentile(all, 50), percentile(all, 95), percentile(all, 99));
}

}  // namespace

int main(int argc, char** argv)
{
    // As the client: GStreamer threads may outlive main.
    sys::keep_openssl_until_exit();
    // Qt requires these attributes to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QApplication app(argc, argv);
    // Text that is not a number converts to 0 and so becomes 30, as does any value below 30.
    const int seconds = argc > 1 ? std::max(30, QByteArray(argv[1]).toInt()) : 600;
    gst_init(nullptr, nullptr);

    if (!qEnvironmentVariableIsSet("ORVANE_SOURCE_DIR"))
        qputenv("ORVANE_SOURCE_DIR", ORVANE_SOURCE_DIR);
    test::IsolatedEnvironment isolated;
    test::RtcNode node({"--peer"});
    if (!node.ok()) {
        std::fprintf(stderr, "the media node stand-in did not start\n");
        return 1;
    }
    transport::set_rtc_loopback_only(true);
    // The names given here must match the ones the endpoints below are asked for, since they tie
    // each side to its peer.
    node.set_knobs(QStringLiteral("latency-window"), live_peer(QStringLiteral("控制窗口")));
    node.set_knobs(QStringLiteral("latency-bare"), live_peer(QStringLiteral("基准管线")));

    const media::DeviceCheck preflight = media::run_startup_preflight(QSize(kWidth, kHeight));
    if (!preflight.device) {
        std::fprintf(stderr, "no hardware video path (%s): the window's pictures cannot be traced\n",
                     qPrintable(preflight.detail));
        return 1;
    }

    StageTimes window_series(int(sys::FrameStage::Count));
    StageTimes bare_series(BarePipeline::kStages);
    // Holds a reference to window_series, so the listener is removed again before the results are
    // read. StageTimes takes its lock on every call, so reports may come from any thread.
    sys::set_frame_listener([&window_series](sys::FrameStage stage, std::int64_t sent, std::int64_t at) {
        window_series.add(int(stage), sent, at);
    });

    core::DeviceSummary device;
    device.rent_id = "7";
    device.nick_name = "延迟";
    device.phone_identify = "latency-window";
    device.online = true;
    auto* window = new ui::ControlWindow(device, test::make_plan(node.endpoint(QStringLiteral("latency-window")), 1, false),
                                         {"自动选择", ""}, {}, {}, {}, nullptr, {}, {}, {}, {}, nullptr,
                                         preflight.device);
    // Keeps close() from deleting the window, which main() deletes itself at the end.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();

    BarePipeline bare(node.endpoint(QStringLiteral("latency-bare")), &bare_series);
    if (!bare.start()) {
        std::fprintf(stderr, "the bare pipeline did not start\n");
        return 1;
    }

    // Both streams run before the measured time starts.
    QTimer poll;
    QTimer give_up;
    give_up.setSingleShot(true);
    QObject::connect(&give_up, &QTimer::timeout, &app, [&] { app.exit(2); });
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // At 30 fps, 60 pictures are about two seconds of flowing video, which leaves connecting
        // and the first pictures out of the measurement.
        if (window_series.presented() >= 60 && bare_series.presented() >= 60)
            app.exit(0);
    });
    poll.start(100);
    give_up.start(180000);
    if (app.exec() != 0) {
        std::fprintf(stderr, "not both sides stream: window %d pictures, bare %d (%s)\n", window_series.presented(),
                     bare_series.presented(), qPrintable(bare.error()));
        return 1;
    }
    // Both must stop before the event loop runs again: the presented counts stay above 60, so the
    // poll would end the measured run at its first tick, and the other timer could end it at three
    // minutes.
    poll.stop();
    give_up.stop();

    const std::int64_t start = sys::monotonic_ns();
    window_series.start_recording();
    bare_series.start_recording();
    QTimer::singleShot(seconds * 1000, &app, [&] { app.exit(0); });
    app.exec();
    // Pictures sent near the end still arrive.
    const std::int64_t end = sys::monotonic_ns();
    // Recording goes on for this second, but `end` is already fixed, so pictures sent during it
    // are recorded and then left out by between().
    QTimer::singleShot(1000, &app, [&] { app.exit(0); });
    app.exec();
    window_series.stop_recording();
    bare_series.stop_recording();
    sys::set_frame_listener({});

    // At most a third of the run, so the first and last spans cannot overlap: 600 s gives 60 s,
    // 100 s gives 33 s and 30 s gives 10 s.
    const std::int64_t minute = std::min<std::int64_t>(60, seconds / 3) * 1000000000LL;
    const std::vector<double> window_all = window_series.between(start, end);
    const std::vector<double> bare_all = bare_series.between(start, end);
    std::printf("%d s of %dx%d at 30 fps; window: a real control window on the hardware video path; bare: "
                "webrtcbin -> rtph264depay -> avdec_h264 -> fakesink, both from the same media node\n",
                seconds, kWidth, kHeight);
    print_side("control window", window_all);
    print_side("bare pipeline ", bare_all);
    if (window_all.empty() || bare_all.empty()) {
        std::fprintf(stderr, "a side presented nothing in the measured time\n");
        return 1;
    }
    // These are differences between percentiles, not percentiles of differences: the sides show
    // different devices' pictures, so no picture of one pairs with one of the other.
    std::printf("window's excess over the bare pipeline: p50 %+.1f ms, p95 %+.1f ms (goal 10 ms or less), p99 %+.1f ms\n",
                percentile(window_all, 50) - percentile(bare_all, 50),
                percentile(window_all, 95) - percentile(bare_all, 95),
                percentile(window_all, 99) - percentile(bare_all, 99));
    // Each figure counts from sending, so the stages build on each other; the last pair repeats
    // the total. The difference between two neighbours is only roughly the time spent in the later
    // stage.
    std::printf("control window by stage, from sending (p50 / p95 ms): decoded %.1f / %.1f, drawn into its swap "
                "chain %.1f / %.1f, composed %.1f / %.1f, swapped %.1f / %.1f\n",
                percentile(window_series.between(start, end, 0), 50), percentile(window_series.between(start, end, 0), 95),
                percentile(window_series.between(start, end, 1), 50), percentile(window_series.between(start, end, 1), 95),
                percentile(window_series.between(start, end, 2), 50), percentile(window_series.between(start, end, 2), 95),
                percentile(window_all, 50), percentile(window_all, 95));
    std::printf("bare pipeline by stage, from sending (p50 / p95 ms): depayloaded %.1f / %.1f, decoded %.1f / %.1f\n",
                percentile(bare_series.between(start, end, 0), 50), percentile(bare_series.between(start, end, 0), 95),
                percentile(bare_all, 50), percentile(bare_all, 95));
    // Compares pictures by when they were sent. A first p95 of 18.0 ms and a last of 21.5 ms print
    // as +3.5 ms, so a positive figure means latency grew during the run.
    const auto creep = [&](const char* name, const StageTimes& series) {
        const double first = percentile(series.between(start, start + minute), 95);
        const double last = percentile(series.between(end - minute, end), 95);
        const long long span = static_cast<long long>(minute / 1000000000LL);
        std::printf("%s p95, first %llds: %.1f ms, last %llds: %.1f ms, creep %+.1f ms\n", name, span, first, span,
                    last, last - first);
    };
    creep("control window", window_series);
    creep("bare pipeline ", bare_series);
    // The goals are only printed; missing one does not change the exit status.
    std::printf("(goal: the window's last-minute p95 within 5 ms of its first)\n");
    window->close();
    delete window;
    return 0;
}
