/*
 * Chooses the factory that makes WebRTC backends, and starts or awaits the GStreamer set-up that
 * the default one needs. The factory and its default flag change together under one mutex, and the
 * flag lets when_rtc_backend_ready skip the set-up while a replacement is installed. A separate
 * per-thread depth count marks threads that are inside a backend callback.
 */
#include "transport/realtime/rtc_backend.h"

#include "transport/realtime/gst_rtc_backend.h"

#include <QFutureWatcher>
#include <QObject>

#include <atomic>
#include <mutex>

namespace orvane::transport {

namespace {
std::mutex factory_mutex;
bool default_factory = true;  // guarded by factory_mutex
RtcBackendFactory& factory_slot()
{
    static RtcBackendFactory factory = &make_gst_rtc_backend;
    return factory;
}
}  // namespace

RtcBackendFactory rtc_backend_factory()
{
    std::lock_guard<std::mutex> lock(factory_mutex);
    return factory_slot();
}

void set_rtc_backend_factory(RtcBackendFactory factory)
{
    std::lock_guard<std::mutex> lock(factory_mutex);
    // Read before the move below, which may leave factory empty.
    default_factory = !factory;
    factory_slot() = factory ? std::move(factory) : RtcBackendFactory(&make_gst_rtc_backend);
}

namespace {
std::atomic<bool> stack_preparing{false};
// A count rather than a flag, so leaving a nested scope keeps the outer one marked.
thread_local int callback_depth = 0;
}  // namespace

RtcCallbackScope::RtcCallbackScope() { ++callback_depth; }
RtcCallbackScope::~RtcCallbackScope() { --callback_depth; }

bool in_rtc_callback()
{
    return callback_depth > 0;
}

void prepare_rtc_stack()
{
    stack_preparing = true;
    gstreamer_preparation();
}

void finish_rtc_stack_preparation()
{
    // Without this check, gstreamer_preparation() could itself start the set-up at quit.
    if (stack_preparing)
        gstreamer_preparation().waitForFinished();
}

void when_rtc_backend_ready(QObject* context, std::function<void()> then)
{
    bool stack = false;
    {
        std::lock_guard<std::mutex> lock(factory_mutex);
        stack = default_factory;
    }
    const QFuture<void> prepared = stack ? gstreamer_preparation() : QFuture<void>();
    if (!stack || prepared.isFinished()) {
        then();
        return;
    }
    // The watcher goes with the context, and with it the call.
    auto* watcher = new QFutureWatcher<void>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, then = std::move(then)] {
        // Deferred deletion, because the watcher is still emitting finished here.
        watcher->deleteLater();
        then();
    });
    watcher->setFuture(prepared);
}

}  // namespace orvane::transport
