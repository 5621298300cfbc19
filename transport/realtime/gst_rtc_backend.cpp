/*
 * Runs one receiving WebRTC session on GStreamer's webrtcbin. The factory waits for the
 * process-wide library set-up and builds the pipeline; the owner then creates the offer, reads the
 * local description and applies the answer. Received pads get a depayloader and an app sink whose
 * samples go to the owner's callbacks. Media and control messages are dropped until the peer's
 * certificate matches the fingerprint in the answer. GStreamer's threads and the owner's calls
 * share a gate that teardown takes exclusively before it releases anything.
 */
#include "transport/realtime/gst_rtc_backend.h"
#include "transport/realtime/sctp_tasks.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video-event.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace orvane::transport {

namespace {

// -1: as configured; 0 or 1: set by set_rtc_loopback_only.
std::atomic<int> loopback_override{-1};

bool configured_loopback_only()
{
    // Evaluated once per process, on the first call: a later change of the variable or the setting
    // has no effect, and the line is logged at most once. The variable counts only as "1", spaces
    // aside.
    static const bool value = [] {
        const bool from_env = qEnvironmentVariable("ORVANE_RTC_LOOPBACK").trimmed() == QLatin1String("1");
        const bool enabled = from_env || QSettings().value(QStringLiteral("realtime/loopbackOnly")).toBool();
        if (enabled)
            qInfo().noquote() << "[transport] ICE candidates gathered on 127.0.0.1 only";
        return enabled;
    }();
    return value;
}

bool loopback_only()
{
    // A forced value wins in both directions: 0 turns the restriction off even where the
    // configuration asks for it, and the configuration is then not read.
    const int forced = loopback_override.load();
    return forced >= 0 ? forced == 1 : configured_loopback_only();
}

// Finds "nice" anywhere in the name but the other words only at its start, which mirrors the
// patterns "*nice*" and "webrtc*" in the thresholds set by prepare_gstreamer().
bool native_category(const char* name)
{
    static const char* const prefixes[] = {"webrtc", "dtls", "sctp", "srtp", "rtp"};
    const QByteArray category(name ? name : "");
    if (category.contains("nice"))
        return true;
    for (const char* prefix : prefixes)
        if (category.startsWith(prefix))
            return true;
    return false;
}

void native_log(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                GstDebugMessage* message, gpointer)
{
    if (level > GST_LEVEL_WARNING || level == GST_LEVEL_NONE)
        return;
    if (!native_category(gst_debug_category_get_name(category)))
        return;
    qWarning().noquote() << "[rtc-native]" << QString::fromUtf8(gst_debug_message_get(message));
}

// The elements a session builds, itself and inside webrtcbin: their
// plug-ins load here, on the set-up's thread, not with the first session.
const char* const kSessionElements[] = {
    "webrtcbin",   "rtpbin",     "rtpjitterbuffer", "rtpsession",  "rtpssrcdemux", "rtpptdemux",
    "rtpstorage",  "rtpfunnel",  "nicesrc",         "nicesink",    "dtlssrtpenc",  "dtlssrtpdec",
    "dtlsenc",     "dtlsdec",    "srtpenc",         "srtpdec",     "sctpenc",      "sctpdec",
    "rtph264depay", "rtpopusdepay", "capsfilter",   "appsink",     "fakesink",     "funnel",
};

void prepare_gstreamer()
{
    QElapsedTimer clock;
    clock.start();
    gst_init(nullptr, nullptr);
    // With GST_DEBUG set, GStreamer's own output and the user's thresholds stay, and native_log is
    // added beside them. Without it the default output is removed, so warnings appear only through
    // Qt's log. FALSE adds these thresholds to the present ones instead of resetting those first.
    if (qEnvironmentVariableIsEmpty("GST_DEBUG")) {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_set_threshold_from_string(
            "webrtc*:WARNING,*nice*:WARNING,dtls*:WARNING,sctp*:WARNING,srtp*:WARNING,rtp*:WARNING", FALSE);
    }
    gst_debug_add_log_function(native_log, nullptr, nullptr);
    const qint64 init_ms = clock.elapsed();
    int loaded = 0;
    for (const char* name : kSessionElements) {
        // The lookup and the load each return a reference, so both are released. An element that
        // is not installed is no error here; it only lowers the count in the log line below.
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            if (GstPluginFeature* feature = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) {
                ++loaded;
                gst_object_unref(feature);
            }
            gst_object_unref(factory);
        }
    }
    // The first DTLS element makes the certificate every later session
    // shares: an RSA key, a few hundred milliseconds here and seconds on a
    // busy machine. Made now, the first session's description (which a quit
    // waits for) does not wait on it.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
        // A new element has a floating reference. Sinking it makes it ours, so the unref that
        // follows destroys the element.
        gst_object_ref_sink(dtls);
        gst_object_unref(dtls);
    }
    const QCoreApplication* application = QCoreApplication::instance();
    const bool ui_thread = application && QThread::currentThread() == application->thread();
    qInfo().noquote() << "[transport] WebRTC stack ready init-ms=" << init_ms << "total-ms=" << clock.elapsed()
                      << "elements=" << loaded << "ui-thread=" << (ui_thread ? "true" : "false");
}

// Waits for the set-up (running it on this thread when no worker took it yet).
void ensure_gstreamer()
{
    gstreamer_preparation().waitForFinished();
}

