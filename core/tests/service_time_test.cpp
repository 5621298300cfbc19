// Lease and share times in the forms the service and the client write them.
#include "core/service_time.h"

#include <gtest/gtest.h>

namespace {

using orvane::core::parse_service_time;

TEST(ServiceTime, ReadsTheServicesFormAndTheClientsOwn)
{
    const QDateTime local(QDate(2026, 3, 1), QTime(8, 0), Qt::LocalTime);
    const QDateTime utc(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
    const struct {
        const char* text;
        QDateTime expected;
    } cases[] = {
        {"2026-03-01 08:00:00", local},
        {" 2026-03-01 08:00:00 ", local},
        {"2026-03-01T08:00:00", local},
        {"2026-03-01T00:00:00Z", utc},  // a lease end worked out from the status poll's seconds
        {"2026-03-01T08:00:00+08:00", utc},
        {"2026-03-01 08:00:00.250", local.addMSecs(250)},
        {"2026-02-30 08:00:00", QDateTime()},
        {"tomorrow", QDateTime()},
        {"", QDateTime()},
    };
    for (const auto& c : cases) {
        const QDateTime parsed = parse_service_time(std::string(c.text));
        EXPECT_EQ(parsed.isValid(), c.expected.isValid()) << c.text;
        if (c.expected.isValid())
            EXPECT_EQ(parsed.toMSecsSinceEpoch(), c.expected.toMSecsSinceEpoch()) << c.text;
        EXPECT_EQ(parse_service_time(QString::fromUtf8(c.text)), parsed) << c.text;
    }
}

}  // namespace
