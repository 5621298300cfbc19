/*
 * Checks how a list of interfaces becomes a fingerprint text, and how the watcher turns a series
 * of fingerprints into change callbacks. A scripted provider blocks each query until the test
 * answers it, so a test decides what a start, poll or settle query sees. Results reach the watcher
 * only while the test pumps the event loop, which wait_until does. Captured log messages serve as
 * a second record of what happened.
 */
#include "app/platform/network_watcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkInterface>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

using orvane::platform::NetworkInterfaceEntry;
using orvane::platform::NetworkWatcher;
using orvane::platform::network_fingerprint;

namespace {

// Collects the messages of this process while alive.
class LogCapture {
public:
    LogCapture()
    {
        std::lock_guard<std::mutex> lock(mutex());
        // The list is static and outlives each capture, so lines left by an earlier test must be
        // dropped before the handler goes in.
        lines().clear();
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }

    // Returns a copy and leaves the list as it is, so later calls still include the earlier lines
    // and counts are totals since construction.
    QStringList take()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    int count_starting(const QString& prefix)
    {
        int n = 0;
        for (const QString& line : take())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    // Qt takes a plain function pointer here, which is why the list and its mutex are static. A
    // message can come from whichever thread logs it, so appending needs the lock.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard<std::mutex> lock(mutex());
        lines() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

// Pumps this thread's event loop while waiting, because timers and queued calls that belong to it
// run only then. The condition is tested before the deadline, so one that already holds succeeds
// even with no time left.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A fingerprint source that blocks each call until the test answers it.
class ScriptedProvider {
public:
    // Has to run on a thread other than the test's, since it sleeps until answer() is called. An
    // answer queued beforehand is taken at once, in first-in, first-out order.
    QString call()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        ++calls_;
        // Remembers the largest number of calls that were inside at the same time; a peak of 1
        // proves that queries did not overlap.
        max_waiting_ = std::max(max_waiting_, waiting_);
        cv_.wait(lock, [this] { return !answers_.empty(); });
        QString value = answers_.front();
        answers_.pop_front();
        --waiting_;
        return value;
    }
    void answer(const QString& value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_.push_back(value);
        cv_.notify_all();
    }
    int waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Answers already queued are subtracted, because a blocked call still counts in waiting_
        // until its thread wakes. Right after one answer to one call this gives 1 - 1 = 0, so a
        // test does not answer the same query twice. With spare answers and nobody blocked the
        // result is negative, hence the checks for > 0.
        return waiting_ - static_cast<int>(answers_.size());
    }
    int calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    int max_waiting()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return max_waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<QString> answers_;
    int waiting_ = 0;
    int calls_ = 0;
    int max_waiting_ = 0;
};

struct Change {
    QString previous;
    QString current;
};

class NetworkWatcherTest : public ::testing::Test {
protected:
    NetworkWatcherTest()
    {
        watcher = new NetworkWatcher();
        // The lambda holds its own shared_ptr, so a query still blocked on another thread keeps
        // the provider alive after the fixture is gone.
        watcher->set_fingerprint_provider([p = provider] { return p->call(); });
        // Milliseconds, far below the defaults of 20000 and 3000, so that a test sees many polls
        // and settles within its timeout.
        watcher->set_poll_interval(30);
        watcher->set_settle_time(60);
    }
    ~NetworkWatcherTest() override
    {
        // The watcher goes before the answers are given, so the late values find no watcher to act
        // on them. After the test that destroys it early the pointer is null and delete does
        // nothing.
        delete watcher;
        // Free any query still blocked on the pool.
        for (int i = 0; i < 8; ++i)
            provider->answer(QStringLiteral("late"));
    }

    void watch_changes()
    {
        watcher->set_change_handler([this](const QString& previous, const QString& current) {
            changes.push_back({previous, current});
        });
    }

    // Answers each query by its reason until done() or the timeout.
    bool drive(const std::function<QString(NetworkWatcher::QueryReason, int nth)>& answer,
               const std::function<bool()>& done, int timeout_ms = 10000)
    {
        // Counted per reason and indexed by the enum value, so nth is 0 for the first poll however
        // many settle queries came before it. The start query answered by start_with is not
        // counted.
        int seen[3] = {0, 0, 0};
        return wait_until([&] {
            if (done())
                return true;
            // Both conditions are needed: a call must be blocked in the provider, and the watcher
            // must still have it in flight for its reason to be meaningful.
            if (provider->waiting() > 0 && watcher->query_in_flight()) {
                const auto reason = watcher->reason_in_flight();
                provider->answer(answer(reason, seen[reason]++));
                wait_until([&] { return provider->waiting() == 0; });
            }
            return false;
        }, timeout_ms);
    }

