// The login page of the sign-in window: built anew by every show_login_page,
// with the remembered values restored and the tab and check-box handlers.
#include "ui/account/login_page.h"

#include "ui/account/login_card.h"
#include "ui/account/login_settings.h"
#include "ui/account/login_title_bar.h"
#include "ui/account/main_window.h"
#include "ui/account/sign_in_checks.h"
#include "ui/components/legal_document_dialog.h"
#include "ui/components/button.h"
#include "ui/components/check_box.h"
#include "ui/components/design_px.h"
#include "ui/components/input.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/selection_button.h"
#include "ui/components/typography.h"
#include "ui/components/window_canvas.h"
#include "ui/components/window_sizing.h"

#include <QApplication>
#include <QElapsedTimer>
#include "ui/components/drop_shadow_effect.h"
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <cmath>

namespace orvane::ui {

using components::Button;
using components::CheckBox;
using components::Input;
using components::ParagraphLabel;
using components::SelectionButton;
using components::kWeightNormal;
using components::kWeightSemiBold;

namespace {

const QString kGrey = QStringLiteral("#9a9a9a");
const QString kRed = QStringLiteral("#b2463e");

// Adds a half and floors, so 42.2 gives 42 and 42.5 gives 43, because widget heights are whole
// pixels.
int round_half_up(double value)
{
    return static_cast<int>(std::floor(value + 0.5));
}

// "[boot] login phase <name> delta_ms= … total_ms= …" for each step of a build.
class PhaseLog {
public:
    PhaseLog() { clock_.start(); }
    void mark(const char* name)
    {
        // One clock reading serves both numbers, so the deltas of successive marks add up to the
        // last total.
        const qint64 now = clock_.elapsed();
        qInfo().noquote() << "[boot] login phase" << name << "delta_ms=" << now - last_ << "total_ms=" << now;
        last_ = now;
    }

private:
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

ParagraphLabel* make_label(const QString& text, const QString& name, double line_height, const QString& colour,
                           double size, int weight, QWidget* parent)
{
    auto* label = new ParagraphLabel(text, parent);
    label->setObjectName(name);
    label->set_line_height(line_height);
    label->setStyleSheet(login_label_style(label, colour, size, weight));
    return label;
}

Input* make_input(const QString& placeholder, int max_length, QWidget* parent)
{
    auto* input = new Input(Input::Plain, parent);
    input->setObjectName(QStringLiteral("loginInput"));
    input->setPlaceholderText(placeholder);
    input->setMaxLength(max_length);
    input->set_padding(11, 13);
    input->set_radius(10);
    input->setStyleSheet(
        QStringLiteral("QLineEdit {padding:0 12px;border:1px solid transparent;background:transparent;%1}")
            .arg(components::ui_font_css(input, 13, kWeightNormal)));
    // Text line, padding above and below, and two unscaled pixels for the 1px border at top and
    // bottom. With a scale of 1 that is 18.2 + 22 + 2 = 42.2, so the input is 42 pixels high.
    const double px = components::scale_design_px(18.2) + 2 * components::scale_design_px(11) + 2;
    input->setFixedHeight(round_half_up(px));
    return input;
}

void append_check_style(CheckBox* check, const QString& rules)
{
    // setStyleSheet replaces the whole sheet, so the new rules are joined to the existing ones;
    // passing them alone would drop what the check box already has.
    check->setStyleSheet(check->styleSheet() + rules);
}

}  // namespace

QString login_label_style(const QWidget* label, const QString& colour, double design_size, int weight)
{
    // Both values go in through one arg call, which replaces %1 and %2 in a single pass, so a
    // percent sign inside a value is not taken for a place marker.
    return QStringLiteral("QLabel { background:transparent; border:0; padding:0; color:%1; %2 }")
        .arg(colour, components::ui_font_css(label, design_size, weight));
}

void show_login_message(ParagraphLabel* label, const QString& text, bool error)
{
    if (!label)
        return;
    // The style is set again with each message, so a grey text that follows a red one does not
    // stay red.
    label->setStyleSheet(login_label_style(label, error ? kRed : kGrey, 11.5, kWeightNormal));
    label->setText(text);
}

// The link is created without a parent and gets one through `row`, at the latest when that row
// joins a layout that belongs to a widget. The title comes before the document here, while
// open_legal_document takes the document first; both are QString, so the compiler does not notice
// a swap.
Button* add_agreement_link(QBoxLayout* row, QWidget* page_root, const QString& title, const QString& document)
{
    auto* link = new Button(title, components::ButtonText);
    link->setObjectName(QStringLiteral("agreementLink"));
    link->set_font_size(11.5);
    link->set_font_weight(kWeightNormal);
    link->set_text_color(QColor(0x11, 0x11, 0x11));
    link->set_hover_underline(true);
    // QPointer turns null when the page is destroyed, so the click handler never passes a dangling
    // page to the dialog. The document and title are captured by value and outlive this call.
    QPointer<QWidget> root(page_root);
    QObject::connect(link, &QPushButton::clicked, link, [root, document, title] {
        if (root)
            open_legal_document(root, document, title);
    });
    row->addWidget(link);
    return link;
}

void open_legal_document(QWidget* page_root, const QString& document, const QString& title)
{
    auto* dialog = new components::LegalDocumentDialog(page_root, document, title, QStringLiteral("返回登录"));
    // show returns at once, so the caller carries on while the dialog is open; raising and
    // focusing it puts it above its siblings and moves the keyboard away from the page's inputs.
    dialog->show();
    dialog->raise();
    dialog->setFocus(Qt::OtherFocusReason);
}

// Builds a complete page off screen, points the window's members at its widgets, restores the
// remembered values, connects the handlers, and only then swaps the page in as the central widget.
// The order matters: restoring before connecting avoids needless writes, and the old page is
// deleted last. An `error` is shown in the status line of the new page.
void MainWindow::show_login_page(const std::optional<core::ApiError>& error)
{
    // This is an application-wide switch: after it, closing the last window no longer ends the
    // event loop by itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The member still refers to an earlier page's label here, if there was one; the new label
    // replaces it further down.
    if (status_label_)
        status_label_->clear();

    PhaseLog phases;
    // The widgets below are built for password mode, so the flag has to agree. If it stayed true
    // from an earlier page, the first click on the SMS tab would not count as a switch, and the
    // account and password would be left in the phone and code inputs.
    sms_mode_ = false;

    auto* root = new QWidget;
    auto* root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);
    root_layout->addWidget(new LoginTitleBar(this, root));

