// Runs in a process of its own: the warning is logged once per process.
#include "transport/api/device_readers.h"

#include <gtest/gtest.h>

namespace {

QStringList warnings;

void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        warnings << message;
}

TEST(HardwareWarning, LoggedOncePerProcess)
{
    qInstallMessageHandler(capture);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(orvane::transport::hardware_text_of(QJsonObject{{"memory_mb", 8}, {"storage_size_gb", 0}}), "");
    orvane::transport::hardware_text_of(QJsonObject{{"other", 1}});
    qInstallMessageHandler(nullptr);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0], "[api] device hardware fields missing; keys= memory_mb,storage_size_gb");
}

}  // namespace