// Taken from the steady clock, so a change of the system time cannot distort an age. Only
// differences between two values mean anything.
qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "sha-256" → the hash; nullopt for functions we do not accept.
std::optional<QCryptographicHash::Algorithm> fingerprint_algorithm(const QString& name)
{
    // Case does not matter, so "SHA-256" is accepted as well. A name outside the three, such as
    // "sha-1", makes set_remote_description() refuse the answer.
    const QString n = name.toLower();
    if (n == "sha-256")
        return QCryptographicHash::Sha256;
    if (n == "sha-384")
        return QCryptographicHash::Sha384;
    if (n == "sha-512")
        return QCryptographicHash::Sha512;
    return std::nullopt;
}

// Strips the BEGIN and END lines and all white space, decodes the base64 to the DER bytes and
// hashes those. The result is written as in SDP: the bytes 0x0a 0xff would read "0A:FF", and
// SHA-256 gives 32 such pairs. Text that decodes to nothing gives an empty string, which
// verify_peer() treats as a mismatch.
QString certificate_fingerprint(const QString& pem, QCryptographicHash::Algorithm algorithm)
{
    QString body = pem;
    body.remove(QRegularExpression("-----[^-]*-----"));
    body.remove(QRegularExpression("\\s"));
    const QByteArray der = QByteArray::fromBase64(body.toLatin1());
    if (der.isEmpty())
        return {};
    const QByteArray hex = QCryptographicHash::hash(der, algorithm).toHex().toUpper();
    QStringList pairs;
    for (int i = 0; i < hex.size(); i += 2)
        pairs << QString::fromLatin1(hex.mid(i, 2));
    return pairs.join(':');
}

class GstRtcBackend : public RtcBackend {
public:
    GstRtcBackend(const Config& config, Callbacks callbacks) : config_(config), callbacks_(std::move(callbacks)) {}
    // A teardown that already ran makes this one return early, so the owner may also call it
    // before destruction.
    ~GstRtcBackend() override { teardown(); }

    bool build(QString* error);

    bool create_offer(QString* error) override;
    QString local_description() const override;
    bool set_remote_description(const QString& sdp, std::uint32_t video_ssrc, QString* error) override;
    bool request_keyframe(QString* error) override;
    // The channel may open before the certificate has been checked, so an open channel alone is
    // not enough.
    bool control_open() const override { return control_open_.load() && verified_.load(); }
    int state() const override
    {
        // While the certificate is unchecked, or after it failed to match, webrtcbin's Connected
        // reads as Connecting here.
        const int s = state_.load();
        return s == Connected && !verified_.load() ? Connecting : s;
    }
    bool send_text(const QByteArray& text, QString* error, qint64* buffered) override;
    Counters counters() const override;
    void teardown() override;

private:
    static void on_pad_added(GstElement*, GstPad* pad, gpointer self);
    static void on_gathering_state(GObject*, GParamSpec*, gpointer self);
    static void on_connection_state(GObject*, GParamSpec*, gpointer self);
    static void on_remote_channel(GstElement*, GstWebRTCDataChannel* channel, gpointer self);
    static void on_channel_open(GstWebRTCDataChannel*, gpointer self);
    static void on_channel_close(GstWebRTCDataChannel*, gpointer self);
    static void on_channel_error(GstWebRTCDataChannel*, GError* error, gpointer self);
    static void on_channel_text(GstWebRTCDataChannel*, gchar* text, gpointer self);
    static void on_channel_data(GstWebRTCDataChannel*, GBytes* data, gpointer self);
    static void on_sctp_state(GObject* transport, GParamSpec*, gpointer self);
    static GstFlowReturn on_video_sample(GstAppSink* sink, gpointer self);
    static GstFlowReturn on_audio_sample(GstAppSink* sink, gpointer self);
    static GstPadProbeReturn on_rtp(GstPad*, GstPadProbeInfo* info, gpointer self);
    static void on_element_added(GstBin*, GstBin*, GstElement* element, gpointer self);
    static GstPadProbeReturn on_peer_packet(GstPad*, GstPadProbeInfo*, gpointer self);

    // A promise that teardown interrupts, so that no waiter outlives the
    // element; null once teardown has begun.
    GstPromise* begin_promise();
    void end_promise(GstPromise* promise);
    void interrupt_promises();

    void watch_peer_traffic(GstElement* element);
    void watch_sctp_transport();
    void check_sctp_state(GObject* transport);
    void link_media(GstPad* pad);
    void verify_peer();
    void send_keyframe_request();
    GstFlowReturn take_sample(GstAppSink* sink, bool video);

    Config config_;
    Callbacks callbacks_;
    // Held shared by every callback while it runs; teardown takes it
    // exclusively, so no callback runs once teardown has returned.
    mutable std::shared_mutex gate_;
    // Written under the exclusive gate and read under the shared one, so it needs no atomic.
    bool closed_ = false;
    // Set as teardown begins: callbacks stop taking the gate, so a steady
    // stream of them (media on several threads) cannot keep teardown from
    // ever taking it (the rwlock under std::shared_mutex favours readers).
    std::atomic<bool> closing_{false};

    std::mutex promise_mutex_;  // guards the two below
    std::vector<GstPromise*> pending_promises_;
    bool interrupting_ = false;

    // Each of these four holds a reference that build() obtains and teardown() gives up.
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GstWebRTCRTPTransceiver* video_transceiver_ = nullptr;
    GstWebRTCDataChannel* channel_ = nullptr;
    // The data channels' SCTP transport, watched once webrtcbin has made it
    // (see on_sctp_state). Set once, by whichever of the offer's worker and
    // the answer's thread finds the transport first.
    std::atomic<GObject*> sctp_transport_{nullptr};
    std::atomic<bool> sctp_connected_{false};
    std::atomic<bool> sctp_closed_{false};
    std::mutex video_mutex_;  // guards video_depay_ and keyframe_wanted_
    GstElement* video_depay_ = nullptr;
    // Remembers a request that came before the video pad. It is a flag and not a count, so several
    // early requests become one.
    bool keyframe_wanted_ = false;

