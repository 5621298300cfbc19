// The order confirmation and the payment dialog of the purchase page under
// Xvfb, against the stand-in's real HTTP: scripted orders, status
// sequences, held and delayed replies.
#include "ui/commerce/purchase_page.h"

#include "transport/api/real_api_client.h"
#include "transport/api/tests/api_test_env.h"
#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "ui/commerce/payment_widgets.h"
#include "ui/commerce/purchase_payment_dialog.h"
#include "ui/components/legal_document_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/window_canvas.h"
#include "tests/support/file_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvane;
using orvane::test::spin_for;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

// Namespace-scope initialisation runs before main, so the environment is registered against this
// source file before a test in it can start.
const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

// The id and token must agree with the tokens entry in catalogue(), which maps "tok-1" to "42".
const core::UserSession kSession{"42", "Someone", "tok-1"};
const QString kGenCode = QStringLiteral("/api/app/pay/genCode");
const QString kGetOrder = QStringLiteral("/api/app/orderClient/getOrder");
// The QR pixel checks depend on the length of this link: they expect a code 29 modules wide, and a
// longer or shorter link can change that size.
const QString kUrl = QStringLiteral("https://pay.example.test/o/12345678");

// One vip, one system and one package leave the page a single possible selection, so the expected
// labels and amounts can be fixed strings. The key "1" under systems equals the id of the vip. The
// vip_name "V1" and the vip_level "v1" differ in case, which shows in the tests which of the two a
// label was built from.
QJsonObject catalogue()
{
    // The unit price 9.9 leads to "¥9.90 × 3" and "¥29.70" for three devices. The origin_price of
    // 59 is far from it, so an order built from the wrong price would be noticed.
    const QJsonObject package{{"actually_package_id", 301}, {"title", "月卡"}, {"tag", ""}, {"activate_name", ""},
                              {"day", 30}, {"origin_price", 59}, {"renew_display", true},
                              {"price", QJsonObject{{"1", 9.9}}}};
    return QJsonObject{
        {"tokens", QJsonObject{{"tok-1", "42"}}},
        {"vips", QJsonArray{QJsonObject{{"id", 1}, {"vip_name", "V1"}, {"device_json", R"({"memory":8,"storage":128})"}}}},
        {"systems", QJsonObject{{"1", QJsonArray{QJsonObject{{"id", 11}, {"vip_level", "v1"}, {"system_version_name", "12"},
                                                             {"activate_package", QJsonArray{package}}}}}}}};
}

// Waits until pred() holds, deleting what was closed meanwhile (closed
// dialogs go through deleteLater, which a nested event loop never runs).
template <typename Pred>
bool wait_deleted(Pred pred)
{
    // The predicate runs after the deferred deletes have been flushed, so it sees the widgets that
    // are really left. It has to look them up afresh each time, because a pointer taken earlier
    // may refer to an object this loop has just deleted.
    return wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return pred();
    });
}

QString iso(const QDateTime& time)
{
    // Converting to UTC first gives the text a trailing Z, so it names the same instant whatever
    // the local zone. The milliseconds stay in because the countdown rounds up from them.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A created order: number, QR text and the payment window on the
// service's clock.
QJsonObject created(const QString& number, const QString& url, const QString& expires, const QString& server)
{
    return QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"orderNum", number}, {"code_url", url},
                                                                              {"expires_at", expires},
                                                                              {"server_time", server}}}}}};
}

QJsonObject created(const QString& number = QStringLiteral("12345678"), const QString& url = kUrl)
{
    // Both stamps come from one clock reading, so the payment window is exactly 900 s, however
    // long it takes to build the reply.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return created(number, url, iso(now.addSecs(900)), iso(now));
}

// The tests use status 1 for pending, 6 for paid, 7 for closed, 10 for failed and 11 for expired.
// The expiry lies 600 s ahead of the server time, so a pending reply renews the deadline rather
// than ending the countdown.
QJsonObject status_reply(int status, const QString& paid_at = QString())
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QJsonObject{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"status", status}, {"paid_at", paid_at},
                                                                              {"expires_at", iso(now.addSecs(600))},
                                                                              {"server_time", iso(now)}}}}}};
}

// The error travels as a code inside the JSON body. The page is expected to put its own prefix
// before the message, one for a failed create and another for a failed query.
QJsonObject failure(const QString& message)
{
    return QJsonObject{{"json", QJsonObject{{"code", 500}, {"msg", message}}}};
}

