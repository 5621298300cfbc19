// Granting devices to another account: the grant overlay, its password
// confirmation and the create requests, from the sharing page and from the
// wall's grant command.
#include "ui/shares/share_forms.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/device_text.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/share_table.h"
#include "ui/components/typography.h"
#include "ui/shares/identity_dialog.h"
#include "ui/shares/grant_dialog.h"
#include "ui/shares/share_clock.h"
#include "ui/shares/share_text.h"
#include "ui/shares/shares_page.h"
#include "ui/shares/share_overlay.h"

#include <QBoxLayout>
#include <QLabel>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace orvane::ui {

using components::Button;
using components::Input;

namespace {

const QString kGrantNote = QStringLiteral("授权期间对方可直接使用这些设备；授权满 1 小时才允许回收，期间可延长授权。");

// What one grant submission's replies share.
struct GrantResult {
    // Replies still to come; the one that brings it to zero reports for the whole submission.
    int pending = 0;
    std::vector<std::string> granted;
    QStringList failures;
};

// The parts a grant confirmation reads, each held weakly.
struct GrantForm {
    // Confirmation and replies run after build_grant_overlay has returned, so widgets and client
    // may be gone by then, while session and devices are copies that stay valid.
    QPointer<transport::RealApiClient> api;
    core::UserSession session;
    QPointer<QWidget> window;
    QPointer<ShareOverlay> overlay;
    QPointer<Input> phone;
    QPointer<ShareDurationField> duration;
    std::vector<core::DeviceSummary> devices;
    GrantCompletion completion;
};

// Sends one create request per device, all at once; the last reply decides.
void submit_grant(const GrantForm& form, const QString& phone, int hours, std::string password,
                  const std::function<void(bool, std::string)>& done)
{
    if (!form.overlay || !form.api)
        return;
    // The limit depends on the current time, so it is checked again after the password was typed:
    // 2 hours need 7200 seconds, and with 7100 allowed done(false) shows the message in the dialog
    // before anything is sent.
    if (allowed_grant_seconds(form.devices, share_now()) < std::int64_t(hours) * 3600) {
        done(false, "授权截止不能晚于设备到期，请重新选择时长");
        return;
    }
    auto result = std::make_shared<GrantResult>();
    // Set to the full count before the first request, so an early reply cannot bring it to zero
    // while others are unsent.
    result->pending = int(form.devices.size());
    const QPointer<ShareOverlay> overlay = form.overlay;
    for (const core::DeviceSummary& device : form.devices) {
        form.api->create_share(form.session, device.rent_id, phone.toStdString(), hours, password,
                               [result, overlay, done, id = device.rent_id](bool ok, std::string message) {
                                   if (!overlay)
                                       return;
                                   if (ok)
                                       result->granted.push_back(id);
                                   else
                                       result->failures << QString::fromStdString(message);
                                   // With three devices the count goes 3, 2, 1, 0; the first two
                                   // replies stop here and the third builds the text from
                                   // everything collected.
                                   if (--result->pending > 0)
                                       return;
                                   const QString text =
                                       result->failures.isEmpty()
                                           ? QStringLiteral("授权完成：%1 台").arg(result->granted.size())
                                           : QStringLiteral("已授权 %1 台；失败 %2 台：%3")
                                                 .arg(result->granted.size())
                                                 .arg(result->failures.size())
                                                 .arg(result->failures.join(QStringLiteral("；")));
                                   QStringList ids;
                                   for (const std::string& granted : result->granted)
                                       ids << QString::fromStdString(granted);
                                   // done carries just a flag and a text, so the granted ids
                                   // travel to finish_grant as a property of the overlay. It must
                                   // be set before done, which runs finish_grant straight away on
                                   // success.
                                   overlay->setProperty("grantedIds", ids);
                                   // One granted device is enough for success: two granted and one
                                   // failed closes the dialog with the mixed text, while three
                                   // failures leave it open for another try.
                                   done(!result->granted.empty(), text.toStdString());
                               });
    }
    std::fill(password.begin(), password.end(), '\0');
}

// Runs as the completion of the password dialog, after at least one device was granted. The ids
// are read before the overlay that holds them is dismissed, and the caller's completion comes
// last.
void finish_grant(const GrantForm& form, const std::string& message)
{
    if (!form.overlay)
        return;
    std::vector<std::string> ids;
    for (const QString& id : form.overlay->property("grantedIds").toStringList())
        ids.push_back(id.toStdString());
    form.overlay->dismiss();
    if (form.completion)
        form.completion(std::move(ids), message);
}

// "确认授权" of the overlay: phone and duration checks, then the password.
void confirm_grant(const GrantForm& form)
{
    if (!form.overlay || !form.phone || !form.duration || !form.window)
        return;
    const QString phone = grantee_phone(form.phone->text());
    if (phone.isEmpty()) {
        show_window_toast(form.window, QStringLiteral("手机号格式不对：请输入 11 位大陆手机号"));
        return;
    }
    const int index = form.duration->currentIndex();
    const std::int64_t allowed = allowed_grant_seconds(form.devices, share_now());
    // The index is tested first, so share_duration is asked only for entries from 0 to
    // kShareDurationCount - 1. The allowance is worked out anew, as the overlay may have been open
    // for a while since its choices were set up.
    if (index < 0 || index >= kShareDurationCount || allowed < share_duration(index).seconds()) {
        show_window_toast(form.window, QStringLiteral("授权截止不能晚于设备到期，请选择可用时长"));
        return;
    }
    // Hours and phone are copied into the submit callback, so a later edit in the overlay cannot
    // change what is being confirmed.
    const int hours = share_duration(index).hours;
    const QString device_text = form.devices.size() == 1 ? QString::fromStdString(form.devices.front().nick_name)
                                                         : QStringLiteral("%1 台设备").arg(form.devices.size());
    // The order is fixed: open_identity_dialog names the value labels by position as operation,
    // device and counterparty.
    const IdentityRows rows {{{QStringLiteral("操作"), QStringLiteral("授权给他人")},
                              {QStringLiteral("设备"), device_text},
                              {QStringLiteral("接收人"), phone}}};
    components::FormDialog* dialog = open_identity_dialog(
        form.window, QStringLiteral("shareGrantIdentity"), rows, kGrantNote, QStringLiteral("确认授权"),
        [form, phone, hours](std::string password, std::function<void(bool, std::string)> done) {
            submit_grant(form, phone, hours, std::move(password), done);
        },
        [form](std::string message) { finish_grant(form, message); });

    QPointer<Button> confirm = form.overlay->confirm_button();
    // Blocks a second password dialog for the same overlay; finished is emitted on accept and on
    // reject, so the button comes back in either case.
    if (confirm)
        confirm->setEnabled(false);
    QObject::connect(dialog, &QDialog::finished, form.overlay, [confirm] {
        if (confirm)
            confirm->setEnabled(true);
    });
    QPointer<components::FormDialog> held(dialog);
    // An overlay that goes away takes its password dialog along, since a confirmation would have
    // nothing left to act on.
    QObject::connect(form.overlay, &QObject::destroyed, dialog, [held] {
        if (held)
            held->reject();
    });
}

}  // namespace

