// The activation batch: one request per code, strictly one after another,
// under the result overlay.
#include "transport/api/real_api_client.h"
#include "ui/commerce/activation_dialog.h"
#include "ui/commerce/activation_result_overlay.h"
#include "ui/components/device_text.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

namespace orvane::ui {

namespace {

// Doubles as a marker: the row methods compare a status with this text to tell an already
// activated code from a failed one. A reply whose message is exactly this text counts the same
// way.
const QString kAlready = QStringLiteral("已被激活");

bool is_used_code_message(const QString& message)
{
    static const QRegularExpression used(QStringLiteral("已被使用|已使用|已经被使用|is used"),
                                         QRegularExpression::CaseInsensitiveOption);
    return used.match(message).hasMatch();
}

}  // namespace

// The order decides: success ignores the message, and a message that speaks of both a used and a
// missing code reads as already activated. Unknown messages are shown as they came.
QString activation_status_text(const QString& message, bool success)
{
    if (success)
        return QStringLiteral("激活成功");
    if (message.isEmpty())
        return QStringLiteral("激活失败");
    if (is_used_code_message(message))
        return kAlready;
    if (message.contains(QLatin1String("not found"), Qt::CaseInsensitive) || message.contains(QStringLiteral("不存在")))
        return QStringLiteral("激活码错误");
    return message;
}

// Picks the largest unit that divides the seconds without a remainder, so nothing is rounded:
// 86400 gives 1 天, 90000 gives 25 小时, 5400 gives 90 分钟 and 61 gives 61 秒.
QString activation_duration_text(std::int64_t s)
{
    if (s < 1)
        return QStringLiteral("—");
    if (s % 86400 == 0)
        return QStringLiteral("%1 天").arg(s / 86400);
    if (s % 3600 == 0)
        return QStringLiteral("%1 小时").arg(s / 3600);
    if (s % 60 == 0)
        return QStringLiteral("%1 分钟").arg(s / 60);
    return QStringLiteral("%1 秒").arg(s);
}

// Checks everything before it touches the batch's state, so a refused start leaves the previous
// results alone.
void ActivationDialog::start_activation()
{
    if (running_)
        return;
    const QStringList codes = parsed_codes();
    if (codes.isEmpty()) {
        show_message(QStringLiteral("请先粘贴激活码"), true);
        return;
    }
    if (renew_mode_) {
        if (selected_.empty()) {
            show_message(QStringLiteral("请先选择需要续费的设备"), true);
            return;
        }
        // A renewal pairs the code of each row with the selected device of the same row, so the
        // counts must agree.
        if (codes.size() != static_cast<int>(selected_.size())) {
            show_message(QStringLiteral("激活码数量(%1)与选中的设备数量(%2)不一致").arg(codes.size()).arg(selected_.size()),
                         true);
            return;
        }
    }

    const int n = codes.size();
    // The batch works on copies of the codes, the selection and the mode, so later changes in the
    // dialog can't shift its rows.
    codes_ = codes;
    // These lists are indexed by row and need n entries before refresh_result_row() first runs.
    returned_devices_.assign(n, {});
    row_done_.assign(n, false);
    duration_texts_.assign(n, QStringLiteral("—"));
    row_rent_ids_.clear();
    batch_devices_.clear();
    if (renew_mode_) {
        batch_devices_ = selected_;
        for (const core::DeviceSummary& device : batch_devices_)
            row_rent_ids_.push_back(device.rent_id);
    } else {
        row_rent_ids_.assign(n, std::string());
    }
    batch_is_renewal_ = renew_mode_;
    set_running(true);
    cancel_requested_ = false;
    processed_ = succeeded_ = failed_ = already_ = 0;
    metadata_error_lines_.clear();

    // The overlay is built for the first batch and reused, so the lines below clear what the
    // previous batch left on it.
    if (!overlay_) {
        overlay_ = new ActivationResultOverlay(this);
        overlay_->set_action_handler([this] { cancel_batch(); });
    }
    overlay_->set_finished(false);
    overlay_->set_metadata_status(QString());
    overlay_->result_list()->reset_codes(codes_);
    overlay_->set_stats(n, 0, 0, 0);
    overlay_->set_progress(0);
    overlay_->setGeometry(rect());
    overlay_->show();
    overlay_->raise();
    for (int row = 0; row < n; ++row)
        refresh_result_row(row);
    show_message(QStringLiteral("批量激活中..."), false);
    run_next_row();
}

// processed_ is both the number of finished rows and the index of the next. A row goes from here
// through handle_row_reply() to finish_row(), which calls this again, so one request at most is
// open.
void ActivationDialog::run_next_row()
{
    const int n = codes_.size();
    // A cancellation takes effect here, once the open request has been answered, so that row still
    // counts. The handler is told of successes even in a cancelled batch.
    if (cancel_requested_ || processed_ >= n) {
        if (succeeded_ > 0 && activated_handler_)
            activated_handler_();
        finish_batch();
        return;
    }
    const int row = processed_;
    overlay_->result_list()->set_row_status(row, QStringLiteral("激活中"), 0, true);
    const std::string code = codes_[row].toStdString();
    // The dialog may be gone when the reply arrives; the callback then does nothing.
    QPointer<ActivationDialog> self(this);
    auto callback = [self, row](core::ActivationReply reply) {
        if (self)
            self->handle_row_reply(row, reply);
    };
    if (batch_is_renewal_) {
        bool ok = false;
        const qint64 rent_id = QString::fromStdString(row_rent_ids_[row]).toLongLong(&ok, 10);
        // An unreadable id, an empty one included, becomes a failed reply on the usual path: the
        // row counts as failed, no request is sent and the batch goes on.
        if (!ok) {
            core::ActivationReply failed;
            failed.message = "续费设备编号无效";
            handle_row_reply(row, failed);
            return;
        }
        api_->renew_with_code(session_, code, rent_id, std::move(callback));
    } else {
        api_->activate_code(session_, code, std::move(callback));
    }
}

void ActivationDialog::handle_row_reply(int row, const core::ActivationReply& reply)
{
    if (row < 0 || row >= codes_.size())
        return;
    const QString status = activation_status_text(QString::fromStdString(reply.message), reply.ok);
    row_done_[row] = true;
    returned_devices_[row] = reply.devices;
    bool accepted = false;
    if (reply.ok) {
        duration_texts_[row] = activation_duration_text(reply.granted_seconds);
        accepted = true;
    } else {
        // An already activated code is no success, but the devices in its reply are still taken
        // over.
        accepted = status == kAlready;
    }
    if (accepted) {
        // Unread device data is only noted for the overlay; it doesn't change the row's result.
        if (!reply.device_data_error.empty())
            metadata_error_lines_.append(
                QStringLiteral("第 %1 条：%2").arg(row + 1).arg(QString::fromStdString(reply.device_data_error)));
        for (const core::DeviceSummary& device : reply.devices) {
            // rent_id identifies a device: a known one is replaced in place and keeps its
            // position, a new one goes to the end.
            const auto known = std::find_if(inventory_.begin(), inventory_.end(),
                                            [&](const core::DeviceSummary& d) { return d.rent_id == device.rent_id; });
            if (known != inventory_.end())
                *known = device;
            else
                inventory_.push_back(device);
        }
    }
    finish_row(row, reply.ok, status);
}

QString ActivationDialog::metadata_note() const
{
    return metadata_error_lines_.isEmpty()
        ? QString()
        : QStringLiteral("设备参数读取失败：%1").arg(metadata_error_lines_.join(QStringLiteral("；")));
}

void ActivationDialog::finish_row(int row, bool success, const QString& status)
{
    // A failed row isn't refreshed, so in a renewal it keeps showing the device it was meant for.
    if (success || status == kAlready)
        refresh_result_row(row);
    set_result_row_status(row, success, status);
    // Each row raises exactly one of the three counters, so their sum stays equal to processed_.
    if (success)
        ++succeeded_;
    else if (status == kAlready)
        ++already_;
    else
        ++failed_;
    ++processed_;
    const int n = codes_.size();
    overlay_->set_stats(n, succeeded_, failed_, already_);
    // Whole-number division: of three rows the first gives 33, the second 66 and the third 100.
    overlay_->set_progress(n == 0 ? 100 : std::min(100, processed_ * 100 / n));
    overlay_->set_metadata_status(metadata_note());
    qInfo().noquote() << "[activation] row-ready index=" << row + 1 << "success=" << (success ? "true" : "false")
                      << "metadata_errors=" << metadata_error_lines_.size();
    // Has to come after the increment of processed_, or the same code would be sent again.
    run_next_row();
}

void ActivationDialog::finish_batch()
{
    const int n = codes_.size();
    overlay_->set_metadata_status(metadata_note());
    overlay_->set_stats(n, succeeded_, failed_, already_);
    overlay_->set_progress(100);
    overlay_->set_finished(true);
    qInfo().noquote() << "[activation] batch-finished total=" << n << "success=" << succeeded_
                      << "already=" << already_ << "failed=" << failed_
                      << "metadata_errors=" << metadata_error_lines_.size();
    set_running(false);
    // Only accepted rows can have changed the inventory.
    if (succeeded_ > 0 || already_ > 0)
        rebuild_package_filters();
    // Leaves the message of cancel_batch() standing.
    if (cancel_requested_)
        return;
    if (failed_ > 0 || already_ > 0)
        show_message(QStringLiteral("激活完成，成功 %1 个，已被激活 %2 个，失败 %3 个")
                         .arg(succeeded_)
                         .arg(already_)
                         .arg(failed_),
                     failed_ > 0);
    else
        show_message(QStringLiteral("激活完成，成功 %1 个").arg(succeeded_), false);
}

// Only asks for the end: the open request is not aborted, and running_ stays set until its reply
// leads to finish_batch(), so no new batch can start in between.
void ActivationDialog::cancel_batch()
{
    if (!running_)
        return;
    cancel_requested_ = true;
    // Row processed_ is the one in progress and will get its real result. With five codes and two
    // done, rows 3 and 4 are marked and row 2 is left alone.
    for (int row = processed_ + 1; row < codes_.size(); ++row)
        overlay_->result_list()->set_row_status(row, QStringLiteral("已取消"), -1, false);
    overlay_->hide();
    show_message(QStringLiteral("已取消，未处理的激活码保留在输入框里"), true);
}

void ActivationDialog::refresh_result_row(int row)
{
    QStringList texts;
    const auto add_lists = [&texts](const std::vector<core::DeviceSummary>& devices) {
        // Devices without a value still add an empty entry, so the nth entry of each column
        // belongs to the same device.
        QStringList names, designations, plans, configurations;
        for (const core::DeviceSummary& device : devices) {
            names.append(QString::fromStdString(device.nick_name));
            designations.append(QString::fromStdString(device.device_designation));
            plans.append(QString::fromStdString(device.plan_name));
            configurations.append(components::device_configuration_text(device.android_version, device.hardware_text));
        }
        const QString joint = QStringLiteral("、");
        texts << names.join(joint) << designations.join(joint) << plans.join(joint) << configurations.join(joint);
    };
    // A finished row shows the devices of its reply, a waiting renewal its selected device.
    // Otherwise four blanks keep the duration in the fifth column.
    if (row_done_[row])
        add_lists(returned_devices_[row]);
    else if (row < static_cast<int>(batch_devices_.size()))
        add_lists({batch_devices_[row]});
    else
        texts << QString() << QString() << QString() << QString();
    texts << duration_texts_[row];
    overlay_->result_list()->set_row_details(row, texts);
}

void ActivationDialog::set_result_row_status(int row, bool success, const QString& status)
{
    // 1 is success, 2 already activated and -1 failed; run_next_row() uses 0 for a row in
    // progress.
    const int kind = success ? 1 : (status == kAlready ? 2 : -1);
    overlay_->result_list()->set_row_status(row, status, kind, true);
}

}  // namespace orvane::ui