// Holds a client, a window and the page inside it for one test, and finds widgets by object name.
// Tests drive the page through its public methods or by clicking, script the service's replies,
// and wait on page state instead of sleeping, except where they check that nothing happens.
class PurchasePaymentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Many checks compare absolute request counts, such as exactly one POST to kGenCode, so
        // requests or scripts left from an earlier test would break them.
        standin().reset();
        standin().set_data(catalogue());
        api_ = std::make_unique<transport::RealApiClient>();
    }
    void TearDown() override
    {
        // The page is a child of the window and was given a raw pointer to the client, so the
        // window has to go first. The short spin afterwards lets events that are already queued
        // run before the next test starts.
        window_.reset();
        api_.reset();
        spin_for(10);
    }

    // The page inside a plain window (the page's window is what the
    // confirmation covers), catalogue loaded, 3 devices.
    ui::PurchasePage* make_page(int window_width = 1300)
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(window_width, 900);
        // The window owns the page through the Qt parent link. The callback counts its runs in
        // done_, which is how tests see that a payment was reported, and how often.
        page_ = new ui::PurchasePage(api_.get(), kSession, window_.get(), [this] { ++done_; });
        // The page keeps this size whatever the width of the window, so a test that resizes the
        // window changes what the confirmation covers and not the page's own layout.
        page_->setGeometry(0, 0, 1300, 900);
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // The end of loading alone is not enough: without a selected package the confirmation does
        // not open, so both conditions are awaited before the quantity is set.
        EXPECT_TRUE(wait_until([&] { return !page_->packages_loading() && page_->selected_package() >= 0; }));
        page_->findChild<QSpinBox*>(QStringLiteral("purchaseQuantity"))->setValue(3);
        return page_;
    }

    // The search starts at the window and goes by name, so a dialog that is closed but not yet
    // deleted is still found. Tests therefore use wait_deleted before they expect null or open the
    // next one.
    QDialog* confirmation() { return window_->findChild<QDialog*>(QStringLiteral("purchaseOrderConfirmation")); }
    template <typename T = QWidget>
    T* in_confirmation(const char* name)
    {
        QDialog* dialog = confirmation();
        // Null can mean that there is no dialog, no canvas in it, or no child of that name and
        // type in the canvas's content.
        auto* canvas = dialog ? dialog->findChild<ui::WindowCanvas*>() : nullptr;
        return canvas ? canvas->content_widget()->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    template <typename T = QWidget>
    T* in_payment(const char* name)
    {
        // payment_dialog() is expected to be null as soon as the dialog closes, so unlike
        // confirmation() this needs no wait for deferred deletion. It does need a live page_.
        ui::PurchasePaymentDialog* dialog = page_->payment_dialog();
        return dialog ? dialog->panel()->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    QString payment_text(const char* name)
    {
        auto* label = in_payment<QLabel>(name);
        // The marker keeps a missing label apart from an empty one; a test that expects ""
        // therefore also proves that the label exists.
        return label ? label->text() : QStringLiteral("<none>");
    }
    bool shown(const char* name)
    {
        QWidget* w = in_payment(name);
        // Visibility is asked relative to the panel, so the answer reflects what was hidden inside
        // the dialog and does not depend on the dialog itself being on screen.
        return w && w->isVisibleTo(page_->payment_dialog()->panel());
    }
    // Opens the payment dialog and waits for the order's QR code.
    void pay_until_qr()
    {
        page_->open_payment_dialog();
        // ASSERT_TRUE returns from this helper alone, so after a timeout the calling test goes on
        // with its next line. The streamed status text then tells which state the dialog was stuck
        // in.
        ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentAwaitingScan; }))
            << payment_text("paymentStatus").toStdString();
    }
    QJsonObject last_order_body()
    {
        const QJsonArray sent = standin().requests(kGenCode, "POST");
        // With no order sent the result is an empty object, so checks on its fields fail on their
        // values instead of reading past the end of the array.
        return sent.isEmpty() ? QJsonObject()
                              : QJsonDocument::fromJson(test::StandIn::body(sent.last().toObject())).object();
    }

    // Members are destroyed in reverse order of declaration, so keeping api_ above window_ makes
    // the client outlive the page even without TearDown.
    std::unique_ptr<transport::RealApiClient> api_;
    std::unique_ptr<QWidget> window_;
    // Not owned: it dangles once window_ is reset, so a test that destroys the window early has to
    // clear it.
    ui::PurchasePage* page_ = nullptr;
    int done_ = 0;
};

// --- Order confirmation ---------------------------------------------------------------

TEST_F(PurchasePaymentTest, TheConfirmationRepeatsTheOrderOverAMask)
{
    // Holds back the systems reply for key "1" until release("catalogue"). make_page() cannot be
    // used here, because it would wait for the very load this test keeps open.
    standin().set_data(QJsonObject{{"system_holds", QJsonObject{{"1", "catalogue"}}}});
    window_ = std::make_unique<QWidget>();
    window_->resize(1300, 900);
    page_ = new ui::PurchasePage(api_.get(), kSession, window_.get(), {});
    page_->setGeometry(0, 0, 1300, 900);
    window_->show();
    // Nothing is selected while the catalogue loads: nothing opens.
    page_->open_order_confirmation();
    EXPECT_EQ(confirmation(), nullptr);
    EXPECT_EQ(window_->findChild<QWidget*>(QStringLiteral("purchaseOrderMask")), nullptr);
    standin().release("catalogue");
    ASSERT_TRUE(wait_until([&] { return !page_->packages_loading() && page_->selected_package() >= 0; }));
    page_->findChild<QSpinBox*>(QStringLiteral("purchaseQuantity"))->setValue(3);

    page_->findChild<QAbstractButton*>(QStringLiteral("purchaseConfirmButton"))->click();
    QDialog* dialog = confirmation();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "确认订单");
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The dialog is a top-level window with a position in screen coordinates, hence mapToGlobal.
    // The mask is a child of the window, so its geometry is compared with the window's own rect.
    EXPECT_EQ(dialog->geometry(), QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size()));
    auto* mask = window_->findChild<QWidget*>(QStringLiteral("purchaseOrderMask"));
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(mask->isVisible());
    EXPECT_EQ(mask->geometry(), window_->rect());

    EXPECT_EQ(in_confirmation<QLabel>("orderDialogTitle")->text(), "确认订单");
    // Composed of the system's vip_level and version name, then memory and storage from
    // device_json. The lower-case "v1" shows that vip_name is not used here.
    EXPECT_EQ(in_confirmation<QLabel>("orderDialogConfiguration")->text(), "v1 · 安卓12 8+128G");
    EXPECT_EQ(in_confirmation<QLabel>("orderDialogDetail")->text(), "月卡（30 天） · 3 台");
    QStringList rows;
    // Rows share one object name and are collected in child order, so the comparison below fixes
    // their order as well as their text.
    for (QWidget* row : confirmation()->findChild<ui::WindowCanvas*>()->content_widget()->findChildren<QWidget*>(
             QStringLiteral("orderDialogRow")))
        rows << row->findChild<QLabel*>(QStringLiteral("orderDialogFieldLabel"))->text() + "=" +
                    row->findChild<QLabel*>(QStringLiteral("orderDialogFieldValue"))->text();
    EXPECT_EQ(rows, (QStringList{"套餐金额=¥9.90 × 3", "优惠券=未使用"}));
    // Three devices at 9.90 make 29.70.
    EXPECT_EQ(in_confirmation<QLabel>("orderDialogAmount")->text(), "¥29.70");
    auto* alipay = in_confirmation<QAbstractButton>("orderDialogAlipay");
    EXPECT_EQ(alipay->text(), "支付宝（暂不支持）");
    EXPECT_FALSE(alipay->isEnabled());
    EXPECT_EQ(in_confirmation<QLabel>("orderDialogWechatLabel")->text(), "微信支付");

    // Cancelling closes it and the mask goes with it.
    in_confirmation<QAbstractButton>("orderDialogCancel")->click();
    // The mask is hidden at once but deleted later, so the pointer is read here, before
    // wait_deleted flushes the deletes. After that it must not be used.
    EXPECT_FALSE(mask->isVisible());
    EXPECT_TRUE(wait_deleted([&] { return !confirmation() && !window_->findChild<QWidget*>("purchaseOrderMask"); }));
    // No method is given, so this covers requests of every kind: opening and cancelling the
    // confirmation must not create an order.
    EXPECT_EQ(standin().count(kGenCode), 0);
}

