#pragma once

// A fixture for tests that drive the demo client on the test's X server:
// the server must start bare; SetUp starts openbox when the test wants a
// window manager, the test body starts `demo_`, and TearDown quits the
// client through the tray (it must exit cleanly) before the window manager
// goes. Link orvane_test_x_desktop and orvane_test_demo_session.

#include "tests/support/demo_session.h"
#include "tests/support/x_desktop.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

class DemoDesktopTest : public ::testing::Test {
protected:
    // A parametrised test answers with its parameter (bare and openbox).
    virtual bool with_window_manager() const { return true; }

    void SetUp() override
    {
        if (qgetenv("DISPLAY").isEmpty())
            GTEST_SKIP() << "needs an X server";
        ASSERT_FALSE(x_window_manager_running()) << "the test starts on a bare X server";
        if (with_window_manager()) {
            window_manager_ = std::make_unique<XWindowManager>();
            ASSERT_TRUE(x_window_manager_running());
        }
    }

    void TearDown() override
    {
        if (demo_ && demo_->client) {
            demo_->client->write_line("tray-quit");
            EXPECT_EQ(demo_->client->wait_exit(30000), 0) << demo_->client->exit_report().toStdString();
        }
        demo_.reset();
        window_manager_.reset();
    }

    std::unique_ptr<XWindowManager> window_manager_;
    std::unique_ptr<SignedInDemo> demo_;
};

// The same, run once bare and once under openbox (INSTANTIATE with
// ::testing::Bool()).
class DemoDesktopParamTest : public DemoDesktopTest, public ::testing::WithParamInterface<bool> {
protected:
    bool with_window_manager() const override { return GetParam(); }
};

}  // namespace orvane::test
