#include "app/application/command_line.h"
#include "app/application/orvane_application.h"
#include "app/application/startup_failure.h"
#include "app/application/test_seams.h"
#include "app/diagnostics/client_exception_reporter.h"
#include "app/diagnostics/crash_handler.h"
#include "app/diagnostics/hang_monitor.h"
#include "app/diagnostics/preview_stage_table.h"
#include "app/logging/logging.h"
#include "app/platform/brand_migration.h"
#include "app/platform/single_instance.h"
#include "app/ui_setup/high_dpi.h"
#include "media/d3d11_video_device.h"
#include "media/ffmpeg_runtime.h"
#include "media/h264_decoder.h"
#include "media/startup_preflight.h"
#include "sys/exit_status.h"
#include "sys/openssl_exit.h"
#include "transport/realtime/api_warm_pool.h"
#include "transport/realtime/realtime_socket.h"
#include "transport/realtime/rtc_backend.h"
#include "transport/realtime/signalling_executor.h"
#include "ui/account/main_window.h"
#include "ui/components/editing_menus.h"
#include "ui/components/style_sheet.h"
#include "ui/components/tip_controller.h"
#include "ui/components/typography.h"
#include "ui/components/window_sizing.h"
#include "ui/shell/application_window.h"
#include "update/legacy_handoff.h"
#include "update/startup_recovery.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QtDebug>

#include <memory>

namespace {

using namespace orvane;

const QString kTitle = QStringLiteral("Tarvossa");

int refuse(const QString& text, QWidget* parent = nullptr)
{
    QMessageBox box(QMessageBox::Critical, kTitle, text, QMessageBox::Ok, parent);
    box.exec();
    return 1;
}

// Everything main owns, torn down in the fixed order of the destructor.
struct Client {
    QString ready_event;
    std::unique_ptr<platform::SingleInstance> instance;
    std::unique_ptr<app::OrvaneApplication> application;
    QString handoff_failure;
    std::unique_ptr<ui::UpdateSplash> splash;
    QString log_path;
    std::unique_ptr<QTimer> stage_timer;
    QElapsedTimer stage_clock;
    std::unique_ptr<media::DeviceCheck> preflight;
    std::unique_ptr<ui::MainWindow> sign_in;