TEST_F(PurchasePaymentTest, TheSurfaceFitsThePageWindowUpTo739Pixels)
{
    make_page();
    // The surface is as wide as the window less 42, kept between 0 and 739. For 800 that is 758,
    // capped to 739; for 700 it is 658; for 30 it would be -12 and becomes 0.
    for (const auto& [width, expected] : {std::pair{800, 739}, std::pair{700, 658}, std::pair{30, 0}}) {
        window_->resize(width, 600);
        page_->open_order_confirmation();
        ASSERT_NE(confirmation(), nullptr);
        EXPECT_TRUE(wait_until([&] { return in_confirmation("orderDialogSurface")->width() == expected; }))
            << width << ": " << in_confirmation("orderDialogSurface")->width();
        // The height follows the same margin: 600 - 42 = 558.
        EXPECT_EQ(in_confirmation("orderDialogSurface")->maximumHeight(), 558) << width;
        confirmation()->reject();
        // The next round looks the dialog up by name, so the old one must be gone or it could be
        // found in place of the new one.
        ASSERT_TRUE(wait_deleted([&] { return !confirmation() && !window_->findChild<QWidget*>("purchaseOrderMask"); }));
    }
    // Resizing the window while it is open: the mask keeps covering it, the
    // dialog follows and the surface stays capped.
    window_->resize(900, 700);
    page_->open_order_confirmation();
    QDialog* dialog = confirmation();
    auto* mask = window_->findChild<QWidget*>(QStringLiteral("purchaseOrderMask"));
    window_->resize(1400, 1000);
    EXPECT_TRUE(wait_until([&] { return mask->geometry() == QRect(0, 0, 1400, 1000); }));
    EXPECT_TRUE(wait_until([&] { return dialog->size() == QSize(1400, 1000); }));
    // The design size has to follow the resize along with the dialog, so that the content is laid
    // out for 1400 by 1000 and not for the size at opening.
    EXPECT_EQ(dialog->property("windowContentDesignSize").toSize(), QSize(1400, 1000));
    EXPECT_EQ(in_confirmation("orderDialogSurface")->width(), 739);
    window_->resize(720, 600);
    EXPECT_TRUE(wait_until([&] { return mask->geometry() == QRect(0, 0, 720, 600); }));
    // 720 - 42 = 678, so the surface also shrinks below its cap while the dialog is open.
    EXPECT_TRUE(wait_until([&] { return in_confirmation("orderDialogSurface")->width() == 678; }))
        << in_confirmation("orderDialogSurface")->width();
}

