#pragma once

#include "tests/support/standin.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// One stand-in per test program, started before the first test; the
// service origins point at it ("/x/" on the API origin shows that paths
// replace the origin's path).
class ApiTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Settings paths are fixed at the first QSettings use.
        isolated_ = std::make_unique<IsolatedEnvironment>();
        standin_ = std::make_unique<StandIn>();
        ASSERT_TRUE(standin_->started());
        qputenv("ORVANE_API_ORIGIN", (standin_->http_origin() + "/x/").toUtf8());
        qputenv("ORVANE_REALTIME_ORIGIN", standin_->https_origin().toUtf8());
        qputenv("ORVANE_EXTRA_CA_FILE", standin_->ca_file().toUtf8());
        instance_ = this;
    }
    void TearDown() override
    {
        instance_ = nullptr;
        standin_.reset();
        isolated_.reset();
    }
    static StandIn& standin() { return *instance_->standin_; }

private:
    std::unique_ptr<IsolatedEnvironment> isolated_;
    std::unique_ptr<StandIn> standin_;
    static inline ApiTestEnvironment* instance_ = nullptr;
};

inline StandIn& standin() { return ApiTestEnvironment::standin(); }

}  // namespace orvane::test
