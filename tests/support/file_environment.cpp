/*
 * Holds environments with their source file's name until the test main picks those to hand to
 * GoogleTest; the rest are destroyed unused.
 */
#include "tests/support/file_environment.h"

#include <memory>
#include <utility>
#include <vector>

namespace orvane::test {

namespace {

std::vector<std::pair<std::string, std::unique_ptr<::testing::Environment>>>& pending()
{
    // Built on the first call, so an environment may be added while another file's globals are
    // still being initialised, in whatever order that happens.
    static std::vector<std::pair<std::string, std::unique_ptr<::testing::Environment>>> list;
    return list;
}

}  // namespace

::testing::Environment* add_file_environment(const char* file, ::testing::Environment* env)
{
    pending().emplace_back(file, std::unique_ptr<::testing::Environment>(env));
    return env;
}

void install_file_environments(const std::function<bool(const std::string& file)>& wanted)
{
    for (auto& [file, env] : pending()) {
        if (wanted(file))
            ::testing::AddGlobalTestEnvironment(env.release());  // GoogleTest owns it now
    }
    pending().clear();
}

}  // namespace orvane::test
