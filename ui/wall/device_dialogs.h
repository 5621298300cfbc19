#pragma once

#include "core/device_summary.h"
#include "core/user_session.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvane::transport {
class RealApiClient;
}
namespace orvane::ui::components {
class FormDialog;
}

// The wall's form dialogs: the one-line text prompt (rename, group names),
// the batch rename table and the device details. Each is built anew, runs
// modally over its owner and deletes itself when it closes; replies that
// arrive later hold it weakly and change nothing once it is gone.
namespace orvane::ui {

// Completion of a prompt's submission: accepted, or refused with a message
// the prompt shows.
using DeviceInputDone = std::function<void(bool ok, std::string message)>;
// Sends the prompt's trimmed text; calls the completion exactly once.
using DeviceInputSubmit = std::function<void(QString text, DeviceInputDone done)>;
// Label and value pairs shown above a prompt's field.
using SummaryRows = std::vector<std::pair<QString, QString>>;

// Shows and raises the dialog and runs a local event loop until it finishes
// (then `finished`, when given, gets the result code first) or is destroyed.
// Returns the result code, 0 when the dialog went without finishing.
int run_dialog_modal(components::FormDialog* dialog, std::function<void(int)> finished = {});

// A light card added to the dialog's body, followed by 16 px; its vertical
// layout takes the summary rows.
QVBoxLayout* add_input_summary_card(components::FormDialog* dialog);

// One key and value row (objects `name` + "Row", the value `name`, the note
// `name` + "Note"); compact rows are tighter and have no bottom rule. The
// value and the note show their texts as plain text. Returns the value.
QLabel* add_detail_row(QBoxLayout* layout, QWidget* parent, const QString& key, const QString& value,
                       const QString& name, bool compact = false, const QString& note = QString());

// The time left of a lease in days, hours and minutes (minutes rounded up),
// "已过期" when it has run out, "租期缺失或格式错误" when a time is invalid.
QString lease_remaining_text(const QDateTime& expiry, const QDateTime& now);

// The one-line prompt: optional summary rows, a caption, the field (initial
// text, at most `max_length` characters) and a hint. "确定" checks the
// trimmed text and hands it to `submit`, keeping the prompt busy until the
// completion: success closes it, a refusal shows the message in the hint.
// Returns the accepted text, trimmed; empty when the prompt was cancelled.
QString prompt_device_text(QWidget* owner, const QString& title, const QString& caption, const QString& initial,
                           int max_length, DeviceInputSubmit submit, const SummaryRows& summary,
                           const QString& hint);

// The group-name prompt of "新建分组" and "重命名分组": at most 10 characters,
// with the hint that fits the title; `submit` sends the name.
QString prompt_group_name(QWidget* owner, const QString& title, const QString& initial, DeviceInputSubmit submit,
                          const SummaryRows& summary);

// The rename prompt of one device; `submit` sends the new name.
QString prompt_device_rename(QWidget* parent, const core::DeviceSummary& device, DeviceInputSubmit submit);

// The batch rename table of the devices in the given order. "开始重命名"
// renames them strictly one after another, each row showing its outcome;
// `done` runs once the last reply is in (not when the dialog is left early).
void open_batch_rename_dialog(QWidget* owner, transport::RealApiClient* api, core::UserSession session,
                              std::vector<core::DeviceSummary> devices, std::function<void()> done);

// The details of one device, its groups read from the service while it shows.
int open_device_details_dialog(QWidget* owner, transport::RealApiClient* api, core::UserSession session,
                               core::DeviceSummary device);

// Own devices of the TZM series (by their number) can be replaced by a
// fresh one.
bool is_replaceable_device(const core::DeviceSummary& device);

// The details' package line: plan, then the Android version and the
// configuration, or what is missing of them.
QString device_package_text(const core::DeviceSummary& device);

}  // namespace orvane::ui
