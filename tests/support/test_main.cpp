#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Exit code of a test program whose every test skipped itself; ctest lists
// it as not run (SKIP_RETURN_CODE in orvane_test), never as passed.
constexpr int kAllSkipped = 77;

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The client shares OpenGL resources between its contexts; so do the tests.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return kAllSkipped;
    return result;
}
