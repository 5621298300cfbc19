// The device details dialog: name, number (with a copy button), package,
// lease, the groups the device belongs to (read while the dialog shows) and
// its status.

#include "core/service_time.h"
#include "ui/wall/device_dialogs.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/preview/device_preview.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace orvane::ui {

namespace {

// The form dialog and its action row both get this prefix, so one constant keeps the two in step.
const QString kPrefix = QStringLiteral("deviceDetails");

// "复制设备 ID": the device number goes to the clipboard and the button says
// so itself.
void copy_details_number(components::Button* button, const QString& number)
{
    // The number is the full text held by the caller's lambda, so the copy does not depend on how
    // the row displays it.
    QGuiApplication::clipboard()->setText(number, QClipboard::Clipboard);
    button->setText(QStringLiteral("已复制"));
}

// The answers of one group lookup, in the groups' order.
struct GroupTally {
    // Starts at the number of groups and drops by one per answer; the answer that brings it to
    // zero writes the row.
    std::size_t waiting = 0;
    // Both vectors are sized to the group count up front and each answer writes only its own slot,
    // so the order shown does not depend on which reply arrives first. An empty slot means nothing
    // to show for that group.
    std::vector<QString> found;   // a group's name when the device is in it
    std::vector<QString> errors;  // a group's read error
};

// One group's devices: once every group has answered, the row shows the
// errors, else the groups holding the device, else "全部分组".
void collect_device_group(const QPointer<QLabel>& label, const std::shared_ptr<GroupTally>& tally, std::size_t index,
                          const QString& group_name, const std::string& rent_id,
                          const std::vector<core::DeviceSummary>& devices, const std::string& error)
{
    // A group that failed to answer leaves its `found` slot empty, so it counts as an error and
    // not as "device not in this group".
    if (!error.empty()) {
        tally->errors[index] = QString::fromStdString(error);
    } else {
        for (const core::DeviceSummary& d : devices) {
            if (d.rent_id == rent_id) {
                tally->found[index] = group_name;
                break;
            }
        }
    }
    // The count is lowered before the label is tested, so an answer is counted even when the
    // dialog has gone. With three groups it goes 3 to 2 and 2 to 1, returning both times, and the
    // third answer reaches 0 and goes on. This relies on one answer per request: a missing one
    // would leave the row unwritten, and an extra one would wrap the unsigned count.
    if (--tally->waiting > 0 || !label)
        return;
    // Drops the empty slots while keeping the groups' order.
    auto present = [](const std::vector<QString>& texts) {
        QStringList list;
        for (const QString& t : texts) {
            if (!t.isEmpty())
                list << t;
        }
        return list;
    };
    const QStringList errors = present(tally->errors);
    const QStringList names = present(tally->found);
    // A single error hides all names: if the device is found in the first group and the second
    // group fails, the row shows just the second group's error, since a partial list could pass
    // for a complete one.
    label->setText(!errors.isEmpty() ? errors.join(QStringLiteral("；"))
                   : !names.isEmpty() ? names.join(QStringLiteral("、"))
                                      : QStringLiteral("全部分组"));
}

// The account's groups: each one's devices are read to find the device.
void lookup_device_groups(const QPointer<QLabel>& label, transport::RealApiClient* api,
                          const core::UserSession& session, const std::string& rent_id,
                          const std::vector<core::GroupSummary>& groups, const std::string& error)
{
    // The dialog was closed before the group list came back, so no per-group requests are sent.
    if (!label)
        return;
    if (!error.empty()) {
        label->setText(QString::fromStdString(error));
        return;
    }
    // Without groups the loop below would send nothing, no answer would ever count down, and the
    // row would keep its loading text.
    if (groups.empty()) {
        label->setText(QStringLiteral("全部分组"));
        return;
    }
    auto tally = std::make_shared<GroupTally>();
    // The count and both vectors need their full size before the first request goes out. An answer
    // indexes the vectors at once, and a count raised inside the loop could reach zero too early
    // if an answer came back immediately.
    tally->waiting = groups.size();
    tally->found.resize(groups.size());
    tally->errors.resize(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const QString name = QString::fromStdString(groups[i].name);
        // The callbacks share ownership of the tally, so it lives as long as one of them does,
        // while the label is held weakly. Index and name are captured by value because `groups` is
        // just a reference to the caller's list.
        api->fetch_group_devices(session, groups[i],
                                 [label, tally, i, name, rent_id](std::vector<core::DeviceSummary> devices,
                                                                  std::string error) {
                                     collect_device_group(label, tally, i, name, rent_id, devices, error);
                                 });
    }
}

}  // namespace

