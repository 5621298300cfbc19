/*
 * Keeps realtime connections in keyed slots and lends them to front sockets. Channel 1 connects as
 * soon as it is prepared, other claimable channels when a front claims them. A connected slot goes
 * from Ready through Starting, Streaming and Stopping back to Ready, driven by the start and stop
 * commands sent here and the events that answer them, while a repeating timer renews the
 * connection with new plans. Errors and timeouts end in fail, which removes the slot before it
 * tells the front. Callbacks that change a slot's state check is_current first, so late ones leave
 * a removed slot alone.
 */
#include "transport/realtime/rtc_warm_pool.h"

#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/runtime_timing.h"
#include "transport/realtime/stream_config.h"

#include <QDebug>
#include <QTimer>

#include <vector>

namespace orvane::transport {

// One mutable set of values for the process. connect_slot copies them into a slot's timers, so a
// change reaches only slots connected afterwards.
WarmPoolTiming& warm_pool_timing()
{
    static WarmPoolTiming timing;
    return timing;
}

namespace {
using SlotPtr = std::shared_ptr<RtcWarmPool::Slot>;
using WeakSlot = std::weak_ptr<RtcWarmPool::Slot>;
}  // namespace

RtcWarmPool::RtcWarmPool(QObject* parent) : QObject(parent) {}

RtcWarmPool::~RtcWarmPool()
{
    shut_down();
}

// Plans of equal configuration share one slot, except on channel 0, where each session id gets its
// own: configuration key "cfg" with session "s1" gives "cfgs1". The configuration stays the
// prefix, which claim relies on to find related slots.
QString RtcWarmPool::slot_key_of(const core::RealtimePlan& plan)
{
    QString key = stream_config_key(plan);
    if (plan.channel == 0)
        key += QString::fromStdString(plan.session_id);
    return key;
}

std::shared_ptr<RtcWarmPool::Slot> RtcWarmPool::slot(const QString& key) const
{
    const auto it = slots_.find(key);
    return it == slots_.end() ? nullptr : it->second;
}

// Compares the pointer as well as the key, since a newer slot may have taken the same key after
// this one was removed. A null slot, as an expired weak reference yields, is not current.
bool RtcWarmPool::is_current(const SlotPtr& slot) const
{
    if (!slot)
        return false;
    const auto it = slots_.find(slot->key);
    return it != slots_.end() && it->second == slot;
}

void RtcWarmPool::stop_timers(Slot& slot)
{
    slot.ack_timer.stop();
    slot.renew_timer.stop();
    slot.renew_ack_timer.stop();
}

void RtcWarmPool::prepare(const core::RealtimePlan& plan, std::string rent_id, std::string route,
                          RequestPlan request_plan, CancelRequest cancel_request)
{
    const QString key = slot_key_of(plan);
    // A repeated prepare only swaps in the new callbacks. The stored plan, rent and route stay,
    // and so does a running connection.
    if (const SlotPtr existing = slot(key)) {
        existing->request_plan = std::move(request_plan);
        existing->cancel_request = std::move(cancel_request);
        return;
    }
    if (!plan.is_valid())
        return;
    auto created = std::make_shared<Slot>();
    created->key = key;
    created->rent_id = std::move(rent_id);
    created->route = std::move(route);
    created->plan = plan;
    created->request_plan = std::move(request_plan);
    created->cancel_request = std::move(cancel_request);
    slots_[key] = created;
    // Channel 0 waits for claim to connect it; channel 1 connects now, so that a later claim finds
    // the connection ready or under way.
    if (plan.channel == 1)
        connect_slot(created);
}

void RtcWarmPool::connect_slot(const SlotPtr& slot)
{
    slot->current_session_id = slot->plan.session_id;
    slot->socket = std::make_shared<RealtimeSocket>();
    RealtimeSocket& session = *slot->socket;

    // A closing session keeps itself alive through self_ref and may outlive the pool, so its
    // callbacks hold the pool by QPointer.
    QPointer<RtcWarmPool> self(this);
    const quint64 generation = generation_;
    // remove_all raises generation_, so a session from before a clear can no longer report a
    // takeover. The handler is copied before the call because running it may replace the member or
    // destroy the pool.
    session.on_takeover_close = [self, generation] {
        if (!self || self->generation_ != generation)
            return;
        auto handler = self->takeover_handler;
        if (handler)
            handler();
    };
    if (slot->front)
        slot->front->claimed_ = slot->socket;

    const WarmPoolTiming& timing = warm_pool_timing();
    // The slot owns the socket and the timers that hold these closures. A strong reference in them
    // would form a cycle and the slot would never be freed.
    const WeakSlot weak = slot;
    // Drops earlier connections, so that connecting the same slot again would not make one timeout
    // run its handler twice.
    slot->ack_timer.disconnect();
    slot->renew_timer.disconnect();
    slot->renew_ack_timer.disconnect();
    slot->ack_timer.setSingleShot(true);
    // This one timer covers three waits in turn: for the connection to become ready, for
    // media_started and for media_stopped. Each step restarts it, and a timeout fails the slot.
    slot->ack_timer.setInterval(timing.ack_ms);
    slot->renew_ack_timer.setSingleShot(true);
    slot->renew_ack_timer.setInterval(timing.renew_ack_ms);
    slot->renew_timer.setSingleShot(false);
    slot->renew_timer.setInterval(timing.renew_ms);
    QObject::connect(&slot->ack_timer, &QTimer::timeout, this, [this, weak] {
        fail(weak.lock(), QStringLiteral("RTC 预连接或媒体启停确认超时"));
    });
    QObject::connect(&slot->renew_ack_timer, &QTimer::timeout, this, [this, weak] {
        fail(weak.lock(), QStringLiteral("RTC 预连接续期确认超时"));
    });
    QObject::connect(&slot->renew_timer, &QTimer::timeout, this, [this, weak] { request_renewal(weak.lock()); });

    session.warm_event_handler = [self, weak](const QString& type) {
        if (self)
            self->handle_warm_event(weak.lock(), type);
    };

    // Only the copy passed to open gets the warm endpoint. slot->plan keeps the original, which
    // find_plan returns and renewals are compared with.
    core::RealtimePlan plan = slot->plan;
    plan.stream_endpoint = warm_endpoint(slot->plan).toStdString();
    slot->ack_timer.start();
    qInfo() << "[rtc-warm] preparing rent=" << QString::fromStdString(slot->rent_id)
            << "channel=" << channel_name(slot->plan.channel).toUtf8().constData() << "route=" << QString::fromStdString(slot->plan.node_id);

    // Looked up for each payload, so data follows whichever front holds the slot at that moment
    // and is dropped when there is none.
    const auto live_front = [weak]() -> RealtimeSocket* {
        const SlotPtr s = weak.lock();
        return s && s->front ? s->front.data() : nullptr;
    };
    // Starting counts too, so media that arrives ahead of the media_started event still reaches
    // the front.
    const auto media_flowing = [weak] {
        const SlotPtr s = weak.lock();
        return s && (s->state == Starting || s->state == Streaming);
    };
    session.open(
        plan,
        [live_front, media_flowing](const QByteArray& bytes) {
            RealtimeSocket* front = live_front();
            if (front && media_flowing() && front->on_binary_)
                front->on_binary_(bytes);
        },
        [live_front, media_flowing](const QString& text) {
            RealtimeSocket* front = live_front();
            if (front && media_flowing() && front->on_text_)
                front->on_text_(text);
        },
        [self, weak] {
            const SlotPtr s = weak.lock();
            if (!self || !self->is_current(s))
                return;
            s->state = Ready;
            s->ack_timer.stop();
            qInfo() << "[rtc-warm] ready rent=" << QString::fromStdString(s->rent_id) << "media=0";
            // Does nothing while no front is attached; the slot then rests in Ready until claim
            // calls start_media again.
            self->start_media(s);
        },
        [self, weak](const QString& text) {
            if (self)
                self->fail(weak.lock(), text);
        },
        [live_front](qint64 ms) {
            RealtimeSocket* front = live_front();
            if (front && front->on_latency_)
                front->on_latency_(ms);
        },
        [self, weak] {
            if (self)
                self->fail(weak.lock(), QStringLiteral("RTC 预连接信令断开"));
        },
        [live_front, media_flowing](const QByteArray& bytes) {
            RealtimeSocket* front = live_front();
            if (front && media_flowing() && front->on_audio_)
                front->on_audio_(bytes);
        });
}

void RtcWarmPool::close_session(const SlotPtr& slot)
{
    if (!slot->socket)
        return;
    // The slot may drop its reference before the asynchronous close completes, so the socket holds
    // itself until then.
    slot->socket->self_ref = slot->socket;
    slot->socket->close(true);
}

// Ends a slot once: later calls for it stop at is_current. The order matters. The slot leaves the
// map and its timers stop before any outside code runs, the front is detached before the session
// closes, and the front hears of the failure last, when its handler can already prepare or claim a
// slot with the same key.
void RtcWarmPool::fail(const SlotPtr& slot, const QString& text)
{
    if (!is_current(slot))
        return;
    qWarning() << "[rtc-warm] failed rent=" << QString::fromStdString(slot->rent_id) << "error=" << text;
    slots_.erase(slot->key);
    stop_timers(*slot);
    if (slot->cancel_request)
        slot->cancel_request(slot->request_cancelled);
    // A QPointer, because the calls below may destroy the front; it is tested again before
    // on_failure_ is used.
    QPointer<RealtimeSocket> front = slot->front;
    slot->front = nullptr;
    if (front) {
        front->claimed_.reset();
        front->slot_key_.clear();
    }
    close_session(slot);
    if (front && front->on_failure_) {
        // Copied to a local, so the function survives if its own call replaces the handler or
        // destroys the front.
        auto on_failure = front->on_failure_;
        on_failure(text);
    }
}

void RtcWarmPool::clear() { remove_all(false); }

void RtcWarmPool::shut_down() { remove_all(true); }

void RtcWarmPool::remove_all(bool at_shut_down)
{
    ++generation_;
    std::map<QString, SlotPtr> removed;
    // Emptying slots_ first makes is_current false for all these slots, so callbacks triggered by
    // the loop can't act on them or disturb the iteration. Fronts are detached here without an
    // on_failure_ call.
    removed.swap(slots_);
    for (auto& [key, slot] : removed) {
        stop_timers(*slot);
        if (slot->cancel_request)
            slot->cancel_request(slot->request_cancelled);
        if (slot->front) {
            slot->front->claimed_.reset();
            slot->front->slot_key_.clear();
            slot->front = nullptr;
        }
        // A clear closes sessions asynchronously through the event loop; at shut-down none may run
        // any more, so each session stops at once and the local reference is dropped with it.
        if (!at_shut_down)
            close_session(slot);
        else if (std::shared_ptr<RealtimeSocket> session = std::move(slot->socket))
            session->shut_down();
    }
}

// Searches all slots, because the key holds the configuration rather than rent and route. The plan
// returned is the one given to prepare, even after renewals.
std::optional<core::RealtimePlan> RtcWarmPool::find_plan(const std::string& rent_id, std::int32_t channel,
                                                         const std::string& route) const
{
    for (const auto& [key, slot] : slots_)
        if (slot->rent_id == rent_id && slot->plan.channel == channel && slot->route == route)
            return slot->plan;
    return std::nullopt;
}

bool RtcWarmPool::contains(const std::string& rent_id, std::int32_t channel, const std::string& route) const
{
    return find_plan(rent_id, channel, route).has_value();
}

// The mark makes release keep a channel 1 connection for the next claim instead of closing it.
void RtcWarmPool::mark_preview_active(const std::string& rent_id, const std::string& route)
{
    for (auto& [key, slot] : slots_)
        if (slot->rent_id == rent_id && slot->plan.channel == 1 && slot->route == route)
            slot->preview_active = true;
}

void RtcWarmPool::release_for_stopped_preview(const std::string& rent_id)
{
    // fail erases from slots_, which would invalidate an iterator over it. The copy also keeps
    // each slot alive through its own removal.
    const auto copy = slots_;
    for (const auto& [key, slot] : copy) {
        if (slot->rent_id != rent_id || slot->plan.channel != 1)
            continue;
        slot->preview_active = false;
        // A slot in use keeps running; with the mark cleared, the later release closes it.
        if (!slot->front)
            fail(slot, QStringLiteral("小窗口已停止，高清预连接已释放"));
    }
}

void RtcWarmPool::release_rent(const std::string& rent_id)
{
    const auto copy = slots_;
    for (const auto& [key, slot] : copy)
        if (slot->rent_id == rent_id)
            fail(slot, QStringLiteral("设备正在重启或恢复出厂，旧 RTC 连接已释放"));
}

void RtcWarmPool::retain_only(const std::set<std::string>& rent_ids)
{
    // Unlike a stopped preview, a removed rent ends its slots even while a front is using them.
    const auto copy = slots_;
    for (const auto& [key, slot] : copy)
        if (!rent_ids.count(slot->rent_id))
            fail(slot, QStringLiteral("设备已移除，RTC 预连接已释放"));
}

void RtcWarmPool::claim(RealtimeSocket* front, const core::RealtimePlan& plan)
{
    const QString config = stream_config_key(plan);
    const QString key = slot_key_of(plan);
    bool in_use = false;
    // Keys are sorted, so all that begin with this configuration follow lower_bound directly. With
    // "cfgs1" and "cfgs2" prepared, a front on the first also blocks a claim of the second.
    // Channel 2 gets no slot at all and ends in the failure below.
    for (auto it = slots_.lower_bound(config); it != slots_.end() && it->first.startsWith(config); ++it)
        in_use |= !it->second->front.isNull();
    const SlotPtr slot = plan.channel == 2 ? nullptr : this->slot(key);
    if (slot && !in_use) {
        slot->front = front;
        // Lets the write callback of an earlier claim's start command see that it is out of date.
        ++slot->claim_generation;
        front->slot_key_ = slot->key;
        if (plan.channel == 1) {
            front->claimed_ = slot->socket;
            qInfo() << "[rtc-warm] claimed existing HD connection ready=" << (slot->state == Ready);
            // Acts only if the slot is Ready. Otherwise the ready callback or media_stopped starts
            // the media later, now that the front is attached.
            start_media(slot);
        } else {
            connect_slot(slot);
        }
        return;
    }
    if (front->on_failure_) {
        auto on_failure = front->on_failure_;
        on_failure(in_use ? QStringLiteral("RTC 连接正在使用") : QStringLiteral("RTC 预连接不存在"));
    }
}

void RtcWarmPool::release(RealtimeSocket* front)
{
    // The slot is looked up before slot_key_ is cleared below. A front that no longer owns the
    // slot is only detached and leaves the new owner's media alone.
    const SlotPtr slot = this->slot(front->slot_key_);
    front->claimed_.reset();
    front->slot_key_.clear();
    if (!slot || slot->front != front)
        return;
    slot->front = nullptr;
    ++slot->claim_generation;
    // Keeps the connection for the next claim. A renewal in flight is cancelled through its flag,
    // whose holders see true, and the slot then gets a fresh flag so that later renewals aren't
    // cancelled as well.
    if (slot->plan.channel == 1 && slot->preview_active) {
        *slot->request_cancelled = true;
        if (slot->cancel_request)
            slot->cancel_request(slot->request_cancelled);
        slot->request_cancelled = std::make_shared<bool>(false);
        slot->renewing = false;
        slot->renew_ack_timer.stop();
        // Starting is stopped as well as Streaming; a late media_started is then ignored because
        // the state is already Stopping. A slot still connecting keeps its ack timer, which goes
        // on guarding the connection attempt.
        if (slot->state == Ready) {
            slot->ack_timer.stop();
        } else if (slot->state == Starting || slot->state == Streaming) {
            slot->state = Stopping;
            slot->ack_timer.start();
            if (slot->socket) {
                slot->socket->heartbeat_timer_.stop();
                QPointer<RtcWarmPool> self(this);
                const WeakSlot weak = slot;
                slot->socket->send_stream_command(QStringLiteral("stop"), QString(), [self, weak](bool written) {
                    const SlotPtr s = weak.lock();
                    if (!written && self && self->is_current(s))
                        self->fail(s, QStringLiteral("RTC 停止媒体信令发送失败"));
                });
            }
        }
        return;
    }
    slots_.erase(slot->key);
    stop_timers(*slot);
    if (slot->cancel_request)
        slot->cancel_request(slot->request_cancelled);
    if (slot->socket) {
        slot->socket->self_ref = slot->socket;
        slot->socket->close(slot->plan.channel != 0);
    }
}

// Messages are refused until media_started has arrived, so a front in Starting gets false.
bool RtcWarmPool::send_control(RealtimeSocket* front, const std::string& message)
{
    const SlotPtr slot = this->slot(front->slot_key_);
    if (!slot || slot->front != front || slot->state != Streaming || !slot->socket)
        return false;
    return slot->socket->send_control(message);
}

// Only a settled state reacts at once: start_media needs Ready, stop_media needs Streaming. A
// change made during Starting or Stopping is picked up from media_wanted_ when the pending
// acknowledgement arrives.
void RtcWarmPool::set_media_active(RealtimeSocket* front)
{
    const SlotPtr slot = this->slot(front->slot_key_);
    if (!slot || slot->front != front)
        return;
    if (front->media_wanted_)
        start_media(slot);
    else
        stop_media(slot);
}

// ---- media switching and renewal ---------------------------------------------

void RtcWarmPool::start_media(const SlotPtr& slot)
{
    if (!is_current(slot) || !slot->front || !slot->front->media_wanted_ || slot->state != Ready)
        return;
    // Set before the command goes out, so a second call finds the slot no longer Ready and sends
    // no duplicate start.
    slot->state = Starting;
    slot->ack_timer.start();
    // Done before the start command, so the sinks are in place when the first media arrives.
    slot->front->forward_media_sinks();
    qInfo() << "[rtc-warm] start rent=" << QString::fromStdString(slot->rent_id);
    QPointer<RtcWarmPool> self(this);
    const WeakSlot weak = slot;
    const quint64 claim_generation = slot->claim_generation;
    slot->socket->send_stream_command(QStringLiteral("start"), QString(), [self, weak, claim_generation](bool written) {
        const SlotPtr s = weak.lock();
        // A failed write counts only for the claim that sent it. If the front was released and
        // another claimed meanwhile, claim_generation has moved on and the slot is left alone.
        if (!written && self && self->is_current(s) && s->claim_generation == claim_generation)
            self->fail(s, QStringLiteral("RTC 开流信令发送失败"));
    });
}

void RtcWarmPool::stop_media(const SlotPtr& slot)
{
    if (!slot || slot->state != Streaming)
        return;
    slot->state = Stopping;
    slot->ack_timer.start();
    if (slot->socket)
        slot->socket->heartbeat_timer_.stop();
    QPointer<RtcWarmPool> self(this);
    const WeakSlot weak = slot;
    slot->socket->send_stream_command(QStringLiteral("stop"), QString(), [self, weak](bool written) {
        const SlotPtr s = weak.lock();
        if (!written && self && self->is_current(s))
            self->fail(s, QStringLiteral("RTC 停止媒体信令发送失败"));
    });
}

// Applies the device's acknowledgements. media_started and media_stopped count only in the state
// that awaits them, so a late or repeated one changes nothing.
void RtcWarmPool::handle_warm_event(const SlotPtr& slot, const QString& type)
{
    if (!is_current(slot))
        return;
    if (type == QLatin1String("warm_ready")) {
        slot->renew_timer.start();
    } else if (type == QLatin1String("warm_renewed")) {
        slot->renewing = false;
        slot->renew_ack_timer.stop();
    } else if (type == QLatin1String("media_started")) {
        if (slot->state != Starting)
            return;
        slot->state = Streaming;
        slot->ack_timer.stop();
        // The front may have switched media off while the start was pending; the slot then goes
        // straight on to Stopping.
        if (slot->front && slot->front->media_wanted_) {
            RealtimeSocket& session = *slot->socket;
            session.send_heartbeat();
            session.heartbeat_timer_.setInterval(realtime_timing().heartbeat_interval_ms);
            session.heartbeat_timer_.start();
            qInfo() << "[rtc-warm] media started rent=" << QString::fromStdString(slot->rent_id);
            if (slot->front->on_ready_) {
                // Called last and from a copy, since the handler may release the front or replace
                // on_ready_.
                auto on_ready = slot->front->on_ready_;
                on_ready();
            }
        } else {
            stop_media(slot);
        }
    } else if (type == QLatin1String("media_stopped")) {
        if (slot->state != Stopping)
            return;
        slot->state = Ready;
        slot->ack_timer.stop();
        qInfo() << "[rtc-warm] HD media stopped, connection retained";
        // Restarts media if a front wants it again: Streaming, release, new claim during Stopping,
        // media_stopped, Ready, Starting. Without a front the slot stays Ready.
        start_media(slot);
    }
}

void RtcWarmPool::request_renewal(const SlotPtr& slot)
{
    if (!is_current(slot) || !slot->socket || slot->renewing)
        return;
    // Blocks overlapping renewals until warm_renewed arrives or release resets it. The ack timer
    // runs from here, so it covers both fetching the plan and the device's answer.
    slot->renewing = true;
    slot->renew_ack_timer.start();
    if (!slot->request_plan)
        return;
    QPointer<RtcWarmPool> self(this);
    const WeakSlot weak = slot;
    // The request keeps the flag it started with, so a release that installs a new flag cancels
    // exactly this request.
    const std::shared_ptr<bool> flag = slot->request_cancelled;
    slot->request_plan(
        [self, weak, flag](std::optional<core::RealtimePlan> plan, std::string error) {
            if (self)
                self->complete_renewal(weak.lock(), flag, std::move(plan), error);
        },
        flag);
}

void RtcWarmPool::complete_renewal(const SlotPtr& slot, const std::shared_ptr<bool>& flag,
                                   std::optional<core::RealtimePlan> plan, const std::string& error)
{
    if (!is_current(slot) || (flag && *flag))
        return;
    // The new plan must have the same configuration and a session id other than the last one used.
    // With "a" current, a plan with "a" fails the slot; one with "b" is accepted, and "b" is then
    // refused next time.
    const bool accepted = plan && stream_config_key(*plan) == stream_config_key(slot->plan) &&
                          plan->session_id != slot->current_session_id;
    if (!accepted) {
        fail(slot, error.empty() ? QStringLiteral("RTC 续期票据身份、配置或一次性标识无效")
                                 : QString::fromStdString(error));
        return;
    }
    // Only the id moves on; slot->plan and the key stay as prepared, so lookups still find the
    // slot.
    slot->current_session_id = plan->session_id;
    QPointer<RtcWarmPool> self(this);
    const WeakSlot weak = slot;
    slot->socket->send_stream_command(QStringLiteral("renew"), warm_command_endpoint(*plan),
                                      [self, weak, flag](bool written) {
                                          const SlotPtr s = weak.lock();
                                          // A cancelled renewal's failed write must not end a slot
                                          // that release chose to keep.
                                          if (!written && self && self->is_current(s) && !(flag && *flag))
                                              self->fail(s, QStringLiteral("RTC 续期信令发送失败"));
                                      });
}

}  // namespace orvane::transport
