#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace orvane::test {

// A global test environment for the tests written in one file: pass
// __FILE__. One test program holds the tests of a whole folder and a run
// picks some of them, so an environment (a stand-in service, fresh folders)
// is set up only when a test of its file runs. Takes ownership of `env`.
::testing::Environment* add_file_environment(const char* file, ::testing::Environment* env);

// Registers with GoogleTest the environments whose file `wanted` accepts
// and drops the others. Called once by the test main before the tests run.
void install_file_environments(const std::function<bool(const std::string& file)>& wanted);

}  // namespace orvane::test