    // Brings the watcher to a known current fingerprint. It must come before drive, since the
    // first query is expected to be the start query.
    void start_with(const QString& fingerprint)
    {
        watcher->start();
        ASSERT_TRUE(wait_until([&] { return provider->waiting() > 0; }));
        ASSERT_EQ(watcher->reason_in_flight(), NetworkWatcher::Start);
        provider->answer(fingerprint);
        ASSERT_TRUE(wait_until([&] { return watcher->current_fingerprint() == fingerprint; }));
    }

    // Declared first and so destroyed last: the capture stays installed while the fixture's
    // destructor deletes the watcher.
    LogCapture log;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    NetworkWatcher* watcher = nullptr;
    std::vector<Change> changes;
};

// Gives a braced list a concrete type, which a lambda needs to deduce its return type.
std::vector<NetworkInterfaceEntry> entries(std::initializer_list<NetworkInterfaceEntry> list) { return list; }

}  // namespace

TEST(NetworkFingerprint, Table)
{
    struct Case {
        const char* name;
        std::vector<NetworkInterfaceEntry> listing;
        QString expected;
    };
    // The two flags of an entry are up and running, and both must be set for it to count. What
    // remains is written as name|number, sorted and joined with commas. Upper case sorts first
    // because characters compare by code: B is 66, a is 97.
    const std::vector<Case> cases = {
        {"empty listing", {}, "offline"},
        {"nothing running", entries({{"eth0", 3, true, false}, {"wlan0", 4, false, false}}), "offline"},
        {"up but not running left out",
         entries({{"eth0", 3, true, true}, {"wlan0", 4, true, false}}), "eth0|3"},
        {"loopback included and sorted",
         entries({{"lo", 1, true, true}, {"eth0", 3, true, true}}), "eth0|3,lo|1"},
        {"case-sensitive order", entries({{"b", 3, true, true}, {"B", 3, true, true}, {"a", 3, true, true}}),
         "B|3,a|3,b|3"},
        {"listing order irrelevant",
         entries({{"a", 3, true, true}, {"b", 3, true, true}, {"B", 3, true, true}}), "B|3,a|3,b|3"},
        {"running but down left out", entries({{"tun0", 0, false, true}}), "offline"},
    };
    for (const Case& c : cases) {
        const auto listing = c.listing;
        EXPECT_EQ(network_fingerprint([listing] { return listing; }), c.expected) << c.name;
    }
}

TEST(NetworkFingerprint, SlowListingIsLogged)
{
    LogCapture log;
    const QString fp = network_fingerprint([] {
        QThread::msleep(150);
        return entries({{"eth0", 3, true, true}});
    });
    EXPECT_EQ(fp, "eth0|3");
    ASSERT_EQ(log.count_starting("[network] interface query elapsed-ms= "), 1);

    // The capture still holds the first line, so a count that stays at 1 shows that the instant
    // listing logged nothing.
    network_fingerprint([] { return entries({{"eth0", 3, true, true}}); });
    EXPECT_EQ(log.count_starting("[network] interface query elapsed-ms= "), 1);
}

TEST(NetworkFingerprint, RealListingGivesText)
{
    const QString fp = network_fingerprint();
    EXPECT_FALSE(fp.isEmpty());
    // The loopback interface is up and running on any machine the tests run on.
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.type() == QNetworkInterface::Loopback && iface.flags().testFlag(QNetworkInterface::IsRunning)) {
            EXPECT_TRUE(fp.contains(iface.name() + "|" + QString::number(int(QNetworkInterface::Loopback))));
        }
    }
}

TEST(NetworkWatcherDefaults, TimersAre20sAnd3s)
{
    NetworkWatcher watcher;
    EXPECT_EQ(watcher.poll_interval(), 20000);
    EXPECT_EQ(watcher.settle_time(), 3000);
    EXPECT_TRUE(watcher.current_fingerprint().isEmpty());
    EXPECT_FALSE(watcher.query_in_flight());
}

TEST_F(NetworkWatcherTest, StartLogsAndPollsOnlyAfterwards)
{
    watcher->start();
    ASSERT_TRUE(wait_until([&] { return provider->waiting() > 0; }));
    // While the start query blocks, no poll is queued or run.
    QThread::msleep(150);
    // The 150 ms span five poll intervals, so a poll timer that was already running would be due
    // and fire here.
    QCoreApplication::processEvents();
    EXPECT_EQ(provider->calls(), 1);
    provider->answer("A");
    ASSERT_TRUE(wait_until([&] { return provider->calls() >= 2; }));
    EXPECT_EQ(watcher->reason_in_flight(), NetworkWatcher::Poll);
    EXPECT_TRUE(log.take().contains("[network] monitoring started fingerprint= A"));
}

