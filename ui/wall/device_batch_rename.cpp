// The batch rename dialog: one row per device with its new name, renamed
// strictly one after another, each row showing how its rename ended.

#include "ui/wall/device_dialogs.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/input.h"
#include "ui/components/line_label.h"
#include "ui/components/list_table.h"
#include "ui/components/typography.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QPointer>

#include <cmath>
#include <memory>

namespace orvane::ui {

using components::Button;
using components::FormDialog;
using components::Input;

namespace {

const QString kPrefix = QStringLiteral("deviceBatchRename");

// The dialog's widgets, held weakly by the run and its replies.
struct RenameParts {
    QPointer<FormDialog> dialog;
    QPointer<Button> submit;
    std::vector<QPointer<Input>> inputs;
    std::vector<QPointer<QLabel>> results;
};

// How far the dialog's run has come, and whether it was asked to stop.
struct RenameRun {
    std::size_t next = 0;
    bool running = false;
    bool stopping = false;
};

// The dialog: leaving it while a run goes on (cancel, its close button,
// Escape or the window's close) stops the run after the rename in flight
// instead, and the rows tell what was renamed.
class BatchRenameDialog : public FormDialog {
public:
    BatchRenameDialog(QWidget* owner, std::shared_ptr<RenameRun> run)
        : FormDialog(kPrefix, QStringLiteral("批量重命名"), owner, true), run_(std::move(run))
    {
    }

    void reject() override
    {
        if (!run_->running) {
            FormDialog::reject();
            return;
        }
        if (run_->stopping)
            return;
        run_->stopping = true;
        if (submit_)
            submit_->setText(QStringLiteral("正在停止…"));
    }

    void set_submit(QPushButton* submit) { submit_ = submit; }

private:
    std::shared_ptr<RenameRun> run_;
    QPointer<QPushButton> submit_;
};

// A cell's widget, vertically centred with the given side margins (px).
QWidget* cell_host(QWidget* widget, int left, int right)
{
    auto* host = new QWidget;
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(left, 0, right, 0);
    layout->setSpacing(0);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(widget, 1, Qt::AlignVCenter);
    return host;
}

void set_result(const RenameParts& parts, std::size_t row, const QString& text)
{
    if (row < parts.results.size() && parts.results[row])
        parts.results[row]->setText(text);
}

// The run is over: the dialog becomes usable again and "完成" closes it.
void finish_rename_run(const RenameParts& parts, RenameRun& run, const std::function<void()>& done)
{
    run.running = false;
    run.stopping = false;
    if (parts.submit) {
        parts.submit->setEnabled(true);
        parts.submit->setText(QStringLiteral("完成"));
        QObject::disconnect(parts.submit, &QPushButton::clicked, nullptr, nullptr);
        QObject::connect(parts.submit, &QPushButton::clicked, parts.dialog, &QDialog::accept);
    }
    if (done)
        done();
}

// Sends the rename of the run's next device; its reply reports on the row
// and sends the next one, so no two renames of a run are ever in flight.
// The step holds itself only weakly; the pending reply keeps it alive.
void start_rename_run(const RenameParts& parts, const std::shared_ptr<RenameRun>& run, transport::RealApiClient* api,
                      const core::UserSession& session, const std::vector<core::DeviceSummary>& devices,
                      const std::vector<QString>& names, std::function<void()> done)
{
    run->next = 0;
    run->running = true;
    run->stopping = false;
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weak_step = step;
    *step = [parts, api, session, devices, names, run, weak_step, done = std::move(done)] {
        if (!parts.dialog)
            return;
        if (run->stopping) {
            // Asked to stop: the rows not sent say so.
            for (std::size_t row = run->next; row < devices.size(); ++row)
                set_result(parts, row, QStringLiteral("已取消"));
            run->next = devices.size();
        }
        if (run->next >= devices.size()) {
            finish_rename_run(parts, *run, done);
            return;
        }
        std::shared_ptr<std::function<void()>> self = weak_step.lock();
        if (!self)
            return;
        const std::size_t row = run->next;
        auto record = [parts, run, self, row](bool ok, const std::string& message) {
            if (!parts.dialog)
                return;
            set_result(parts, row,
                       !message.empty() ? QString::fromStdString(message)
                       : ok             ? QStringLiteral("设备名称已更新")
                                        : QStringLiteral("改名失败"));
            run->next = row + 1;
            (*self)();
        };
        if (!api) {
            record(false, {});
            return;
        }
        api->rename_device(session, devices[row].rent_id, names[row].toStdString(),
                           [record](bool ok, std::string message) { record(ok, message); });
    };
    (*step)();
}

// "开始重命名": every blank name is marked and nothing is sent; otherwise the
// dialog waits while the run goes through the rows.
void submit_batch_rename(const RenameParts& parts, const std::shared_ptr<RenameRun>& run,
                         transport::RealApiClient* api, const core::UserSession& session,
                         const std::vector<core::DeviceSummary>& devices, const std::function<void()>& done)
{
    if (!parts.dialog || run->running)
        return;
    std::vector<QString> names;
    bool blank = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const QString name = i < parts.inputs.size() && parts.inputs[i] ? parts.inputs[i]->text().trimmed() : QString();
        blank = blank || name.isEmpty();
        set_result(parts, i, name.isEmpty() ? QStringLiteral("名称不能为空") : QStringLiteral("待提交"));
        names.push_back(name);
    }
    if (blank)
        return;
    for (const QPointer<Input>& input : parts.inputs) {
        if (input)
            input->setEnabled(false);
    }
    if (parts.submit) {
        parts.submit->setEnabled(false);
        parts.submit->setText(QStringLiteral("正在提交…"));
    }
    // Cancel and the close button stay enabled: they stop the run.
    start_rename_run(parts, run, api, session, devices, names, done);
}

}  // namespace

