/*
 * Runs the updater as a small state machine on the Qt event loop, with the file work on one worker
 * thread. The splash's first frame leads to the signal for the old client, and only then does the
 * worker start. After a success the loop ends when both the worker and the splash's fade-out are
 * done, in whichever order they finish; a failure ends it at once and its reason is shown in a
 * box. The client-ready event is shared by the notifier here, the worker and the started client,
 * so it has to outlive the worker.
 */
#include "updater/update_mode.h"

#include "app/ui_setup/high_dpi.h"
#include "sys/event_notifier.h"
#include "sys/named_event.h"
#include "sys/named_mutex.h"
#include "update/presentation.h"
#include "update/restart_event.h"
#include "update/update_splash.h"
#include "updater/run_seams.h"
#include "updater/update_run.h"
#include "updater/updater_log.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QUuid>

#include <memory>

namespace orvane::update {

namespace {

constexpr char kInstanceMutexName[] = "Local\\Tarvossa.Orvane.Main";

// Everything update mode holds while it runs. The worker reads `input` and
// writes `exit_code` and `failure`; the user-interface thread reads those
// only once the worker's finished signal has reached it.
class UpdateMode {
public:
    UpdateMode(QApplication& application, UpdateRunInput input, QString restart_event_name)
        : application_(application), input_(std::move(input)), restart_event_name_(std::move(restart_event_name))
    {
    }
    ~UpdateMode();

    int run();

private:
    void release_old_client();
    void on_client_ready();
    void fade_splash();
    void on_worker_finished();