QString grantee_phone(const QString& typed)
{
    // Accepts a 1 followed by ten digits once outer blanks are removed; ten digits in total or a
    // leading +86 gives an empty string, which confirm_grant reads as invalid.
    static const QRegularExpression kPhone(QStringLiteral("^1[0-9]{10}$"));
    const QString phone = typed.trimmed();
    return kPhone.match(phone).hasMatch() ? phone : QString();
}

// Builds the overlay and wires its confirm button to confirm_grant; null without devices or
// window. The completion runs once at least one grant succeeded, not when the overlay is simply
// closed.
ShareOverlay* build_grant_overlay(QWidget* window, transport::RealApiClient* api, const core::UserSession& session,
                                  const std::vector<core::DeviceSummary>& devices, GrantCompletion completion)
{
    if (devices.empty() || !window)
        return nullptr;
    auto* overlay = new ShareOverlay(window, QStringLiteral("shareGrant"),
                                     QStringLiteral("将授权 %1 台设备给他人").arg(devices.size()), 1000);
    QWidget* panel = overlay->panel();
    QVBoxLayout* layout = overlay->layout();

    auto* table = new components::ShareTable(panel, 2);
    table->setObjectName(QStringLiteral("shareGrantTable"));
    const QDateTime now = share_now();
    QVector<components::ShareRow> rows;
    for (const core::DeviceSummary& device : devices) {
        components::ShareRow row = owner_device_row(device);
        // A reference into the row, so the prefix lands in the table text. Cell 4 gets it unless
        // it holds the dash or the expired text, which are no remaining times.
        QString& left = row.cells[4];
        if (left != QStringLiteral("—") && left != QStringLiteral("已到期"))
            left.prepend(QStringLiteral("剩余 "));
        rows.append(row);
    }
    table->set_rows(rows);
    layout->addSpacing(5);
    layout->addWidget(table, 1);
    layout->addSpacing(3);
    layout->addSpacing(13);

    auto* phone_row = new QHBoxLayout;
    phone_row->setSpacing(13);
    QLabel* phone_label = make_share_label(panel, QStringLiteral("对方手机号"), 12.5, QStringLiteral("#6b6b6b"),
                                           components::kWeightNormal, true);
    phone_label->setFixedWidth(87);
    phone_row->addWidget(phone_label);
    auto* phone = new Input(Input::Plain, panel);
    phone->setObjectName(QStringLiteral("shareGrantPhone"));
    phone->setMaxLength(11);
    phone->setPlaceholderText(QStringLiteral("需已注册的 11 位手机号"));
    phone_row->addWidget(phone, 1);
    layout->addLayout(phone_row);

    ShareDurationField* duration = add_duration_row(overlay, QStringLiteral("shareGrant"), QStringLiteral("授权时长"),
                                                    allowed_grant_seconds(devices, now));
    phone->setFixedHeight(duration->height());
    layout->addSpacing(8);
    QLabel* note = make_share_label(panel, kGrantNote, 11.5, QStringLiteral("#9a9a9a"), components::kWeightNormal, false);
    note->setWordWrap(true);
    layout->addWidget(note);

    Button* confirm = add_overlay_actions(overlay, QStringLiteral("shareGrant"), QStringLiteral("确认授权"));
    phone->setFocus(Qt::OtherFocusReason);
    // The raw pointers become weak ones here. The clicked connection keeps its own copy of the
    // form and ends with the overlay, its context object.
    const GrantForm form {api, session, window, overlay, phone, duration, devices, std::move(completion)};
    QObject::connect(confirm, &QPushButton::clicked, overlay, [form] { confirm_grant(form); });
    return overlay;
}

