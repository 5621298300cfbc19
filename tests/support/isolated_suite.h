#pragma once

#include "tests/support/test_env.h"
#include "tests/support/file_environment.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvane::test {

// One IsolatedEnvironment for a test file's tests: register it with
// orvane::test::add_file_environment(__FILE__, new IsolatedSuite) so every
// client the tests start works in the same fresh folders, gone when the
// program ends.
class IsolatedSuite : public ::testing::Environment {
public:
    void SetUp() override { current_ = std::make_unique<IsolatedEnvironment>(); }
    void TearDown() override { current_.reset(); }

    // The folders of the running suite (null outside it).
    static IsolatedEnvironment* environment() { return current_.get(); }

private:
    static inline std::unique_ptr<IsolatedEnvironment> current_;
};

}  // namespace orvane::test
