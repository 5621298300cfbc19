/*
 * Runs the probe program as real processes that compete for one name, and reads from their output
 * which became what. State 0 is the primary, 1 a start that found a primary and can activate it,
 * and 2 a failed start with an error code. Commands go in through stdin, and each reply is read
 * before the next step, which keeps the order of events fixed between processes.
 */
#include "sys/named_event.h"
#include "sys/named_mutex.h"
#include "sys/window_marker.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

#include <QThread>

#include <gtest/gtest.h>

using orvane::test::ChildProcess;

namespace {

const QString kName = QStringLiteral("Local\\Tarvossa.Orvane.Main");

class SingleInstanceTest : public ::testing::Test {
protected:
    orvane::test::IsolatedEnvironment env;

    // Without a ready event the probe gets no second argument and passes an empty name on.
    std::unique_ptr<ChildProcess> start(const QString& ready_event = {})
    {
        QStringList args {kName};
        if (!ready_event.isEmpty())
            args << ready_event;
        return std::make_unique<ChildProcess>(orvane::test::test_bin_path("single_instance_probe"), args);
    }
};

TEST_F(SingleInstanceTest, SecondStartActivatesThePrimaryOnce)
{
    auto primary = start();
    ASSERT_EQ(primary->read_line(), "state 0 error 0");
    primary->write_line("listen");
    ASSERT_EQ(primary->read_line(), "listen true 0");

    auto second = start();
    EXPECT_EQ(second->read_line(), "state 1 error 0");
    EXPECT_EQ(second->read_line(), "activate true");
    EXPECT_EQ(second->wait_exit(), 0);

    EXPECT_EQ(primary->read_line(5000), "activated 1");
    // The wait has to run out without a line; a second activation would show up here as "activated
    // 2".
    EXPECT_EQ(primary->read_line(700), "");  // exactly once
    primary->write_line("quit");
    EXPECT_EQ(primary->read_line(), "released");
}

TEST_F(SingleInstanceTest, ActivationsBeforeListenCollapseIntoOne)
{
    auto primary = start();
    ASSERT_EQ(primary->read_line(), "state 0 error 0");
    // Nobody listens yet, but each of these starts still reports success. The request stays
    // pending, and listen then delivers the three as a single call.
    for (int i = 0; i < 3; ++i) {
        auto second = start();
        EXPECT_EQ(second->read_line(), "state 1 error 0");
        EXPECT_EQ(second->read_line(), "activate true");
        second->wait_exit();
    }
    primary->write_line("listen");
    EXPECT_EQ(primary->read_line(), "listen true 0");
    EXPECT_EQ(primary->read_line(5000), "activated 1");
    EXPECT_EQ(primary->read_line(700), "");
}

TEST_F(SingleInstanceTest, ReadyEventDecidesOnlyByWhoHoldsTheMutex)
{
    bool existed = false;
    std::uint32_t error = 0;
    // Held until the test ends, because the probes open this event by its name and it has to exist
    // for them.
    auto ready = orvane::sys::NamedEvent::create("Local\\OrvaneClientReady-1", true, false, &existed, &error);
    ASSERT_TRUE(ready);

    auto holder = start();
    ASSERT_EQ(holder->read_line(), "state 0 error 0");
    // The old client still holds the mutex: secondary.
    auto restarted = start("Local\\OrvaneClientReady-1");
    EXPECT_EQ(restarted->read_line(), "state 1 error 0");
    restarted->wait_exit();
    holder->write_line("quit");
    ASSERT_EQ(holder->read_line(), "released");
    // The exit is awaited as well, so that the old process has no handle left and the one made
    // below is the only one.
    holder->wait_exit();

    // Mutex free (but another handle keeps the name alive): primary.
    auto other_handle = orvane::sys::NamedMutex::create(kName.toStdString(), &existed, &error);
    ASSERT_TRUE(other_handle);
    auto now_primary = start("Local\\OrvaneClientReady-1");
    EXPECT_EQ(now_primary->read_line(), "state 0 error 0");
}

TEST_F(SingleInstanceTest, BadReadyEventsFailWithTheirCodes)
{
    auto missing = start("Local\\OrvaneClientReady-missing");
    // Error 2 is what opening a name that does not exist gives, as the NamedEvent::open check
    // further down shows.
    EXPECT_EQ(missing->read_line(), "state 2 error 2");
    EXPECT_EQ(missing->wait_exit(), 0);

    auto ready = orvane::sys::NamedEvent::create("Local\\OrvaneClientReady-2", true, true, nullptr, nullptr);
    ASSERT_TRUE(ready);
    auto signalled = start("Local\\OrvaneClientReady-2");
    // The event exists but was created already signalled, and that is refused with a code of its
    // own.
    EXPECT_EQ(signalled->read_line(), "state 2 error 87");
    // Until it exits it still holds a handle, so the mutex still exists.
    EXPECT_EQ(signalled->wait_exit(), 0);

    // A failed start does not hold the mutex: the next plain start is primary.
    auto next = start();
    EXPECT_EQ(next->read_line(), "state 0 error 0");
}

TEST_F(SingleInstanceTest, KilledPrimaryLeavesTheNextStartPrimary)
{
    auto primary = start();
    ASSERT_EQ(primary->read_line(), "state 0 error 0");
    primary->write_line("listen");
    ASSERT_EQ(primary->read_line(), "listen true 0");
    // A killed process runs no destructor, so the mutex has to come free through the death of its
    // holder alone.
    primary->kill();
    auto next = start();
    EXPECT_EQ(next->read_line(), "state 0 error 0");
}

TEST_F(SingleInstanceTest, DestructorRemovesMarkerAndReleasesMutex)
{
    auto primary = start();
    ASSERT_EQ(primary->read_line(), "state 0 error 0");
    primary->write_line("listen");
    ASSERT_EQ(primary->read_line(), "listen true 0");
    // The marker leads from the name to the process id of the primary; 0 below means that no
    // marker is found.
    EXPECT_EQ(orvane::sys::find_window_marker((kName + ".Window").toStdString()), primary->pid());
    primary->write_line("quit");
    ASSERT_EQ(primary->read_line(), "released");
    EXPECT_EQ(primary->wait_exit(), 0);
    EXPECT_EQ(orvane::sys::find_window_marker((kName + ".Window").toStdString()), 0);
    std::uint32_t error = 0;
    // The activation event has to be gone too, or a later start could signal an event that nobody
    // serves.
    EXPECT_FALSE(orvane::sys::NamedEvent::open((kName + ".Activate").toStdString(), &error));
    EXPECT_EQ(error, 2u);
    auto next = start();
    EXPECT_EQ(next->read_line(), "state 0 error 0");
}

TEST_F(SingleInstanceTest, UnusableRuntimeFolderFailsWithoutThrowing)
{
    // A file where the runtime folder should be.
    QDir(env.runtime_dir()).removeRecursively();
    // With a plain file at this path the folder can neither be used nor created.
    QFile blocker(env.runtime_dir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto child = start();
    const QString line = child->read_line();
    // The exact code is left open and only has to differ from 0. The normal exit below shows that
    // no exception ended the process.
    EXPECT_TRUE(line.startsWith("state 2 error ")) << line.toStdString();
    EXPECT_NE(line, "state 2 error 0");
    EXPECT_EQ(child->wait_exit(), 0);
}

}  // namespace
