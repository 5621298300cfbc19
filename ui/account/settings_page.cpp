/*
 * Builds the settings page and ties each row's click to its action. The constructor lays out a
 * scrolling white column holding one card, fills the card with the account line and the grouped
 * rows, then makes the toast and the style sheet and asks for the order counts. A click opens a
 * dialog or, on the help row, copies the group number and shows the toast. The sign-out and
 * devices-changed callbacks are optional and skipped when unset. The style sheet selects widgets
 * by object name and property, so the names given here and in the row helpers are part of the
 * styling.
 */
#include "ui/account/settings_page.h"

#include "ui/account/change_password_dialog.h"
#include "ui/account/settings_rows.h"
#include "ui/account/transfer_devices_dialog.h"
#include "ui/components/app_message.h"
#include "ui/components/button.h"
#include "ui/components/close_behaviour_dialog.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QSettings>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

using components::kWeightNormal;
using components::kWeightSemiBold;

const char kPersonIcon[] =
    "<circle cx='12' cy='8.2' r='3.7'/><path d='M4.9 19.8c.9-3.6 3.7-5.6 7.1-5.6s6.2 2 7.1 5.6'/>";

// Shared by the row's first text and the update after a new choice, so both keep the same wording.
QString close_hint_text(bool to_tray)
{
    return QStringLiteral("当前：") + close_choice_text(to_tray);
}

QString page_style(const QWidget* page)
{
    using components::ui_font_css;
    // The single arg() call with four strings fills %1 to %4 in one pass: %1 is the caption font,
    // %2 the account name, %3 the row label and value, %4 the small detail and status text. %1 and
    // %3 are both 12.5 today but stay separate markers, so one can change without the other.
    return QStringLiteral(
               "#settingsPage,#settingsScroll { background:white; color:#111; border:0; }\n"
               "#settingsCloseHint,#settingsStatus { %4 color:#9a9a9a; }\n"
               "#settingsCloseTitle { %3 color:#111; }\n"
               "#settingsCard { background:white; border:1px solid #e8e8e8; border-radius:12px; }\n"
               "#settingsCardTitle { %1 color:#9a9a9a; }\n"
               "#settingsAccountName { %2 }\n"
               "#settingsAccountSection { border:0; border-bottom:1px solid #e8e8e8; }\n"
               "#settingsCloseRow { border:0; border-bottom:1px solid #f2f2f2; }\n"
               "QPushButton[settingRow=\"true\"] { border:0; border-bottom:1px solid #f2f2f2; border-radius:0; "
               "padding:0; text-align:left; color:#6b6b6b; }\n"
               "QPushButton[settingRow=\"true\"]:hover { color:#111; }\n"
               "#settingsRowLabel { %3 color:#111; }\n"
               "#settingsRowLabel[rowHovered=\"true\"] { color:#111; }\n"
               "#settingsRowDetail { %4 color:#9a9a9a; }\n"
               "#settingsRowValue { %3 color:#111; }\n")
        .arg(ui_font_css(page, 12.5, kWeightNormal), ui_font_css(page, 18, kWeightSemiBold),
             ui_font_css(page, 12.5, kWeightNormal), ui_font_css(page, 11.5, kWeightNormal));
}

}  // namespace

QString support_group_number()
{
    // Trimming comes before the empty test, so a setting of only spaces also falls back to the
    // built-in number.
    const QString configured = QSettings().value(QStringLiteral("support/groupNumber")).toString().trimmed();
    return configured.isEmpty() ? QStringLiteral(ORVANE_SUPPORT_GROUP_NUMBER) : configured;
}