// Sorts devices into those that can be granted and a readable line for each that already has a
// live share. The first share with the same rent_id decides; a device with none, or with one that
// is not live, is kept. Both results follow the order of the devices.
GrantSplit split_granted_devices(const std::vector<core::DeviceSummary>& devices,
                                 const std::vector<core::DeviceShareSummary>& shares)
{
    GrantSplit split;
    for (const core::DeviceSummary& device : devices) {
        const auto share = std::find_if(shares.begin(), shares.end(), [&](const core::DeviceShareSummary& s) {
            return s.rent_id == device.rent_id;
        });
        if (share != shares.end() && share_is_live(*share))
            split.skipped << QStringLiteral("%1 已授权给 %2")
                                 .arg(text_or_dash(device.nick_name), text_or_dash(share->counterparty_phone));
        else
            split.kept.push_back(device);
    }
    return split;
}

void grant_from_window(QWidget* window, transport::RealApiClient* api, const core::UserSession& session,
                       std::vector<core::DeviceSummary> devices, std::vector<core::DeviceShareSummary> shares,
                       const QString& error)
{
    if (!window)
        return;
    if (!error.isEmpty()) {
        show_window_toast(window, error);
        return;
    }
    QStringList ids;
    for (const core::DeviceSummary& device : devices)
        ids << QString::fromStdString(device.rent_id);
    record_share_entry(QStringLiteral("wall_grant"), ids);
    // Of three devices with one live share, one is named in the toast and the overlay opens for
    // two; if all are shared, the toast is the whole outcome.
    const GrantSplit split = split_granted_devices(devices, shares);
    if (!split.skipped.isEmpty())
        show_window_toast(window, QStringLiteral("已跳过：%1").arg(split.skipped.join(QStringLiteral("、"))));
    if (split.kept.empty())
        return;
    QPointer<QWidget> held(window);
    build_grant_overlay(window, api, session, split.kept, [held](std::vector<std::string>, std::string message) {
        if (held)
            show_window_toast(held, QString::fromStdString(message));
    });
}

void grant_devices(const SharePageLink& link, const std::vector<core::DeviceSummary>& devices,
                   const std::vector<core::DeviceShareSummary>& owner_shares)
{
    if (!link.page)
        return;
    const GrantSplit split = split_granted_devices(devices, owner_shares);
    if (!split.skipped.isEmpty() && link.toast)
        link.toast(QStringLiteral("已跳过：%1").arg(split.skipped.join(QStringLiteral("、"))));
    // Returning before close_forms leaves open forms alone when there is nothing to grant.
    if (split.kept.empty())
        return;
    if (link.close_forms)
        link.close_forms();
    ShareOverlay* overlay = build_grant_overlay(
        link.page->window(), link.api, link.session, split.kept,
        [link](std::vector<std::string> granted, std::string message) {
            // The page may have closed during the requests; then none of its callbacks are run.
            if (!link.page)
                return;
            // Gets the granted ids alone, so devices whose request failed are not among them.
            if (link.unpick)
                link.unpick(granted);
            if (link.changed)
                link.changed();
            if (link.toast)
                link.toast(QString::fromStdString(message));
        });
    if (link.keep_overlay)
        link.keep_overlay(overlay);
}

}  // namespace orvane::ui