TEST_F(PurchasePaymentTest, PayWaitsForTheAgreementAndItsLinkOpensTheDocument)
{
    make_page();
    page_->open_order_confirmation();
    auto* pay = in_confirmation<QAbstractButton>("orderDialogPay");
    auto* check = in_confirmation<QAbstractButton>("purchaseAgreementCheck");
    const QString tip = QStringLiteral("请先阅读并勾选《会员服务协议》后再支付");
    EXPECT_FALSE(pay->isEnabled());
    EXPECT_EQ(pay->toolTip(), tip);
    // The box starts unticked, and an even number of clicks leaves it unticked again. The single
    // click near the end of the test relies on that to tick it. Two full rounds show that the
    // button and its tooltip follow the box both ways.
    for (const bool ticked : {true, false, true, false}) {
        check->click();
        EXPECT_EQ(pay->isEnabled(), ticked);
        EXPECT_EQ(pay->toolTip(), ticked ? QString() : tip);
    }

    in_confirmation<QAbstractButton>("purchaseAgreementLink")->click();
    // The document dialog is a child of the confirmation, which must stay open beneath it and be
    // visible again when the document closes.
    auto* legal = confirmation()->findChild<ui::components::LegalDocumentDialog*>();
    ASSERT_NE(legal, nullptr);
    EXPECT_TRUE(legal->isVisible());
    EXPECT_EQ(legal->windowTitle(), "会员服务协议");
    EXPECT_EQ(legal->property("document").toString(), "user");
    EXPECT_EQ(legal->property("documentPageCount").toInt(), 8);
    EXPECT_EQ(legal->panel()->findChild<QLabel*>("legalDocumentTitle")->text(), "会员服务协议");
    // The error label exists only when something went wrong, so its absence, together with the
    // page count, shows that the document was loaded.
    EXPECT_EQ(legal->panel()->findChild<QLabel*>("legalDocumentError"), nullptr);
    EXPECT_EQ(legal->panel()->width(), 1162);
    auto* done = legal->panel()->findChild<QAbstractButton*>("legalDocumentDone");
    EXPECT_EQ(done->text(), "返回订单");
    done->click();
    EXPECT_TRUE(wait_deleted([&] { return !confirmation()->findChild<ui::components::LegalDocumentDialog*>(); }));
    EXPECT_TRUE(confirmation()->isVisible());

    // Ticked, "确认支付" closes the card and opens the payment dialog.
    check->click();
    pay->click();
    EXPECT_TRUE(wait_deleted([&] { return !confirmation() && !window_->findChild<QWidget*>("purchaseOrderMask"); }));
    ASSERT_NE(page_->payment_dialog(), nullptr);
    // Opening the payment dialog is enough to send the order; no further click is involved.
    EXPECT_TRUE(wait_until([&] { return standin().count(kGenCode, "POST") == 1; }));
}

// --- Payment dialog -------------------------------------------------------------------

// What zbarimg reads from a PNG of the widget as it is painted.
QString decoded_qr(QWidget* widget)
{
    // The directory and the image in it are removed when this goes out of scope, which is after
    // zbarimg has finished reading.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    // Problems come back as marker strings that cannot equal a link, so the caller's comparison
    // fails and prints the cause.
    if (!widget->grab().save(path, "PNG"))
        return QStringLiteral("<not saved>");
    QProcess zbar;
    // With --raw the output is the bare content without a symbol type in front, so it can be
    // compared with the link directly.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // This is also false when the program could not be started, so a machine without zbarimg
    // yields the same marker. A picture with no readable code gives an empty string instead.
    if (!zbar.waitForFinished(30000))
        return QStringLiteral("<zbarimg did not finish>");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

TEST_F(PurchasePaymentTest, PayingCreatesOneOrderFromTheSnapshotAndShowsItsQrCode)
{
    make_page();
    QJsonObject held = created();
    // Holding the reply keeps the page in PaymentCreating for as long as the checks below need;
    // release("order") lets it continue.
    held.insert("hold", "order");
    standin().script("POST", kGenCode, held);
    page_->open_payment_dialog();
    ui::PurchasePaymentDialog* dialog = page_->payment_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "微信扫码支付");
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentCreating);
    EXPECT_EQ(payment_text("paymentStatus"), "正在创建支付信息…");
    auto* icon = in_payment<ui::PaymentStateIcon>("paymentStateIcon");
    EXPECT_TRUE(icon->spinning());
    EXPECT_EQ(icon->size(), QSize(26, 26));
    EXPECT_TRUE(icon->timer()->isActive());
    const int angle = icon->angle();
    EXPECT_TRUE(wait_until([&] { return icon->angle() != angle; }));
    // The icon turns in steps of 36 degrees, and several steps may pass between two looks. Adding
    // 360 covers the wrap: from 324 to 0 gives 0 - 324 + 360 = 36, still a multiple of 36.
    EXPECT_EQ((icon->angle() - angle + 360) % 36, 0);
    EXPECT_TRUE(shown("paymentState"));
    EXPECT_FALSE(shown("paymentQrContainer"));
    EXPECT_FALSE(shown("paymentRetryButton"));
    EXPECT_FALSE(shown("paymentPaidState"));
    EXPECT_EQ(payment_text("paymentOrderPackage"), "新购 · v1");
    EXPECT_EQ(payment_text("paymentOrderConfig"), "安卓12 8+128G");
    EXPECT_EQ(payment_text("paymentOrderQuantity"), "3 台 × 30 天");
    EXPECT_EQ(payment_text("paymentOrderAmount"), "¥29.70");

    ASSERT_TRUE(wait_until([&] { return standin().count(kGenCode, "POST") == 1; }));
    const QJsonObject body = last_order_body();
    EXPECT_EQ(body.value("buy_number").toInt(), 3);
    EXPECT_DOUBLE_EQ(body.value("total_price").toDouble(), 29.7);
    // Both fields carry the amount to pay, 29.7, and not three times the package's origin_price,
    // which would be 177.
    EXPECT_EQ(body.value("origin_price"), body.value("total_price"));
    // Opening again only raises the dialog.
    page_->open_payment_dialog();
    EXPECT_EQ(page_->payment_dialog(), dialog);

    standin().release("order");
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentAwaitingScan; }));
    EXPECT_EQ(payment_text("paymentStatus"), "请使用微信扫码支付");
    EXPECT_TRUE(shown("paymentQrContainer"));
    EXPECT_FALSE(shown("paymentState"));
    // The window is 900 s, so the text reads 15:00 or, a moment later, 14:59. Comparing up to the
    // first digit accepts both.
    EXPECT_TRUE(payment_text("paymentCountdown").startsWith("剩余支付时间 1")) << payment_text("paymentCountdown").toStdString();
    EXPECT_EQ(page_->order_number(), "12345678");
    EXPECT_TRUE(page_->poll_timer()->isActive());
    EXPECT_EQ(page_->poll_timer()->interval(), 2000);
    EXPECT_TRUE(page_->countdown_timer()->isActive());
    EXPECT_EQ(page_->countdown_timer()->interval(), 1000);

    // The code as painted reads back as the service's link, with 5 px
    // modules from (26, 26).
    auto* qr = in_payment<QLabel>("paymentQrCode");
    // 29 modules of 5 px are 145 px. Starting at 26 they end before 171, which leaves 27 px of
    // white on the far side of the 198.
    ASSERT_EQ(qr->size(), QSize(198, 198));
    EXPECT_EQ(decoded_qr(qr), kUrl);
    const QImage image = qr->grab().toImage();
    // Each probe lands on a known part of the finder patterns. (28, 28) is the middle of the dark
    // corner module, and x = 25 is the last white column before it. (33, 33) lies in module (1,
    // 1), the light ring. x = 168 is the middle of the last module, and x = 171 is the first
    // column past the code.
    EXPECT_EQ(image.pixelColor(28, 28), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(25, 28), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(28 + 5, 28 + 5), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(26 + 29 * 5 - 3, 28), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(26 + 29 * 5, 28), QColor(Qt::white));
    EXPECT_EQ(standin().count(kGenCode, "POST"), 1);
}

