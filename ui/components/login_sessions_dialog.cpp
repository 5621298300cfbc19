/*
 * Builds a grouped, single-choice list of signed-in devices and the buttons that act on the
 * choice. The constructor sorts the sessions into kinds by client name and creates one card per
 * session, numbered in display order. A mouse release or key press on a card ends in its on_click,
 * which calls the dialog's select(); that restyles all the cards, stores the session id and
 * enables the confirm button. Until then the id is empty and the button disabled, so a caller
 * reads the id only after a pick.
 */
#include "ui/components/login_sessions_dialog.h"

#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/scroll_rail.h"
#include "ui/components/typography.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvane::ui::components {

namespace {

constexpr int kListMinimumHeight = 211;
// With a host 800 high the list may grow to 800 - 396 = 404; at 607 or less it stays at the
// minimum of 211.
constexpr int kHostReserve = 396;  // what the dialog needs around its list
const QColor kShadowColour(17, 17, 17, 15);

// Indexed by the result of login_session_kind(), so the order must stay 0 computer, 1 phone, 2
// unknown.
const QString kKindTitles[] = {QStringLiteral("电脑"), QStringLiteral("手机"), QStringLiteral("类型未知")};

int shadow_px(double design)
{
    return int(std::floor(design * kDesignScale + 0.5));
}

// Creates the card's shadow on the first call and adjusts the same effect afterwards. Blur and
// offset are used exactly as passed; a caller that wants design scaling applies shadow_px() first.
void set_shadow(QWidget* card, double blur, double offset)
{
    // The cast gives null when no effect is set yet or when it is of another kind;
    // setGraphicsEffect() then deletes the one it replaces and takes ownership of the new one.
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(card->graphicsEffect());
    if (!shadow) {
        shadow = new DropShadowEffect(card);
        shadow->setColor(kShadowColour);
        card->setGraphicsEffect(shadow);
    }
    shadow->setBlurRadius(blur);
    shadow->setOffset(0, offset);
}

// A line_height of 0 keeps the font's natural line height, as the index label does; any positive
// value is a design length for the label to scale.
ParagraphLabel* card_label(const QString& text, const char* object_name, double design_size, double line_height,
                           const char* style, QWidget* parent)
{
    auto* label = new ParagraphLabel(text, parent);
    label->setObjectName(QLatin1String(object_name));
    label->setFont(make_ui_font(label, design_size, kWeightNormal));
    label->setStyleSheet(QLatin1String(style));
    if (line_height > 0)
        label->set_line_height(line_height);
    return label;
}

// Returned without a parent; it gets one when the caller adds it to the list's layout, which must
// happen or it would leak.
QWidget* group_header(const QString& title, int count, int top_margin)
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("loginSessionsGroup"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(13, top_margin, 13, 7);
    row->setSpacing(0);
    for (const QString& text : {title, QStringLiteral("%1 台").arg(count)}) {
        auto* label = new LineLabel(text, header);
        label->setFont(make_ui_font(label, 11.5, kWeightNormal));
        label->setStyleSheet(QStringLiteral("color:#6b6b6b;"));
        row->addWidget(label);
        // The stretch goes in after the title alone, which pushes the count to the right edge.
        if (text == title)
            row->addStretch();
    }
    return header;
}

}  // namespace

