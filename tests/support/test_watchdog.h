#pragma once

namespace orvane::test {

// A hang's report. When ORVANE_TEST_TIMEOUT (ctest's timeout of the test in
// seconds, which orvane_test sets) is given, a test program still running a
// while before that timeout writes to standard error the test it is in and
// every thread's stack (through gdb), so that ctest never ends a test
// without a word on where it waited. The program runs on; ctest still ends
// it. Call once, before RUN_ALL_TESTS.
void start_test_watchdog();

}  // namespace orvane::test
