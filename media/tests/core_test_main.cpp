// GoogleTest main with a plain QCoreApplication, for the sanitizer builds.
#include "tests/support/skipped_cases.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvane::test::record_skipped_cases();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