    QApplication& application_;
    UpdateRunInput input_;
    QString restart_event_name_;
    std::unique_ptr<RestartEvent> client_ready_;
    std::unique_ptr<sys::NamedMutex> instance_mutex_;
    std::unique_ptr<ui::UpdateSplash> splash_;
    QPointer<sys::EventNotifier> notifier_;
    // Has no parent object, so this class joins and deletes it.
    QThread* worker_ = nullptr;
    QString failure_;
    // Counts as failed until the worker stores its own result.
    int exit_code_ = 1;
    bool worker_finished_ = false;
    bool splash_faded_ = false;
    bool client_ready_seen_ = false;
    bool fade_started_ = false;
    // Set once the event loop has returned: a fade-out that ends later (under
    // the failure box) must not end the box's loop.
    bool loop_ended_ = false;
};

// The order matters: the worker uses input_ and the client-ready event, and the notifier watches
// that event's handle, so both go before the event. Deleting a QThread that still runs would abort
// the program. The notifier may already be gone after its deleteLater, in which case the QPointer
// is null and the delete does nothing.
UpdateMode::~UpdateMode()
{
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
    delete notifier_.data();
    splash_.reset();
    instance_mutex_.reset();
    client_ready_.reset();
}

// Failures before the event loop return 2 without a message box; later ones come back through
// exit() and are shown here.
int UpdateMode::run()
{
    // A fresh UUID keeps two updater runs from sharing an event. The started client learns the
    // name from its command line.
    client_ready_ = std::make_unique<RestartEvent>(
        QStringLiteral("Local\\OrvaneClientReady-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    if (!client_ready_->handle())
        return 2;
    input_.client_ready = client_ready_.get();

    // Created, never waited on: the name exists while no client runs, and
    // the new client still becomes the primary instance.
    std::uint32_t error = 0;
    instance_mutex_ = sys::NamedMutex::create(kInstanceMutexName, nullptr, &error);
    if (!instance_mutex_) {
        updater_log(QStringLiteral("无法保留主程序实例锁，旧客户端保持运行"));
        return 2;
    }

    splash_ = std::make_unique<ui::UpdateSplash>(read_pending_value(input_.pending_path, QStringLiteral("version")));
    notifier_ = new sys::EventNotifier(client_ready_->handle(), [this] { on_client_ready(); });
    // Set before show(), so the first frame cannot pass unnoticed.
    splash_->set_first_frame_callback([this] { release_old_client(); });
    splash_->show();

    int result = application_.exec();
    loop_ended_ = true;
    // Once joined, the worker can no longer write failure_, which is read next.
    if (worker_)
        worker_->wait();
    if (result != 0 && !failure_.isEmpty()) {
        updater_log(QStringLiteral("更新未完成，显示失败原因：%1").arg(failure_));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("更新未完成"), failure_, QMessageBox::Ok);
        box.exec();
    }
    return result;
}

// Until the named event is signalled nothing has been changed, so both early exits leave the old
// client running. The worker starts last, since it begins by waiting for that client to end.
void UpdateMode::release_old_client()
{
    run_trace(QStringLiteral("first frame %1 text= %2 paints= %3 visible= %4")
                  .arg(splash_->objectName(), splash_->version_text())
                  .arg(splash_->property("paintCount").toInt())
                  .arg(splash_->isVisible() ? QStringLiteral("true") : QStringLiteral("false")));
    if (!flush_presentation()) {
        failure_ = QStringLiteral("无法确认重启动画首帧呈现，旧客户端保持运行");
        updater_log(failure_);
        application_.exit(2);
        return;
    }
    updater_log(QStringLiteral("重启动画首帧已呈现，通知旧客户端退出"));
    if (!signal_named_event(restart_event_name_)) {
        failure_ = QStringLiteral("无法通知旧客户端，更新尚未开始");
        application_.exit(2);
        return;
    }
    if (worker_) {
        worker_->wait();
        delete worker_;
    }
    worker_ = QThread::create([this] { exit_code_ = run_update(input_, &failure_); });
    // The application as context object brings the handler to the user-interface thread; without
    // it the handler would run on the worker. Connected before start(), so that a quick finish is
    // not missed.
    QObject::connect(worker_, &QThread::finished, &application_, [this] { on_worker_finished(); });
    worker_->start(QThread::InheritPriority);
}

void UpdateMode::on_client_ready()
{
    if (client_ready_seen_)
        return;
    client_ready_seen_ = true;
    // Once is enough: the event stays set, so the notifier would fire again.
    notifier_->deleteLater();
    updater_log(QStringLiteral("新版淡入已呈现，淡出重启动画"));
    // Here the fade is left to on_worker_finished().
    if (fade_after_worker() && !worker_finished_)
        return;
    fade_splash();
}

void UpdateMode::fade_splash()
{
    if (fade_started_)
        return;
    fade_started_ = true;
    ui::fade_out_window(splash_.get(), [this] {
        splash_faded_ = true;
        updater_log(QStringLiteral("重启动画淡出完成"));
        // If the worker finished during the fade, on_worker_finished() could not exit yet, so the
        // end of the fade does it. If the worker is still busy, its finish will find splash_faded_
        // set.
        if (worker_finished_ && !loop_ended_)
            application_.exit(exit_code_);
    });
}

// A failure does not wait for the splash. A success may arrive before the notifier has fired; then
// nothing happens here, and on_client_ready() starts the fade.
void UpdateMode::on_worker_finished()
{
    worker_finished_ = true;
    if (exit_code_ != 0) {
        application_.exit(exit_code_);
        return;
    }
    if (splash_faded_) {
        application_.exit(0);
        return;
    }
    if (client_ready_seen_)
        fade_splash();
}

}  // namespace

int run_update_mode(int& argc, char** argv)
{
    QApplication application(argc, argv);
    ui::track_screen_scale(&application);
    // Otherwise the closing of the last window would quit the loop while the worker may still be
    // changing files.
    application.setQuitOnLastWindowClosed(false);

    UpdateRunInput input;
    input.client_file_name = QStringLiteral("quillmoor");
    QString restart_event_name;
    const QStringList arguments = QCoreApplication::arguments();
    // Arguments are read as name and value pairs, with i on the value. A last name without a value
    // is ignored: with "--pid 42 --exe" only the pid is taken. A pid that is not a number becomes
    // 0, which makes the run skip the wait for the old client.
    for (int i = 2; i < arguments.size(); i += 2) {
        const QString& name = arguments[i - 1];
        const QString& value = arguments[i];
        if (name == QLatin1String("--pending"))
            input.pending_path = value;
        else if (name == QLatin1String("--install"))
            input.install_folder = value;
        else if (name == QLatin1String("--exe"))
            input.client_file_name = value;
        else if (name == QLatin1String("--pid"))
            input.old_pid = value.toLongLong();
        else if (name == QLatin1String("--ready-event"))
            restart_event_name = value;
    }
    if (input.pending_path.isEmpty() || input.install_folder.isEmpty() || restart_event_name.isEmpty())
        return 2;
    // For "/data/updates/p1/record.json" this gives "/data/logs".
    set_updater_log_folder(
        QDir::cleanPath(QFileInfo(input.pending_path).absolutePath() + QStringLiteral("/../../logs")));

    // Declared after the application, so the splash and the notifier are destroyed before it.
    UpdateMode mode(application, std::move(input), restart_event_name);
    return mode.run();
}

}  // namespace orvane::update