// Joins plan, Android version and configuration. With plan "A", version "12" and no hardware text
// the result is "A • 安卓12 配置未采集". The plan name has no substitute text, so it goes in as it is.
QString device_package_text(const core::DeviceSummary& device)
{
    const QString android = device.android_version.empty()
        ? QStringLiteral("安卓版本缺失")
        : QStringLiteral("安卓") + QString::fromStdString(device.android_version);
    const QString configuration = device.hardware_text.empty() ? QStringLiteral("配置未采集")
                                                               : QString::fromStdString(device.hardware_text);
    return QString::fromStdString(device.plan_name) + QStringLiteral(" • ") + android + QLatin1Char(' ') +
        configuration;
}

int open_device_details_dialog(QWidget* owner, transport::RealApiClient* api, core::UserSession session,
                               core::DeviceSummary device)
{
    auto* dialog = new components::FormDialog(kPrefix, QStringLiteral("设备详情"), owner, false);
    QVBoxLayout* body = dialog->body_layout();
    // Rows and the copy button are parented to the widget that owns the body layout, so they are
    // destroyed together with the dialog.
    QWidget* panel = body->parentWidget();
    const QString number = QString::fromStdString(device.device_designation);

    add_detail_row(body, panel, QStringLiteral("设备名称"), QString::fromStdString(device.nick_name),
                   QStringLiteral("deviceDetailsName"));
    add_detail_row(body, panel, QStringLiteral("编号"), number, QStringLiteral("deviceDetailsNumber"));
    auto* copy_line = new QHBoxLayout;
    copy_line->setContentsMargins(0, 0, 0, 0);
    copy_line->addStretch(1);
    auto* copy = new components::Button(QStringLiteral("复制设备 ID"), 1, panel);
    copy->setObjectName(QStringLiteral("deviceDetailsCopyId"));
    // Push buttons in a QDialog are auto-default, so without this Enter could trigger the copy
    // instead of the confirm button.
    copy->setAutoDefault(false);
    copy_line->addWidget(copy);
    body->addLayout(copy_line);
    // The button is also the connection's context, so the captured pointer cannot be used after
    // the button is destroyed.
    QObject::connect(copy, &QPushButton::clicked, copy, [copy, number] { copy_details_number(copy, number); });

    add_detail_row(body, panel, QStringLiteral("套餐"), device_package_text(device),
                   QStringLiteral("deviceDetailsPackage"));
    // Worked out once against the current time; the row does not count down while the dialog stays
    // open.
    add_detail_row(body, panel, QStringLiteral("剩余时间"),
                   lease_remaining_text(core::parse_service_time(device.expiry),
                                        QDateTime::currentDateTime()),
                   QStringLiteral("deviceDetailsRemaining"));
    // Held weakly because two rounds of requests, first the group list and then each group's
    // devices, may finish after the dialog is destroyed.
    QPointer<QLabel> groups = add_detail_row(body, panel, QStringLiteral("所属分组"), QStringLiteral("读取中…"),
                                             QStringLiteral("deviceDetailsGroup"));
    add_detail_row(body, panel, QStringLiteral("状态"), QString::fromStdString(device.status_label),
                   QStringLiteral("deviceDetailsStatus"));

    components::Button* ok = components::add_form_actions(dialog, kPrefix, QStringLiteral("确定"), false);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    // Sent before the modal run below, whose event loop lets replies arrive while the dialog is on
    // screen. The lambda keeps its own copies of the session and the rent id for the second round.
    if (api) {
        api->fetch_groups(session, [groups, api, session, rent_id = device.rent_id](
                                       std::vector<core::GroupSummary> list, std::string error) {
            lookup_device_groups(groups, api, session, rent_id, list, error);
        });
    }
    return run_dialog_modal(dialog);
}

}  // namespace orvane::ui