    auto* page = new QWidget(root);
    page->setObjectName(QStringLiteral("loginPage"));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    root_layout->addWidget(page, 1);

    // The card starts without a parent because the scroll body is created later; setParent then
    // moves it there together with everything built inside it.
    auto* card = new LoginCard;
    card->setFixedWidth(554);
    auto* shadow = new components::DropShadowEffect(card);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 11);
    shadow->setColor(QColor(17, 17, 17, 15));
    // The card takes ownership of the effect. An alpha of 15 out of 255 makes the shadow about 6
    // percent opaque.
    card->setGraphicsEffect(shadow);
    auto* card_layout = new QVBoxLayout(card);
    // Of the card's 554 pixels, its own 1-pixel margins and these side margins of 45 leave 462. A
    // field row spends 82 on the label and 13 on the gap, so the account input gets 367.
    card_layout->setContentsMargins(45, 40, 45, 34);
    card_layout->setSpacing(0);
    auto* inner = new QVBoxLayout;
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    card_layout->addLayout(inner);
    phases.mark("loginCard");

    // Tabs.
    phases.mark("form:tabs-start");
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(11);
    auto* password_tab = new SelectionButton(QStringLiteral("账号密码登录"), SelectionButton::Option, card);
    auto* sms_tab = new SelectionButton(QStringLiteral("手机验证登录"), SelectionButton::Option, card);
    for (SelectionButton* tab : {password_tab, sms_tab}) {
        tab->setObjectName(QStringLiteral("loginTab"));
        tab->set_padding(QSizeF(16, 8));
        tabs->addWidget(tab);
    }
    tabs->addStretch();
    inner->addLayout(tabs);
    inner->addSpacing(21);
    phases.mark("form:tabs-done");

