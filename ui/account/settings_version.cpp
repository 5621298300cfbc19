// The version dialog of the settings page: built once, refreshed from the
// service's published release on every opening.
#include "ui/account/settings_form_rows.h"
#include "ui/account/settings_page.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/form_dialog.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QCoreApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <QVersionNumber>

namespace orvane::ui {

namespace {

// Each string is the status label's whole style sheet, so setting one replaces the colour left by
// the previous outcome.
const char kNeutral[] = "color:#9a9a9a;";
const char kError[] = "color:#b2463e;";

}  // namespace

components::FormDialog* SettingsPage::version_dialog() const
{
    // Null until the first opening, and null again if the dialog has been destroyed.
    return version_dialog_;
}

void SettingsPage::show_version_dialog()
{
    // The guarded pointer also covers a dialog that was destroyed, which is then built again. The
    // refresh comes last because it writes to the labels that building creates.
    if (!version_dialog_)
        build_version_dialog();
    version_dialog_->show();
    version_dialog_->raise();
    refresh_release_info();
}

void SettingsPage::build_version_dialog()
{
    using components::FormDialog;
    auto* dialog = new FormDialog(QStringLiteral("settingsVersion"), QStringLiteral("当前版本"), this, false);
    version_dialog_ = dialog;
    // Kept for the page's life: closing only hides it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->hide();

    add_info_row(dialog, QStringLiteral("客户端"), QStringLiteral("v%1").arg(QCoreApplication::applicationVersion()),
                 QStringLiteral("settingsClientVersion"));
    // Clears every pointer before refilling, so a rebuild keeps none from an earlier dialog.
    release_view_ = ReleaseView{};
    release_view_.server_version = add_info_row(dialog, QStringLiteral("服务端"), QString(),
                                                QStringLiteral("settingsReleaseVersion"));
    release_view_.notes = add_info_row(dialog, QStringLiteral("更新内容"), QString(), QStringLiteral("settingsReleaseNotes"));
    release_view_.installer = add_info_row(dialog, QStringLiteral("安装包"), QString(), QStringLiteral("settingsInstaller"));

    auto* status = new components::ParagraphLabel(QString(), dialog->panel());
    status->setObjectName(QStringLiteral("settingsReleaseStatus"));
    status->setFont(components::make_ui_font(status, 11.5, components::kWeightNormal));
    dialog->body_layout()->addWidget(status);
    release_view_.status = status;

    components::Button* check =
        components::add_form_actions(dialog, QStringLiteral("settingsVersion"), QStringLiteral("检查更新"), true);
    check->setObjectName(QStringLiteral("settingsCheckUpdate"));
    // The cancel button is found by the name prefix passed above plus "Cancel". This dialog has
    // nothing to cancel, so the button reads as a plain close.
    if (auto* cancel = dialog->panel()->findChild<QPushButton*>(QStringLiteral("settingsVersionCancel")))
        cancel->setText(QStringLiteral("关闭"));
    release_view_.check = check;
    connect(check, &QPushButton::clicked, this, [this, dialog] {
        // The dialog is closed first, so it is out of the way when the update handler runs. The
        // handler is optional.
        dialog->reject();
        if (check_update_)
            check_update_();
    });
}

void SettingsPage::refresh_release_info()
{
    // Numbers this request. If the dialog is opened twice quickly, the requests get 1 and 2; a
    // late reply to 1 no longer matches the counter and is dropped, whatever order the replies
    // come in.
    const int generation = ++release_generation_;
    // Stays off until the current request is answered, and the old values are cleared so they
    // cannot pass for the new result.
    release_view_.check->setEnabled(false);
    release_view_.server_version->clear();
    release_view_.notes->clear();
    release_view_.installer->clear();
    release_view_.installer->setToolTip(QString());
    release_view_.status->setStyleSheet(QLatin1String(kNeutral));
    release_view_.status->setText(QStringLiteral("正在读取版本信息…"));
    if (!api_) {
        // With no client the failure goes through the same handler as a real reply, so the button
        // and status end up as after any other error.
        handle_release_reply(generation, core::DesktopRelease{}, "没有可用的服务连接");
        return;
    }
    // The reply may come after the page is destroyed, so the callback tests a guarded pointer
    // instead of capturing this.
    QPointer<SettingsPage> page = this;
    api_->fetch_desktop_release(session_, [page, generation](core::DesktopRelease release, std::string error) {
        if (page)
            page->handle_release_reply(generation, release, error);
    });
}

void SettingsPage::handle_release_reply(int generation, const core::DesktopRelease& release, const std::string& error)
{
    // A newer opening asked again, or the dialog is gone with its labels.
    if (generation != release_generation_ || !version_dialog_)
        return;
    // Enabled again before the error test, so a failed read does not block the update check. On an
    // error the version, notes and installer fields stay blank.
    release_view_.check->setEnabled(true);
    if (!error.empty()) {
        release_view_.status->setText(QString::fromStdString(error));
        release_view_.status->setStyleSheet(QLatin1String(kError));
        return;
    }
    const QString version = QString::fromStdString(release.version);
    release_view_.server_version->setText(QStringLiteral("v%1").arg(version));
    release_view_.notes->setText(QString::fromStdString(release.notes));
    // Only the last part of the link's path is shown, with percent codes decoded: a path ending in
    // "a%20b.exe" gives "a b.exe", and one ending in a slash gives an empty text.
    const QString installer = QUrl(QString::fromStdString(release.download_link)).fileName(QUrl::FullyDecoded);
    release_view_.installer->setText(installer);
    release_view_.installer->setToolTip(installer);
    release_view_.status->setStyleSheet(QLatin1String(kNeutral));
    // Versions compare number by number, not as text, so 1.10.0 is newer than 1.9.0. Text that
    // does not start with a number parses to a null version, which does not count as newer.
    const bool newer =
        QVersionNumber::fromString(version) > QVersionNumber::fromString(QCoreApplication::applicationVersion());
    release_view_.status->setText(newer ? QStringLiteral("有新版本，请点击“检查更新”下载")
                                        : QStringLiteral("当前已是最新版本"));
}

}  // namespace orvane::ui
