#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace orvane::platform {

// One entry of the system's interface listing, as far as the fingerprint
// looks at it.
struct NetworkInterfaceEntry {
    QString name;
    int type = 0;  // QNetworkInterface::InterfaceType
    bool up = false;
    bool running = false;
};

using NetworkInterfaceLister = std::function<std::vector<NetworkInterfaceEntry>()>;

// The system's interfaces (QNetworkInterface::allInterfaces).
std::vector<NetworkInterfaceEntry> system_network_interfaces();

// The running interfaces reduced to one text: "name|type" entries sorted and
// joined with ",", or "offline". Safe on any thread; a slow listing is logged.
QString network_fingerprint();
QString network_fingerprint(const NetworkInterfaceLister& list);

// Watches the fingerprint off the owner's thread and reports a change to
// the owner once it has held for the settle time.
class NetworkWatcher : public QObject {
public:
    enum QueryReason { Start = 0, Poll = 1, Settle = 2 };

    using Provider = std::function<QString()>;
    using ChangeHandler = std::function<void(const QString& previous, const QString& current)>;

    static constexpr int kPollIntervalMs = 20000;
    static constexpr int kSettleMs = 3000;

    explicit NetworkWatcher(QObject* parent = nullptr);
    ~NetworkWatcher() override;

    void set_change_handler(ChangeHandler handler);
    void start();

    // For tests: another fingerprint source and shorter timers.
    void set_fingerprint_provider(Provider provider);
    void set_poll_interval(int ms);
    void set_settle_time(int ms);
    int poll_interval() const;
    int settle_time() const { return settle_ms_; }
    QString current_fingerprint() const { return current_; }
    bool query_in_flight() const { return in_flight_; }
    QueryReason reason_in_flight() const { return reason_in_flight_; }
    QString pending_fingerprint() const { return pending_; }

private:
    void queue_query(QueryReason reason);
    void run_next_query();
    void on_query_finished();
    void on_poll_result(const QString& result);
    void on_settle_result(const QString& result);
    void drop_settle();

    Provider provider_;
    ChangeHandler change_handler_;
    QTimer* poll_timer_;
    QTimer* settle_timer_;
    QFutureWatcher<QString> query_watcher_;
    std::deque<QueryReason> queue_;
    QueryReason reason_in_flight_ = Start;
    bool in_flight_ = false;
    QString current_;
    QString pending_;
    int settle_ms_ = kSettleMs;
};

}  // namespace orvane::platform
