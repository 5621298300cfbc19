// The screenshot button: the device's picture on screen, as the user sees it
// turned, saved where the user chooses.
#include "ui/control/control_window.h"

#include "ui/components/app_message.h"

#include <QDateTime>
#include <QFileDialog>
#include <QPixmap>

namespace orvane::ui {

void ControlWindow::set_save_file_name_source(SaveFileName source)
{
    save_file_name_ = std::move(source);
}

void ControlWindow::save_screenshot()
{
    const QPixmap picture = surface_->grab_frame();
    if (picture.isNull()) {
        show_app_message(this, AppMessageInformation, QStringLiteral("截图"),
                         QStringLiteral("当前没有可保存的云机画面。"), QStringLiteral("确定"));
        return;
    }
    const QString proposed =
        QStringLiteral("云机截图-%1.png").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString caption = QStringLiteral("保存截图");
    const QString filter = QStringLiteral("PNG 图像 (*.png)");
    QPointer<ControlWindow> self(this);
    const SaveFileName source = save_file_name_;  // outlives the window's own copy
    const QString path = source ? source(this, caption, proposed, filter)
                                : QFileDialog::getSaveFileName(this, caption, proposed, filter);
    // The dialog runs its own loop: the window may have gone meanwhile.
    if (!self || path.isEmpty())
        return;
    if (!picture.save(path, "PNG"))
        show_app_message(this, AppMessageDanger, QStringLiteral("保存失败"),
                         QStringLiteral("无法写入所选位置，请检查目录权限和可用空间。"), QStringLiteral("确定"));
}

}  // namespace orvane::ui