    // Account, secret and remember rows.
    auto* fields = new QWidget(card);
    fields->setObjectName(QStringLiteral("loginFields"));
    auto* fields_layout = new QVBoxLayout(fields);
    fields_layout->setContentsMargins(0, 0, 0, 0);
    fields_layout->setSpacing(13);

    auto* account_row = new QHBoxLayout;
    account_row->setSpacing(13);
    auto* account_label = make_label(QStringLiteral("账号"), QStringLiteral("loginAccountLabel"), 17.5,
                                     QStringLiteral("#6b6b6b"), 12.5, kWeightNormal, fields);
    // The secret label has the same fixed width, so both inputs start at the same x even though
    // show_mode changes the label texts.
    account_label->setFixedWidth(82);
    // The limit of 11 holds in both modes, since show_mode changes only the secret input's limit.
    auto* account_input = make_input(QStringLiteral("请输入账号或手机号"), 11, fields);
    account_row->addWidget(account_label);
    account_row->addWidget(account_input, 1);
    fields_layout->addLayout(account_row);

    auto* secret_row = new QHBoxLayout;
    secret_row->setSpacing(13);
    auto* secret_label = make_label(QStringLiteral("密码"), QStringLiteral("loginSecretLabel"), 17.5,
                                    QStringLiteral("#6b6b6b"), 12.5, kWeightNormal, fields);
    secret_label->setFixedWidth(82);
    auto* secret_field = new QWidget(fields);
    secret_field->setObjectName(QStringLiteral("loginSecretField"));
    auto* secret_field_layout = new QHBoxLayout(secret_field);
    secret_field_layout->setContentsMargins(0, 0, 0, 0);
    secret_field_layout->setSpacing(11);
    auto* secret_input = make_input(QStringLiteral("6-20 位密码"), 20, secret_field);
    secret_input->setEchoMode(QLineEdit::Password);
    secret_field_layout->addWidget(secret_input, 1);
    auto* send_code = new Button(QStringLiteral("获取验证码"), components::ButtonSecondary, secret_field);
    send_code->setObjectName(QStringLiteral("sendCodeButton"));
    // The page opens in password mode. A hidden widget takes no room in the layout, so the secret
    // input fills the row until show_mode shows this button.
    send_code->hide();
    secret_field_layout->addWidget(send_code);
    secret_row->addWidget(secret_label);
    secret_row->addWidget(secret_field, 1);
    fields_layout->addLayout(secret_row);
    phases.mark("form:inputs-done");

    auto* remember_row = new QHBoxLayout;
    remember_row->setSpacing(0);
    auto* remember = new CheckBox(QStringLiteral("记住密码"), fields);
    remember->setObjectName(QStringLiteral("rememberCheck"));
    auto* remember_phone = new CheckBox(QStringLiteral("记住手机号"), fields);
    remember_phone->setObjectName(QStringLiteral("rememberPhoneCheck"));
    for (CheckBox* check : {remember, remember_phone}) {
        append_check_style(check, QStringLiteral("QCheckBox { %1 }")
                                      .arg(components::ui_font_css(check, 11.5, kWeightNormal)));
        remember_row->addWidget(check);
    }
    // Only one of the two check boxes is visible at a time; show_mode swaps them along with the
    // tabs.
    remember_phone->hide();
    remember_row->addStretch();
    fields_layout->addLayout(remember_row);
    inner->addWidget(fields);

    auto* status = make_label(QString(), QStringLiteral("loginResult"), 16.1, kGrey, 11.5, kWeightNormal, card);
    // The empty label already holds this height, so a short message does not push the login button
    // down when it appears.
    status->setMinimumHeight(22);
    inner->addWidget(status);

