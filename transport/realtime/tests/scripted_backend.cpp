/*
 * Plays a peer connection from a script, without a network. The factory that Install sets builds a
 * ScriptedBackend, keeps one reference in the registry and gives the caller a Handle around
 * another, so a test can reach through made() or last() the backend a session is driving. Session
 * calls record what they were given and answer as scripted, while the test fires the callbacks
 * through open_all(), set_state() and the emit functions. registry_mutex guards the registry and
 * current script; mutex_ guards the descriptions and send records.
 */
#include "transport/realtime/tests/scripted_backend.h"

#include <QThread>

namespace orvane::test {

namespace {
QMutex registry_mutex;
std::vector<std::shared_ptr<ScriptedBackend>> registry;
// The factory copies this into each backend it makes, so set_script affects only backends made
// afterwards.
ScriptedBackend::Script current_script;

// The session owns its backend through a unique_ptr; the registry keeps a
// second, shared view that the handle below keeps alive with the session.
class Handle : public transport::RtcBackend {
public:
    explicit Handle(std::shared_ptr<ScriptedBackend> inner) : inner_(std::move(inner)) {}
    bool create_offer(QString* e) override { return inner_->create_offer(e); }
    QString local_description() const override { return inner_->local_description(); }
    bool set_remote_description(const QString& s, std::uint32_t v, QString* e) override
    {
        return inner_->set_remote_description(s, v, e);
    }
    bool request_keyframe(QString* e) override { return inner_->request_keyframe(e); }
    bool control_open() const override { return inner_->control_open(); }
    int state() const override { return inner_->state(); }
    bool send_text(const QByteArray& t, QString* e, qint64* b) override { return inner_->send_text(t, e, b); }
    Counters counters() const override { return inner_->counters(); }
    // Destroying the Handle does not call this, so torn_down() on the inner backend reports an
    // explicit teardown only.
    void teardown() override { inner_->teardown(); }

private:
    std::shared_ptr<ScriptedBackend> inner_;
};
}  // namespace

ScriptedBackend::Install::Install() : Install(Script{}) {}

ScriptedBackend::Install::Install(Script script)
{
    {
        QMutexLocker lock(&registry_mutex);
        registry.clear();
        current_script = script;
    }
    transport::set_rtc_backend_factory(
        [](const Config& config, Callbacks callbacks, QString* error) -> std::unique_ptr<transport::RtcBackend> {
            Script script;
            {
                QMutexLocker lock(&registry_mutex);
                script = current_script;
            }
            // A refused backend never enters the registry, so made() does not count it.
            if (script.fail_factory) {
                *error = QStringLiteral("scripted refusal");
                return nullptr;
            }
            auto backend = std::make_shared<ScriptedBackend>(config, std::move(callbacks), script);
            {
                QMutexLocker lock(&registry_mutex);
                registry.push_back(backend);
            }
            return std::make_unique<Handle>(backend);
        });
}

ScriptedBackend::Install::~Install()
{
    // The registry is left filled: made() and last() still return these backends until the next
    // Install clears them.
    transport::set_rtc_backend_factory({});  // back to the WebRTC stack
}

void ScriptedBackend::Install::set_script(const Script& script)
{
    QMutexLocker lock(&registry_mutex);
    current_script = script;
}

std::vector<std::shared_ptr<ScriptedBackend>> ScriptedBackend::made()
{
    QMutexLocker lock(&registry_mutex);
    return registry;
}

std::shared_ptr<ScriptedBackend> ScriptedBackend::last()
{
    QMutexLocker lock(&registry_mutex);
    return registry.empty() ? nullptr : registry.back();
}

ScriptedBackend::ScriptedBackend(const Config& config, Callbacks callbacks, const Script& script)
    : callbacks_(std::move(callbacks)), config_(config), script_(script)
{
}

bool ScriptedBackend::create_offer(QString*)
{
    {
        // The lock ends before gathering_complete runs, because a callback that reads
        // local_description() takes the same non-recursive mutex and would deadlock.
        QMutexLocker lock(&mutex_);
        if (script_.local_description) {
            local_ = QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                                    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=mid:video\r\na=recvonly\r\n");
            if (config_.audio)
                local_ += QStringLiteral("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=mid:audio\r\na=recvonly\r\n");
            local_ += QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:data\r\n");
        }
    }
    // Stored directly rather than through set_state, so state_changed does not fire for
    // Connecting.
    state_ = Connecting;
    if (callbacks_.gathering_complete)
        callbacks_.gathering_complete();
    return true;
}

QString ScriptedBackend::local_description() const
{
    QMutexLocker lock(&mutex_);
    return local_;
}

bool ScriptedBackend::set_remote_description(const QString& sdp, std::uint32_t video_ssrc, QString* error)
{
    // A refusal returns before anything is stored, so remote_description() and video_ssrc() keep
    // their earlier values.
    if (!script_.refuse_answer.isEmpty()) {
        *error = script_.refuse_answer;
        return false;
    }
    {
        QMutexLocker lock(&mutex_);
        remote_ = sdp;
    }
    ssrc_ = video_ssrc;
    // The opening callbacks run inside this call, before the caller sees it return true.
    if (script_.open_on_answer)
        open_all();
    return true;
}

void ScriptedBackend::open_all()
{
    set_state(Connected);
    // Set after state_changed and before the two opened callbacks: a state_changed handler still
    // sees the previous control_open(), while the later ones can already send.
    control_open_ = true;
    if (callbacks_.video_opened)
        callbacks_.video_opened();
    if (callbacks_.control_opened)
        callbacks_.control_opened();
}

void ScriptedBackend::set_state(int state)
{
    // The state is stored even after teardown; only the callback is held back.
    state_ = state;
    if (callbacks_.state_changed && !torn_down_)
        callbacks_.state_changed(state);
}

bool ScriptedBackend::request_keyframe(QString*)
{
    ++keyframes_;
    return true;
}

bool ScriptedBackend::send_text(const QByteArray& text, QString* error, qint64* buffered)
{
    QMutexLocker lock(&mutex_);
    // Noted before the scripted failure is checked, so failed sends appear in send_threads() but
    // not in sent().
    send_threads_ << QThread::currentThread()->objectName();
    if (!script_.fail_send.isEmpty()) {
        *error = script_.fail_send;
        return false;
    }
    // Only a successful send uses up a buffered amount: with {70000, 10}, three successful sends
    // report 70000, 10 and 0.
    sent_ << text;
    *buffered = script_.buffered.isEmpty() ? 0 : script_.buffered.takeFirst();
    return true;
}

ScriptedBackend::Counters ScriptedBackend::counters() const
{
    return {};
}

void ScriptedBackend::teardown()
{
    // Silences the guarded callbacks from here on. No closed or state callback fires, and state()
    // keeps its last value.
    torn_down_ = true;
    control_open_ = false;
}

void ScriptedBackend::emit_video(const QByteArray& payload)
{
    // Runs the callback synchronously on the calling thread, so a test chooses the thread by where
    // it calls from.
    if (callbacks_.video && !torn_down_)
        callbacks_.video(payload);
}

void ScriptedBackend::emit_audio(const QByteArray& payload)
{
    if (callbacks_.audio && !torn_down_)
        callbacks_.audio(payload);
}

void ScriptedBackend::emit_control_text(const QString& text)
{
    if (callbacks_.control_text && !torn_down_)
        callbacks_.control_text(text);
}

void ScriptedBackend::emit_control_binary(const QByteArray& bytes)
{
    if (callbacks_.control_binary && !torn_down_)
        callbacks_.control_binary(bytes);
}

void ScriptedBackend::close_control()
{
    // Cleared before the callback, so a control_closed handler already sees control_open() as
    // false.
    control_open_ = false;
    if (callbacks_.control_closed && !torn_down_)
        callbacks_.control_closed();
}

void ScriptedBackend::control_error(const QString& text)
{
    // Reports the error only; the channel stays open and the state is unchanged.
    if (callbacks_.control_error && !torn_down_)
        callbacks_.control_error(text);
}

QStringList ScriptedBackend::send_threads() const
{
    QMutexLocker lock(&mutex_);
    return send_threads_;
}

QString ScriptedBackend::remote_description() const
{
    QMutexLocker lock(&mutex_);
    return remote_;
}

QList<QByteArray> ScriptedBackend::sent() const
{
    QMutexLocker lock(&mutex_);
    return sent_;
}

}  // namespace orvane::test
