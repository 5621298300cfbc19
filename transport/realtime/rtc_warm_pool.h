#pragma once

#include "core/realtime_plan.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace orvane::transport {

class RealtimeSocket;

// Realtime sessions opened ahead of time on the service's warm path, one per
// slot, handed to the windows that open a front for the same stream
// configuration. GUI thread only; every deferred call holds the slot weakly.
class RtcWarmPool : public QObject {
public:
    using PlanCompletion = std::function<void(std::optional<core::RealtimePlan>, std::string)>;
    using RequestPlan = std::function<void(PlanCompletion, const std::shared_ptr<bool>&)>;
    using CancelRequest = std::function<void(const std::shared_ptr<bool>&)>;

    enum SlotState : std::int32_t { Connecting = 0, Ready = 1, Starting = 2, Streaming = 3, Stopping = 4 };

    struct Slot {
        QString key;
        std::string rent_id;
        std::string route;
        std::string current_session_id;
        core::RealtimePlan plan;
        RequestPlan request_plan;
        CancelRequest cancel_request;
        std::shared_ptr<bool> request_cancelled = std::make_shared<bool>(false);
        std::shared_ptr<RealtimeSocket> socket;
        QPointer<RealtimeSocket> front;
        std::int32_t state = Connecting;
        QTimer ack_timer;
        QTimer renew_timer;
        QTimer renew_ack_timer;
        bool renewing = false;
        bool preview_active = false;
        quint64 claim_generation = 0;
    };

    explicit RtcWarmPool(QObject* parent = nullptr);
    ~RtcWarmPool() override;

    std::function<void()> takeover_handler;

    void prepare(const core::RealtimePlan& plan, std::string rent_id, std::string route, RequestPlan request_plan,
                 CancelRequest cancel_request);
    std::optional<core::RealtimePlan> find_plan(const std::string& rent_id, std::int32_t channel,
                                                const std::string& route) const;
    bool contains(const std::string& rent_id, std::int32_t channel, const std::string& route) const;
    void mark_preview_active(const std::string& rent_id, const std::string& route);
    void release_for_stopped_preview(const std::string& rent_id);
    void release_rent(const std::string& rent_id);
    void retain_only(const std::set<std::string>& rent_ids);
    void clear();
    // Clearing for the end of the client (its destructor and the API
    // client's): every slot's sinks removed and its connection stopped at
    // once, the release sent best-effort, and the session destroyed; no
    // self reference waits on an event loop that no longer runs.
    void shut_down();

    // Called by fronts.
    void claim(RealtimeSocket* front, const core::RealtimePlan& plan);
    void release(RealtimeSocket* front);
    bool send_control(RealtimeSocket* front, const std::string& message);
    void set_media_active(RealtimeSocket* front);

    // For tests and diagnostics.
    std::shared_ptr<Slot> slot(const QString& key) const;
    std::size_t size() const { return slots_.size(); }
    static QString slot_key_of(const core::RealtimePlan& plan);

private:
    bool is_current(const std::shared_ptr<Slot>& slot) const;
    void connect_slot(const std::shared_ptr<Slot>& slot);
    void fail(const std::shared_ptr<Slot>& slot, const QString& text);
    void close_session(const std::shared_ptr<Slot>& slot);
    // Every slot out of the pool: closed with the deferred release, or at
    // shut-down stopped at once and dropped.
    void remove_all(bool at_shut_down);
    void start_media(const std::shared_ptr<Slot>& slot);
    void stop_media(const std::shared_ptr<Slot>& slot);
    void handle_warm_event(const std::shared_ptr<Slot>& slot, const QString& type);
    void request_renewal(const std::shared_ptr<Slot>& slot);
    void complete_renewal(const std::shared_ptr<Slot>& slot, const std::shared_ptr<bool>& flag,
                          std::optional<core::RealtimePlan> plan, const std::string& error);
    static void stop_timers(Slot& slot);

    std::map<QString, std::shared_ptr<Slot>> slots_;
    quint64 generation_ = 0;
};

// The pool's timers, in one injectable place.
struct WarmPoolTiming {
    int ack_ms = 15000;
    int renew_ms = 30000;
    int renew_ack_ms = 15000;
};
WarmPoolTiming& warm_pool_timing();

}  // namespace orvane::transport
