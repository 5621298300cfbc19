#pragma once

#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// The stand-in's demo as scripts/run starts it, once for a test file's tests:
// the client's environment (origins, CA file, loopback ICE) is set from its
// ready line before anything reads an origin. Register with
// orvane::test::add_file_environment.
class DemoStandIn : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // The running demo (null outside the program's tests).
    static StandIn* standin();
    // Sets the media node's knobs for a device, or with a port for the
    // device's sessions on that route only.
    static void set_media_knobs(const QString& device, const QJsonObject& knobs, int port = 0);

private:
    std::unique_ptr<IsolatedEnvironment> isolated_;
    std::unique_ptr<StandIn> standin_;
};

}  // namespace orvane::test