    auto* button_holder = new QWidget(card);
    auto* holder_layout = new QVBoxLayout(button_holder);
    holder_layout->setContentsMargins(0, 8, 0, 0);
    auto* login = new Button(QStringLiteral("登录"), components::ButtonPrimary, button_holder);
    login->setObjectName(QStringLiteral("loginButton"));
    login->set_font_size(14);
    login->set_radius(10);
    login->setFixedHeight(round_half_up(components::scale_design_px(45.6)));
    login->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    holder_layout->addWidget(login);
    inner->addWidget(button_holder);
    phases.mark("form:sendcode-done");

    auto* agreement_row = new QHBoxLayout;
    agreement_row->setContentsMargins(0, 16, 0, 0);
    agreement_row->setSpacing(0);
    auto* agreement = new CheckBox(card, 12.5);
    agreement->setObjectName(QStringLiteral("agreementCheck"));
    append_check_style(agreement, QStringLiteral("QCheckBox { color:%1; %2 }")
                                      .arg(kGrey, components::ui_font_css(agreement, 11.5, kWeightNormal)));
    agreement_row->addWidget(agreement);
    agreement_row->addSpacing(11);
    agreement_row->addWidget(make_label(QStringLiteral("我已阅读并同意 "), QStringLiteral("loginAgreementText"), 16.1,
                                        kGrey, 11.5, kWeightNormal, card));
    // The links get the root, which also contains the title bar, so the document dialog belongs to
    // the whole page and not just to the card.
    add_agreement_link(agreement_row, root, QStringLiteral("用户协议"), QStringLiteral("user"));
    agreement_row->addWidget(make_label(QStringLiteral(" 和 "), QStringLiteral("loginAgreementAnd"), 16.1, kGrey,
                                        11.5, kWeightNormal, card));
    add_agreement_link(agreement_row, root, QStringLiteral("隐私政策"), QStringLiteral("privacy"));
    agreement_row->addStretch();
    inner->addLayout(agreement_row);

    // The timer is a child of the card, so it goes away with the page. It is not started here, and
    // its count travels with it as a property, which gives each new page a stopped timer at 0.
    auto* countdown = new QTimer(card);
    countdown->setInterval(1000);
    countdown->setProperty("secondsLeft", 0);

