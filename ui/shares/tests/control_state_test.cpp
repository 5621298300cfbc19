// The texts of a share's temporary-control state on a fixed clock, and the
// notes and revoke blocks the sharing page takes from them.

#include "ui/shares/control_state.h"
#include "ui/shares/share_clock.h"

#include "tests/support/qstring_print.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {

const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00"), Qt::ISODate);

QString ago(qint64 seconds)
{
    return kNow.addSecs(-seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

core::DeviceShareSummary share(int control_status, const QString& requested_at, bool live = true)
{
    core::DeviceShareSummary s;
    s.id = "901";
    s.rent_id = "101";
    s.active = live;
    s.status = 1;
    s.control_status = control_status;
    s.control_requested_at = requested_at.toStdString();
    return s;
}

class ControlStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::set_share_clock([] { return kNow; });
    }
    void TearDown() override { ui::set_share_clock({}); }
};

TEST_F(ControlStateTest, TextsForOwnerAndGrantee)
{
    struct Case {
        int status;
        QString requested;
        bool live;
        QString owner;
        QString grantee;
    };
    const Case cases[] = {
        {1, ago(9 * 60 + 5), true, "等待同意 · 剩余 0:55", "机主申请 · 剩余 0:55"},
        {1, ago(61), true, "等待同意 · 剩余 8:59", "机主申请 · 剩余 8:59"},
        {1, ago(595), true, "等待同意 · 剩余 0:05", "机主申请 · 剩余 0:05"},
        {1, ago(600), true, "申请已过期", "申请已过期"},
        {1, ago(3600), true, "申请已过期", "申请已过期"},
        {1, "", true, "服务端未返回申请时间", "服务端未返回申请时间"},
        {1, "昨天", true, "服务端未返回申请时间", "服务端未返回申请时间"},
        // "T" between date and time reads the same.
        {1, kNow.addSecs(-61).toString(Qt::ISODate), true, "等待同意 · 剩余 8:59", "机主申请 · 剩余 8:59"},
        {2, ago(30), true, "已获准 · 双方可同时操作", "机主已获准 · 双方可同时操作"},
        {2, "", true, "已获准 · 双方可同时操作", "机主已获准 · 双方可同时操作"},
        {3, ago(4 * 60 + 1), true, "已拒绝 · 5:59 后可重新申请", "已拒绝机主申请"},
        {3, ago(600), true, "拒绝冷却已结束，可重新申请", "已拒绝机主申请"},
        {3, "", true, "服务端未返回拒绝时间", "已拒绝机主申请"},
        {0, ago(30), true, "", ""},
        {4, ago(30), true, "", ""},
        {1, ago(30), false, "", ""},
        {2, ago(30), false, "", ""},
    };
    for (const Case& c : cases) {
        const core::DeviceShareSummary s = share(c.status, c.requested, c.live);
        EXPECT_EQ(ui::control_state_text(s, false), c.owner) << c.status << " " << c.requested.toStdString();
        EXPECT_EQ(ui::control_state_text(s, true), c.grantee) << c.status << " " << c.requested.toStdString();
    }

    // A share that is active but not in force (status 2) is not live.
    core::DeviceShareSummary ended = share(1, ago(30));
    ended.status = 2;
    EXPECT_EQ(ui::control_state_text(ended, false), "");
}

TEST_F(ControlStateTest, RequestOpenOnlyInsideItsWindow)
{
    EXPECT_TRUE(ui::control_request_open(share(1, ago(599))));
    EXPECT_FALSE(ui::control_request_open(share(1, ago(600))));
    EXPECT_FALSE(ui::control_request_open(share(1, "")));
    EXPECT_FALSE(ui::control_request_open(share(2, ago(30))));
    EXPECT_FALSE(ui::control_request_open(share(1, ago(30), false)));
    // A request time ahead of the clock never counts down below the window.
    EXPECT_EQ(ui::control_window_left_ms(share(1, ago(-5))).value_or(0), 605000);
}

TEST_F(ControlStateTest, NotesCarryTheRevokeWaitInTheOwnerView)
{
    core::DeviceShareSummary young = share(1, ago(65));  // granted 50 minutes ago
    young.start_at = ago(50 * 60).toStdString();
    core::DeviceShareSummary old = share(0, "");         // granted two hours ago
    old.id = "902";
    old.rent_id = "102";
    old.start_at = ago(7200).toStdString();
    core::DeviceShareSummary ended = share(2, ago(10), false);
    ended.id = "903";
    ended.rent_id = "103";
    // An older, ended share of device 101 listed after its live one.
    core::DeviceShareSummary former = share(0, "", false);
    former.id = "800";

    // The grant's first hour, as the grant forms reckon it.
    const ui::RevokeWait wait = [](const core::DeviceShareSummary& s) {
        const QDateTime start = QDateTime::fromString(QString::fromStdString(s.start_at), "yyyy-MM-dd HH:mm:ss");
        const qint64 left = kNow.secsTo(start.addSecs(3600));
        return left > 0 ? QStringLiteral("授权满 1 小时才允许回收，还需 %1 分钟").arg((left + 59) / 60) : QString();
    };
    const ui::ControlStateTables owner = ui::control_state_tables({young, old, ended, former}, true, wait);
    EXPECT_EQ(owner.notes.value("101"), "等待同意 · 剩余 8:55 · 授权满 1 小时才允许回收，还需 10 分钟");
    EXPECT_EQ(owner.revoke_blocks.value("101"), "授权满 1 小时才允许回收，还需 10 分钟");
    EXPECT_EQ(owner.notes.value("102"), "");
    ASSERT_TRUE(owner.revoke_blocks.contains("102"));
    EXPECT_EQ(owner.revoke_blocks.value("102"), "");
    EXPECT_TRUE(owner.notes.contains("103"));
    EXPECT_EQ(owner.notes.value("103"), "");
    EXPECT_FALSE(owner.revoke_blocks.contains("103"));
    EXPECT_EQ(owner.notes.size(), 3);

    // The grantee's rows are the shares themselves; no revoke blocks.
    const ui::ControlStateTables grantee = ui::control_state_tables({young, old, ended}, false, wait);
    EXPECT_EQ(grantee.notes.value("901"), "机主申请 · 剩余 8:55");
    EXPECT_EQ(grantee.notes.value("902"), "");
    EXPECT_TRUE(grantee.revoke_blocks.isEmpty());
}

}  // namespace