TEST_F(NetworkWatcherTest, QueuedQueriesRunOneAtATimeInOrder)
{
    // Each call asks for a query of its own, even while an earlier one is pending, so three
    // answers and three log lines are expected.
    watcher->start();
    watcher->start();
    watcher->start();
    for (const char* fp : {"A", "B", "C"}) {
        ASSERT_TRUE(wait_until([&] { return provider->waiting() > 0; }));
        QThread::msleep(50);  // give a second call the chance to start, if it could
        provider->answer(fp);
        ASSERT_TRUE(wait_until([&] { return watcher->current_fingerprint() == fp; }));
    }
    EXPECT_EQ(provider->max_waiting(), 1);
    QStringList started;
    for (const QString& line : log.take())
        if (line.startsWith("[network] monitoring started"))
            started << line;
    EXPECT_EQ(started, QStringList({"[network] monitoring started fingerprint= A",
                                    "[network] monitoring started fingerprint= B",
                                    "[network] monitoring started fingerprint= C"}));
}

TEST_F(NetworkWatcherTest, SettledChangeCallsHandlerOnce)
{
    watch_changes();
    start_with("A");
    // The first poll moves the pending fingerprint from nothing to B, and a settle query that sees
    // B again confirms it and calls the handler.
    ASSERT_TRUE(drive([](auto, int) { return QStringLiteral("B"); }, [&] { return !changes.empty(); }));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].previous, "A");
    EXPECT_EQ(changes[0].current, "B");
    EXPECT_EQ(watcher->current_fingerprint(), "B");
    EXPECT_TRUE(watcher->pending_fingerprint().isEmpty());
    EXPECT_EQ(log.count_starting("[network] change detected from= A to= B settle_ms= 60"), 1);

    // B holding on afterwards is no further change.
    int polls_after = 0;
    drive([&](auto, int) { ++polls_after; return QStringLiteral("B"); }, [&] { return polls_after >= 5; });
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(NetworkWatcherTest, RevertSeenByPollDropsTheChange)
{
    watch_changes();
    start_with("A");
    // First poll sees B; every later query sees A again.
    bool dropped = false;
    ASSERT_TRUE(drive(
        [&](NetworkWatcher::QueryReason reason, int nth) {
            if (reason == NetworkWatcher::Poll && nth == 0)
                return QStringLiteral("B");
            return QStringLiteral("A");
        },
        [&] {
            // Nothing is pending before the first poll either, so the call count keeps this from
            // ending before B was seen and dropped.
            dropped = watcher->pending_fingerprint().isEmpty() && provider->calls() > 6;
            return dropped;
        }));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(watcher->current_fingerprint(), "A");
    EXPECT_EQ(log.count_starting("[network] change detected"), 1);
}

TEST_F(NetworkWatcherTest, ChangeRevertedDuringSettleIsNoChange)
{
    watch_changes();
    start_with("A");
    // Polls keep seeing B (the settle decides), settles see A: the pending
    // fingerprint turns back into the current one and is then confirmed.
    int settles = 0;
    // The wait also needs no query in flight, so that the second settle's result has been applied
    // before the checks.
    ASSERT_TRUE(drive(
        [&](NetworkWatcher::QueryReason reason, int) {
            if (reason == NetworkWatcher::Settle) {
                ++settles;
                return QStringLiteral("A");
            }
            return QStringLiteral("B");
        },
        [&] { return settles >= 2 && !watcher->query_in_flight(); }));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(watcher->current_fingerprint(), "A");
}

TEST_F(NetworkWatcherTest, KeepsChangingUntilTwoQueriesAgree)
{
    watch_changes();
    start_with("A");
    const QStringList settle_answers = {"C", "D", "E", "E"};
    int settles = 0;
    // The first poll makes B pending. Settles then see C, D and E, each differing from the one
    // before and replacing it, until the second E agrees: four settles and a single change from A
    // to E. Later polls answer X, which must not disturb the settling.
    ASSERT_TRUE(drive(
        [&](NetworkWatcher::QueryReason reason, int nth) {
            if (reason == NetworkWatcher::Settle) {
                ++settles;
                return settle_answers.value(nth, "E");
            }
            return nth == 0 ? QStringLiteral("B") : QStringLiteral("X");
        },
        [&] { return !changes.empty(); }));
    EXPECT_EQ(settles, 4);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].previous, "A");
    EXPECT_EQ(changes[0].current, "E");
}

TEST_F(NetworkWatcherTest, WorksWithoutHandler)
{
    // No change handler is set here, yet the settled fingerprint must still become current.
    start_with("A");
    ASSERT_TRUE(drive([](auto, int) { return QStringLiteral("B"); },
                      [&] { return watcher->current_fingerprint() == "B"; }));
}

TEST_F(NetworkWatcherTest, DestroyedDuringQueryNeitherCrashesNorCallsBack)
{
    watch_changes();
    watcher->start();
    ASSERT_TRUE(wait_until([&] { return provider->waiting() > 0; }));
    delete watcher;
    // Keeps the fixture's destructor from deleting it a second time.
    watcher = nullptr;
    provider->answer("A");
    wait_until([&] { return provider->waiting() == 0; });
    // waiting() drops to 0 as soon as the answer is queued, so the worker gets time to finish.
    // Processing events then delivers anything it may have posted to this thread.
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count_starting("[network] monitoring started"), 0);
    EXPECT_TRUE(changes.empty());
}