TEST_F(PurchasePaymentTest, ALinkTooLongForAnyCodeIsACreateFailure)
{
    make_page();
    // The link has 25 + 3000 = 3025 characters. The largest QR code holds 2953 bytes, so no
    // version or error correction level can take it.
    standin().script("POST", kGenCode, created("1", QStringLiteral("https://pay.example.test/") + QString(3000, 'x')));
    page_->open_payment_dialog();
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentCreateFailed; }));
    EXPECT_EQ(payment_text("paymentStatus"), "服务端支付链接过长，无法生成二维码");
    // The reply did carry the number "1", but an order whose code cannot be shown must not be kept
    // or polled.
    EXPECT_TRUE(page_->order_number().empty());
    EXPECT_FALSE(page_->poll_timer()->isActive());
    EXPECT_TRUE(shown("paymentRetryButton"));
    EXPECT_EQ(in_payment<QAbstractButton>("paymentRetryButton")->text(), "重试");
}

TEST_F(PurchasePaymentTest, CreateFailuresAreCheckedInOrderAndRetrySendsTheSameSnapshot)
{
    make_page();
    // The order of the checks shows in the second case: number and link are both missing and the
    // message is about the link, so the link is checked first. The last two cases break one time
    // each, first the expiry, then the server time with its month 13.
    const struct {
        QJsonObject reply;
        QString text;
    } cases[] = {
        {failure(QStringLiteral("库存不足 <b>%1</b>")), QStringLiteral("创建订单失败：库存不足 <b>%1</b>")},
        {created(QString(), QString()), QStringLiteral("创建订单失败：服务端缺少支付二维码")},
        {created(QString(), kUrl), QStringLiteral("创建订单失败：服务端未返回订单号")},
        {created(QStringLiteral("1"), kUrl, QStringLiteral("soon"), iso(QDateTime::currentDateTimeUtc())),
         QStringLiteral("创建订单失败：服务端支付有效期或时间无效")},
        {created(QStringLiteral("1"), kUrl, iso(QDateTime::currentDateTimeUtc()), QStringLiteral("2024-13-45T00:00:00Z")),
         QStringLiteral("创建订单失败：服务端支付有效期或时间无效")},
    };
    for (const auto& c : cases) {
        standin().script("POST", kGenCode, c.reply);
        page_->open_payment_dialog();
        ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentCreateFailed; }))
            << c.text.toStdString();
        // The first message contains tags and a %1. Both have to arrive unchanged, which would
        // fail if the finished text went through another arg() call.
        EXPECT_EQ(payment_text("paymentStatus"), c.text);
        EXPECT_EQ(in_payment<QAbstractButton>("paymentRetryButton")->text(), "重试");
        EXPECT_TRUE(shown("paymentRetryButton"));
        EXPECT_FALSE(shown("paymentQrContainer"));
        EXPECT_FALSE(page_->poll_timer()->isActive());
        // Rejecting clears payment_dialog() at once, so the next round opens a new dialog and
        // sends a new order instead of raising this one.
        page_->payment_dialog()->reject();
        ASSERT_EQ(page_->payment_dialog(), nullptr);
    }

    // "重试" after a failure: the snapshot taken when the dialog opened, not
    // the page's selection now.
    standin().script("POST", kGenCode, QJsonArray{failure(QStringLiteral("忙")), created()});
    // The cases above have already sent orders, so the two attempts below are counted from here.
    // The same number is the index of the first of them in the request list.
    const int before = standin().count(kGenCode, "POST");
    page_->open_payment_dialog();
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentCreateFailed; }));
    // The change comes between the failure and the retry, so an order read from the page at retry
    // time would carry 5 instead of 3.
    page_->findChild<QSpinBox*>(QStringLiteral("purchaseQuantity"))->setValue(5);
    in_payment<QAbstractButton>("paymentRetryButton")->click();
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentCreating);
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentAwaitingScan; }));
    const QJsonArray sent = standin().requests(kGenCode, "POST");
    ASSERT_EQ(sent.size(), before + 2);
    for (const int i : {before, before + 1}) {
        const QJsonObject body = QJsonDocument::fromJson(test::StandIn::body(sent[i].toObject())).object();
        EXPECT_EQ(body.value("buy_number").toInt(), 3) << i;
    }
    EXPECT_EQ(payment_text("paymentOrderQuantity"), "3 台 × 30 天");
    EXPECT_EQ(page_->quantity(), 5);
}