    // Body: brand mark and card, centred in a scroll area.
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("loginBodyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body grows to the viewport, which gives the stretches above and below the content room
    // to centre it; when the window is too low, the body keeps its minimum height and scrolls.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("loginBody"));
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(26, 26, 26, 26);
    body_layout->setSpacing(0);
    body_layout->addStretch();
    auto* brand = new QWidget(body);
    brand->setObjectName(QStringLiteral("loginBrandMark"));
    auto* brand_layout = new QHBoxLayout(brand);
    brand_layout->setContentsMargins(0, 0, 0, 0);
    brand_layout->setSpacing(15);
    auto* brand_icon = new QLabel(brand);
    brand_icon->setObjectName(QStringLiteral("loginBrandIcon"));
    brand_icon->setFixedSize(42, 42);
    brand_icon->setScaledContents(true);
    brand_icon->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    brand_layout->addWidget(brand_icon);
    brand_layout->addWidget(make_label(QStringLiteral("Tarvossa"), QStringLiteral("loginBrandName"), 22.4,
                                       QStringLiteral("#111111"), 16, kWeightSemiBold, brand));
    body_layout->addWidget(brand, 0, Qt::AlignHCenter);
    body_layout->addSpacing(32);
    card->setParent(body);
    body_layout->addWidget(card, 0, Qt::AlignHCenter);
    body_layout->addStretch();
    scroll->setWidget(body);
    // The bar's policy only hides it: it still keeps the range and position of the scroll area,
    // and that is what the rail is given.
    new components::ScrollRail(scroll->verticalScrollBar(), scroll);
    grid->addWidget(scroll, 0, 0);
    // Row 0 takes all spare height, which keeps the version text at the bottom edge.
    grid->setRowStretch(0, 1);

    auto* version = make_label(QStringLiteral("Windows 客户端 v2.0.4"), QStringLiteral("loginVersion"), 14.7,
                               QStringLiteral("#b0b0b0"), 10.5, kWeightNormal, page);
    version->setContentsMargins(0, 0, 29, 17);
    grid->addWidget(version, 1, 0, Qt::AlignRight | Qt::AlignBottom);
    phases.mark("form:widgets-done");

    // From here on the members refer to the new page, although the old one stays the central
    // widget until the swap below. They have to be replaced as a set, because show_mode uses them
    // together and the old widgets are about to be deleted.
    account_input_ = account_input;
    secret_input_ = secret_input;
    agreement_check_ = agreement;
    remember_check_ = remember;
    remember_phone_check_ = remember_phone;
    status_label_ = status;
    password_tab_ = password_tab;
    sms_tab_ = sms_tab;
    send_code_button_ = send_code;
    login_button_ = login;
    countdown_timer_ = countdown;
    account_label_ = account_label;
    secret_label_ = secret_label;

    // Remembered values, before any handler is connected.
    const RememberedLogin remembered = read_remembered_login();
    // setText obeys the input's limit, so a stored account of 12 characters is cut to 11. The
    // check against the saved pair below uses the text in the input, not the stored value.
    account_input->setText(remembered.account);
    if (remembered.remember_password) {
        remember->setChecked(true);
        // Only the password saved for exactly this account.
        if (remembered.saved_password && remembered.saved_password->first == account_input->text())
            secret_input->setText(remembered.saved_password->second);
    }
    // setChecked emits toggled whenever the state changes, even from code. With the handler
    // already connected, restoring a true value here would write it straight back to the settings.
    remember_phone->setChecked(remembered.remember_phone);
    // These four strings hold what each mode's inputs contain while the other mode is shown. The
    // account and password match what is on screen now, while the remembered phone waits in
    // kept_phone_ until the first switch to SMS.
    kept_account_ = account_input->text();
    kept_password_ = secret_input->text();
    kept_phone_ = remember_phone->isChecked() ? remembered.phone : QString();
    // A code typed on an earlier page must not turn up in this one.
    kept_code_.clear();
    agreement->setChecked(remembered.agreement_accepted);
    phases.mark("form:settings-done");

    connect(remember, &QAbstractButton::toggled, this, &MainWindow::remember_password_toggled);
    connect(remember_phone, &QAbstractButton::toggled, this, &MainWindow::remember_phone_toggled);
    connect(agreement, &QAbstractButton::toggled, this, &MainWindow::agreement_toggled);
    // The tabs use clicked, not toggled: show_mode calls setChecked on both tabs, and that emits
    // toggled but not clicked, so the handler does not call itself again.
    connect(password_tab, &QAbstractButton::clicked, this, [this] { show_mode(false); });
    connect(sms_tab, &QAbstractButton::clicked, this, [this] { show_mode(true); });
    connect(login, &QAbstractButton::clicked, this, &MainWindow::sign_in);
    connect(send_code, &QAbstractButton::clicked, this, &MainWindow::request_sms_code);
    // With send_code as the context object, the connection ends when either the timer or the
    // button is destroyed, so the captured raw pointers are valid whenever the handler runs.
    connect(countdown, &QTimer::timeout, send_code, [countdown, send_code] { tick_sms_countdown(countdown, send_code); });
    // This does not emit clicked, so show_mode does not run; the widgets above already have their
    // password-mode texts and visibility.
    password_tab->setChecked(true);
    sms_tab->setChecked(false);

    // Taking the old widget out first hands its ownership back to this function; otherwise
    // setCentralWidget would dispose of it. The delete below is immediate, not deferred, so this
    // method must not run inside a signal from a widget of the old page. On the first call the
    // pointer is null and the delete does nothing.
    QWidget* old = takeCentralWidget();
    canvas_ = new WindowCanvas(root, QSize(1476, 948), this);
    setCentralWidget(canvas_);
    delete old;
    phases.mark("formPanel");

    // This comes after the status label exists and nothing later in the method clears it, so the
    // message stays visible. The text is read as UTF-8.
    if (error)
        show_login_message(status, QString::fromStdString(error->message), true);

    setWindowTitle(QStringLiteral("Tarvossa v2.0.4"));
    fit_to_screen();
    // A window already on screen stays where the user put it; only one not yet shown is centred.
    if (!isVisible())
        center_in_work_area(this);

    phases.mark("beforeQss");
    // The page is shown through the canvas's scene, outside the window's
    // widget tree, so the rule goes on the page itself.
    root->setStyleSheet(
        QStringLiteral("QWidget#loginPage, QWidget#loginBody { background:%1; }").arg(QStringLiteral("#ffffff")));
    phases.mark("afterQss");
}

// Both modes share one pair of inputs. The method saves the texts under the mode being left,
// changes captions, limit and echo, and then loads the texts of the mode being entered. Clicking
// the current tab again skips the saving and loading but still clears the status line.
void MainWindow::show_mode(bool sms)
{
    // These four stand for the whole set: show_login_page assigns them together with the other
    // widgets used below.
    if (!password_tab_ || !sms_tab_ || !account_input_ || !secret_input_)
        return;
    (sms ? sms_tab_ : password_tab_)->setChecked(true);
    (sms ? password_tab_ : sms_tab_)->setChecked(false);
    // Each mode gets back what was typed in it; the current tab again keeps
    // the inputs as they are.
    const bool switching = sms_mode_ != sms;
    // Going to SMS, an account "bob" moves to kept_account_ and its password to kept_password_.
    // This has to happen before setMaxLength(4) below, which would cut a longer password to its
    // first four characters.
    if (switching) {
        (sms ? kept_account_ : kept_phone_) = account_input_->text();
        (sms ? kept_password_ : kept_code_) = secret_input_->text();
    }
    // Updated only after the saving above, which relies on `switching` having been worked out from
    // the previous mode.
    sms_mode_ = sms;
    account_label_->setText(sms ? QStringLiteral("手机号") : QStringLiteral("账号"));
    account_input_->setPlaceholderText(sms ? QStringLiteral("未注册将自动注册") : QStringLiteral("请输入账号或手机号"));
    secret_input_->setPlaceholderText(sms ? QStringLiteral("4 位数字") : QStringLiteral("6-20 位密码"));
    secret_input_->setMaxLength(sms ? 4 : 20);
    secret_label_->setText(sms ? QStringLiteral("验证码") : QStringLiteral("密码"));
    secret_input_->setEchoMode(sms ? QLineEdit::Normal : QLineEdit::Password);
    // Loading comes after the new limit and echo mode are set. On the way back to password mode, a
    // password of 12 characters would otherwise be cut to 4, and it would enter an input that
    // still shows plain text.
    if (switching) {
        account_input_->setText(sms ? kept_phone_ : kept_account_);
        secret_input_->setText(sms ? kept_code_ : kept_password_);
    }
    remember_check_->setVisible(!sms);
    remember_phone_check_->setVisible(sms);
    send_code_button_->setVisible(sms);
    // A message about one mode's sign-in would mislead under the other.
    status_label_->clear();
}

void MainWindow::remember_password_toggled(bool on)
{
    // Turning it on writes nothing: the values follow a successful sign-in.
    if (!on)
        forget_saved_password();
}

// Turning it on stores only the choice, and the number follows with store_signed_in_phone; turning
// it off also removes a stored number at once.
void MainWindow::remember_phone_toggled(bool on)
{
    store_remember_phone(on);
}

void MainWindow::agreement_toggled(bool on)
{
    store_agreement_accepted(on);
}

}  // namespace orvane::ui