void open_batch_rename_dialog(QWidget* owner, transport::RealApiClient* api, core::UserSession session,
                              std::vector<core::DeviceSummary> devices, std::function<void()> done)
{
    auto run = std::make_shared<RenameRun>();
    auto* dialog = new BatchRenameDialog(owner, run);
    dialog->set_design_width(720);
    QVBoxLayout* body = dialog->body_layout();

    auto* table = new components::ListTable(body->parentWidget(), false);
    table->setObjectName(QStringLiteral("deviceBatchRenameTable"));
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("编号"), QStringLiteral("当前名称"), QStringLiteral("新名称"), QStringLiteral("结果")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFixedHeight(449);
    table->setRowCount(int(devices.size()));

    RenameParts parts;
    parts.dialog = dialog;
    const int row_height = int(std::lround(components::list_row_pitch(table)));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int row = int(i);
        const core::DeviceSummary& device = devices[i];
        const QString name = QString::fromStdString(device.nick_name);
        for (const auto& [column, text] : {std::pair{0, QString::fromStdString(device.device_designation)},
                                          std::pair{1, name}}) {
            auto* item = new QTableWidgetItem(text);
            item->setFlags(Qt::ItemIsEnabled);
            table->setItem(row, column, item);
        }
        auto* input = new Input(Input::Plain);
        input->setObjectName(QStringLiteral("deviceBatchRenameInput"));
        input->set_padding(4, 10);
        input->setMaxLength(10);
        input->setText(name);
        table->setCellWidget(row, 2, cell_host(input, 0, 12));
        parts.inputs.push_back(input);

        // Service messages land here: never rich text.
        auto* result = new components::LineLabel(QStringLiteral("待提交"));
        result->setObjectName(QStringLiteral("deviceBatchRenameResult"));
        result->setTextFormat(Qt::PlainText);
        result->set_elide(true);
        table->setCellWidget(row, 3, cell_host(result, qRound(table->left_padding(3)), qRound(table->right_padding(3))));
        parts.results.push_back(result);
        table->setRowHeight(row, row_height);
    }
    body->addWidget(table);

    Button* submit = components::add_form_actions(dialog, kPrefix, QStringLiteral("开始重命名"), true);
    parts.submit = submit;
    dialog->set_submit(submit);
    QObject::connect(submit, &QPushButton::clicked, dialog,
                     [parts, run, api, session = std::move(session), devices = std::move(devices),
                      done = std::move(done)] { submit_batch_rename(parts, run, api, session, devices, done); });
    run_dialog_modal(dialog);
}

}  // namespace orvane::ui