// Tests computers before phones and falls back to 2, also for an empty name. Patterns are anchored
// at the start and ignore case, and most names must end at a space or the end of the text:
// "Windows 11" gives 0, "iPhone 15" gives 1, but "Windows11" gives 2.
int login_session_kind(const QString& client_name)
{
    // Both patterns are static, so they are built once and reused for every session.
    static const QRegularExpression computer(
        QStringLiteral(R"(^(?:Windows|macOS|Linux)(?:\s|$)|^Mac(?:Book| mini| Pro| Studio|intosh|$)|^电脑$)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression phone(
        QStringLiteral(R"(^(?:iPhone|Android|Xiaomi|Redmi|Huawei|Honor|vivo|iQOO|OPPO|OnePlus|realme|Samsung|)"
                       R"(Meizu|Nubia|ZTE|Motorola|Pixel)(?:\s|·|$)|^(?:安卓|小米|红米|华为|荣耀|三星|魅族)(?:手机|\s|·|$))"),
        QRegularExpression::CaseInsensitiveOption);
    if (computer.match(client_name).hasMatch())
        return 0;
    if (phone.match(client_name).hasMatch())
        return 1;
    return 2;
}

QString login_session_time_text(const QString& created_at, const QDateTime& now)
{
    // Tries the form with milliseconds first and plain ISO 8601 second; text that fits neither
    // leaves `when` invalid and yields the bare prefix.
    QDateTime when = QDateTime::fromString(created_at, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(created_at, Qt::ISODate);
    if (!when.isValid())
        return QStringLiteral("登录于");
    // Converted before the dates are compared, because the day can differ between zones: 20:00Z on
    // 1 May is 04:00 on 2 May at UTC+8, and counts as today only if `now` falls on 2 May there.
    when = when.toLocalTime();
    const QString shown = when.date() == now.toLocalTime().date()
        ? QStringLiteral("今天 ") + when.toString(QStringLiteral("HH:mm"))
        : when.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    return QStringLiteral("登录于") + shown;
}

// Lays out the index on the left and the name above the time on the right, then makes all three
// labels selectable and watches them for clicks.
LoginSessionCard::LoginSessionCard(const core::LoginSession& entry, int index, QWidget* parent)
    : ChoiceCard(14, 0, parent)
{
    setObjectName(QStringLiteral("loginSessionCard"));
    setProperty("sessionId", QString::fromStdString(entry.id));
    set_border_color(QColor("#ddd"));
    setCursor(Qt::PointingHandCursor);
    // Lets the card take focus by Tab and by click; without focus keyPressEvent() would get no
    // keys.
    setFocusPolicy(Qt::StrongFocus);
    set_shadow(this, 13, 4);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 18, 16, 18);
    row->setSpacing(12);
    auto* index_label =
        card_label(QString::number(index), "loginSessionIndex", 11, 0, "color:#898989;", this);
    // A fixed width keeps the names of all cards in one column, whether the index has one digit or
    // two.
    index_label->setFixedWidth(37);
    index_label->setAlignment(Qt::AlignCenter);
    row->addWidget(index_label);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    // Names come from other devices: always plain text.
    name_label_ = card_label(QString::fromStdString(entry.client_name), "loginSessionName", 12.5, 20,
                             "color:#111;", this);
    name_label_->setTextFormat(Qt::PlainText);
    auto* time_label = card_label(login_session_time_text(QString::fromStdString(entry.created_at)),
                                  "loginSessionTime", 11.5, 18.4, "color:#6b6b6b;", this);
    column->addWidget(name_label_);
    column->addWidget(time_label);
    row->addLayout(column, 1);

    // The event filter and has_selected_text() both work from this list, so a label added to the
    // card has to be in it to be clickable.
    labels_ = {index_label, name_label_, time_label};
    for (ParagraphLabel* label : labels_) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Selectable labels handle mouse events themselves, so a release over the text would not
        // reach the card's mouseReleaseEvent().
        label->installEventFilter(this);
    }
}

LoginSessionCard::~LoginSessionCard() = default;

// Called for every card on each pick, so the cards not chosen turn grey. Before the first pick all
// names keep the dark colour from the constructor.
void LoginSessionCard::set_selected(bool on)
{
    ChoiceCard::set_selected(on);
    name_label_->setStyleSheet(on ? QStringLiteral("color:#111;") : QStringLiteral("color:#898989;"));
    set_shadow(this, shadow_px(on ? 14 : 10), shadow_px(on ? 4 : 3));
}

bool LoginSessionCard::has_selected_text() const
{
    return std::any_of(labels_.begin(), labels_.end(), [](const ParagraphLabel* l) { return l->hasSelectedText(); });
}

// The single exit for mouse and keyboard picks; does nothing while no callback is set.
void LoginSessionCard::click()
{
    if (on_click)
        on_click();
}

bool LoginSessionCard::eventFilter(QObject* watched, QEvent* event)
{
    // The type is checked first because the cast to QMouseEvent is valid only for mouse events.
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        std::find(labels_.begin(), labels_.end(), watched) != labels_.end()) {
        // A release that ends a text selection picks nothing.
        if (!static_cast<ParagraphLabel*>(watched)->hasSelectedText())
            click();
        // Consumes the release, so the card's own handler does not run as well and pick a second
        // time.
        return true;
    }
    return ChoiceCard::eventFilter(watched, event);
}

void LoginSessionCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A press dragged off the card and released outside picks nothing, nor does a click on the
    // blank area while a label still holds a selection.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && !has_selected_text())
        click();
    ChoiceCard::mouseReleaseEvent(event);
}

void LoginSessionCard::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        event->accept();
        return;
    default:
        // Other keys go on to the base class, so the card does not swallow them.
        ChoiceCard::keyPressEvent(event);
    }
}

