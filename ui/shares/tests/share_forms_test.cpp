// The grant, extend and revoke forms on a real window against the stand-in:
// durations and their limits, the overlay's place and look, the phone and
// password checks, batches answered in any order, and what happens when a
// form goes while its requests run.
#include "ui/shares/tests/share_forms_fixture.h"

#include "tests/support/qstring_print.h"
#include "tests/support/wait.h"
#include "transport/api/tests/api_test_env.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/share_table.h"
#include "ui/components/tests/kit_test_util.h"
#include "ui/shares/grant_dialog.h"
#include "ui/shares/share_text.h"
#include "ui/shares/share_overlay.h"
#include "tests/support/file_environment.h"

#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using namespace orvane;
using namespace orvane::ui;
using orvane::test::ShareFormsTest;
using orvane::test::standin;
using orvane::test::wait_until;

namespace {

const auto* const env = orvane::test::add_file_environment(__FILE__, new orvane::test::ApiTestEnvironment);

const QString kCreate = QStringLiteral("/api/app/share/create");
const QString kExtend = QStringLiteral("/api/app/share/extend");
const QString kRevoke = QStringLiteral("/api/app/share/revoke");

// True once the overlay's scheduled deletion has run.
bool gone(const QPointer<ShareOverlay>& overlay)
{
    // An overlay closed through deleteLater dies only when its DeferredDelete event is delivered,
    // so each poll flushes those events itself. The pointer is taken by reference and turns null
    // at the moment of destruction.
    return wait_until([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !overlay;
    });
}

std::vector<bool> enabled_items(ShareDurationField* field)
{
    std::vector<bool> out;
    for (int i = 0; i < field->count(); ++i)
        out.push_back(field->item_enabled(i));
    return out;
}

// The grant form may only offer durations that end by the earliest device expiry. Each case builds
// the overlay directly, without a page link, and reads the enabled entries and the preselected
// one.
TEST_F(ShareFormsTest, DurationsFollowTheEarliestExpiry)
{
    struct Case {
        const char* name;
        std::vector<qint64> seconds_left;  // -1: an expiry that does not parse
        std::vector<bool> enabled;
        // The preselected entry: 24 hours (index 1) when it fits, otherwise 6 hours (index 0), and
        // -1 when no entry fits.
        int chosen;
    };
    // The limit is inclusive: exactly 6 hours left still allows the 6 hour entry. Two days cover 6
    // and 24 hours but not 7 days. With 400 and 8 days the 8 decide, so the 7 day entry is the
    // last one enabled. A single expiry that does not parse disables everything, even next to a
    // device with 400 days.
    const Case cases[] = {
        {"five hours", {5 * 3600}, {false, false, false, false, false, false}, -1},
        {"exactly six hours", {6 * 3600}, {true, false, false, false, false, false}, 0},
        {"two days", {2 * 86400}, {true, true, false, false, false, false}, 1},
        {"the earliest of two", {400 * 86400, 8 * 86400}, {true, true, true, false, false, false}, 1},
        {"one unreadable", {400 * 86400, -1}, {false, false, false, false, false, false}, -1},
    };
    for (const Case& c : cases) {
        std::vector<core::DeviceSummary> devices;
        for (std::size_t i = 0; i < c.seconds_left.size(); ++i) {
            devices.push_back(device(std::to_string(101 + i), "d", c.seconds_left[i], *now_));
            // device() would turn -1 into a valid time one second in the past, so the text is
            // overwritten to get an expiry that cannot be parsed.
            if (c.seconds_left[i] < 0)
                devices.back().expiry = "not a time";
        }
        ShareOverlay* overlay = build_grant_overlay(window_.get(), api_.get(), session_, devices, {});
        ASSERT_TRUE(overlay) << c.name;
        auto* field = overlay->findChild<ShareDurationField*>("shareGrantDuration");
        ASSERT_TRUE(field) << c.name;
        EXPECT_EQ(enabled_items(field), c.enabled) << c.name;
        EXPECT_EQ(field->currentIndex(), c.chosen) << c.name;
        // Deleted at once, not later, so that overlays of earlier cases do not pile up on the
        // shared window.
        delete overlay;
    }
    // With no devices there is nothing to grant and the builder returns null, which callers have
    // to check.
    EXPECT_EQ(build_grant_overlay(window_.get(), api_.get(), session_, {}, {}), nullptr);
}

// A share can be revoked once a full hour has passed since its start. The remaining time is
// rounded up to whole minutes, and an empty text means revoking is allowed.
TEST_F(ShareFormsTest, RevokeWaitCountsWholeMinutesFromTheStart)
{
    // 3541 of 3600 seconds have passed. The 59 that remain round up to 1 minute, so the text never
    // asks for a wait of 0 minutes.
    core::DeviceShareSummary s = share("1", "101", "n", "p", *now_, 3600 - 59);
    EXPECT_EQ(revoke_wait_text(s, *now_), QStringLiteral("授权满 1 小时才允许回收，还需 1 分钟"));
    s = share("1", "101", "n", "p", *now_, 59 * 60 + 1);
    EXPECT_EQ(revoke_wait_text(s, *now_), QStringLiteral("授权满 1 小时才允许回收，还需 1 分钟"));
    s = share("1", "101", "n", "p", *now_, 30 * 60);
    EXPECT_EQ(revoke_wait_text(s, *now_), QStringLiteral("授权满 1 小时才允许回收，还需 30 分钟"));
    // At exactly 3600 seconds the wait is over, so the boundary itself counts as allowed.
    s = share("1", "101", "n", "p", *now_, 3600);
    EXPECT_EQ(revoke_wait_text(s, *now_), QString());
    // Without a start time the wait cannot be worked out. That gives a message of its own, not the
    // empty text that would permit the revoke.
    s.start_at.clear();
    EXPECT_EQ(revoke_wait_text(s, *now_), QStringLiteral("接口未返回授权开始时间，无法确认回收时间"));
}

TEST_F(ShareFormsTest, GrantOverlayCoversTheWindowAndRefitsOnResize)
{
    // The second device expired a minute ago. The form still lists it, marked as expired, and
    // counts it in the title.
    const std::vector<core::DeviceSummary> devices {device("101", "甲", 2 * 86400, *now_),
                                                    device("102", "乙", -60, *now_)};
    ShareOverlay* overlay = build_grant_overlay(window_.get(), api_.get(), session_, devices, {});
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->objectName(), "shareGrantOverlay");
    EXPECT_EQ(overlay->geometry(), window_->rect());
    auto* panel = overlay->findChild<components::ChoiceCard*>("shareGrantPanel");
    ASSERT_TRUE(panel);
    // The panel keeps its full size here and is centred: (1600 - 1320) / 2 = 140 from the left and
    // (1000 - 818) / 2 = 91 from the top.
    EXPECT_EQ(panel->geometry(), QRect((1600 - 1320) / 2, (1000 - 818) / 2, 1320, 818));
    EXPECT_TRUE(overlay->findChild<QLabel*>() != nullptr);
    bool titled = false;
    for (QLabel* label : overlay->findChildren<QLabel*>())
        titled = titled || label->text() == QStringLiteral("将授权 2 台设备给他人");
    EXPECT_TRUE(titled);

