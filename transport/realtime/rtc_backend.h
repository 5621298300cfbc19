#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace orvane::transport {

// What a realtime session needs of one WebRTC peer connection: a receive-only
// H.264 track (payload type 102), an optional receive-only Opus track (111)
// and the "control" data channel. The callbacks run on the library's threads;
// none runs once teardown() has returned.
class RtcBackend {
public:
    // Connection states, numbered as the session reports them.
    enum State { New = 0, Connecting = 1, Connected = 2, Disconnected = 3, Failed = 4, Closed = 5 };

    struct Config {
        bool audio = false;
    };

    struct Callbacks {
        std::function<void(QByteArray)> video;  // one Annex-B access unit
        std::function<void(QByteArray)> audio;  // one Opus packet
        std::function<void()> video_opened;
        std::function<void(const QString&)> video_error;
        std::function<void(const QString&)> audio_error;
        std::function<void()> control_opened;
        std::function<void()> control_closed;
        std::function<void(const QString&)> control_error;
        std::function<void(QString)> control_text;
        std::function<void(QByteArray)> control_binary;
        std::function<void()> gathering_complete;
        std::function<void(int)> state_changed;
    };

    struct Counters {
        qint64 rtp_packets = 0;
        qint64 rtp_bytes = 0;
        qint64 ms_since_last_rtp = -1;
        // Time since the peer last sent anything we can see (DTLS, SRTP,
        // SRTCP, SCTP), counted from the answer being applied; -1 while
        // not watched (no answer yet, or a stack that cannot tell).
        qint64 ms_since_peer_traffic = -1;
    };

    virtual ~RtcBackend() = default;

    // Starts making the local offer (ICE gathering follows); signalling thread.
    // Returns false at once when a teardown has begun or begins meanwhile.
    virtual bool create_offer(QString* error) = 0;
    // The local offer with its candidates; empty when there is none.
    virtual QString local_description() const = 0;
    // Applies the node's answer; video_ssrc is the one SSRC of its video section.
    virtual bool set_remote_description(const QString& sdp, std::uint32_t video_ssrc, QString* error) = 0;
    // Asks the device for a key frame (sent once the video track exists).
    virtual bool request_keyframe(QString* error) = 0;
    virtual bool control_open() const = 0;
    virtual int state() const = 0;
    // Sends one text message on "control"; buffered receives the amount still queued.
    virtual bool send_text(const QByteArray& text, QString* error, qint64* buffered) = 0;
    virtual Counters counters() const = 0;
    // Closes everything; no callback runs after it returns. Any thread but
    // one inside this backend's callbacks (the session's signalling thread);
    // a create_offer or set_remote_description still waiting returns false.
    virtual void teardown() = 0;
};

using RtcBackendFactory =
    std::function<std::unique_ptr<RtcBackend>(const RtcBackend::Config&, RtcBackend::Callbacks, QString* error)>;

// The factory sessions use; the WebRTC stack by default. Tests replace it;
// an empty factory restores the default.
RtcBackendFactory rtc_backend_factory();
void set_rtc_backend_factory(RtcBackendFactory factory);

// Starts the WebRTC stack's one-time set-up on a worker thread; later calls
// do nothing. The client calls it at start, beside its media check, so the
// set-up (seconds on a first run, when the plug-in registry is built) never
// runs on the user-interface thread.
void prepare_rtc_stack();
// Waits for a set-up that prepare_rtc_stack() started; returns at once when
// none was started. The client calls it as it quits, so the set-up's worker
// neither logs after the shutdown line nor runs on while the process ends.
void finish_rtc_stack_preparation();
// Runs `then` on `context`'s thread once a session can make its backend
// without waiting: at once when the stack is prepared or a test's factory is
// installed, otherwise when the set-up finishes (started here when nobody
// started it). Nothing runs when `context` is gone by then.
void when_rtc_backend_ready(QObject* context, std::function<void()> then);

// Marks the calling thread as running one of a backend's callbacks for the
// scope's life: while it runs, the thread holds that backend's gate, so
// a teardown must not run on it (it would wait on itself).
class RtcCallbackScope {
public:
    RtcCallbackScope();
    ~RtcCallbackScope();
    RtcCallbackScope(const RtcCallbackScope&) = delete;
    RtcCallbackScope& operator=(const RtcCallbackScope&) = delete;
};
// True on a thread inside a backend's callback.
bool in_rtc_callback();

}  // namespace orvane::transport