LoginSessionsDialog::LoginSessionsDialog(QWidget* host, const std::vector<core::LoginSession>& sessions)
    : AccountDialog(host, QStringLiteral("loginSessions"), 480, true)
{
    QVBoxLayout* content = content_layout();
    add_text(QStringLiteral("登录设备"), QStringLiteral("loginSessionsEyebrow"), 11.5, QStringLiteral("#6b6b6b"),
             kWeightNormal);
    content->addSpacing(8);
    add_text(QStringLiteral("已登录 %1 台设备").arg(sessions.size()), QStringLiteral("loginSessionsTitle"), 18,
             QStringLiteral("#111111"), kWeightSemiBold);
    content->addSpacing(11);
    add_text(QStringLiteral("请选择一台退出，再登录本机。"), QStringLiteral("loginSessionsDescription"), 12.5,
             QStringLiteral("#6b6b6b"), kWeightNormal);
    content->addSpacing(24);

    auto* scroll = new QScrollArea(card());
    scroll->setObjectName(QStringLiteral("loginSessionsList"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rail below stands in for the native bar.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea>QWidget>QWidget { background:transparent; border:0; }"));
    // Has no parent yet; setWidget() below hands it to the scroll area, which then owns it and the
    // cards inside.
    auto* list = new QWidget;
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(5, 5, 18, 11);
    list_layout->setSpacing(13);
    // One pass per kind keeps the incoming order within each group. For a phone A followed by a
    // computer B, B becomes card 1 and A card 2.
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<const core::LoginSession*> group;
        for (const core::LoginSession& entry : sessions) {
            if (login_session_kind(QString::fromStdString(entry.client_name)) == kind)
                group.push_back(&entry);
        }
        if (group.empty())
            continue;
        // The first group gets no top margin; cards_ is still empty only then, since groups
        // without sessions are skipped.
        list_layout->addWidget(group_header(kKindTitles[kind], int(group.size()), cards_.empty() ? 0 : 16));
        for (const core::LoginSession* entry : group) {
            auto* card = new LoginSessionCard(*entry, int(cards_.size()) + 1, list);
            // Copies the session, because `sessions` is only borrowed for the constructor while
            // the card can be clicked long after.
            card->on_click = [this, card, entry = *entry] { select(card, entry); };
            list_layout->addWidget(card);
            cards_.push_back(card);
        }
    }
    // Takes up spare height, so a short list stays at the top instead of spreading its cards.
    list_layout->addStretch();
    scroll->setWidget(list);
    const int host_height = host ? host->height() : 0;
    scroll->setMinimumHeight(kListMinimumHeight);
    // A null host counts as height 0 and gives the minimum. The host's height is read once, so a
    // later resize does not change this limit.
    scroll->setMaximumHeight(std::max(host_height - kHostReserve, kListMinimumHeight));
    content->addWidget(scroll, 1);
    new ScrollRail(scroll->verticalScrollBar(), scroll);

    content->addSpacing(26);
    status_label_ = add_text(QStringLiteral("请选择要退出的设备"), QStringLiteral("loginSessionsStatus"), 11.5,
                             QStringLiteral("#6b6b6b"), kWeightNormal);
    // select() puts a client name into this label, and it must not be read as markup.
    status_label_->setTextFormat(Qt::PlainText);
    content->addSpacing(13);
    confirm_button_ = new Button(QStringLiteral("退出所选设备并登录"), 0, card());
    confirm_button_->setObjectName(QStringLiteral("loginSessionsGo"));
    confirm_button_->setEnabled(false);
    content->addWidget(confirm_button_);
    content->addSpacing(13);
    auto* cancel = new Button(QStringLiteral("取消"), 1, card());
    cancel->setObjectName(QStringLiteral("loginSessionsCancel"));
    connect(cancel, &QPushButton::clicked, this, &LoginSessionsDialog::reject);
    content->addWidget(cancel);
}

LoginSessionsDialog::~LoginSessionsDialog() = default;

void LoginSessionsDialog::select(LoginSessionCard* card, const core::LoginSession& entry)
{
    // Compares cards, not names or ids, so exactly one is highlighted even when two devices share
    // a name. A later pick replaces the earlier one.
    for (LoginSessionCard* each : cards_)
        each->set_selected(each == card);
    selected_id_ = QString::fromStdString(entry.id);
    status_label_->setText(QStringLiteral("已选择：") + QString::fromStdString(entry.client_name));
    confirm_button_->setEnabled(true);
}

}  // namespace orvane::ui::components