    auto* table = overlay->findChild<components::ShareTable*>("shareGrantTable");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->view_mode(), 2);
    ASSERT_EQ(table->rows().size(), 2);
    EXPECT_EQ(table->rows()[0].cells.value(0), "甲");
    EXPECT_EQ(table->rows()[0].cells.value(4), "剩余 2 天");
    EXPECT_EQ(table->rows()[1].cells.value(4), "已到期");

    auto* phone = overlay->findChild<components::Input*>("shareGrantPhone");
    ASSERT_TRUE(phone);
    EXPECT_EQ(phone->maxLength(), 11);
    EXPECT_EQ(phone->placeholderText(), "需已注册的 11 位手机号");
    // A widget can only hold keyboard focus in an active window, so the window is activated before
    // waiting for the phone field to receive it.
    window_->activateWindow();
    EXPECT_TRUE(wait_until([&] { return phone->hasFocus(); }, 5000));

    window_->resize(1200, 700);
    EXPECT_TRUE(wait_until([&] { return overlay->size() == QSize(1200, 700); }));
    // In the smaller window the panel shrinks to leave 53 pixels in total on each axis. Integer
    // division puts it at 26, 26, with the odd pixel on the right and bottom.
    EXPECT_EQ(panel->geometry(), QRect((1200 - 1147) / 2, (700 - 647) / 2, 1147, 647));

    // The dimming layer over white, and the panel's resting edge.
    const QImage image = orvane::test::grab_image(window_.get());
    // The fixture's window is plain white, so the grey at this point comes from the overlay alone.
    // Point 5, 5 lies outside the panel, which starts at 26, and the tolerance of 2 absorbs
    // rounding in the blend.
    EXPECT_TRUE(orvane::test::close_to(orvane::test::pixel(image, 5, 5), QColor(183, 183, 183), 2))
        << orvane::test::pixel(image, 5, 5).name().toStdString();
    // The border is sampled halfway down the left side, well away from the corners.
    const int edge_y = panel->y() + panel->height() / 2;
    EXPECT_EQ(orvane::test::pixel(image, panel->x(), edge_y).name(), "#dcdcdc");
}