TEST_F(PurchasePaymentTest, TheCountdownRunsOnTheServicesClock)
{
    make_page();
    // The countdown reads this variable instead of a real clock. The page's timer still ticks, but
    // the text changes only when the test moves now_ms or sets a new deadline.
    qint64 now_ms = 1000;
    page_->set_payment_clock([&] { return now_ms; });
    // The local clock is an hour off the service's; 299 s are left.
    const QDateTime server = QDateTime::currentDateTimeUtc().addSecs(3600);
    standin().script("POST", kGenCode, created(QStringLiteral("7"), kUrl, iso(server.addSecs(299)), iso(server)));
    // Time is up in every status reply; the first one waits.
    const QDateTime stamp = QDateTime::currentDateTimeUtc();
    // Equal stamps mean that no time is left. The hold matters because the page polls while the
    // test runs, and a reply arriving early would replace the deadlines set by hand below.
    QJsonObject pending{{"hold", "status"},
                        {"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"status", 1}, {"expires_at", iso(stamp)},
                                                                              {"server_time", iso(stamp)}}}}}};
    standin().script("GET", kGetOrder, pending);
    pay_until_qr();
    EXPECT_EQ(payment_text("paymentCountdown"), "剩余支付时间 04:59");
    // 299 000 - 1 500 leaves 297 500 ms, which rounds up to 298 s, that is 04:58.
    now_ms += 1500;
    page_->update_payment_countdown();
    EXPECT_EQ(payment_text("paymentCountdown"), "剩余支付时间 04:58");

    // Seconds round up: 1 ms left reads 00:01; an hour reads 60:00.
    ASSERT_TRUE(page_->sync_payment_deadline("2024-05-06T07:08:09.001Z", "2024-05-06T07:08:09Z"));
    page_->update_payment_countdown();
    EXPECT_EQ(payment_text("paymentCountdown"), "剩余支付时间 00:01");
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentAwaitingScan);
    ASSERT_TRUE(page_->sync_payment_deadline("2024-05-06T08:08:09Z", "2024-05-06T07:08:09Z"));
    page_->update_payment_countdown();
    EXPECT_EQ(payment_text("paymentCountdown"), "剩余支付时间 60:00");
    // A time that does not parse is refused and the previous deadline stays, so the display still
    // reads 60:00.
    EXPECT_FALSE(page_->sync_payment_deadline("tomorrow", "2024-05-06T07:08:09Z"));
    page_->update_payment_countdown();
    EXPECT_EQ(payment_text("paymentCountdown"), "剩余支付时间 60:00");

    // Expiry at or before the service's time: 00:00, and the order is
    // still asked about.
    ASSERT_TRUE(page_->sync_payment_deadline("2024-05-06T07:08:08Z", "2024-05-06T07:08:09Z"));
    page_->update_payment_countdown();
    EXPECT_EQ(payment_text("paymentCountdown"), "剩余支付时间 00:00");
    // The expiry is one second before the server time; the display stops at 00:00 instead of going
    // negative. The local clock ends the countdown, but the service decides the order's fate, so
    // polling goes on and no retry is offered.
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentTimeUp);
    EXPECT_EQ(payment_text("paymentStatus"), "支付时间已到，正在确认订单状态…");
    EXPECT_TRUE(shown("paymentState"));
    EXPECT_FALSE(shown("paymentRetryButton"));
    EXPECT_TRUE(page_->poll_timer()->isActive());
    // The held query is the only one, however many poll ticks have passed, because a new one is
    // not sent while another is open.
    ASSERT_TRUE(wait_until([&] { return standin().count(kGetOrder, "GET") == 1; }));
    standin().release("status");
    ASSERT_TRUE(wait_until([&] { return !page_->query_in_flight(); }));
    // A pending reply after the time is up leaves the dialog where it was.
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentTimeUp);
    EXPECT_EQ(payment_text("paymentStatus"), "支付时间已到，正在确认订单状态…");
    EXPECT_TRUE(page_->poll_timer()->isActive());
}

TEST_F(PurchasePaymentTest, OneStatusQueryAtATimeAndRepliesForAnotherOrderAreDropped)
{
    make_page();
    standin().script("POST", kGenCode, QJsonArray{created(QStringLiteral("A1")), created(QStringLiteral("B2"))});
    // Slow replies: the 2 s poll must not pile queries up.
    QJsonObject slow = status_reply(1);
    slow.insert("delay", 5);
    standin().script("GET", kGetOrder, slow);
    pay_until_qr();
    ASSERT_TRUE(wait_until([&] { return standin().count(kGetOrder, "GET") >= 2; }, 30000));
    EXPECT_EQ(QJsonDocument::fromJson(standin().control("GET", "/__control/open_max")).object().value(kGetOrder).toInt(),
              1);

    // A paid reply for the first order arrives after a new order replaced it.
    QJsonObject late = status_reply(6, QStringLiteral("2024-05-06T07:08:09Z"));
    late.insert("hold", "late");
    standin().script("GET", kGetOrder, late);
    // The query already under way still has the slow pending reply. Waiting for it to end makes
    // sure that the next query is the one that receives the held paid reply.
    ASSERT_TRUE(wait_until([&] { return !page_->query_in_flight(); }, 30000));
    const int asked = standin().count(kGetOrder, "GET");
    ASSERT_TRUE(wait_until([&] { return standin().count(kGetOrder, "GET") == asked + 1; }));
    EXPECT_TRUE(page_->query_in_flight());
    // Queries for the new order get a pending reply again; the paid one stays with the request
    // that is already waiting.
    standin().script("GET", kGetOrder, status_reply(1));
    // Submitting directly replaces A1 with B2 while the dialog stays open, which leaves the open
    // query belonging to an order the page no longer has.
    page_->submit_order();
    ASSERT_TRUE(wait_until([&] { return page_->order_number() == "B2"; }));
    standin().release("late");
    // There is no state to wait for when nothing should happen, so the late reply gets a fixed 300
    // ms to arrive and be dropped.
    spin_for(300);
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentAwaitingScan);
    EXPECT_EQ(payment_text("paymentReceiptOrderNumber"), "");
    EXPECT_EQ(done_, 0);
}