    // Both are written before the answer reaches webrtcbin and read only once the connection is
    // up, which needs that answer.
    QString fingerprint_function_;
    QString fingerprint_value_;
    std::atomic<bool> verified_{false};
    // Set when the check starts, whatever its outcome; verified_ is set only by a match.
    std::atomic<bool> verify_done_{false};
    std::atomic<bool> control_open_{false};
    // Makes control_opened fire once per backend, whichever of the channel and the certificate
    // check finishes last.
    std::atomic<bool> control_open_reported_{false};
    // Holds GStreamer's peer connection state as a plain number, so New, Connected and Failed must
    // have the same values as in GStreamer's enum.
    std::atomic<int> state_{New};
    std::atomic<std::uint32_t> video_ssrc_{0};

    // These three cover video only, as link_media() puts the counting probe on no other pad.
    std::atomic<qint64> rtp_packets_{0};
    std::atomic<qint64> rtp_bytes_{0};
    std::atomic<qint64> last_rtp_ms_{-1};
    // When the peer last sent a packet that reached the ICE source (every
    // DTLS record: SRTP, SRTCP, SCTP); -1 until the answer is applied.
    std::atomic<qint64> last_peer_ms_{-1};
};

// Builds the pipeline up to the open request for the "control" channel; the offer comes later. A
// failure returns with some members already set, and the teardown in the destructor releases
// those.
bool GstRtcBackend::build(QString* error)
{
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtc_) {
        *error = QStringLiteral("webrtcbin is not available");
        if (webrtc_)
            gst_object_unref(webrtc_);
        webrtc_ = nullptr;
        return false;
    }
    // Takes a reference of our own beside the bin's, so webrtc_ stays valid until teardown
    // releases it.
    gst_object_ref_sink(webrtc_);
    // With max-bundle, audio, video and the data channel share one transport. verify_peer() relies
    // on this when it checks only the transport of the video receiver.
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 static_cast<guint>(kRtcJitterLatencyMs), nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    // The ICE sources appear inside webrtcbin once its transports exist.
    g_signal_connect(pipeline_, "deep-element-added", G_CALLBACK(on_element_added), this);

    // Has to be done before the offer is applied, as that starts the gathering of candidates.
    if (loopback_only()) {
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        gboolean added = FALSE;
        if (ice) {
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(ice);
        }
        // A missing agent and a refused address both leave this FALSE. Going on would gather
        // candidates on other interfaces in spite of the restriction, so the build fails.
        if (!added) {
            *error = QStringLiteral("cannot restrict ICE to 127.0.0.1");
            return false;
        }
    }

    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(on_pad_added), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(on_gathering_state), this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(on_connection_state), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(on_remote_channel), this);

    // These caps become the video section of the offer: H.264 under payload 102, receive only. The
    // nack-pli entry announces the feedback that send_keyframe_request() needs.
    GstCaps* video_caps = gst_caps_from_string(
        "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
        "profile-level-id=(string)42e01f,packetization-mode=(string)1,level-asymmetry-allowed=(string)1,"
        "rtcp-fb-nack-pli=(boolean)true");
    g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, video_caps,
                          &video_transceiver_);
    gst_caps_unref(video_caps);
    if (!video_transceiver_) {
        *error = QStringLiteral("cannot add the video transceiver");
        return false;
    }
    if (config_.audio) {
        GstCaps* audio_caps = gst_caps_from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
            "encoding-params=(string)2,minptime=(string)10,useinbandfec=(string)1,stereo=(string)1");
        GstWebRTCRTPTransceiver* audio = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, audio_caps,
                              &audio);
        gst_caps_unref(audio_caps);
        if (!audio) {
            *error = QStringLiteral("cannot add the audio transceiver");
            return false;
        }
        // webrtcbin keeps the transceiver; only our reference goes. The video one is kept because
        // verify_peer() reaches the DTLS transport through it.
        gst_object_unref(audio);
    }

    // webrtcbin creates data channels only once it has left the NULL state, so this comes before
    // the channel. The channel in turn has to exist before the offer, or the offer would have no
    // section for it.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = QStringLiteral("the WebRTC pipeline does not start");
        return false;
    }
    g_signal_emit_by_name(webrtc_, "create-data-channel", "control", nullptr, &channel_);
    if (!channel_) {
        *error = QStringLiteral("cannot create the control channel");
        return false;
    }
    g_signal_connect(channel_, "on-open", G_CALLBACK(on_channel_open), this);
    g_signal_connect(channel_, "on-close", G_CALLBACK(on_channel_close), this);
    g_signal_connect(channel_, "on-error", G_CALLBACK(on_channel_error), this);
    g_signal_connect(channel_, "on-message-string", G_CALLBACK(on_channel_text), this);
    g_signal_connect(channel_, "on-message-data", G_CALLBACK(on_channel_data), this);
    return true;
}

GstPromise* GstRtcBackend::begin_promise()
{
    std::lock_guard<std::mutex> lock(promise_mutex_);
    // Checked under the mutex that interrupt_promises() holds: a promise is either listed in time
    // to be interrupted or not made at all. The caller must give each promise back through
    // end_promise().
    if (interrupting_)
        return nullptr;
    GstPromise* promise = gst_promise_new();
    pending_promises_.push_back(promise);
    return promise;
}

void GstRtcBackend::end_promise(GstPromise* promise)
{
    {
        std::lock_guard<std::mutex> lock(promise_mutex_);
        // Taken off the list before the reference is dropped, so interrupt_promises() cannot touch
        // a promise that is already freed.
        pending_promises_.erase(std::remove(pending_promises_.begin(), pending_promises_.end(), promise),
                                pending_promises_.end());
    }
    gst_promise_unref(promise);
}

