// Restart and factory reset from the wall: one device after its
// confirmations (also for a control window's restart button), or every
// ticked device, one request after another, with each device's outcome.
// Only the two fixed commands below are ever sent.

#include "ui/wall/device_wall.h"

#include "transport/api/real_api_client.h"
#include "ui/components/app_message.h"

#include <QStringList>

#include <memory>

namespace orvane::ui {

namespace {

const std::string kRestartCommand = "reboot";
const std::string kFactoryResetCommand = "setprop wipedata 1";

QString device_name(const core::DeviceSummary& device)
{
    return QString::fromStdString(device.nick_name);
}

QString joined_names(const std::vector<core::DeviceSummary>& devices)
{
    QStringList names;
    for (const core::DeviceSummary& device : devices)
        names << device_name(device);
    return names.join(QStringLiteral("、"));
}

// The state of one batch run, shared by its steps and replies.
struct CommandRun {
    // Index of the device to send to next. It moves on only after a reply, so it also equals the
    // number of devices already answered.
    std::size_t next = 0;
    int accepted = 0;
    QStringList lines;
};

}  // namespace

// Hands the restart to the installed handler. Without one nothing happens and `done` is not
// called.
void DeviceWall::request_restart(const core::DeviceSummary& device, QWidget* anchor, std::function<void()> done)
{
    if (restart_handler_)
        restart_handler_(device, anchor, std::move(done));
}

// `device` is read again after the message closes, so the caller's object must live until then.
// `done` runs only if the command is accepted, not on a cancel or a refusal.
void DeviceWall::restart_device(const core::DeviceSummary& device, QWidget* anchor, std::function<void()> done)
{
    QPointer<DeviceWall> self(this);
    QWidget* parent = anchor ? anchor : this;
    if (!show_app_message(parent, AppMessageQuestion, QStringLiteral("重启设备"),
                          QStringLiteral("确定要重启设备“%1”吗？\n\n重启后设备将在10 分钟内恢复正常，期间无法控制云手机。")
                              .arg(device_name(device)),
                          QStringLiteral("确认重启"), QStringLiteral("取消")))
        return;
    // The wall may have been destroyed while the message was open.
    if (self)
        send_device_command(device, kRestartCommand, QStringLiteral("设备将在10 分钟内完成重启，期间无法控制云手机"),
                            std::move(done));
}

// Asks twice before sending; a cancel at either message sends nothing and drops `done`.
void DeviceWall::factory_reset_device(const core::DeviceSummary& device, QWidget* anchor, std::function<void()> done)
{
    QPointer<DeviceWall> self(this);
    QPointer<QWidget> parent(anchor ? anchor : this);
    const QString name = device_name(device);
    if (!show_app_message(parent, AppMessageDanger, QStringLiteral("恢复出厂设置"),
                          QStringLiteral("确定要恢复设备“%1”的出厂设置吗？\n\n警告：此操作将清除设备上的所有数据，且无法恢复！")
                              .arg(name),
                          QStringLiteral("继续"), QStringLiteral("取消")))
        return;
    // The anchor may have closed during the first message, and the second needs it as its parent.
    // Without it the reset is given up rather than sent on a single confirmation.
    if (!self || !parent)
        return;
    if (!show_app_message(parent, AppMessageDanger, QStringLiteral("最终确认"),
                          QStringLiteral("您即将清除设备“%1”的所有数据，此操作不可逆！\n\n请再次确认是否继续？").arg(name),
                          QStringLiteral("清除数据"), QStringLiteral("取消")))
        return;
    // The anchor is no longer used from here on, so only the wall has to be alive.
    if (self)
        send_device_command(device, kFactoryResetCommand, QStringLiteral("设备正在恢复出厂设置，请稍等片刻"),
                            std::move(done));
}

// Sends one command and turns its reply into a toast: the server's message on refusal,
// `success_toast` on acceptance. With no API client it returns without a toast and without calling
// `done`.
void DeviceWall::send_device_command(const core::DeviceSummary& device, const std::string& command,
                                     QString success_toast, std::function<void()> done)
{
    if (!api_)
        return;
    QPointer<DeviceWall> self(this);
    // The reply owns the toast text and the callback, since it can arrive long after this method
    // has returned. It holds the wall through a guarded pointer and does nothing once the wall is
    // gone.
    auto reply = [self, toast = std::move(success_toast), done = std::move(done)](bool ok, std::string message) {
        if (!self)
            return;
        if (!ok) {
            self->show_toast(QString::fromStdString(message));
            return;
        }
        if (done)
            done();
        // `done` may have ended the wall.
        if (self)
            self->show_toast(toast);
    };
    api_->run_device_command(session_, device, command, std::move(reply));
}

void DeviceWall::restart_devices(const std::vector<core::DeviceSummary>& devices)
{
    QPointer<DeviceWall> self(this);
    if (!show_app_message(this, AppMessageQuestion, QStringLiteral("批量重启设备"),
                          QStringLiteral("确定重启已选的 %1 台设备吗？\n\n%2")
                              .arg(QString::number(devices.size()), joined_names(devices)),
                          QStringLiteral("确认重启"), QStringLiteral("取消")))
        return;
    if (self)
        run_batch_command(devices, kRestartCommand, QStringLiteral("批量重启结果"));
}

// Two confirmations guard the whole batch, not each device. The count and names are built once, so
// both messages show the same list that is then sent.
void DeviceWall::factory_reset_devices(const std::vector<core::DeviceSummary>& devices)
{
    QPointer<DeviceWall> self(this);
    const QString count = QString::number(devices.size());
    const QString names = joined_names(devices);
    if (!show_app_message(this, AppMessageDanger, QStringLiteral("批量恢复出厂设置"),
                          QStringLiteral("确定恢复已选的 %1 台设备吗？\n\n%2\n\n此操作会清除设备数据，且无法恢复。")
                              .arg(count, names),
                          QStringLiteral("继续"), QStringLiteral("取消")))
        return;
    if (!self)
        return;
    if (!show_app_message(this, AppMessageDanger, QStringLiteral("最终确认"),
                          QStringLiteral("将逐台向服务器提交恢复出厂命令，共 %1 台设备。请再次确认。\n\n%2")
                              .arg(count, names),
                          QStringLiteral("清除数据"), QStringLiteral("取消")))
        return;
    if (self)
        run_batch_command(devices, kFactoryResetCommand, QStringLiteral("批量恢复出厂结果"));
}

// Sends to one device at a time, each reply starting the next step. A refusal is noted and does
// not stop the run: with three devices and the second refused, the toast reads 2/3 and the result
// has three lines in list order.
void DeviceWall::run_batch_command(std::vector<core::DeviceSummary> devices, std::string command,
                                   QString result_title)
{
    // The step holds its holder weakly and each pending reply holds it
    // strongly: the run frees itself after its last reply.
    auto run = std::make_shared<CommandRun>();
    // This local pointer keeps the step alive through its first call; after that, the pending
    // reply does.
    auto holder = std::make_shared<std::function<void()>>();
    // Captured strongly, the function would own itself and never be freed.
    std::weak_ptr<std::function<void()>> weak_holder = holder;
    QPointer<DeviceWall> self(this);
    *holder = [self, devices = std::move(devices), command = std::move(command),
               title = std::move(result_title), run, weak_holder] {
        if (!self)
            return;
        // Reached after the last reply, or at once for an empty list, which reports 0/0.
        if (run->next >= devices.size()) {
            // The toast comes first because the result message holds up this function until it is
            // closed.
            self->show_toast(QStringLiteral("服务器已接受 %1/%2 条命令；设备状态仍以实际连接为准")
                                 .arg(QString::number(run->accepted), QString::number(devices.size())));
            show_app_message(self, AppMessageInformation, title, run->lines.join(QLatin1Char('\n')),
                             QStringLiteral("确定"));
            return;
        }
        // Turns the weak pointer into the strong one that the reply below carries to the next
        // step.
        std::shared_ptr<std::function<void()>> step = weak_holder.lock();
        if (!step || !self->api_)
            return;
        // The reply keeps its own copy, so the result line can name the device whatever has
        // happened to the wall's list.
        const core::DeviceSummary device = devices[run->next];
        self->api_->run_device_command(
            self->session_, device, command, [self, device, run, step](bool ok, std::string message) {
                if (!self)
                    return;
                const QString name = device_name(device);
                if (ok) {
                    // Counts commands the server accepted, not devices that have finished
                    // restarting or resetting.
                    ++run->accepted;
                    run->lines << QStringLiteral("%1：服务器已接受命令").arg(name);
                } else {
                    // One pass over the template: a name holding "%2" stays as it is.
                    run->lines << QStringLiteral("%1：%2").arg(name, QString::fromStdString(message));
                }
                // Must come before the next step, which would otherwise send the command to the
                // same device again.
                ++run->next;
                (*step)();
            });
    };
    (*holder)();
}

}  // namespace orvane::ui
