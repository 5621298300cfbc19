// The running client's "购买续费" entry shows the demo's catalogue, priced by
// the quantity the user sets, renews ticked demo devices, and buys a month
// through the order confirmation and the QR payment to the receipt.
#include "tests/support/child_process.h"
#include "tests/support/client_widgets.h"
#include "tests/support/demo_session.h"
#include "tests/support/qstring_print.h"
#include "tests/support/seamed_client.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using orvane::test::ask;
using orvane::test::ChildProcess;
using orvane::test::lines_until;

// What `read <what>` shows ("visible= … text= …") once it ends with
// `expected`, or the last read after 30 s. An `expected` that does not say
// whether the widget is visible waits for it to be: the page sets its texts
// before it is shown.
QString read_until(ChildProcess& client, const QString& what, const QString& expected)
{
    const bool any_visibility = expected.startsWith(QLatin1String("visible= "));
    const QString read = orvane::test::read_widget_until(client, what, [&](const QString& reply) {
        return reply.endsWith(expected) && (any_visibility || orvane::test::is_visible(reply));
    });
    return read.mid(read.indexOf(" visible= ") + 1);
}

TEST(PurchaseProcessTest, RailEntryShowsTheDemoCataloguePricedByQuantity)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(orvane::test::shell_ready(*client));

    EXPECT_EQ(ask(*client, "read navigationButton 1", "[test-trace] read "),
              "[test-trace] read navigationButton 1 visible= true enabled= true checked= false text= 购买续费");
    client->write_line("click navigationButton 1");
    QStringList click = lines_until(*client, "[test-trace] clicked ");
    if (click.filter("[shell] page built lazily").isEmpty())
        click << client->wait_for_line("[shell] page built lazily", 30000);
    EXPECT_EQ(click.filter("[shell] page built lazily"), QStringList{"[shell] page built lazily page= 1"});
    EXPECT_TRUE(ask(*client, "state", "[test-trace] main-window ").contains(" page= 1 "));

    // What the user sees once the catalogue is in: tiers, option, card, price.
    EXPECT_EQ(read_until(*client, "purchaseVipTabs 0", "text= V1|V2"),
              "visible= true enabled= true checked= false text= V1|V2");
    EXPECT_EQ(read_until(*client, "purchaseSystemOptionText 0", "text= 安卓12 8+128G"),
              "visible= true enabled= true checked= false text= 安卓12 8+128G");
    EXPECT_EQ(read_until(*client, "purchaseCardTitle 0", "text= 月卡"),
              "visible= true enabled= true checked= false text= 月卡");
    EXPECT_EQ(read_until(*client, "purchaseCardPrice 0", "text= ¥49.00"),
              "visible= true enabled= true checked= false text= ¥49.00");
    EXPECT_EQ(read_until(*client, "purchaseSelectedPrice 0", "text= ¥49.00"),
              "visible= true enabled= true checked= false text= ¥49.00");
    EXPECT_EQ(read_until(*client, "purchaseConfirmButton 0", "text= 确认并支付"),
              "visible= true enabled= true checked= false text= 确认并支付");

    // The demo's V1 table: "1" (one and more) at 49, "10~50" at 45. Two
    // devices cost 49 each; typing a 0 after the 2 makes twenty at 45.
    EXPECT_EQ(ask(*client, "click purchaseQuantityIncrease 0", "[test-trace] "),
              "[test-trace] clicked purchaseQuantityIncrease 0");
    EXPECT_EQ(read_until(*client, "purchaseSelectedPrice 0", "text= ¥98.00"),
              "visible= true enabled= true checked= false text= ¥98.00");
    EXPECT_EQ(ask(*client, "type purchaseQuantityInput 0 0", "[test-trace] "), "[test-trace] typed purchaseQuantityInput 0");
    EXPECT_EQ(read_until(*client, "purchaseQuantityInput 0", "text= 20"),
              "visible= true enabled= true checked= false text= 20");
    EXPECT_EQ(read_until(*client, "purchaseCardPrice 0", "text= ¥45.00"),
              "visible= true enabled= true checked= false text= ¥45.00");
    EXPECT_EQ(read_until(*client, "purchaseSelectedPrice 0", "text= ¥900.00"),
              "visible= true enabled= true checked= false text= ¥900.00");

    // One catalogue load: a system request per tier entry.
    EXPECT_EQ(demo.standin.count("/api/package/get", "GET"), 2);

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0) << client->exit_report().toStdString();
}

