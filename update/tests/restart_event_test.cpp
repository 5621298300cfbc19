/*
 * Checks that a named event reaches across processes: a test holds or looks up the event here
 * while an update_probe child sets or creates it, so the two share nothing but the name. The
 * child's printed line is read before the state is asserted, which puts its action ahead of the
 * check. The cases cover a set that lasts, two objects on one name, a name without a creator, a
 * killed creator and a failed creation.
 */
#include "update/restart_event.h"

#include "sys/event_notifier.h"
#include "sys/named_event.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"
#include "update/presentation.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::ChildProcess;

namespace {

class RestartEventTest : public ::testing::Test {
protected:
    test::IsolatedEnvironment env;
    // The random part keeps events of parallel or earlier runs apart from this test's own.
    const QString name = "Local\\OrvaneRestart-" + QUuid::createUuid().toString(QUuid::WithoutBraces);

    // Sets the event from another process; its verdict.
    static QString signal_from_other_process(const QString& event_name)
    {
        ChildProcess setter(test::test_bin_path("update_probe"), {"signal", event_name});
        const QString line = setter.read_line();
        setter.wait_exit();
        return line;
    }
};

}  // namespace

TEST_F(RestartEventTest, SetByAnotherProcessStaysSetAndWakesTheNotifier)
{
    update::RestartEvent event(name);
    ASSERT_NE(event.handle(), nullptr);
    EXPECT_EQ(event.name(), name);
    EXPECT_FALSE(event.is_signalled());

    int fired = 0;
    // The handle is watched while still unset, so the 100 ms below must pass without a call;
    // otherwise a later count above 0 would prove nothing.
    sys::EventNotifier notifier(event.handle(), [&] { ++fired; });
    test::spin_for(100);
    EXPECT_EQ(fired, 0);

    // The setter's answer arrives after the set; the event loop has not run
    // since, so the notifier can only fire from here on.
    EXPECT_EQ(signal_from_other_process(name), "signalled 1");
    EXPECT_TRUE(test::wait_until([&] { return fired > 0; }));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(event.is_signalled());
    // Waking the notifier and asking repeatedly must not use up the set, as it would with an event
    // that resets itself.
    test::spin_for(300);
    EXPECT_TRUE(event.is_signalled());
}

TEST_F(RestartEventTest, TwoEventsOfOneNameShareOneState)
{
    update::RestartEvent first(name);
    update::RestartEvent second(name);
    ASSERT_TRUE(first.handle() && second.handle());
    EXPECT_EQ(signal_from_other_process(name), "signalled 1");
    EXPECT_TRUE(first.is_signalled());
    EXPECT_TRUE(second.is_signalled());

    // The updater's reuse: reset through the handle, then set again.
    ASSERT_TRUE(first.handle()->reset());
    EXPECT_FALSE(first.is_signalled());
    EXPECT_FALSE(second.is_signalled());
    EXPECT_EQ(signal_from_other_process(name), "signalled 1");
    EXPECT_TRUE(second.is_signalled());
}

TEST_F(RestartEventTest, NameNobodyCreatedCannotBeSet)
{
    EXPECT_EQ(signal_from_other_process(name), "signalled 0");
    EXPECT_FALSE(update::signal_named_event(name));
    EXPECT_FALSE(update::signal_named_event(QString()));
}

TEST_F(RestartEventTest, EventOfAKilledCreatorIsGone)
{
    ChildProcess creator(test::test_bin_path("update_probe"), {"create", name});
    // The probe prints this only after creating the event, so the set below cannot come too early.
    ASSERT_EQ(creator.read_line(), "ready 1");
    EXPECT_TRUE(update::signal_named_event(name));
    creator.kill();  // SIGKILL
    // A killed process runs no cleanup, so the name has to vanish with the process itself.
    EXPECT_FALSE(update::signal_named_event(name));
}

TEST_F(RestartEventTest, FailedCreationLeavesNoHandle)
{
    update::RestartEvent event(QString{});
    EXPECT_EQ(event.handle(), nullptr);
    EXPECT_FALSE(event.is_signalled());
}
