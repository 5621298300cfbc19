#include "sys/openssl_exit.h"
#include "tests/support/file_environment.h"
#include "tests/support/skipped_cases.h"
#include "tests/support/test_watchdog.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Exit code of a run whose every test skipped itself; ctest lists it as not
// run (SKIP_RETURN_CODE in orvane_test), never as passed. A skip among
// passes is recorded case by case (skipped_cases.h).
constexpr int kAllSkipped = 77;

// Set in each folder's test program: every source its tests own (paths
// relative to the source tree, comma-separated). Absent in a program of its
// own.
extern const char* const orvane_test_program_sources __attribute__((weak));

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(separator, start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// A test's file as the compiler named it (absolute, or relative to the
// build folder when the compiler cache rewrote it) against a path relative
// to the source tree.
bool is_file(const std::string& test_file, const std::string& relative)
{
    if (test_file.size() < relative.size())
        return false;
    if (test_file.compare(test_file.size() - relative.size(), relative.size(), relative) != 0)
        return false;
    return test_file.size() == relative.size() || test_file[test_file.size() - relative.size() - 1] == '/';
}

bool in_files(const std::string& test_file, const std::vector<std::string>& files)
{
    for (const std::string& f : files) {
        if (is_file(test_file, f))
            return true;
    }
    return false;
}

// GoogleTest's wildcard: '*' any text, '?' one character.
bool matches_glob(const char* pattern, const char* text)
{
    if (*pattern == '\0')
        return *text == '\0';
    if (*pattern == '*')
        return matches_glob(pattern + 1, text) || (*text != '\0' && matches_glob(pattern, text + 1));
    if (*text == '\0')
        return false;
    return (*pattern == '?' || *pattern == *text) && matches_glob(pattern + 1, text + 1);
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name)
{
    for (const std::string& p : patterns) {
        if (matches_glob(p.c_str(), name.c_str()))
            return true;
    }
    return false;
}

// GoogleTest's filter: positive patterns, then '-' and negative ones.
bool passes_filter(const std::string& filter, const std::string& name)
{
    const std::size_t dash = filter.find('-');
    const std::string positive = filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
    const std::vector<std::string> pos = split(positive, ':');
    if (!pos.empty() && !matches_any(pos, name))
        return false;
    return !matches_any(split(negative, ':'), name);
}

// "--orvane_sources=a,b": taken out of the arguments.
std::vector<std::string> take_sources_argument(int& argc, char** argv)
{
    static const char kFlag[] = "--orvane_sources=";
    std::vector<std::string> sources;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
            sources = split(argv[i] + sizeof kFlag - 1, ',');
        else
            argv[out++] = argv[i];
    }
    argc = out;
    argv[argc] = nullptr;
    return sources;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the client: GStreamer threads of a test may outlive main.
    orvane::sys::keep_openssl_until_exit();
    const std::vector<std::string> sources = take_sources_argument(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    orvane::test::record_skipped_cases();

    // Keep the test cases written in this test's sources, within any
    // filter given on the command line, and set up only their files'
    // environments.
    const std::vector<std::string> owned =
        &orvane_test_program_sources != nullptr ? split(orvane_test_program_sources, ',') : std::vector<std::string>();
    const std::string user_filter = ::testing::GTEST_FLAG(filter);
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    std::string filter;
    std::set<std::string> running_files;
    int from_sources = 0;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            const std::string name = std::string(info.test_suite_name()) + "." + info.name();
            if (!owned.empty() && !in_files(info.file(), owned)) {
                std::fprintf(stderr, "test %s (%s) belongs to no test of this program: name its file in a test's SOURCES\n",
                             name.c_str(), info.file());
                return 1;
            }
            if (!sources.empty() && !in_files(info.file(), sources))
                continue;
            ++from_sources;
            if (!passes_filter(user_filter, name))
                continue;
            running_files.insert(info.file());
            filter += (filter.empty() ? "" : ":") + name;
        }
    }
    if (!sources.empty() && from_sources == 0) {
        std::fprintf(stderr, "no test case is written in the sources given (--orvane_sources)\n");
        return 1;
    }
    if (sources.empty()) {
        orvane::test::install_file_environments([&](const std::string& file) { return running_files.count(file) != 0; });
    } else {
        ::testing::GTEST_FLAG(filter) = filter.empty() ? std::string("-*") : filter;
        // A helper source of the test (a shared fixture) may bring the environment.
        orvane::test::install_file_environments(
            [&](const std::string& file) { return !running_files.empty() && in_files(file, sources); });
    }

    // The client shares OpenGL resources between its contexts; so do the tests.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    orvane::test::start_test_watchdog();
    const int result = RUN_ALL_TESTS();
    if (result == 0 && orvane::test::every_case_skipped(unit))
        return kAllSkipped;
    return result;
}