TEST_F(ShareFormsTest, DurationPopupOpensUpwardWithFadedEntries)
{
    ShareOverlay* overlay = build_grant_overlay(window_.get(), api_.get(), session_,
                                                {device("101", "甲", 2 * 86400, *now_)}, {});
    auto* field = overlay->findChild<ShareDurationField*>("shareGrantDuration");
    ASSERT_TRUE(field);
    std::vector<double> opacities;
    std::vector<bool> enabled;
    int body_bottom = 0;
    // showPopup does not return until the popup closes, so the inspection is queued beforehand and
    // runs inside the popup's own event loop. It must end with reject, or showPopup would keep
    // waiting. The locals captured by reference stay alive because the test function is still on
    // the stack.
    QTimer::singleShot(0, field, [&] {
        wait_until([&] { return field->active_popup() && field->active_popup()->isVisible(); }, 5000);
        components::Menu* menu = field->active_popup();
        if (!menu)
            return;
        for (QPushButton* entry : menu->entries) {
            enabled.push_back(entry->isEnabled());
            // An entry without an opacity effect counts as fully opaque, so enabled entries may
            // either carry an effect at 1.0 or none at all.
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(entry->graphicsEffect());
            opacities.push_back(fade ? fade->opacity() : 1.0);
        }
        body_bottom = menu->body->mapToGlobal(QPoint(0, menu->body->height())).y();
        menu->reject();
    });
    field->showPopup();
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, false, false, false}));
    EXPECT_EQ(opacities, (std::vector<double>{1.0, 1.0, 0.4, 0.4, 0.4, 0.4}));
    // Opening upward means that the bottom of the menu body meets the top of the field. Both are
    // compared in global coordinates because the popup is a window of its own.
    EXPECT_NEAR(body_bottom, field->mapToGlobal(QPoint(0, 0)).y(), 1);
}

// Confirming the grant form checks the phone number and the duration first. Only when both pass
// does the identity dialog open; otherwise the window shows a toast and no dialog.
TEST_F(ShareFormsTest, PhoneAndDurationAreCheckedBeforeThePassword)
{
    struct Case {
        const char* phone;
        qint64 seconds_left;
        const char* toast;  // empty: the identity dialog opens
    };
    // The refused numbers are one digit short, start with 2, or contain a letter. In the last case
    // the number is good, but 5 hours left is less than the shortest duration, so no entry can be
    // chosen.
    const Case cases[] = {
        {"13800138000", 86400, ""},
        {"1380013800", 86400, "手机号格式不对：请输入 11 位大陆手机号"},
        {"23800138000", 86400, "手机号格式不对：请输入 11 位大陆手机号"},
        {"1380013800a", 86400, "手机号格式不对：请输入 11 位大陆手机号"},
        {"13800138000", 5 * 3600, "授权截止不能晚于设备到期，请选择可用时长"},
    };
    for (const Case& c : cases) {
        ShareOverlay* overlay = build_grant_overlay(window_.get(), api_.get(), session_,
                                                    {device("101", "甲", c.seconds_left, *now_)}, {});
        overlay->findChild<components::Input*>("shareGrantPhone")->setText(QString::fromUtf8(c.phone));
        overlay->confirm_button()->click();
        // Where a refusal is expected, the dialog's absence is what is tested and the whole wait
        // is spent, so it is kept to 300 ms. Where the dialog should open, the wait ends as soon
        // as it shows.
        auto* dialog = identity(*c.toast ? 300 : 2000);
        EXPECT_EQ(window_toast(), QString::fromUtf8(c.toast)) << c.phone;
        EXPECT_EQ(dialog != nullptr, *c.toast == 0) << c.phone;
        if (dialog) {
            EXPECT_EQ(part<QLabel>("shareGrantIdentityCounterparty")->text(), "13800138000");
            EXPECT_EQ(part<QLabel>("shareGrantIdentityDevice")->text(), "甲");
            EXPECT_EQ(part<QLabel>("shareGrantIdentityOperation")->text(), "授权给他人");
        }
        // Deleting the overlay must also take down the identity dialog. If it stayed open, the
        // next case would find it and mistake it for its own.
        delete overlay;
        EXPECT_TRUE(wait_until([&] { return !identity(0); }));
        // window_toast reads only a visible label, so hiding it keeps this case's message from
        // being taken for the next one's.
        if (auto* toast = window_->findChild<QLabel*>("shareStandaloneToast"))
            toast->hide();
    }
    // Even the case that opened the dialog has sent nothing, because the request waits for the
    // password.
    EXPECT_EQ(standin().count(kCreate), 0);
    // Surrounding spaces are trimmed, but a full-width digit is not accepted as a digit, and an
    // invalid number comes back as an empty string.
    EXPECT_EQ(grantee_phone(" 13800138000 "), "13800138000");
    EXPECT_EQ(grantee_phone("１3800138000"), QString());
}

