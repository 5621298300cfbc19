// PLACEHOLDERS: see pending_parts.h.
#include "app/application/pending_parts.h"

#include "app/application/test_seams.h"
#include "media/d3d11_video_device.h"

#include <QApplication>

namespace orvane::ui {

ApplicationWindow::ApplicationWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tarvossa"));
}

ControlWindow::ControlWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tarvossa"));
}

MainWindow::MainWindow(std::shared_ptr<media::D3d11VideoDevice> media_context, QWidget* parent)
    : QWidget(parent), media_context_(std::move(media_context))
{
    setObjectName(QStringLiteral("signInWindow"));
    setWindowTitle(QStringLiteral("Tarvossa"));
    resize(420, 560);
}

UpdateSplash::UpdateSplash(QWidget* parent) : QWidget(parent, Qt::SplashScreen)
{
    setObjectName(QStringLiteral("updateSplash"));
    resize(360, 240);
}

}  // namespace orvane::ui

namespace orvane::update {

int take_over_legacy_update(const QString& ready_event, std::unique_ptr<ui::UpdateSplash>& splash,
                            QString& failure)
{
    if (ready_event.isEmpty())
        return 0;
    if (ORVANE_SEAM(HandoffFailed)) {
        failure = QStringLiteral("旧客户端仍拥有实例锁，交接未开始");
        return 2;
    }
    if (ORVANE_SEAM(HandoffTaken)) {
        splash = std::make_unique<ui::UpdateSplash>();
        splash->show();
        return 1;
    }
    return 0;
}

}  // namespace orvane::update

namespace orvane::media {



}  // namespace orvane::media