// Once per backend, before the element stops: a waiter on a promise the
// stopped element would never answer returns at once.
void GstRtcBackend::interrupt_promises()
{
    std::lock_guard<std::mutex> lock(promise_mutex_);
    if (interrupting_)
        return;
    interrupting_ = true;
    // This only wakes the waiters. Each of them still removes and releases its own promise in
    // end_promise(), which has to wait for this mutex.
    for (GstPromise* promise : pending_promises_)
        gst_promise_interrupt(promise);
}

namespace {
struct ElementRef {
    GstElement* element;
    ~ElementRef() { gst_object_unref(element); }
};
}  // namespace

// Blocks the calling thread twice, once for the offer and once until it is applied, holding the
// gate shared all the while. Teardown can still get through, because it interrupts the promises
// before it asks for the gate. Applying the offer starts ICE gathering, whose end
// on_gathering_state() reports.
bool GstRtcBackend::create_offer(QString* error)
{
    std::shared_lock<std::shared_mutex> lock(gate_);
    if (closed_) {
        *error = QStringLiteral("closed");
        return false;
    }
    const ElementRef webrtc{GST_ELEMENT(gst_object_ref(webrtc_))};
    GstPromise* promise = begin_promise();
    if (!promise) {
        *error = QStringLiteral("closed");
        return false;
    }
    g_signal_emit_by_name(webrtc.element, "create-offer", nullptr, promise);
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        end_promise(promise);
        *error = QStringLiteral("no offer");
        return false;
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    GError* failure = nullptr;
    // The reply holds either an error or the offer. Without a reply both pointers stay null, which
    // ends in "no offer" below.
    if (reply && gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "error", G_TYPE_ERROR, &failure, nullptr);
    else if (reply)
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    // The reply belongs to the promise and goes with it; offer and failure are copies and stay
    // valid.
    end_promise(promise);
    if (!offer) {
        *error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("no offer");
        if (failure)
            g_error_free(failure);
        return false;
    }
    GstPromise* applied = begin_promise();
    if (!applied) {
        // The offer is ours until it is freed, so this early return has to free it as well.
        gst_webrtc_session_description_free(offer);
        *error = QStringLiteral("closed");
        return false;
    }
    g_signal_emit_by_name(webrtc.element, "set-local-description", offer, applied);
    gst_promise_wait(applied);
    end_promise(applied);
    gst_webrtc_session_description_free(offer);
    watch_sctp_transport();
    return true;
}

// Returns empty text until an offer has been applied, and again after teardown.
QString GstRtcBackend::local_description() const
{
    std::shared_lock<std::shared_mutex> lock(gate_);
    if (closed_)
        return {};
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "local-description", &description, nullptr);
    if (!description)
        return {};
    gchar* text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    return sdp;
}

bool GstRtcBackend::set_remote_description(const QString& sdp, std::uint32_t video_ssrc, QString* error)
{
    std::shared_lock<std::shared_mutex> lock(gate_);
    if (closed_) {
        *error = QStringLiteral("closed");
        return false;
    }
    // GStreamer's DTLS accepts any certificate; the answer's fingerprint is
    // checked against it once DTLS is up.
    static const QRegularExpression fingerprint_line("^a=fingerprint:(\\S+)\\s+([0-9A-Fa-f:]+)\\s*$",
                                                     QRegularExpression::MultilineOption);
    // Uses the first fingerprint line, wherever it stands in the answer. For example,
    // "a=fingerprint:sha-256 ab:cd" gives "sha-256" and, after the upper-casing below, "AB:CD".
    // Without such a line nothing could be compared later, so the answer is refused before
    // webrtcbin sees it.
    const auto match = fingerprint_line.match(sdp);
    if (!match.hasMatch()) {
        *error = QStringLiteral("the answer has no a=fingerprint");
        return false;
    }
    if (!fingerprint_algorithm(match.captured(1))) {
        *error = QStringLiteral("unsupported fingerprint function %1").arg(match.captured(1));
        return false;
    }
    fingerprint_function_ = match.captured(1);
    // certificate_fingerprint() writes upper case and verify_peer() compares the texts exactly.
    fingerprint_value_ = match.captured(2).toUpper();
    video_ssrc_ = video_ssrc;

    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    // Text without a media section is refused too, even where the parser accepts it. The message
    // is still ours here and has to be freed.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.constData()),
                                     static_cast<guint>(text.size()), message) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        *error = QStringLiteral("the answer is not a session description");
        return false;
    }
    // Takes over the message, so from here on freeing the answer frees both.
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise* promise = begin_promise();
    if (!promise) {
        gst_webrtc_session_description_free(answer);
        *error = QStringLiteral("closed");
        return false;
    }
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise);
    gst_webrtc_session_description_free(answer);
    const GstPromiseResult result = gst_promise_wait(promise);
    // A missing reply is not a failure in itself: only an interruption or an "error" field counts
    // as one below.
    const GstStructure* reply = result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    GError* failure = nullptr;
    if (reply && gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "error", G_TYPE_ERROR, &failure, nullptr);
    end_promise(promise);
    if (result == GST_PROMISE_RESULT_INTERRUPTED) {
        *error = QStringLiteral("closed");
        return false;
    }
    if (failure) {
        *error = QString::fromUtf8(failure->message);
        g_error_free(failure);
        return false;
    }
    watch_sctp_transport();
    // The peer's silence counts from here: it must now start ICE and DTLS.
    qint64 unset = -1;
    // Replaces only the initial -1, so applying another answer does not restart the count. From
    // now on on_peer_packet() moves the time forward.
    last_peer_ms_.compare_exchange_strong(unset, now_ms());
    return true;
}