TEST_F(ShareFormsTest, PasswordIsCheckedThenSentAsTypedWhileTheFormWaits)
{
    // The reply is held at g1 so that the form can be examined while its request is still running.
    standin().script("POST", kCreate, reply(true, "ok", "g1"));
    std::vector<std::string> granted;
    std::string message;
    ShareOverlay* overlay = build_grant_overlay(
        window_.get(), api_.get(), session_, {device("101", "甲", 3 * 86400, *now_)},
        [&](std::vector<std::string> ids, std::string text) {
            granted = ids;
            message = text;
        });
    overlay->findChild<components::Input*>("shareGrantPhone")->setText("13800138000");
    overlay->confirm_button()->click();
    // The form's own button is off as soon as the dialog opens, so a second click cannot open
    // another dialog or start another grant.
    EXPECT_FALSE(overlay->confirm_button()->isEnabled());
    auto* field = part<components::Input>("shareGrantIdentityPassword");
    auto* status = part<QLabel>("shareGrantIdentityStatus");
    auto* confirm = part<components::Button>("shareGrantIdentityConfirm");
    ASSERT_TRUE(field && status && confirm) << window_toast().toStdString() << overlay->confirm_button()->isEnabled();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->maxLength(), 20);
    EXPECT_EQ(field->placeholderText(), "6-20 位密码");

    // Six spaces satisfy the length rule, yet the message asks for a password: blank input is
    // tested apart from the length.
    field->setText("      ");
    confirm->click();
    EXPECT_EQ(status->text(), "请输入当前账号登录密码");
    EXPECT_TRUE(status->styleSheet().contains("#b2463e"));
    field->setText("12345");
    confirm->click();
    EXPECT_EQ(status->text(), "密码长度应为 6-20 个字符");
    // A leading space and five digits make six characters, so this passes. The space must count
    // towards the length and must also reach the request, since trimming would alter the password.
    field->setText(" 12345");
    confirm->click();
    EXPECT_EQ(status->text(), "提交中…");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(overlay->confirm_button()->isEnabled());
    ASSERT_TRUE(wait_until([] { return standin().count(kCreate) == 1; }));
    // The device id travels as a number although the summary holds it as text. The 24 hours come
    // from the preselected duration, which this test leaves as it is.
    EXPECT_EQ(body(kCreate, 0),
              (QJsonObject{{"rent_id", 101}, {"grantee_phone", "13800138000"}, {"hours", 24}, {"password", " 12345"}}));

    // Success destroys the overlay, so it is watched through a QPointer from before the release.
    // The raw pointer must not be used after this.
    QPointer<ShareOverlay> held(overlay);
    standin().release("g1");
    ASSERT_TRUE(wait_until([&] { return !held; }));
    EXPECT_EQ(granted, (std::vector<std::string>{"101"}));
    EXPECT_EQ(message, "授权完成：1 台");
    EXPECT_EQ(identity(0), nullptr);
}