TEST_F(PurchasePaymentTest, APaidOrderShowsTheReceiptReloadsTheCatalogueAndRunsTheDoneCallbackOnce)
{
    make_page();
    const struct {
        // The payment time is given in UTC and expected eight hours later, 07:08:09 becoming
        // 15:08:09. A time that cannot be read gives "未记录" but does not stop the order from
        // counting as paid.
        QString paid_at;
        QString shown;
    } cases[] = {{QStringLiteral("2024-05-06T07:08:09Z"), QStringLiteral("2024-05-06 15:08:09")},
                 {QStringLiteral("yesterday"), QStringLiteral("未记录")}};
    int round = 0;
    for (const auto& c : cases) {
        ++round;
        standin().script("POST", kGenCode, created(QStringLiteral("9%1").arg(round)));
        standin().script("GET", kGetOrder, status_reply(6, c.paid_at));
        pay_until_qr();
        // Counted after the QR code is up, so that the one extra request expected below is the
        // reload caused by the payment.
        const int vips = standin().count("/api/package/vip", "GET");
        ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentPaid; }));
        EXPECT_EQ(payment_text("paymentStatus"), "支付成功，时长已到账");
        EXPECT_EQ(payment_text("paymentReceiptOrderNumber"), QStringLiteral("9%1").arg(round));
        EXPECT_EQ(payment_text("paymentReceiptTime"), c.shown);
        EXPECT_EQ(payment_text("paymentReceiptGoods"), "新购 · v1 · 安卓12 8+128G");
        EXPECT_EQ(payment_text("paymentReceiptQuantity"), "3 台 × 30 天");
        EXPECT_EQ(payment_text("paymentReceiptAmount"), "¥29.70");
        // The upper-case "V1" is the vip_name, while the goods line above uses the system's "v1".
        EXPECT_EQ(payment_text("paymentPaidMembership"), "V1 会员");
        EXPECT_EQ(payment_text("paymentPaidSubtitle"), " · 30 天已到账");
        EXPECT_TRUE(shown("paymentPaidState"));
        for (const char* gone : {"paymentOrderSummaryBlock", "paymentScanNoteBlock", "purchasePaymentFooter",
                                 "paymentQrContainer", "paymentState"})
            EXPECT_FALSE(shown(gone)) << gone;
        EXPECT_FALSE(page_->poll_timer()->isActive());
        EXPECT_FALSE(page_->countdown_timer()->isActive());
        // The callback has run by the time the receipt shows, before the user confirms. Comparing
        // with the round catches both a missing and a repeated run.
        EXPECT_EQ(done_, round);
        EXPECT_TRUE(wait_until([&] { return standin().count("/api/package/vip", "GET") == vips + 1; }));

        // "确定" closes the dialog and shows the toast for three seconds.
        auto* toast = page_->findChild<QLabel*>(QStringLiteral("purchasePaymentSuccessToast"));
        in_payment<QAbstractButton>("paymentPaidConfirmButton")->click();
        EXPECT_EQ(page_->payment_dialog(), nullptr);
        EXPECT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->text(), "订单已完成，可在「我的 → 订单」查看");
        EXPECT_TRUE(page_->order_number().empty());
        EXPECT_TRUE(wait_until([&] { return !toast->isVisible(); }, 10000));
        // The reload caused by the payment must finish first, since it can still change the
        // selection. The quantity is then set again so that the next round orders three devices
        // too.
        ASSERT_TRUE(wait_until([&] { return !page_->packages_loading() && page_->selected_package() >= 0; }));
        page_->findChild<QSpinBox*>(QStringLiteral("purchaseQuantity"))->setValue(3);
    }
    EXPECT_EQ(done_, 2);
}

