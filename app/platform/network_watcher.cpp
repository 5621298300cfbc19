/*
 * Reduces the machine's network interfaces to one comparable string and reports a change of that
 * string only once it has held for a settle period. Timer ticks and start() put a reason in a
 * queue; run_next_query hands one provider call at a time to the global thread pool, and
 * on_query_finished routes the result by that reason. A poll that differs from the current value
 * arms the settle timer, whose own query decides whether the handler runs. The pool task works on
 * its own copies of the provider and promise, so the watcher's members need no lock.
 */
#include "app/platform/network_watcher.h"

#include <QElapsedTimer>
#include <QFutureInterface>
#include <QNetworkInterface>
#include <QStringList>
#include <QThreadPool>
#include <QtDebug>

#include <algorithm>

namespace orvane::platform {

std::vector<NetworkInterfaceEntry> system_network_interfaces()
{
    std::vector<NetworkInterfaceEntry> entries;
    const auto interfaces = QNetworkInterface::allInterfaces();
    entries.reserve(static_cast<std::size_t>(interfaces.size()));
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        entries.push_back({iface.name(), static_cast<int>(iface.type()), flags.testFlag(QNetworkInterface::IsUp),
                           flags.testFlag(QNetworkInterface::IsRunning)});
    }
    return entries;
}

QString network_fingerprint() { return network_fingerprint(system_network_interfaces); }

// Running interfaces "lo" of type 1 and "eth0" of type 3 give "eth0|3,lo|1" whatever order the
// system lists them in. Addresses are not part of the text, so a new address on the same interface
// is no change.
QString network_fingerprint(const NetworkInterfaceLister& list)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    QStringList entries;
    for (const NetworkInterfaceEntry& entry : list()) {
        if (entry.up && entry.running)
            entries << QStringLiteral("%1|%2").arg(entry.name).arg(entry.type);
    }
    // QStringList::sort compares code units, which is the case-sensitive order.
    entries.sort(Qt::CaseSensitive);
    const QString fingerprint = entries.isEmpty() ? QStringLiteral("offline") : entries.join(QLatin1Char(','));
    const qint64 elapsed = stopwatch.elapsed();
    if (elapsed > 100)
        qWarning().noquote() << "[network] interface query elapsed-ms=" << elapsed;
    return fingerprint;
}

NetworkWatcher::NetworkWatcher(QObject* parent)
    : QObject(parent),
      provider_([] { return network_fingerprint(); }),
      poll_timer_(new QTimer(this)),
      settle_timer_(new QTimer(this))
{
    poll_timer_->setInterval(kPollIntervalMs);
    settle_timer_->setSingleShot(true);
    connect(poll_timer_, &QTimer::timeout, this, [this] { queue_query(Poll); });
    connect(settle_timer_, &QTimer::timeout, this, [this] { queue_query(Settle); });
    connect(&query_watcher_, &QFutureWatcher<QString>::finished, this, &NetworkWatcher::on_query_finished);
}

NetworkWatcher::~NetworkWatcher()
{
    // A query still on the pool finishes into its own copy of the future;
    // nothing here waits for it or hears from it.
    query_watcher_.disconnect(this);
    poll_timer_->stop();
    settle_timer_->stop();
}

void NetworkWatcher::set_change_handler(ChangeHandler handler) { change_handler_ = std::move(handler); }

void NetworkWatcher::set_fingerprint_provider(Provider provider) { provider_ = std::move(provider); }

void NetworkWatcher::set_poll_interval(int ms) { poll_timer_->setInterval(ms); }

void NetworkWatcher::set_settle_time(int ms) { settle_ms_ = ms; }

int NetworkWatcher::poll_interval() const { return poll_timer_->interval(); }

void NetworkWatcher::start() { queue_query(Start); }

void NetworkWatcher::queue_query(QueryReason reason)
{
    queue_.push_back(reason);
    run_next_query();
}

void NetworkWatcher::run_next_query()
{
    if (in_flight_ || queue_.empty())
        return;
    in_flight_ = true;
    reason_in_flight_ = queue_.front();
    queue_.pop_front();

    // Copies of a QFutureInterface share one state, so the task's copy completes the future the
    // watcher holds. The result has to be reported before the finish, because a finished future
    // takes no more results.
    QFutureInterface<QString> promise;
    promise.reportStarted();
    query_watcher_.setFuture(promise.future());
    QThreadPool::globalInstance()->start([provider = provider_, promise]() mutable {
        const QString result = provider ? provider() : QString();
        promise.reportResult(result);
        promise.reportFinished();
    });
}

void NetworkWatcher::on_query_finished()
{
    const QFuture<QString> future = query_watcher_.future();
    const QString result = future.resultCount() > 0 ? future.result() : QString();
    // Cleared before run_next_query below, which would otherwise return at once and leave the
    // queue stuck.
    in_flight_ = false;
    switch (reason_in_flight_) {
    case Start:
        // The first result is only a baseline and calls no handler. Polling begins here, so no
        // poll is compared with an unset value.
        current_ = result;
        drop_settle();
        poll_timer_->start();
        qInfo().noquote() << "[network] monitoring started fingerprint=" << current_;
        break;
    case Poll:
        on_poll_result(result);
        break;
    default:
        on_settle_result(result);
        break;
    }
    run_next_query();
}

void NetworkWatcher::drop_settle()
{
    // A settle can exist as a pending value, a running timer or a queued reason, and all three
    // must go. A leftover queued Settle would mismatch the cleared pending_ and arm a new settle.
    pending_.clear();
    settle_timer_->stop();
    queue_.erase(std::remove(queue_.begin(), queue_.end(), Settle), queue_.end());
}

void NetworkWatcher::on_poll_result(const QString& result)
{
    if (result == current_) {
        drop_settle();  // the change reverted before it settled
        return;
    }
    if (!pending_.isEmpty())
        return;  // the running settle decides
    pending_ = result;
    settle_timer_->start(settle_ms_);
    qInfo().noquote() << "[network] change detected from=" << current_ << "to=" << result
                      << "settle_ms=" << settle_ms_;
}

void NetworkWatcher::on_settle_result(const QString& result)
{
    // With A current and B pending, a settle query that sees C makes C pending and waits the full
    // time again; a second C then reports A to C.
    if (result != pending_) {
        pending_ = result;
        settle_timer_->start(settle_ms_);
        return;
    }
    pending_.clear();
    // A change that reverted during the settle and then held is no change:
    // the owner would otherwise redo its network-dependent work for nothing.
    if (result == current_)
        return;
    // The old value is copied first because the handler receives both, and current_fingerprint()
    // already returns the new one during the call.
    const QString previous = current_;
    current_ = result;
    if (change_handler_)
        change_handler_(previous, current_);
}

}  // namespace orvane::platform