// Three devices, replies answered in reverse order, one refused: the totals
// and the ids come out right and the page is told once.
TEST_F(ShareFormsTest, GrantOfThreeCountsRepliesInAnyOrder)
{
    // Replies are handed out in the order the requests arrive, so the refusal lands on device 102.
    // Each has its own gate, which lets the test choose the order of the answers.
    standin().script("POST", kCreate,
                     QJsonArray{reply(true, "ok", "g1"), reply(false, "对方账号不存在", "g2"), reply(true, "ok", "g3")});
    grant_devices(link(),
                  {device("101", "甲", 3 * 86400, *now_), device("102", "乙", 3 * 86400, *now_),
                   device("103", "丙", 3 * 86400, *now_)},
                  {});
    ASSERT_TRUE(kept_);
    QPointer<ShareOverlay> overlay = kept_;
    overlay->findChild<components::Input*>("shareGrantPhone")->setText("13800138000");
    // Index 0 is the 6 hour entry. Picking it over the preselected 24 hours shows that the chosen
    // value is what all three requests carry.
    overlay->findChild<ShareDurationField*>("shareGrantDuration")->setCurrentIndex(0);
    overlay->confirm_button()->click();
    EXPECT_EQ(part<QLabel>("shareGrantIdentityDevice")->text(), "3 台设备");
    part<components::Input>("shareGrantIdentityPassword")->setText("demo1234");
    part<components::Button>("shareGrantIdentityConfirm")->click();

    // All three are at the stand-in before any is answered.
    ASSERT_TRUE(wait_until([] { return standin().count(kCreate) == 3; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(body(kCreate, i).value("hours").toInt(), 6);
    EXPECT_TRUE(overlay);
    standin().release("g3");
    standin().release("g2");
    // With g1 still held the batch is incomplete. The pause gives the two answers time to arrive,
    // and even then the overlay must stay and no toast may appear.
    orvane::test::spin_for(200);
    EXPECT_TRUE(overlay);
    EXPECT_TRUE(toasts_.isEmpty());
    standin().release("g1");
    ASSERT_TRUE(gone(overlay));
    EXPECT_EQ(identity(0), nullptr);
    EXPECT_EQ(toasts_, QStringList{"已授权 2 台；失败 1 台：对方账号不存在"});
    EXPECT_EQ(changed_, 1);
    // The ids may be reported in the order the replies came in, which the release order reverses,
    // so they are sorted before the comparison.
    std::sort(unpicked_.begin(), unpicked_.end());
    // Only granted devices are unpicked. 102 was refused and stays selected on the page, ready for
    // another try.
    EXPECT_EQ(unpicked_, (std::vector<std::string>{"101", "103"}));
}

// When every device is refused, nothing has changed on the server side of the page's lists. The
// dialog stays open with the errors, and the page gets neither a toast nor a reload.
TEST_F(ShareFormsTest, AllRefusedKeepsTheDialogForAnotherTry)
{
    standin().script("POST", kCreate, QJsonArray{reply(false, "密码错误"), reply(false, "密码错误")});
    grant_devices(link(), {device("101", "甲", 3 * 86400, *now_), device("102", "乙", 3 * 86400, *now_)}, {});
    QPointer<ShareOverlay> overlay = kept_;
    overlay->findChild<components::Input*>("shareGrantPhone")->setText("13800138000");
    overlay->confirm_button()->click();
    auto* field = part<components::Input>("shareGrantIdentityPassword");
    auto* status = part<QLabel>("shareGrantIdentityStatus");
    field->setText("wrong-pass");
    part<components::Button>("shareGrantIdentityConfirm")->click();
    ASSERT_TRUE(wait_until([&] { return status->text() != QStringLiteral("提交中…"); }));
    EXPECT_EQ(standin().count(kCreate), 2);
    // Each failed device adds its own message, so two equal refusals show the same text twice.
    EXPECT_EQ(status->text(), "已授权 0 台；失败 2 台：密码错误；密码错误");
    EXPECT_TRUE(status->styleSheet().contains("#b2463e"));
    // The password is cleared and the field enabled again for a new attempt. The form behind keeps
    // its button off, because the identity dialog is still open.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(part<components::Button>("shareGrantIdentityConfirm")->isEnabled());
    EXPECT_TRUE(overlay);
    EXPECT_FALSE(overlay->confirm_button()->isEnabled());
    EXPECT_TRUE(toasts_.isEmpty());
    EXPECT_EQ(changed_, 0);
}

TEST_F(ShareFormsTest, ClockPastTheLimitBeforeSubmittingSendsNothing)
{
    // 24 hours fit with 60 seconds to spare when the form opens. Moving the clock 120 seconds
    // leaves 86340 of the 86400 needed, so the limit has to be worked out again at the moment of
    // submitting, not remembered from the opening.
    grant_devices(link(), {device("101", "甲", 86400 + 60, *now_)}, {});
    QPointer<ShareOverlay> overlay = kept_;
    overlay->findChild<components::Input*>("shareGrantPhone")->setText("13800138000");
    ASSERT_EQ(overlay->findChild<ShareDurationField*>("shareGrantDuration")->currentIndex(), 1);
    overlay->confirm_button()->click();
    *now_ = now_->addSecs(120);
    part<components::Input>("shareGrantIdentityPassword")->setText("demo1234");
    part<components::Button>("shareGrantIdentityConfirm")->click();
    EXPECT_EQ(part<QLabel>("shareGrantIdentityStatus")->text(), "授权截止不能晚于设备到期，请重新选择时长");
    orvane::test::spin_for(200);
    EXPECT_EQ(standin().count(kCreate), 0);
}

TEST_F(ShareFormsTest, GrantSkipsDevicesAlreadyGranted)
{
    // The name contains markup on purpose: the skip message must pass it on unchanged, as plain
    // text.
    const std::vector<core::DeviceSummary> devices {device("101", "<b>x</b>&", 3 * 86400, *now_),
                                                    device("102", "乙", 3 * 86400, *now_)};
    core::DeviceShareSummary ended = share("9", "102", "乙", "13900000002", *now_);
    // Only the status is changed and active stays true, so it is the status that keeps an ended
    // share from blocking a new grant of device 102.
    ended.status = 2;
    grant_devices(link(), devices, {share("8", "101", "<b>x</b>&", "13900000001", *now_), ended});
    EXPECT_EQ(toasts_, QStringList{"已跳过：<b>x</b>& 已授权给 13900000001"});
    ASSERT_TRUE(kept_);
    auto* table = kept_->findChild<components::ShareTable*>("shareGrantTable");
    ASSERT_EQ(table->rows().size(), 1);
    EXPECT_EQ(table->rows()[0].id, "102");

    toasts_.clear();
    // The first overlay is removed here, so a kept_ that is set further down could only come from
    // the second call.
    delete kept_.data();
    // When every device is skipped, the toast about the skipping is all that happens and no empty
    // form opens.
    grant_devices(link(), {devices[0]}, {share("8", "101", "a", "13900000001", *now_)});
    EXPECT_EQ(toasts_.size(), 1);
    EXPECT_FALSE(kept_);
    EXPECT_EQ(find<QWidget>("shareGrantOverlay"), nullptr);
}

TEST_F(ShareFormsTest, WallGrantToastsFailuresAndTheResult)
{
    // A failed share list.
    grant_from_window(window_.get(), api_.get(), session_, {device("101", "甲", 86400, *now_)}, {}, "网络连接失败");
    EXPECT_EQ(window_toast(), "网络连接失败");
    EXPECT_EQ(find<QWidget>("shareGrantOverlay"), nullptr);

    // The whole road from the command: inventory, share list, overlay, result.
    QJsonObject d{{"id", 101}, {"rent_id", 101}, {"nick_name", "甲"}, {"device_designation", "AX1-101"},
                  {"is_shared", false}, {"online_status", true}, {"vip_id", 1},
                  {"over_time", QDateTime::currentDateTime().addDays(3).toString("yyyy-MM-dd HH:mm:ss")}};
    standin().set_data(QJsonObject{{"tokens", QJsonObject{{"tok-1", "42"}}}, {"devices", QJsonArray{d}}, {"groups", QJsonArray{}},
                                   {"vips", QJsonArray{QJsonObject{{"id", 1}, {"vip_name", "V1"},
                                                                   {"device_json", R"({"memory": 8, "storage": 128})"}}}}});
    core::DeviceSummary clicked;
    clicked.rent_id = "101";
    // 105 is not in the inventory. One missing device refuses the whole selection; the form does
    // not open with just 101.
    open_grant_dialog(window_.get(), api_.get(), session_, clicked, {"101", "105"});
    ASSERT_TRUE(wait_until([&] { return window_toast() == QStringLiteral("所选设备已不在当前设备列表，请刷新后重新选择"); }))
        << window_toast().toStdString();
    EXPECT_EQ(find<QWidget>("shareGrantOverlay"), nullptr);

    // An empty selection falls back to the clicked device, which is why the request further down
    // carries rent_id 101. Only the id of the clicked summary is filled in; the rest comes from
    // the inventory.
    open_grant_dialog(window_.get(), api_.get(), session_, clicked, {});
    ASSERT_TRUE(wait_until([&] { return find<ShareOverlay>("shareGrantOverlay") != nullptr; }));
    auto* overlay = find<ShareOverlay>("shareGrantOverlay");
    overlay->findChild<components::Input*>("shareGrantPhone")->setText("13800138000");
    overlay->confirm_button()->click();
    part<components::Input>("shareGrantIdentityPassword")->setText("demo1234");
    part<components::Button>("shareGrantIdentityConfirm")->click();
    // There is no page link on this road, so the result appears as a toast on the window itself
    // and toasts_ is not involved.
    ASSERT_TRUE(wait_until([&] { return window_toast() == QStringLiteral("授权完成：1 台"); }));
    EXPECT_EQ(body(kCreate, 0).value("rent_id").toInt(), 101);
    EXPECT_EQ(find<QWidget>("shareGrantOverlay"), nullptr);
}

TEST_F(ShareFormsTest, ClosingTheGrantOverlayClosesItsDialogAndDropsLateReplies)
{
    // The reply stays held until the form that asked for it has been destroyed.
    standin().script("POST", kCreate, reply(true, "ok", "late"));
    grant_devices(link(), {device("101", "甲", 3 * 86400, *now_)}, {});
    QPointer<ShareOverlay> overlay = kept_;
    overlay->findChild<components::Input*>("shareGrantPhone")->setText("13800138000");
    overlay->confirm_button()->click();
    part<components::Input>("shareGrantIdentityPassword")->setText("demo1234");
    part<components::Button>("shareGrantIdentityConfirm")->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kCreate) == 1; }));

    // A second overlay replaces the first at once; its dialog goes with it.
    open_extend_overlay(link(), share("7", "102", "乙", "13900000001", *now_));
    // Checked without waiting: close_forms deletes the old overlay directly, before the new one is
    // handed to keep_overlay.
    EXPECT_FALSE(overlay);
    ASSERT_TRUE(wait_until([&] { return !identity(0); }));
    standin().release("late");
    // The late answer gets time to arrive. Its callback must notice that the form is gone and drop
    // the result, leaving the page's toasts, reload count and selection as they were.
    orvane::test::spin_for(300);
    EXPECT_TRUE(toasts_.isEmpty());
    EXPECT_EQ(changed_, 0);
    EXPECT_TRUE(unpicked_.empty());
}