    ~Client()
    {
        // Control windows go before the main window, whose warm pool may
        // carry their sessions.
        if (application)
            application->delete_control_windows();
        if (sign_in) {
            // The main window calls back into the sign-in window: it goes first.
            if (QPointer<ui::ApplicationWindow> main = sign_in->application_window()) {
                ORVANE_TRACE(QStringLiteral("destroy application window"));
                delete main.data();
            }
            ORVANE_TRACE(QStringLiteral("destroy sign-in window"));
            sign_in.reset();
        }
        if (preflight) {
            ORVANE_TRACE(QStringLiteral("destroy preflight result"));
            preflight.reset();
        }
        if (stage_timer) {
            ORVANE_TRACE(QStringLiteral("destroy stage timer"));
            stage_timer.reset();
        }
        if (splash) {
            ORVANE_TRACE(QStringLiteral("destroy splash"));
            splash.reset();
        }
        if (application) {
            // Deliver what the windows' teardown posted (sessions released on
            // the next turn hold video devices): Qt deletes events still queued
            // at its own teardown under the post-event lock, and a device that
            // posts its clean-up from there would wait on that lock for ever.
            for (int round = 0; round < 8 && QCoreApplication::instance(); ++round) {
                QCoreApplication::sendPostedEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            // No event loop will finish a close now: every session left
            // stops its peer connection at once; then the realtime workers
            // run what is queued on them (teardowns, sends, goodbyes), so
            // nothing of ours or of the WebRTC stack runs on while Qt ends.
            transport::RealtimeSocket::shut_down_all();
            transport::drain_realtime_workers();
            ORVANE_TRACE(QStringLiteral("destroy application object"));
            application.reset();
        }
        if (instance) {
            ORVANE_TRACE(QStringLiteral("destroy single-instance control"));
            instance.reset();
        }
    }

    int run(int& argc, char** argv);
    void activate();
};

void Client::activate()
{
    QWidget* target = sign_in->application_window();
    if (!target)
        target = sign_in.get();
    target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
    target->show();
    target->raise();
    target->activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
    qInfo().noquote() << "[single-instance] activated existing window";
}

int Client::run(int& argc, char** argv)
{
    // Started by an updater (ours or the former brand's): this start is part
    // of that update, whose journal is the updater's to settle.
    const bool started_by_updater = !ready_event.isEmpty();
    application = std::make_unique<app::OrvaneApplication>(argc, argv);
    ORVANE_INSTALL_TEST_HOOKS(application.get());
    ui::track_screen_scale(application.get());
    ui::install_editing_support(application.get());

    if (instance->state() == platform::SingleInstance::Failed)
        return refuse(QStringLiteral("无法确认主程序实例，启动已停止。错误码：%1").arg(instance->error_code()));

    switch (update::take_over_legacy_update(ready_event, splash, handoff_failure)) {
    case 2:
        qCritical().noquote() << "[update] legacy handoff failed:" << handoff_failure;
        return 1;
    case 1:
        ready_event.clear();
        application->set_handoff_splash(splash.get());
        break;
    default:
        break;
    }
    const bool handed_over = splash != nullptr;

    if (platform::legacy_instance_present())
        return refuse(QStringLiteral("旧品牌客户端或更新器仍在运行，请退出后使用完整安装程序完成品牌迁移。"));

    QString migration_failure;
    if (!platform::migrate_brand_data(&migration_failure, QString()))
        return refuse(migration_failure);

    application->set_update_ready_event(ready_event);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    QApplication::setFont(ui::application_font());
    application->setStyleSheet(ui::application_style_sheet());
    ui::components::install_tip_controller(application.get());

    platform::install_logging();
    log_path = platform::log_file_path();
    // An update whose rollback could not finish left old and new files side
    // by side: the updater's recovery settles them before any companion
    // starts from this folder.
    if (!started_by_updater)
        update::settle_unfinished_update(update::client_update_folder(), QCoreApplication::applicationDirPath());
    const QString log_folder = log_path.isEmpty() ? QString() : QFileInfo(log_path).absolutePath();
    platform::install_crash_handler(log_folder);

    if (handed_over && !log_folder.isEmpty()) {
        const QString reports = QDir(log_folder).filePath(QStringLiteral("diagnostics"));
        if (QDir(reports).exists()) {
            const QString program_folder = QCoreApplication::applicationDirPath();
            if (!QProcess::startDetached(program_folder + QStringLiteral("/dorvish"),
                                         {QStringLiteral("--resume-pending"), reports}, program_folder))
                qCritical().noquote() << "[diagnostics] migrated report publisher start failed";
        }
    }
    if (const std::uint32_t error = platform::publisher_start_error(); error != 0)
        qCritical().noquote() << "[diagnostics] publisher start failed error=" << error;

    application->set_hang_monitor(std::make_unique<platform::HangMonitor>(log_folder));

    stage_timer = std::make_unique<QTimer>();
    stage_clock.start();
    ui::reset_preview_stages();
    stage_timer->setInterval(5000);
    QObject::connect(stage_timer.get(), &QTimer::timeout, application.get(),
                     [this] { ui::report_preview_stages(stage_clock); });
    stage_timer->start();

    new transport::ClientExceptionReporter({}, application.get());

    qInfo().noquote() << "[app] startup version=" << QCoreApplication::applicationVersion()
                      << "log_file=" << log_path;
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit, application.get(),
                     [] {
                         // The WebRTC set-up's worker logs when it ends: it ends first.
                         transport::finish_rtc_stack_preparation();
                         qInfo().noquote() << "[app] shutdown";
                     },
                     Qt::DirectConnection);

    // Only Windows before 10 is refused; the check cannot fire here outside
    // a forced test.
    if (ORVANE_SEAM(OldWindows))
        return refuse(QStringLiteral("此版本需要 Windows 10 或 Windows 11。"));