TEST(PurchaseProcessTest, RenewModeTicksTwoDemoDevicesOfTwoPlans)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(orvane::test::shell_ready(*client));
    client->write_line("click navigationButton 1");
    lines_until(*client, "[test-trace] clicked ");
    EXPECT_EQ(read_until(*client, "purchaseCardPrice 0", "visible= true enabled= true checked= false text= ¥49.00"),
              "visible= true enabled= true checked= false text= ¥49.00");

    // "续费": the account's own four devices (the one shared with it is not
    // listed), none ticked yet.
    EXPECT_EQ(ask(*client, "click purchaseModeButton 1", "[test-trace] "), "[test-trace] clicked purchaseModeButton 1");
    EXPECT_EQ(read_until(*client, "purchaseRenewCount 0", "共 <b>4</b> 台"),
              "visible= true enabled= true checked= false text= 已选 <b style='color:#111111'>0</b> 台 · 共 <b>4</b> 台");
    EXPECT_EQ(read_until(*client, "purchaseSelectedPrice 0", "text= —"),
              "visible= true enabled= true checked= false text= —");
    EXPECT_TRUE(read_until(*client, "purchaseConfirmButton 0", "text= 确认并支付").startsWith("visible= true enabled= false "));

    // 演示一号 (V1) and 演示二号 (V2): two groups, 49 + 89.
    EXPECT_EQ(ask(*client, "click-cell purchaseRenewTable 0 0 1", "[test-trace] "),
              "[test-trace] clicked cell purchaseRenewTable 0 0 1");
    EXPECT_EQ(ask(*client, "click-cell purchaseRenewTable 0 1 1", "[test-trace] "),
              "[test-trace] clicked cell purchaseRenewTable 0 1 1");
    EXPECT_EQ(read_until(*client, "purchaseSelectedPrice 0", "text= ¥138.00"),
              "visible= true enabled= true checked= false text= ¥138.00");
    EXPECT_EQ(read_until(*client, "purchaseConfirmButton 0", "text= 确认并支付"),
              "visible= true enabled= true checked= false text= 确认并支付");
    EXPECT_EQ(read_until(*client, "purchaseQuantityLabel 0", "text= 已选 2 台 ·"),
              "visible= true enabled= true checked= false text= 已选 2 台 ·");

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

TEST(PurchaseProcessTest, BuyingAMonthShowsItsQrCodeAndThenThePaidReceipt)
{
    orvane::test::SignedInDemo demo;
    ASSERT_TRUE(demo.standin.started());
    auto& client = demo.client;
    ASSERT_TRUE(orvane::test::shell_ready(*client));
    client->write_line("click navigationButton 1");
    lines_until(*client, "[test-trace] clicked ");
    // The page shows once built: wait for what the user sees.
    EXPECT_EQ(read_until(*client, "purchaseCardTitle 0", "visible= true enabled= true checked= false text= 月卡"),
              "visible= true enabled= true checked= false text= 月卡");
    EXPECT_EQ(read_until(*client, "purchaseConfirmButton 0", "visible= true enabled= true checked= false text= 确认并支付"),
              "visible= true enabled= true checked= false text= 确认并支付");

    // "确认并支付": the confirmation; pay only once the agreement is ticked.
    EXPECT_EQ(ask(*client, "click purchaseConfirmButton 0", "[test-trace] "), "[test-trace] clicked purchaseConfirmButton 0");
    EXPECT_EQ(read_until(*client, "orderDialogAmount 0", "text= ¥49.00"),
              "visible= true enabled= true checked= false text= ¥49.00");
    EXPECT_EQ(ask(*client, "click orderDialogPay 0", "[test-trace] "), "[test-trace] not usable orderDialogPay 0");
    EXPECT_EQ(ask(*client, "click purchaseAgreementCheck 0", "[test-trace] "),
              "[test-trace] clicked purchaseAgreementCheck 0");
    EXPECT_EQ(ask(*client, "click orderDialogPay 0", "[test-trace] "), "[test-trace] clicked orderDialogPay 0");

    // The order's code as the screen shows it reads back as its link.
    EXPECT_EQ(read_until(*client, "paymentStatus 0", "visible= false enabled= true checked= false text= 请使用微信扫码支付"),
              "visible= false enabled= true checked= false text= 请使用微信扫码支付");
    QTemporaryDir dir;
    const QString png = dir.filePath("qr.png");
    EXPECT_EQ(ask(*client, "grab paymentQrCode 0 " + png, "[test-trace] "),
              "[test-trace] grabbed paymentQrCode 0 saved= true size= 198x198");
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", png});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), "https://pay.example.test/o/T000001");
    EXPECT_EQ(demo.standin.count("/api/app/pay/genCode", "POST"), 1);

    // The demo reports the order paid from its fourth status query on.
    EXPECT_EQ(read_until(*client, "paymentStatus 0", "visible= false enabled= true checked= false text= 支付成功，时长已到账"),
              "visible= false enabled= true checked= false text= 支付成功，时长已到账");
    EXPECT_EQ(demo.standin.count("/api/app/orderClient/getOrder", "GET"), 4);
    EXPECT_EQ(read_until(*client, "paymentReceiptOrderNumber 0", "text= T000001"),
              "visible= true enabled= true checked= false text= T000001");
    EXPECT_EQ(ask(*client, "click paymentPaidConfirmButton 0", "[test-trace] "),
              "[test-trace] clicked paymentPaidConfirmButton 0");
    EXPECT_EQ(read_until(*client, "purchasePaymentSuccessToast 0", "text= 订单已完成，可在「我的 → 订单」查看"),
              "visible= true enabled= true checked= false text= 订单已完成，可在「我的 → 订单」查看");

    client->write_line("tray-quit");
    EXPECT_EQ(client->wait_exit(30000), 0);
}

}  // namespace