// True means that the request was taken, not that a key frame is on its way.
bool GstRtcBackend::request_keyframe(QString*)
{
    std::shared_lock<std::shared_mutex> lock(gate_);
    if (closed_)
        return false;
    {
        std::lock_guard<std::mutex> video(video_mutex_);
        if (!video_depay_) {
            keyframe_wanted_ = true;  // sent when the video pad appears
            return true;
        }
    }
    // The mutex has been released by now; send_keyframe_request() locks it again, which one thread
    // cannot do twice with std::mutex.
    send_keyframe_request();
    return true;
}

void GstRtcBackend::send_keyframe_request()
{
    GstElement* depay = nullptr;
    {
        std::lock_guard<std::mutex> video(video_mutex_);
        keyframe_wanted_ = false;
        // Takes a reference under the mutex and sends after unlocking, so the mutex is not held
        // while the event passes through other elements.
        if (video_depay_)
            depay = GST_ELEMENT(gst_object_ref(video_depay_));
    }
    if (!depay)
        return;
    // Travels upstream to the RTP session, which turns it into a PLI.
    gst_element_send_event(depay, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(depay);
}

// Writes *error only on failure and *buffered only on success, where it is the number of bytes
// still queued in the channel. The text is passed as a C string and so ends at its first zero
// byte.
bool GstRtcBackend::send_text(const QByteArray& text, QString* error, qint64* buffered)
{
    std::shared_lock<std::shared_mutex> lock(gate_);
    if (closed_ || !channel_) {
        *error = QStringLiteral("the control channel is closed");
        return false;
    }
    GError* failure = nullptr;
    if (!gst_webrtc_data_channel_send_string_full(channel_, text.constData(), &failure)) {
        *error = failure ? QString::fromUtf8(failure->message) : QStringLiteral("send failed");
        if (failure)
            g_error_free(failure);
        return false;
    }
    guint64 amount = 0;
    g_object_get(channel_, "buffered-amount", &amount, nullptr);
    *buffered = static_cast<qint64>(amount);
    return true;
}

// Takes no gate, as it reads only atomics, so it does not wait for a teardown in progress. The
// values are read one after another and may differ by a packet.
RtcBackend::Counters GstRtcBackend::counters() const
{
    Counters counters;
    counters.rtp_packets = rtp_packets_.load();
    counters.rtp_bytes = rtp_bytes_.load();
    const qint64 last = last_rtp_ms_.load();
    // For example, a last packet at 5000 and a clock of 5300 give 300; -1 stays -1 and means that
    // none has arrived yet.
    counters.ms_since_last_rtp = last < 0 ? -1 : now_ms() - last;
    const qint64 peer = last_peer_ms_.load();
    counters.ms_since_peer_traffic = peer < 0 ? -1 : now_ms() - peer;
    return counters;
}

void GstRtcBackend::teardown()
{
    // Never on a thread inside one of this backend's callbacks: that thread
    // holds the gate (the session hands such a teardown to its worker).
    // Waiters first: one holding the gate while its promise waits on the
    // element's thread lets go of it now.
    closing_.store(true, std::memory_order_release);
    // Must come before the gate is requested: create_offer() and set_remote_description() hold it
    // shared while they wait, and would otherwise keep this thread out until webrtcbin answers.
    interrupt_promises();
    {
        std::unique_lock<std::shared_mutex> lock(gate_);
        if (closed_)
            return;
        // The gate is given up again right after this. Stopping the pipeline waits for its
        // streaming threads, and one of them may be waiting for the gate to see closed_ and leave;
        // holding on would block both sides.
        closed_ = true;
    }
    // The handlers go before the channel is closed, so our own closing is not reported as
    // control_closed.
    if (channel_) {
        g_signal_handlers_disconnect_by_data(channel_, this);
        gst_webrtc_data_channel_close(channel_);
    }
    if (webrtc_)
        g_signal_handlers_disconnect_by_data(webrtc_, this);
    // Before the pipeline stops: stopping closes the association.
    GObject* sctp_transport = sctp_transport_.exchange(nullptr);
    if (sctp_transport)
        g_signal_handlers_disconnect_by_data(sctp_transport, this);
    if (pipeline_) {
        g_signal_handlers_disconnect_by_data(pipeline_, this);
        // Ends the streaming threads, and with them the pad probes and sink callbacks that hold
        // this object's pointer. on_rtp() and on_peer_packet() do not take the gate, so this step
        // is what stops them.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        stop_elements_left_running(pipeline_);
        release_sctp_tasks(pipeline_);
    }
    // The members can be cleared without the gate, since their readers check closed_ under it
    // first.
    if (channel_)
        g_object_unref(channel_);
    channel_ = nullptr;
    if (sctp_transport)
        g_object_unref(sctp_transport);
    if (video_transceiver_)
        gst_object_unref(video_transceiver_);
    video_transceiver_ = nullptr;
    {
        std::lock_guard<std::mutex> video(video_mutex_);
        if (video_depay_)
            gst_object_unref(video_depay_);
        video_depay_ = nullptr;
    }
    if (webrtc_)
        gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    if (pipeline_)
        gst_object_unref(pipeline_);
    pipeline_ = nullptr;
}

// ---- callbacks (GStreamer threads) -------------------------------------------

#define GATE(self)                                                   \
    auto* backend = static_cast<GstRtcBackend*>(self);               \
    const RtcCallbackScope callback_scope;                           \
    if (backend->closing_.load(std::memory_order_acquire))           \
        return;                                                      \
    std::shared_lock<std::shared_mutex> gate_lock(backend->gate_);   \
    if (backend->closed_)                                            \
        return

// GATE declares backend, returns from the function once teardown has begun, and otherwise holds
// the gate shared until the function ends. It checks closed_ again under the lock because teardown
// may start between the first check and the lock. Its bare return fits only functions that return
// void.
void GstRtcBackend::on_gathering_state(GObject*, GParamSpec*, gpointer self)
{
    GATE(self);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    // The notification carries no value, so the state is read here and may already be a later one
    // than the one that caused the call.
    g_object_get(backend->webrtc_, "ice-gathering-state", &state, nullptr);
    if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && backend->callbacks_.gathering_complete)
        backend->callbacks_.gathering_complete();
}