TEST_F(ShareFormsTest, ExtendChecksTheRoomAndSendsHours)
{
    core::DeviceShareSummary s = share("7", "102", "<b>x</b>", "13900000001", *now_);
    // The device expiry is derived from the share's own end, which makes the room exactly 3 days.
    // That covers 6 and 24 hours but not 7 days.
    s.rent_over_time = QDateTime::fromString(QString::fromStdString(s.end_at), Qt::ISODate)
                           .addDays(3)
                           .toString(Qt::ISODate)
                           .toStdString();
    open_extend_overlay(link(), s);
    QPointer<ShareOverlay> overlay = kept_;
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->objectName(), "shareExtendOverlay");
    EXPECT_EQ(overlay->findChild<components::ChoiceCard*>("shareExtendPanel")->width(), 568);
    auto* note = overlay->findChild<QLabel*>("shareExtendMessage");
    // The label is plain text, so a name that looks like markup is shown literally and needs no
    // escaping.
    EXPECT_EQ(note->text(), "<b>x</b> · AX1-102 · 当前授权给 13900000001");
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    auto* field = overlay->findChild<ShareDurationField*>("shareExtendDuration");
    EXPECT_EQ(enabled_items(field), (std::vector<bool>{true, true, false, false, false, false}));

    // A disabled entry can still be made current from code, so confirming has to check the room
    // itself and not rely on the list.
    field->setCurrentIndex(2);  // 7 days: past the room
    overlay->confirm_button()->click();
    EXPECT_EQ(toasts_, QStringList{"延长后的截止时间不能晚于设备到期，请选择可用时长"});
    EXPECT_TRUE(overlay && overlay->isVisible());

    field->setCurrentIndex(1);
    overlay->confirm_button()->click();
    // An extension needs no identity dialog: confirming sends the request straight away, and the
    // result reaches the page as a toast.
    EXPECT_TRUE(gone(overlay));
    ASSERT_TRUE(wait_until([&] { return toasts_.size() == 2; }));
    EXPECT_EQ(toasts_[1], "操作成功");
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(body(kExtend, 0), (QJsonObject{{"share_id", 7}, {"hours", 24}, {"password", ""}}));
}

