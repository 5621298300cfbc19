/*
 * Shows the state of an update in a form dialog and lets the user start the restart that installs
 * it. The constructor builds the icon, notes, version card, state line and buttons once; after
 * that, apply_status rewrites their texts and visibility. Each call works from the given status
 * alone, so statuses may arrive in any order and nothing of an earlier one remains. The submit
 * button runs the caller's restart function and can be clicked only in state 3.
 */
#include "update/update_dialog.h"

#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

QPixmap question_icon()
{
    QPixmap pixmap(26, 26);
    // A new pixmap's contents are undefined, so it is cleared before the icon is drawn over it.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(app_message_icon_svg(AppMessageQuestion));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, 26, 26));
    return pixmap;
}

// Both markers are filled by a single arg call, so a percent sign in the font text can't be taken
// for a marker.
QString label_style(QWidget* widget, const char* colour, double size)
{
    return QStringLiteral("QLabel { color:%1; %2 }")
        .arg(QLatin1String(colour), components::ui_font_css(widget, size, components::kWeightNormal));
}

}  // namespace

UpdateDialog::UpdateDialog(QWidget* owner, std::function<void()> restart)
    : components::FormDialog(QStringLiteral("updateReady"), QStringLiteral("检查更新"), owner, true),
      restart_(std::move(restart))
{
    // Closing only hides the dialog, so it can take further statuses and be shown again; its
    // lifetime stays with whoever created it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("检查更新"));

    auto* icon = new QLabel(panel());
    icon->setObjectName(QStringLiteral("updateMessageIcon"));
    icon->setFixedSize(29, 29);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(question_icon());
    // Index 0 puts the icon ahead of whatever the header row already holds.
    header_row()->insertWidget(0, icon);

    QVBoxLayout* body = body_layout();
    notes_ = new components::ParagraphLabel(QString(), panel());
    notes_->setObjectName(QStringLiteral("updateNotes"));
    // The notes come from the status, so any markup in them is shown as typed.
    notes_->setTextFormat(Qt::PlainText);
    notes_->set_line_height(22.5);
    notes_->setWordWrap(true);
    notes_->setStyleSheet(label_style(notes_, "#6b6b6b", 12.5));
    body->addWidget(notes_);
    body->addSpacing(13);

    impact_ = new components::ChoiceCard(10, 0, panel());
    impact_->setObjectName(QStringLiteral("updateImpact"));
    impact_->set_fill_color(QColor(QStringLiteral("#fafafa")));
    impact_->set_border_color(QColor(QStringLiteral("#e8e8e8")));
    auto* card = new QVBoxLayout(impact_);
    card->setContentsMargins(16, 13, 16, 13);
    card->setSpacing(5);
    version_ = new QLabel(impact_);
    version_->setObjectName(QStringLiteral("updateVersion"));
    // Rich text is needed for the bold versions, which is why apply_status must escape what it
    // puts in.
    version_->setTextFormat(Qt::RichText);
    version_->setFixedHeight(28);
    version_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    version_->setStyleSheet(label_style(version_, "#6b6b6b", 11.5));
    card->addWidget(version_);
    package_ = new components::ParagraphLabel(QString(), impact_);
    package_->setObjectName(QStringLiteral("updatePackage"));
    package_->setTextFormat(Qt::PlainText);
    // 1.85 times the 11.5 font size; the notes above use 1.8 times 12.5, which gives 22.5.
    package_->set_line_height(21.275);
    package_->setStyleSheet(label_style(package_, "#6b6b6b", 11.5));
    card->addWidget(package_);
    body->addWidget(impact_);
    body->addSpacing(13);

    state_ = new components::ParagraphLabel(QString(), panel());
    state_->setObjectName(QStringLiteral("updateState"));
    state_->setTextFormat(Qt::PlainText);
    state_->setWordWrap(true);
    state_->setStyleSheet(label_style(state_, "#9a9a9a", 11.5));
    body->addWidget(state_);

    submit_ = components::add_form_actions(this, QStringLiteral("updateReady"), QStringLiteral("立即更新"), true);
    // Only the submit button is returned, so the other one is found by its object name, made of
    // the form's prefix and "Cancel". If that name changes, the result is null and both uses of
    // later_ are skipped.
    later_ = panel()->findChild<QPushButton*>(QStringLiteral("updateReadyCancel"));
    if (later_)
        later_->setText(QStringLiteral("稍后"));
    submit_->setEnabled(false);
    // With this as the context object, the connection ends with the dialog. An empty restart
    // function makes the click do nothing.
    connect(submit_, &QPushButton::clicked, this, [this] {
        if (restart_)
            restart_();
    });

    // Must stay last, because apply_status uses the labels, the card and the submit button without
    // null checks.
    apply_status(core::DesktopUpdateStatus{});
}

UpdateDialog::~UpdateDialog() = default;

void UpdateDialog::apply_status(const core::DesktopUpdateStatus& status)
{
    const QString version = QString::fromStdString(status.version);
    // State 0 hides the release even if a version is given, and an empty version hides it in any
    // state. A failure that still names a version keeps the card.
    const bool available = !version.isEmpty() && status.state != 0;
    const QString title = available ? QStringLiteral("发现新版本 v%1").arg(version) : QStringLiteral("检查更新");
    title_label()->setText(title);
    setWindowTitle(title);

    const QString bold = QStringLiteral("<b style='color:#111;font-weight:600'>v%1</b>");
    // The versions are escaped for this rich-text label, while the plain-text title takes them
    // raw. Passing both to one arg call fills the markers in a single pass: a version of 2.1.0%2
    // keeps its %2.
    version_->setText(QStringLiteral("当前 %1 → %2")
                          .arg(bold.arg(QCoreApplication::applicationVersion().toHtmlEscaped()),
                               bold.arg(version.toHtmlEscaped())));
    package_->setText(QStringLiteral("安装包：%1").arg(QString::fromStdString(status.archive)));
    impact_->setVisible(available);
    notes_->setText(QStringLiteral("更新内容：%1").arg(QString::fromStdString(status.notes)));
    // Tests the status rather than the label, whose text is never empty because of its prefix.
    notes_->setVisible(available && !status.notes.empty());

    // While checking and downloading, a message says why (a damaged
    // package fetched again) in place of the plain words.
    const QString message = QString::fromStdString(status.message);
    QString text;
    switch (status.state) {
    case 0: text = QStringLiteral("当前已是最新版本"); break;
    case 1: text = message.isEmpty() ? QStringLiteral("正在检查更新…") : message; break;
    case 2:
        // The last percent sign has no digit after it, so it stays literal: progress 42 ends the
        // text with "42%".
        text = message.isEmpty() ? QStringLiteral("正在后台下载 %1%").arg(status.progress)
                                 : QStringLiteral("%1 %2%").arg(message).arg(status.progress);
        break;
    case 3:
        text = status.force_update ? QStringLiteral("本次为强制更新，重启后生效")
                                   : QStringLiteral("新版本已下载完成，重启后生效");
        break;
    // Takes state 4 and any value not listed above, so an unknown state reads as a failure.
    default: text = QStringLiteral("更新失败：%1").arg(message); break;
    }
    state_->setText(text);
    submit_->setEnabled(status.state == 3);
    // Depends on force_update alone, so a mandatory release offers no way to postpone while it is
    // checked or downloaded either.
    if (later_)
        later_->setVisible(!status.force_update);
}

}  // namespace orvane::ui