void GstRtcBackend::on_connection_state(GObject*, GParamSpec*, gpointer self)
{
    GATE(self);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(backend->webrtc_, "connection-state", &state, nullptr);
    const int number = static_cast<int>(state);
    backend->state_ = number;
    if (number == Connected) {
        // Connected is not passed on from here: verify_peer() announces it, or Failed in its
        // place, after the certificate check. The other states go straight to the owner.
        backend->verify_peer();
        return;
    }
    if (backend->callbacks_.state_changed)
        backend->callbacks_.state_changed(number);
}

// Compares the certificate received over DTLS with the fingerprint from the answer, and on a match
// lets media and messages through. Runs once, called with the gate held.
void GstRtcBackend::verify_peer()
{
    if (verify_done_.exchange(true))
        return;
    GstWebRTCRTPReceiver* receiver = nullptr;
    // Follows the video transceiver to its receiver and on to the DTLS transport. If a link is
    // missing, pem stays null and the check fails.
    g_object_get(video_transceiver_, "receiver", &receiver, nullptr);
    GstWebRTCDTLSTransport* transport = nullptr;
    if (receiver) {
        g_object_get(receiver, "transport", &transport, nullptr);
        gst_object_unref(receiver);
    }
    gchar* pem = nullptr;
    if (transport) {
        g_object_get(transport, "remote-certificate", &pem, nullptr);
        gst_object_unref(transport);
    }
    const auto algorithm = fingerprint_algorithm(fingerprint_function_);
    const QString actual = pem && algorithm ? certificate_fingerprint(QString::fromUtf8(pem), *algorithm) : QString();
    g_free(pem);
    // actual is empty when there is no certificate, when it cannot be decoded or when the function
    // is not supported. That counts as a mismatch and must not come down to comparing two empty
    // texts.
    if (actual.isEmpty() || actual != fingerprint_value_) {
        qWarning() << "[transport] rtc peer certificate does not match the answer's fingerprint";
        // verified_ stays false, so samples and messages are still dropped while the pipeline runs
        // on until the owner tears it down.
        state_ = Failed;
        if (callbacks_.state_changed)
            callbacks_.state_changed(Failed);
        return;
    }
    // Set before the callbacks run, so state() and control_open() already give the new answer when
    // called from inside them.
    verified_ = true;
    if (callbacks_.state_changed)
        callbacks_.state_changed(Connected);
    if (callbacks_.video_opened)
        callbacks_.video_opened();
    // This and on_channel_open() each set their own flag first and then read the other's, so
    // whichever comes second sees both. If the channel opens first, nothing is reported there and
    // the report is made here. The exchange lets only one of them report when both run at once.
    if (control_open_.load() && !control_open_reported_.exchange(true) && callbacks_.control_opened)
        callbacks_.control_opened();
}

void GstRtcBackend::on_remote_channel(GstElement*, GstWebRTCDataChannel*, gpointer)
{
    // Only the channel we created is "control"; channels the peer opens are ignored.
}

void GstRtcBackend::on_channel_open(GstWebRTCDataChannel*, gpointer self)
{
    GATE(self);
    backend->control_open_ = true;
    if (backend->verified_.load() && !backend->control_open_reported_.exchange(true) &&
        backend->callbacks_.control_opened)
        backend->callbacks_.control_opened();
}

void GstRtcBackend::on_channel_close(GstWebRTCDataChannel*, gpointer self)
{
    GATE(self);
    backend->control_open_ = false;
    // check_sctp_state() can report the same ending as well, so the owner has to accept
    // control_closed more than once.
    if (backend->callbacks_.control_closed)
        backend->callbacks_.control_closed();
}

void GstRtcBackend::on_channel_error(GstWebRTCDataChannel*, GError* error, gpointer self)
{
    GATE(self);
    if (backend->callbacks_.control_error)
        backend->callbacks_.control_error(error ? QString::fromUtf8(error->message) : QString());
}

void GstRtcBackend::on_channel_text(GstWebRTCDataChannel*, gchar* text, gpointer self)
{
    GATE(self);
    // Text that arrives before the certificate has been checked is dropped, not kept for later.
    if (backend->verified_.load() && backend->callbacks_.control_text)
        backend->callbacks_.control_text(QString::fromUtf8(text ? text : ""));
}

void GstRtcBackend::on_channel_data(GstWebRTCDataChannel*, GBytes* data, gpointer self)
{
    GATE(self);
    if (!backend->verified_.load() || !backend->callbacks_.control_binary)
        return;
    // For a message without data the size stays 0 and the owner gets an empty array. Otherwise the
    // array copies the bytes, so it outlives the message.
    gsize size = 0;
    const auto* bytes = data ? static_cast<const char*>(g_bytes_get_data(data, &size)) : nullptr;
    backend->callbacks_.control_binary(QByteArray(bytes, static_cast<int>(size)));
}