TEST_F(PurchasePaymentTest, ClosedFailedAndExpiredOrdersOfferANewOrder)
{
    make_page();
    // Each of these statuses ends the order for good, so the page drops its number and stops both
    // timers. The button then reads "重新下单" and no longer "重试".
    const struct {
        int status;
        int state;
        QString text;
    } cases[] = {{7, ui::PurchasePage::PaymentClosed, QStringLiteral("订单已关闭，请重新下单")},
                 {10, ui::PurchasePage::PaymentFailed, QStringLiteral("支付失败，请重新下单")},
                 {11, ui::PurchasePage::PaymentExpired, QStringLiteral("订单已过期，二维码已失效")}};
    for (const auto& c : cases) {
        standin().script("POST", kGenCode, created());
        standin().script("GET", kGetOrder, status_reply(c.status));
        pay_until_qr();
        // Asking directly saves waiting for the 2 s poll timer.
        page_->poll_order_status();
        ASSERT_TRUE(wait_until([&] { return page_->payment_state() == c.state; })) << c.status;
        EXPECT_EQ(payment_text("paymentStatus"), c.text);
        EXPECT_FALSE(page_->poll_timer()->isActive());
        EXPECT_FALSE(page_->countdown_timer()->isActive());
        EXPECT_TRUE(page_->order_number().empty());
        EXPECT_TRUE(shown("paymentState"));
        EXPECT_FALSE(shown("paymentQrContainer"));
        EXPECT_EQ(in_payment<ui::PaymentStateIcon>("paymentStateIcon")->expired(), c.status == 11);
        auto* retry = in_payment<QAbstractButton>("paymentRetryButton");
        EXPECT_EQ(retry->text(), "重新下单");
        retry->click();
        EXPECT_EQ(page_->payment_dialog(), nullptr);
        // Unlike "重试", this button does not resend the snapshot. It goes back to the confirmation,
        // where the user has to agree and pay again.
        ASSERT_NE(confirmation(), nullptr);
        EXPECT_TRUE(confirmation()->isVisible());
        confirmation()->reject();
        ASSERT_TRUE(wait_deleted([&] { return !confirmation() && !window_->findChild<QWidget*>("purchaseOrderMask"); }));
    }
    // One order per round: reopening the confirmation has not sent another.
    EXPECT_EQ(standin().count(kGenCode, "POST"), 3);
}

TEST_F(PurchasePaymentTest, AQueryFailureStopsPollingUntilAskedAgain)
{
    make_page();
    standin().script("POST", kGenCode, created());
    // The replies are used in sequence: the first query fails and the repeated one finds the order
    // still pending.
    standin().script("GET", kGetOrder, QJsonArray{failure(QStringLiteral("网络 <i>%1</i>")), status_reply(1)});
    pay_until_qr();
    page_->poll_order_status();
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentQueryFailed; }));
    EXPECT_EQ(payment_text("paymentStatus"), "查询支付状态失败：网络 <i>%1</i>");
    EXPECT_FALSE(page_->poll_timer()->isActive());
    EXPECT_FALSE(shown("paymentQrContainer"));
    auto* retry = in_payment<QAbstractButton>("paymentRetryButton");
    EXPECT_EQ(retry->text(), "重新查询");
    const int asked = standin().count(kGetOrder, "GET");

    // "重新查询": the code again and a query at once.
    retry->click();
    // The state changes on the click itself, before the reply arrives, so the code can be scanned
    // again while the query runs.
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentAwaitingScan);
    EXPECT_TRUE(shown("paymentQrContainer"));
    EXPECT_TRUE(page_->query_in_flight());
    ASSERT_TRUE(wait_until([&] { return !page_->query_in_flight(); }));
    EXPECT_EQ(standin().count(kGetOrder, "GET"), asked + 1);
    EXPECT_EQ(page_->payment_state(), ui::PurchasePage::PaymentAwaitingScan);
    EXPECT_TRUE(page_->poll_timer()->isActive());

    // Times that do not parse fail the query too.
    const QJsonObject bad{{"json", QJsonObject{{"code", 200}, {"data", QJsonObject{{"status", 6}, {"expires_at", "x"},
                                                                                 {"server_time", "y"}}}}}};
    standin().script("GET", kGetOrder, bad);
    page_->poll_order_status();
    ASSERT_TRUE(wait_until([&] { return page_->payment_state() == ui::PurchasePage::PaymentQueryFailed; }));
    // The reply says status 6, paid, yet its times are invalid, and that takes precedence: no
    // receipt appears and the callback does not run.
    EXPECT_EQ(payment_text("paymentStatus"), "查询支付状态失败：服务端支付有效期或时间无效");
    EXPECT_EQ(done_, 0);
}

TEST_F(PurchasePaymentTest, ClosingForgetsTheOrderAndLateRepliesChangeNothing)
{
    make_page();
    standin().script("POST", kGenCode, created());
    pay_until_qr();
    in_payment<QAbstractButton>("paymentCloseButton")->click();
    EXPECT_EQ(page_->payment_dialog(), nullptr);
    EXPECT_TRUE(page_->order_number().empty());
    EXPECT_FALSE(page_->poll_timer()->isActive());
    EXPECT_FALSE(page_->countdown_timer()->isActive());
    // Closing also clears the in-flight mark, so a query still open for the old order cannot block
    // those of the next one.
    EXPECT_FALSE(page_->query_in_flight());
    // Reopening makes a new order.
    pay_until_qr();
    EXPECT_EQ(standin().count(kGenCode, "POST"), 2);
    page_->payment_dialog()->reject();

    // A create reply after its dialog closed, and one after the page went.
    QJsonObject held = created();
    held.insert("hold", "create");
    standin().script("POST", kGenCode, held);
    page_->open_payment_dialog();
    ASSERT_TRUE(wait_until([&] { return standin().count(kGenCode, "POST") == 3; }));
    page_->payment_dialog()->reject();
    standin().release("create");
    spin_for(300);
    EXPECT_TRUE(page_->order_number().empty());
    EXPECT_FALSE(page_->poll_timer()->isActive());

    // insert replaces the earlier value, so this reply waits under its own name and the release of
    // "create" does not affect it.
    held.insert("hold", "gone");
    standin().script("POST", kGenCode, held);
    page_->open_payment_dialog();
    ASSERT_TRUE(wait_until([&] { return standin().count(kGenCode, "POST") == 4; }));
    // This deletes the page while its request is open. The client lives on in api_, so the reply
    // still arrives and must not reach the deleted page.
    window_.reset();
    page_ = nullptr;
    standin().release("gone");
    spin_for(300);
    EXPECT_EQ(done_, 0);
}

}  // namespace