TEST_F(ShareFormsTest, BatchExtendTakesTheSmallestRoomAndCountsResults)
{
    standin().script("POST", kExtend, QJsonArray{reply(true, {}, "a"), reply(false, "已到期", "b")});
    core::DeviceShareSummary one = share("7", "101", "甲", "13900000001", *now_);
    core::DeviceShareSummary two = share("8", "102", "", "13900000002", *now_);
    // This share has 7 hours of room while the first has 38 days. The smaller one decides for the
    // batch, so only 6 hours is enabled and it becomes the preselected entry. The empty name is
    // shown as a dash.
    two.rent_over_time = QDateTime::fromString(QString::fromStdString(two.end_at), Qt::ISODate)
                             .addSecs(7 * 3600)
                             .toString(Qt::ISODate)
                             .toStdString();
    open_batch_extend_overlay(link(), {one, two});
    QPointer<ShareOverlay> overlay = kept_;
    EXPECT_EQ(overlay->findChild<QLabel*>("shareExtendMessage")->text(), "2 台设备：甲、—");
    auto* field = overlay->findChild<ShareDurationField*>("shareExtendDuration");
    EXPECT_EQ(field->currentIndex(), 0);
    EXPECT_EQ(enabled_items(field), (std::vector<bool>{true, false, false, false, false, false}));
    overlay->confirm_button()->click();
    ASSERT_TRUE(wait_until([] { return standin().count(kExtend) == 2; }));
    // The second request is answered first. The summary still counts one success and one failure,
    // and it appears only after both replies.
    standin().release("b");
    standin().release("a");
    ASSERT_TRUE(wait_until([&] { return !toasts_.isEmpty(); }));
    EXPECT_EQ(toasts_, QStringList{"已延长 1 台；失败 1 台：已到期"});
    EXPECT_EQ(changed_, 1);
    EXPECT_EQ(body(kExtend, 1).value("hours").toInt(), 6);

    // No success: no reload.
    standin().script("POST", kExtend, reply(false, "不可延长"));
    toasts_.clear();
    // The same share given twice is not merged: two requests go out, and the single scripted reply
    // answers both.
    open_batch_extend_overlay(link(), {one, one});
    kept_->confirm_button()->click();
    ASSERT_TRUE(wait_until([&] { return !toasts_.isEmpty(); }));
    EXPECT_EQ(toasts_, QStringList{"已延长 0 台；失败 2 台：不可延长；不可延长"});
    // Still 1 from the first batch, because a batch without any success leaves the page's data as
    // it was.
    EXPECT_EQ(changed_, 1);

    standin().script("POST", kExtend, reply(true));
    toasts_.clear();
    open_batch_extend_overlay(link(), {one, one});
    kept_->confirm_button()->click();
    ASSERT_TRUE(wait_until([&] { return !toasts_.isEmpty(); }));
    // With no failures the message takes a shorter form that leaves out the failure count.
    EXPECT_EQ(toasts_, QStringList{"已延长 2 台设备的授权"});
}

TEST_F(ShareFormsTest, RevokeWaitsAnHourAndIsCheckedAgainOnConfirm)
{
    // Too early: refused on opening.
    open_revoke_overlay(link(), share("7", "101", "甲", "13900000001", *now_, 59 * 60 - 1));
    // 3539 seconds have passed and 61 remain, which rounds up to 2 minutes. The toast starts with
    // the device name, and the form is not opened at all.
    EXPECT_EQ(toasts_, QStringList{"甲：授权满 1 小时才允许回收，还需 2 分钟"});
    EXPECT_FALSE(kept_);
    toasts_.clear();
    core::DeviceShareSummary no_start = share("7", "101", "甲", "13900000001", *now_);
    no_start.start_at.clear();
    open_revoke_overlay(link(), no_start);
    EXPECT_EQ(toasts_, QStringList{"甲：接口未返回授权开始时间，无法确认回收时间"});

    // Allowed on opening, then the clock goes back: refused on confirm.
    toasts_.clear();
    // A start exactly 3600 seconds ago is just allowed. The name and the phone contain characters
    // that are special in HTML.
    const core::DeviceShareSummary s = share("7", "101", "<b>x</b>", "1&2", *now_, 3600);
    open_revoke_overlay(link(), s);
    QPointer<ShareOverlay> overlay = kept_;
    ASSERT_TRUE(overlay);
    auto* message = overlay->findChild<QLabel*>("shareRevokeMessage");
    EXPECT_EQ(message->textFormat(), Qt::RichText);
    // This label is rich text, so both values must be escaped or they would change the markup. The
    // toast below receives the same name unescaped.
    EXPECT_EQ(message->text(),
              "确定要立即收回 <b>&lt;b&gt;x&lt;/b&gt;</b> 给 <b>1&amp;2</b> 的授权吗？对方会马上失去使用权限。");
    *now_ = now_->addSecs(-60);
    // With the clock back 60 seconds only 3540 have passed, so the wait is 1 minute again. The
    // form stays open, and the same button works once the clock has been put right.
    overlay->confirm_button()->click();
    EXPECT_EQ(toasts_, QStringList{"<b>x</b>：授权满 1 小时才允许回收，还需 1 分钟"});
    EXPECT_TRUE(overlay && overlay->isVisible());
    *now_ = now_->addSecs(60);
    standin().script("POST", kRevoke, reply(false, "授权已结束"));
    overlay->confirm_button()->click();
    ASSERT_TRUE(wait_until([&] { return toasts_.size() == 2; }));
    EXPECT_EQ(toasts_[1], "授权已结束");
    // A refused revoke shows the server's message and does not reload the page.
    EXPECT_EQ(changed_, 0);
    EXPECT_EQ(body(kRevoke, 0), (QJsonObject{{"share_id", 7}, {"password", ""}}));
}