// Watches the SCTP transport once webrtcbin has it (with the local offer or
// at the latest with the answer), gate held. The offer goes out when ICE
// gathering completes, which may be before create_offer gets here on the
// signalling worker, so set_remote_description on the session thread may
// get here at the same time: only the first to take the slot watches.
void GstRtcBackend::watch_sctp_transport()
{
    if (sctp_transport_.load())
        return;
    GstWebRTCSCTPTransport* transport = nullptr;
    g_object_get(webrtc_, "sctp-transport", &transport, nullptr);
    if (!transport)
        return;
    GObject* unset = nullptr;
    // The winner keeps its reference in the slot until teardown takes it out; the loser drops its
    // own and connects nothing.
    if (!sctp_transport_.compare_exchange_strong(unset, G_OBJECT(transport))) {
        gst_object_unref(transport);
        return;
    }
    g_signal_connect(transport, "notify::state", G_CALLBACK(on_sctp_state), this);
    // The state may have changed before the handler was connected, and such a change would not be
    // signalled again, so it is read once here.
    check_sctp_state(G_OBJECT(transport));
}

// webrtcbin closes no data channel when the peer ends the association.
// After an ABORT the next send fails "control" with an error; after a
// graceful SHUTDOWN sends only end quietly and nothing else tells, so the
// transport leaving the connected state for good closes "control" here.
void GstRtcBackend::on_sctp_state(GObject* transport, GParamSpec*, gpointer self)
{
    GATE(self);
    backend->check_sctp_state(transport);
}

void GstRtcBackend::check_sctp_state(GObject* transport)
{
    GstWebRTCSCTPTransportState state = GST_WEBRTC_SCTP_TRANSPORT_STATE_NEW;
    g_object_get(transport, "state", &state, nullptr);
    if (state == GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTED) {
        sctp_connected_ = true;
        return;
    }
    // CLOSED counts only after CONNECTED: an association that never came up reports nothing, while
    // CONNECTED and then CLOSED reports once. The exchange stands last, so sctp_closed_ is set
    // only by a close that is reported.
    if (state != GST_WEBRTC_SCTP_TRANSPORT_STATE_CLOSED || !sctp_connected_.load() || sctp_closed_.exchange(true))
        return;
    control_open_ = false;
    if (callbacks_.control_closed)
        callbacks_.control_closed();
}

void GstRtcBackend::on_pad_added(GstElement*, GstPad* pad, gpointer self)
{
    GATE(self);
    // Received media leaves webrtcbin through source pads; its sink pads are for sending.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    backend->link_media(pad);
}

// Adds the receiving branch for a new pad. Video goes through depayloader, caps filter and app
// sink, audio through depayloader and app sink. Other media ends in a fakesink, because data
// pushed into an unlinked pad would return a flow error. Called with the gate held.
void GstRtcBackend::link_media(GstPad* pad)
{
    // The current caps are null until the pad has negotiated; the query then gives the caps it
    // could have. Both calls return a reference, so one unref below covers either case.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(structure, "media");
    const bool video = media && g_str_equal(media, "video");
    const bool audio = media && g_str_equal(media, "audio");
    // The media string lies inside the caps, so both comparisons have to come before this.
    gst_caps_unref(caps);

    GstElement* sink = gst_element_factory_make(video || audio ? "appsink" : "fakesink", nullptr);
    GstElement* depay = nullptr;
    GstElement* filter = nullptr;
    if (video) {
        depay = gst_element_factory_make("rtph264depay", nullptr);
        filter = gst_element_factory_make("capsfilter", nullptr);
        // Asks for start codes and whole access units, so each video sample handed to the owner is
        // one complete picture's data.
        GstCaps* au = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
        g_object_set(filter, "caps", au, nullptr);
        gst_caps_unref(au);
    } else if (audio) {
        depay = gst_element_factory_make("rtpopusdepay", nullptr);
    }
    if (video || audio) {
        // Samples leave the sink as they arrive, without waiting for their clock time. No buffer
        // is dropped and 0 means no limit, so take_sample() has to keep the queue empty.
        g_object_set(sink, "sync", FALSE, "drop", FALSE, "max-buffers", 0u, "emit-signals", FALSE, nullptr);
        GstAppSinkCallbacks sink_callbacks{};
        sink_callbacks.new_sample = video ? &GstRtcBackend::on_video_sample : &GstRtcBackend::on_audio_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &sink_callbacks, this, nullptr);
    } else {
        g_object_set(sink, "sync", FALSE, nullptr);
    }
    GstElement* first = depay ? depay : sink;
    gst_bin_add(GST_BIN(pipeline_), sink);
    if (depay)
        gst_bin_add(GST_BIN(pipeline_), depay);
    if (filter) {
        gst_bin_add(GST_BIN(pipeline_), filter);
        gst_element_link_many(depay, filter, sink, nullptr);
    } else if (depay) {
        gst_element_link(depay, sink);
    }
    // Started from the sink upwards, so each element can already take data when the one before it
    // begins to push.
    gst_element_sync_state_with_parent(sink);
    if (filter)
        gst_element_sync_state_with_parent(filter);
    if (depay)
        gst_element_sync_state_with_parent(depay);
    GstPad* sinkpad = gst_element_get_static_pad(first, "sink");
    // Linked last, because data may flow as soon as the pad has a peer.
    gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);

    if (video) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &GstRtcBackend::on_rtp, this, nullptr);
        bool wanted = false;
        {
            // Storing the depayloader and reading the flag under one lock leaves no gap: a request
            // made at the same time either finds the depayloader or is seen here.
            std::lock_guard<std::mutex> lock(video_mutex_);
            video_depay_ = GST_ELEMENT(gst_object_ref(depay));
            wanted = keyframe_wanted_;
        }
        if (wanted)
            send_keyframe_request();
    }
}

