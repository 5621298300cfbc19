#pragma once

// The wall under test: a shown top-level page on a fresh API client, the
// stand-in reset with a signed-in token, the log captured.

#include "core/user_session.h"
#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/log_capture.h"
#include "tests/support/standin.h"
#include "tests/support/wait.h"
#include "ui/wall/device_wall.h"

#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

inline const core::UserSession kSession{"42", "Someone", "tok-1"};

class DeviceWallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin().reset();
        standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"announcement", ""}});
        orvane::test::clear_log();
        qInstallMessageHandler(orvane::test::capture_log_message);
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        wall_.reset();
        api_.reset();
        qInstallMessageHandler(nullptr);
    }

    // A shown top-level wall of the given size, its announcement answered.
    ui::DeviceWall* make_wall(QSize size = QSize(1400, 860))
    {
        const int before = standin().count("/api/config/1", "GET");
        wall_ = std::make_unique<ui::DeviceWall>(api_.get(), kSession, open_device_, nullptr, nullptr);
        wall_->resize(size);
        wall_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wall_.get()));
        EXPECT_TRUE(wait_until([&] { return standin().count("/api/config/1", "GET") == before + 1; }));
        // The reply runs on the next turns of the event loop.
        orvane::test::spin_for(100);
        return wall_.get();
    }

    template <typename T = QWidget>
    T* child(const char* name)
    {
        T* found = wall_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    std::unique_ptr<transport::RealApiClient> api_;
    // The shell's open-device callback the next wall gets (none by default).
    ui::DeviceWall::OpenDeviceCallback open_device_;
    std::unique_ptr<ui::DeviceWall> wall_;
};

}  // namespace orvane::test