    // The WebRTC stack's set-up runs on a worker beside the media check; the
    // first session waits for it off this thread.
    transport::prepare_rtc_stack();
    preflight = std::make_unique<media::DeviceCheck>();
    if (ORVANE_SEAM(PreflightFailed)) {
        core::ClientException forced;
        forced.category = core::ClientException::video_decode;
        forced.stage = core::ClientException::startup;
        forced.probe_step = 1;
        media::make_device_failure(*preflight, media::DeviceCheck::failed,
                                   QStringLiteral("H.264 720x1280 NV12 preflight failed (forced)"), 0);
        preflight->exception = forced;
    } else {
        *preflight = media::run_startup_preflight(QSize(720, 1280));
    }
    // The forced FFmpeg and decoder failures need a device to open on.
    if (!preflight->device && (ORVANE_SEAM(FfmpegFailed) || ORVANE_SEAM(DecoderFailed)))
        preflight->device = std::make_shared<media::D3d11VideoDevice>();
    qInfo().noquote() << "[media-selection] state=" << preflight->state << "detail=" << preflight->detail
                      << "scope=H264/NV12 API preflight; actual stream checked during decoder initialization";
    if (preflight->state == 2)
        return ui::show_startup_failure(application.get(), preflight->exception.value_or(core::ClientException()),
                                        QStringLiteral("媒体能力检测失败"), preflight->detail);

    if (preflight->device) {
        core::ClientException failure;
        failure.category = core::ClientException::video_decode;
        failure.stage = core::ClientException::startup;
        auto runtime = std::make_shared<media::FfmpegRuntime>();
        QString ffmpeg_folder = QCoreApplication::applicationDirPath();
        if (ORVANE_SEAM(FfmpegFailed))
            ffmpeg_folder += QStringLiteral("/no-ffmpeg-here");
        if (!runtime->load(ffmpeg_folder)) {
            qCritical().noquote() << "[media-selection] FFmpeg initialization error=" << runtime->error_text();
            failure.decode_step = 1;
            return ui::show_startup_failure(application.get(), failure, QStringLiteral("媒体模块初始化失败"),
                                            runtime->error_text());
        }
        // A forced decoder failure opens it on a runtime that loaded nothing.
        media::FfmpegRuntime unloaded;
        const bool force_failure = ORVANE_SEAM(DecoderFailed);
        auto decoder = std::make_unique<media::H264Decoder>(force_failure ? unloaded : *runtime, preflight->device);
        if (!decoder->error_text().isEmpty()) {
            qCritical().noquote() << "[media-selection] D3D11 decoder initialization error=" << decoder->error_text();
            failure.decode_step = 2;
            const QString text = decoder->error_text();
            return ui::show_startup_failure(application.get(), failure, QStringLiteral("媒体模块初始化失败"), text);
        }
        decoder.reset();
        runtime.reset();
    }

    // Every API client that enables its warm pool (the main window's) gets one.
    transport::ApiWarmPool::install();
    sign_in = std::make_unique<ui::MainWindow>(preflight->device);
    qInfo().noquote() << "[boot] main window ctor returned";

    bool listening = false;
    std::uint32_t listen_error = 0;
    if (ORVANE_SEAM(ListenFailed)) {
        listen_error = 6;
    } else {
        listening = instance->listen(sign_in->winId(), [this] { activate(); });
        listen_error = instance->error_code();
    }
    if (!listening)
        return refuse(QStringLiteral("无法接收重复启动通知，启动已停止。错误码：%1").arg(listen_error), sign_in.get());

    if (!sign_in->application_window())
        sign_in->show();
    ORVANE_OPEN_TEST_CONTROL_WINDOW(preflight->device);
    qInfo().noquote() << "[boot] show() returned";
    QTimer::singleShot(0, application.get(), [] { qInfo().noquote() << "[boot] first event-loop turn"; });

    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // First, before anything starts OpenSSL: GStreamer's threads may still
    // use it while the process ends.
    sys::keep_openssl_until_exit();
    // The report publisher is not our parent: this record is how it learns
    // whether the client ended badly.
    sys::record_exit_status_on_exit();
    ui::configure_graphics_defaults();
    // The video devices' contexts share textures with each other and the UI.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));

    Client client;
    client.ready_event = app::update_ready_event_from_arguments(argc, argv);
    client.instance = std::make_unique<platform::SingleInstance>(QStringLiteral("Local\\Tarvossa.Orvane.Main"),
                                                                 client.ready_event);
    if (client.instance->state() == platform::SingleInstance::Secondary) {
        const bool requested = client.instance->activate_existing();
        qInfo().noquote() << "[single-instance] secondary startup, activation requested=" << requested;
        return requested ? 0 : 1;
    }
    return client.run(argc, argv);
}