// Counts packets and payload sizes and lets the data through unchanged. A list of three buffers of
// 1200 bytes adds 3 packets and 3600 bytes.
GstPadProbeReturn GstRtcBackend::on_rtp(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    auto* backend = static_cast<GstRtcBackend*>(self);
    qint64 packets = 0;
    qint64 bytes = 0;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        packets = gst_buffer_list_length(list);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            bytes += static_cast<qint64>(gst_buffer_get_size(gst_buffer_list_get(list, i)));
    } else if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        packets = 1;
        bytes = static_cast<qint64>(gst_buffer_get_size(buffer));
    }
    backend->rtp_packets_.fetch_add(packets);
    backend->rtp_bytes_.fetch_add(bytes);
    backend->last_rtp_ms_.store(now_ms());
    return GST_PAD_PROBE_OK;
}

void GstRtcBackend::on_element_added(GstBin*, GstBin*, GstElement* element, gpointer self)
{
    GATE(self);
    // A bin may be added with its children already inside, so the element is searched as well as
    // looked at.
    backend->watch_peer_traffic(element);
}

// Puts a probe on every ICE source in `element` (itself or, for a bin, any
// element inside it), once.
void GstRtcBackend::watch_peer_traffic(GstElement* element)
{
    // The iterator already walks nested bins, and a bin met on the way is searched again by the
    // recursion. The mark on each source keeps that from adding a second probe.
    if (GST_IS_BIN(element)) {
        GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            watch_peer_traffic(GST_ELEMENT(g_value_get_object(&item)));
            // Drops the reference to the element just handled, so the value can take the next one.
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
        return;
    }
    GstElementFactory* factory = gst_element_get_factory(element);
    // Compares the name of the factory, as the element's own name differs from one instance to the
    // next.
    if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0)
        return;
    static const char kWatched[] = "orvane-peer-watch";
    // The mark is kept on the element itself, so it lasts exactly as long as the element does.
    if (g_object_get_data(G_OBJECT(element), kWatched))
        return;
    g_object_set_data(G_OBJECT(element), kWatched, GINT_TO_POINTER(1));
    GstPad* pad = gst_element_get_static_pad(element, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &GstRtcBackend::on_peer_packet, this, nullptr);
    gst_object_unref(pad);
}

GstPadProbeReturn GstRtcBackend::on_peer_packet(GstPad*, GstPadProbeInfo*, gpointer self)
{
    auto* backend = static_cast<GstRtcBackend*>(self);
    // Until set_remote_description() has started the count the value is -1, and packets leave it
    // alone.
    if (backend->last_peer_ms_.load() >= 0)
        backend->last_peer_ms_.store(now_ms());
    return GST_PAD_PROBE_OK;
}

GstFlowReturn GstRtcBackend::on_video_sample(GstAppSink* sink, gpointer self)
{
    return static_cast<GstRtcBackend*>(self)->take_sample(sink, true);
}

GstFlowReturn GstRtcBackend::on_audio_sample(GstAppSink* sink, gpointer self)
{
    return static_cast<GstRtcBackend*>(self)->take_sample(sink, false);
}

// Does by hand what GATE does for the other callbacks, because it has to return a flow value and
// release the sample on every way out.
GstFlowReturn GstRtcBackend::take_sample(GstAppSink* sink, bool video)
{
    // Pulled before any check, so a sample that is then refused still leaves the sink's unlimited
    // queue. Null means that the stream has ended or the sink has stopped.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    const RtcCallbackScope callback_scope;
    if (closing_.load(std::memory_order_acquire)) {
        gst_sample_unref(sample);
        return GST_FLOW_FLUSHING;
    }
    std::shared_lock<std::shared_mutex> lock(gate_);
    if (closed_ || !verified_.load()) {
        gst_sample_unref(sample);
        // An unverified peer's sample is dropped but the flow stays OK, so the pipeline keeps
        // running until the check is done. After teardown began, FLUSHING tells the elements
        // before the sink to stop pushing.
        return closed_ ? GST_FLOW_FLUSHING : GST_FLOW_OK;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Copies the bytes, so the buffer can be unmapped before the owner gets them. The owner's
        // callback runs on this streaming thread with the gate held.
        QByteArray payload(reinterpret_cast<const char*>(map.data), static_cast<int>(map.size));
        gst_buffer_unmap(buffer, &map);
        const auto& deliver = video ? callbacks_.video : callbacks_.audio;
        if (deliver && !payload.isEmpty())
            deliver(std::move(payload));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

QFuture<void> gstreamer_preparation()
{
    // The first call starts the set-up on Qt's global thread pool; later calls, from whatever
    // thread, get the same future. An early call therefore takes the waiting out of the first
    // session.
    static const QFuture<void> prepared = QtConcurrent::run(&prepare_gstreamer);
    return prepared;
}

std::unique_ptr<RtcBackend> make_gst_rtc_backend(const RtcBackend::Config& config, RtcBackend::Callbacks callbacks,
                                                 QString* error)
{
    // May block for the whole set-up, as no GStreamer call is valid before it has finished.
    ensure_gstreamer();
    auto backend = std::make_unique<GstRtcBackend>(config, std::move(callbacks));
    // On failure the error text is set and destroying the backend tears down what was built;
    // teardown skips the members that are still null.
    if (!backend->build(error))
        return nullptr;
    return backend;
}

void set_rtc_loopback_only(bool enabled)
{
    // build() reads this, so only backends made afterwards are affected. Once called, the
    // configured value is no longer used in this process.
    loopback_override = enabled ? 1 : 0;
}

}  // namespace orvane::transport