TEST_F(ShareFormsTest, BatchRevokeNamesTheGranteesAndCountsResults)
{
    // All three use the default start 7200 seconds ago, which is past the one hour wait.
    const core::DeviceShareSummary a = share("7", "101", "甲", "13900000001", *now_);
    const core::DeviceShareSummary b = share("8", "102", "<i>乙</i>", "13900000001", *now_);
    const core::DeviceShareSummary c = share("9", "103", "丙", "13900000002", *now_);
    open_batch_revoke_overlay(link(), {a, b});
    // Both devices are lent to the same phone, so the message can name it. Once a third share
    // brings in another phone, the message gives the number of different grantees instead, which
    // is 2 and not 3.
    EXPECT_EQ(kept_->findChild<QLabel*>("shareRevokeMessage")->text(),
              "确定要立即收回 <b>甲、&lt;i&gt;乙&lt;/i&gt;</b> 这 2 台设备的授权吗？对方（<b>13900000001</b>）会马上失去使用权限。");
    open_batch_revoke_overlay(link(), {a, b, c});
    EXPECT_EQ(kept_->findChild<QLabel*>("shareRevokeMessage")->text(),
              "确定要立即收回 <b>甲、&lt;i&gt;乙&lt;/i&gt;、丙</b> 这 3 台设备的授权吗？涉及 <b>2 位受权人</b>，他们会马上失去使用权限。");
    // Opening the second form must already have removed the first, so only one overlay exists
    // under the window.
    EXPECT_EQ(window_->findChildren<ShareOverlay*>().size(), 1);

    standin().script("POST", kRevoke, QJsonArray{reply(true), reply(true), reply(false, "失败了")});
    kept_->confirm_button()->click();
    ASSERT_TRUE(wait_until([&] { return !toasts_.isEmpty(); }));
    EXPECT_EQ(standin().count(kRevoke), 3);
    EXPECT_EQ(toasts_, QStringList{"已收回 2 台；失败 1 台：失败了"});
    EXPECT_EQ(changed_, 1);

    // One too early blocks the batch.
    toasts_.clear();
    open_batch_revoke_overlay(link(), {a, share("10", "104", "丁", "1", *now_, 10)});
    // 10 seconds have passed and 3590 remain, which rounds up to 60 minutes. The message names the
    // share that is too early, not the one that could be revoked.
    EXPECT_EQ(toasts_, QStringList{"丁：授权满 1 小时才允许回收，还需 60 分钟"});
}

// Escape, the close button and the cancel button must each destroy the overlay. The wait in gone
// allows for a deletion that is only scheduled.
TEST_F(ShareFormsTest, EscapeAndCloseEndTheOverlay)
{
    open_extend_overlay(link(), share("7", "101", "甲", "1", *now_));
    QPointer<ShareOverlay> overlay = kept_;
    // The key event goes to the overlay itself, so the test does not depend on which widget has
    // the focus.
    QTest::keyClick(overlay.data(), Qt::Key_Escape);
    EXPECT_TRUE(gone(overlay));
    open_revoke_overlay(link(), share("7", "101", "甲", "1", *now_));
    overlay = kept_;
    overlay->findChild<components::Button*>("shareRevokeClose")->click();
    EXPECT_TRUE(gone(overlay));
    open_revoke_overlay(link(), share("7", "101", "甲", "1", *now_));
    overlay = kept_;
    overlay->findChild<components::Button*>("shareRevokeCancel")->click();
    EXPECT_TRUE(gone(overlay));
    // Two of the three overlays were revoke forms, and leaving them by close or cancel must not
    // send a revoke request.
    EXPECT_EQ(standin().count(kRevoke), 0);
}

}  // namespace