// The page keeps api as a plain pointer and does not delete it. The build steps at the end depend
// on their order: the rows create the labels that later code fills through member pointers.
SettingsPage::SettingsPage(transport::RealApiClient* api, core::UserSession session, std::function<void()> sign_out,
                           QWidget* parent)
    : QWidget(parent), sign_out_(std::move(sign_out)), api_(api), session_(std::move(session))
{
    setObjectName(QStringLiteral("settingsPage"));
    setFont(components::make_ui_font(this, 12.5, kWeightNormal));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    QPalette palette = content->palette();
    // The style sheet's white background names the page and the scroll area but not this widget.
    // QScrollArea::setWidget turns on automatic background filling, which paints the palette's
    // Window colour, hence white here.
    palette.setColor(QPalette::All, QPalette::Window, Qt::white);
    content->setPalette(palette);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(26, 24, 26, 29);
    column->setSpacing(0);
    // The scroll area takes ownership of the parentless content widget. The layout has to be on it
    // before this call, or the content would not show.
    scroll->setWidget(content);

    status_ = new QLabel(content);
    status_->setObjectName(QStringLiteral("settingsStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->hide();
    column->addWidget(status_);

    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("settingsCard"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(26, 21, 26, 21);
    card_layout->setSpacing(0);
    column->addWidget(card);

    auto* account = new QFrame(card);
    account->setObjectName(QStringLiteral("settingsAccountSection"));
    auto* account_row = new QHBoxLayout(account);
    account_row->setContentsMargins(0, 0, 0, 21);
    account_row->setSpacing(18);
    auto* avatar = new SettingsAvatar(account);
    avatar->setObjectName(QStringLiteral("settingsAvatar"));
    avatar->setAlignment(Qt::AlignCenter);
    // A fixed square is what makes the avatar's painted ellipse a circle, with a radius of 47.5.
    avatar->setFixedSize(95, 95);
    QPixmap person(48, 48);
    person.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label. The 24-unit
        // icon fills the 48-pixel pixmap, so it is drawn at twice its size and the 1.6 stroke
        // becomes 3.2 wide.
        QPainter painter(&person);
        QSvgRenderer(settings_icon_svg(QString::fromLatin1(kPersonIcon))).render(&painter);
    }
    avatar->setPixmap(person);
    account_row->addWidget(avatar);
    // Only a name that is exactly a phone number gets masked; other display names appear in full.
    // The tooltip shows the user ID in either case.
    auto* name = new components::LineLabel(mask_phone_number(QString::fromStdString(session_.display_name)), account);
    name->setObjectName(QStringLiteral("settingsAccountName"));
    name->setToolTip(QStringLiteral("ID %1").arg(QString::fromStdString(session_.user_id)));
    account_row->addWidget(name, 1, Qt::AlignVCenter);
    auto* sign_out_button = new components::Button(QStringLiteral("退出登录"), 0, account);
    sign_out_button->setObjectName(QStringLiteral("settingsSignOut"));
    connect(sign_out_button, &QPushButton::clicked, this, [this] { confirm_sign_out(); });
    account_row->addWidget(sign_out_button);
    card_layout->addWidget(account);

    build_rows(card_layout);
    column->addStretch();
    build_toast();
    build_style();
    // A virtual call made during construction runs SettingsPage's own version, not an override in
    // a derived class. It comes after build_rows, which sets order_detail_.
    refresh_order_summary();
}

SettingsPage::~SettingsPage() = default;

// Each row's clicked signal is connected with the page as context, so the handlers stop with the
// page. Rows appear in the order they are made here.
void SettingsPage::build_rows(QVBoxLayout* card)
{
    QVBoxLayout* security = make_settings_group(card, QStringLiteral("账户与安全"), QStringLiteral("settingsSecurityGroup"));
    SettingRow* password = make_setting_row(
        security, QStringLiteral("修改密码"), QStringLiteral("6-20 位字符"), QStringLiteral("settingsChangePassword"),
        QStringLiteral("<rect x='4.5' y='10.5' width='15' height='9.5' rx='2.4'/>"
                       "<path d='M8.2 10.5V7.8a3.8 3.8 0 0 1 7.6 0v2.7'/>"));
    connect(password, &QPushButton::clicked, this, [this] { open_change_password(); });
    SettingRow* transfer = make_setting_row(security, QStringLiteral("转移云设备"), QStringLiteral("设备间转移"),
                     QStringLiteral("settingsTransfer"),
                     QStringLiteral("<path d='M4 8.5h11m0 0-3-3m3 3-3 3'/><path d='M20 15.5H9m0 0 3-3m-3 3 3 3'/>"));
    connect(transfer, &QPushButton::clicked, this, [this] { open_transfer(); });

    QVBoxLayout* application =
        make_settings_group(card, QStringLiteral("应用设置"), QStringLiteral("settingsApplicationGroup"));
    SettingRow* close_row = make_setting_row(
        application, QStringLiteral("关闭应用时"), close_hint_text(close_to_tray_setting()),
        QStringLiteral("settingsCloseRow"), QStringLiteral("<rect x='4' y='4' width='16' height='16' rx='4'/><path d='M9 4v16M4 9h5'/>"));
    // The lookup has to come before the renaming, because every row's detail label starts out as
    // "settingsRowDetail". The new name moves the label to the #settingsCloseHint style rule, and
    // the kept pointer lets open_close_behaviour replace the text.
    close_hint_ = close_row->findChild<QLabel*>(QStringLiteral("settingsRowDetail"));
    close_hint_->setObjectName(QStringLiteral("settingsCloseHint"));
    connect(close_row, &QPushButton::clicked, this, [this] { open_close_behaviour(); });
    SettingRow* version = make_setting_row(
        application, QStringLiteral("当前版本"), QStringLiteral("v%1").arg(QCoreApplication::applicationVersion()),
        QStringLiteral("settingsVersion"),
        QStringLiteral("<circle cx='12' cy='12' r='8.5'/><path d='M12 10.5v6M12 7.5h.01'/>"));
    connect(version, &QPushButton::clicked, this, [this] { show_version_dialog(); });

    QVBoxLayout* records = make_settings_group(card, QStringLiteral("订单与帮助"), QStringLiteral("settingsRecordsGroup"));
    SettingRow* orders = make_setting_row(records, QStringLiteral("订单与续费记录"), QStringLiteral("查看订单与续费记录"),
                                          QStringLiteral("settingsOrderFoldSummary"),
                                          QStringLiteral("<path d='M6 3.5h7l5 5v12H6z'/><path d='M13 3.5v5h5'/>"));
    // Kept so the order counts can replace the placeholder text given above.
    order_detail_ = orders->findChild<QLabel*>(QStringLiteral("settingsRowDetail"));
    connect(orders, &QPushButton::clicked, this, [this] { open_order_records(); });
    const QString number = support_group_number();
    SettingRow* help = make_setting_row(
        records, QStringLiteral("帮助与关于"), QStringLiteral("官方 QQ 群 %1").arg(number),
        QStringLiteral("settingsHelpFoldSummary"),
        QStringLiteral("<circle cx='12' cy='12' r='8.5'/><path d='M9.6 9.6a2.5 2.5 0 1 1 3.4 2.3c-.7.3-1 .9-1 1.7v.3'/>"
                       "<path d='M12 17.2h.01'/>"));
    // The click copies this property instead of reading the setting again, so the number copied is
    // the one the row shows, even if the setting has changed since.
    help->setProperty("copyText", number);
    connect(help, &QPushButton::clicked, this, [this] { copy_support_number(); });
}

void SettingsPage::build_toast()
{
    // A child of the page outside its layout, so it floats over the content and
    // copy_support_number has to place it by hand.
    toast_ = new QLabel(QStringLiteral("已复制 QQ 群号 %1").arg(support_group_number()), this);
    toast_->setObjectName(QStringLiteral("settingsHelpToast"));
    toast_->setTextFormat(Qt::PlainText);
    // Clicks on the toast pass through to the rows beneath it while it is showing.
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Each chained arg() fills the lowest marker left: the corner radius becomes 11px and the
    // padding 11px 18px, with the font last.
    toast_->setStyleSheet(components::scale_style_sheet(
        QStringLiteral("QLabel { color:#fff; background:#111; border-radius:%1px; padding:%2px %3px; %4 }")
            .arg(11)
            .arg(11)
            .arg(18)
            .arg(components::ui_font_css(toast_, 12.5, kWeightNormal)),
        logicalDpiY()));
    toast_->hide();
    toast_timer_ = new QTimer(toast_);
    toast_timer_->setObjectName(QStringLiteral("settingsHelpToastTimer"));
    // Single shot: the toast hides once after 2.2 seconds and the timer then rests until the next
    // copy.
    toast_timer_->setSingleShot(true);
    toast_timer_->setInterval(2200);
    connect(toast_timer_, &QTimer::timeout, toast_, &QWidget::hide);
}

void SettingsPage::build_style()
{
    setStyleSheet(components::scale_style_sheet(page_style(this), logicalDpiY()));
}

void SettingsPage::confirm_sign_out()
{
    const bool confirmed = show_app_message(this, AppMessageQuestion, QStringLiteral("退出登录"),
                                            QStringLiteral("确定退出当前账号吗？"), QStringLiteral("退出"),
                                            QStringLiteral("取消"));
    // Nothing happens when the user cancels or when no sign-out callback was given.
    if (confirmed && sign_out_)
        sign_out_();
}

void SettingsPage::open_change_password()
{
    // Each click makes a new dialog as a child of the page. show() returns at once, so nothing
    // after it may assume the dialog has finished.
    auto* dialog = new ChangePasswordDialog(api_, session_, this);
    dialog->show();
    dialog->raise();
}

void SettingsPage::open_transfer()
{
    auto* dialog = new TransferDevicesDialog(api_, session_, selected_devices_, this, clock_);
    // Runs only when the transfer is accepted; a cancelled dialog leaves the counts alone.
    // devices_changed_ is looked up at that moment, so a handler set while the dialog is open is
    // still called.
    connect(dialog, &QDialog::accepted, this, [this] {
        refresh_order_summary();
        if (devices_changed_)
            devices_changed_();
    });
    dialog->show();
    dialog->raise();
}

void SettingsPage::open_close_behaviour()
{
    // The callback holds a guarded pointer to the label rather than the page itself, so a choice
    // reported after the label is destroyed is ignored.
    QPointer<QLabel> hint = close_hint_;
    components::FormDialog* dialog = open_close_behaviour_dialog(this, [hint](bool to_tray) {
        if (hint)
            hint->setText(close_hint_text(to_tray));
    });
    dialog->show();
    dialog->raise();
}

void SettingsPage::copy_support_number()
{
    auto* help = findChild<QWidget*>(QStringLiteral("settingsHelpFoldSummary"));
    QGuiApplication::clipboard()->setText(help->property("copyText").toString(), QClipboard::Clipboard);
    // The size has to be settled first, since the position is worked out from it. On a 900 by 600
    // page a 200 by 40 toast lands at x = 350 and y = 400 - 20 = 380: centred across, with its
    // middle two thirds of the way down.
    toast_->adjustSize();
    toast_->move((width() - toast_->width()) / 2, (2 * height()) / 3 - toast_->height() / 2);
    toast_->show();
    // Raised above its siblings, as the scroll area fills the same page.
    toast_->raise();
    // Starting a running timer restarts it, so a second click gives the toast its full time again.
    toast_timer_->start();
}

}  // namespace orvane::ui
