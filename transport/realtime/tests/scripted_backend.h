#pragma once

#include "transport/realtime/rtc_backend.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

namespace orvane::test {

// A peer connection that does what the test script says: it never touches a
// network. Installed as the session's backend factory by ScriptedBackend::Install.
class ScriptedBackend : public transport::RtcBackend {
public:
    struct Script {
        bool local_description = true;   // false: gathering ends without a description
        QString refuse_answer;           // non-empty: set_remote_description fails with it
        bool open_on_answer = true;      // connected, video and control open once answered
        bool fail_factory = false;
        QString fail_send;               // non-empty: every send fails with it
        QList<qint64> buffered;          // the buffered amount after each send, in turn; then 0
    };

    // Replaces the backend factory for the life of the object.
    class Install {
    public:
        Install();
        explicit Install(Script script);
        ~Install();
        void set_script(const Script& script);
    };

    ScriptedBackend(const Config& config, Callbacks callbacks, const Script& script);

    bool create_offer(QString* error) override;
    QString local_description() const override;
    bool set_remote_description(const QString& sdp, std::uint32_t video_ssrc, QString* error) override;
    bool request_keyframe(QString* error) override;
    bool control_open() const override { return control_open_.load(); }
    int state() const override { return state_.load(); }
    bool send_text(const QByteArray& text, QString* error, qint64* buffered) override;
    Counters counters() const override;
    void teardown() override;

    // Fire library-side events (callable from any thread).
    void open_all();
    void set_state(int state);
    void emit_video(const QByteArray& payload);
    void emit_audio(const QByteArray& payload);
    void emit_control_text(const QString& text);
    void emit_control_binary(const QByteArray& bytes);
    void close_control();
    void control_error(const QString& text);
    QStringList send_threads() const;

    Config config() const { return config_; }
    QString remote_description() const;
    std::uint32_t video_ssrc() const { return ssrc_.load(); }
    int keyframe_requests() const { return keyframes_.load(); }
    QList<QByteArray> sent() const;
    bool torn_down() const { return torn_down_.load(); }

    // Every backend made since the last Install, oldest first.
    static std::vector<std::shared_ptr<ScriptedBackend>> made();
    static std::shared_ptr<ScriptedBackend> last();

private:
    Callbacks callbacks_;
    Config config_;
    Script script_;
    mutable QMutex mutex_;
    QString local_;
    QString remote_;
    QList<QByteArray> sent_;
    QStringList send_threads_;
    std::atomic<std::uint32_t> ssrc_{0};
    std::atomic<int> keyframes_{0};
    std::atomic<bool> control_open_{false};
    std::atomic<int> state_{New};
    std::atomic<bool> torn_down_{false};
};

}  // namespace orvane::test
