/*
 * Builds the page that lists the user's own devices with their shares, or the shares received, and
 * keeps both lists current. showEvent() starts the first load of each list and a 10 s timer
 * repeats them; load() sends the requests, and finish_load() stores the answers and redraws if
 * that list is in view. Search, tabs, status filter and table picks change state held by the page,
 * after which the rows or the summary are brought up to date. Picked devices go to
 * grant_devices(), and finished operations come back through finish_operation(), which reloads on
 * success.
 */
#include "ui/shares/shares_page.h"

#include "transport/api/real_api_client.h"
#include "ui/components/button.h"
#include "ui/components/choice_card.h"
#include "ui/components/context_menu.h"
#include "ui/components/design_px.h"
#include "ui/components/input.h"
#include "ui/components/raw_text.h"
#include "ui/components/segment_frame.h"
#include "ui/components/selection_button.h"
#include "ui/components/share_table.h"
#include "ui/components/typography.h"
#include "ui/shares/share_text.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane::ui {

namespace components = ui::components;
using components::scale_design_px;

namespace {

// A function-local static is built on first use, so setting a recorder does not depend on static
// initialization order. It starts empty, which record_share_entry() takes as no recorder.
ShareEntryRecorder& entry_recorder()
{
    static ShareEntryRecorder recorder;
    return recorder;
}

const char kChevron[] =
    "<svg viewBox='0 0 24 24' fill='none' stroke='#6b6b6b' stroke-width='1.9' stroke-linecap='round' "
    "stroke-linejoin='round'><path d='M7 10l5 5 5-5'/></svg>";
const char kEmptyIcon[] =
    "<svg viewBox='0 0 24 24' fill='none' stroke='#dcdcdc' stroke-width='1.5' stroke-linecap='round' "
    "stroke-linejoin='round'><circle cx='7.7' cy='7.5' r='3.3'/><path d='M1 17.7a6.8 5.5 0 0 1 13.6 0'/>"
    "<path d='M14.4 15.6l2.4 2.4 4.2-5.6'/></svg>";

// The status filter's button: white plate, thin border, text and chevron.
class StatusFilterButton : public components::Button {
public:
    // QSvgRenderer takes a QByteArray as SVG content but a QString as a file name, so the
    // conversion here must stay explicit.
    explicit StatusFilterButton(QWidget* parent)
        : components::Button(QStringLiteral("全部状态"), 1, parent), chevron_(QByteArray(kChevron))
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = scale_design_px(9);
        const QRectF plate = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(plate, radius, radius);
        const bool strong = underMouse() || isDown();
        painter.setPen(QPen(QColor(strong ? "#111111" : "#e8e8e8"), 1));
        painter.setBrush(Qt::NoBrush);
        // The 1 px pen is centred on its path, so the half-pixel inset keeps the stroke inside the
        // widget instead of cutting it at the edges. The radius shrinks by the same 0.5 to follow
        // the plate's corners.
        painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

        const QRawFont font = components::ui_raw_font(components::make_ui_font(this, 12.5, 50), this);
        painter.setPen(QColor("#111111"));
        const double text_height = font.ascent() + font.descent();
        // The text is placed by its baseline, not its top. With a height of 42, ascent 13 and
        // descent 4, the baseline is (42 - 17) / 2 + 13 = 25.5.
        const double baseline = (height() - text_height) / 2 + font.ascent();
        components::draw_raw_text(painter, font, text(), QPointF(scale_design_px(12) + 1, baseline),
                                  QColor("#111111"));
        const double side = scale_design_px(13);
        chevron_.render(&painter, QRectF(width() - 1 - scale_design_px(23), (height() - side) / 2, side, side));
    }

private:
    QSvgRenderer chevron_;
};

class EmptyIcon : public QWidget {
public:
    explicit EmptyIcon(QWidget* parent) : QWidget(parent), icon_(QByteArray(kEmptyIcon)) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        icon_.render(&painter, QRectF(rect()));
    }

private:
    QSvgRenderer icon_;
};

double text_width(const QWidget* widget, const QString& text, double design_px, int weight)
{
    return components::text_advance(components::ui_raw_font(components::make_ui_font(widget, design_px, weight), widget),
                                    text);
}

}  // namespace

void set_share_entry_recorder(ShareEntryRecorder recorder) { entry_recorder() = std::move(recorder); }

void record_share_entry(const QString& entry, const QStringList& ids)
{
    if (entry_recorder())
        entry_recorder()(entry, ids);
}

// The state of one load, shared by the callbacks of its requests through a shared_ptr, so it stays
// valid even if the page is destroyed first. Results collect here and reach the page in one go.
struct SharesPage::Load {
    // Requests still unanswered, set to 2 for the owner list and 1 for the received one. It is a
    // plain int, so the callbacks must not run on different threads at once.
    int pending = 0;
    std::vector<core::DeviceSummary> devices;
    std::vector<core::DeviceShareSummary> shares;
    QStringList errors;
};

QWidget* create_shares_page(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                            std::function<void(core::DeviceShareSummary)> open_shared_device,
                            std::function<void()> shares_changed)
{
    return new SharesPage(parent, api, std::move(session), std::move(open_shared_device), std::move(shares_changed));
}

void focus_shares_on_device(QWidget* widget, const core::DeviceShareSummary& share)
{
    // SharesPage has no Q_OBJECT, so qobject_cast is no choice here. A null widget or another page
    // makes the cast null and the call does nothing.
    if (auto* page = dynamic_cast<SharesPage*>(widget))
        page->focus_share(share);
}

SharesPage::SharesPage(QWidget* parent, transport::RealApiClient* api, core::UserSession session,
                       OpenDevice open_device, std::function<void()> shares_changed)
    : QWidget(parent),
      api_(api),
      session_(std::move(session)),
      open_device_(std::move(open_device)),
      shares_changed_(std::move(shares_changed))
{
    build();

    auto* control_timer = new QTimer(this);
    control_timer->setInterval(1000);
    connect(control_timer, &QTimer::timeout, this, [this] { refresh_control_states(); });
    control_timer->start();
    auto* load_timer = new QTimer(this);
    load_timer->setInterval(10000);
    connect(load_timer, &QTimer::timeout, this, [this] { periodic_load(); });
    load_timer->start();

    rebuild_rows();
}

SharesPage::~SharesPage()
{
    // The toast is a child of the window, so it could outlive the page without this. A QPointer is
    // null once its widget is destroyed, and deleting null does nothing.
    delete overlay_.data();
    delete confirmation_.data();
    delete request_panel_.data();
    delete toast_.data();
}

void SharesPage::build()
{
    setObjectName(QStringLiteral("sharesPage"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::All, QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);

    const auto px = [](double design) { return qRound(scale_design_px(design)); };
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(px(26), px(16), px(26), px(29));
    root->setSpacing(px(16));

    auto* card = new components::ChoiceCard(12, 0, this);
    card->setObjectName(QStringLiteral("shareCard"));
    root->addWidget(card, 1);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(px(11), px(16), px(11), px(16));
    card_layout->setSpacing(px(13));

    auto* header = new QWidget(card);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(px(8), 0, px(8), 0);
    header_layout->setSpacing(px(13));
    card_layout->addWidget(header);

    auto* segments = new components::SegmentFrame(header);
    segments->setObjectName(QStringLiteral("shareSeg"));
    auto* segment_layout = new QHBoxLayout(segments);
    segment_layout->setContentsMargins(0, 0, 0, 0);
    segment_layout->setSpacing(0);
    const auto make_tab = [&](const QString& text, const char* mode, int position) {
        auto* tab = new components::SelectionButton(text, components::SelectionButton::Segment, segments);
        tab->setObjectName(QStringLiteral("shareSegTab"));
        tab->setProperty("mode", QLatin1String(mode));
        tab->set_segment_position(position);
        tab->set_font_size(13);
        tab->set_padding(QSizeF(18, 7));
        // The tab is sized from its text: with 60 px of text and a scaled padding of 21, w is (60
        // + 42 + 2) / 1.2, about 86.7. The font size and padding used here must match those set on
        // the tab above.
        const double w = (text_width(tab, text, 13, 63) + 2 * scale_design_px(18) + 2) / 1.2;
        const double h = (2 * scale_design_px(7) + scale_design_px(18.2) + 2) / 1.2;
        tab->set_design_size(QSizeF(w, h));
        segment_layout->addWidget(tab);
        return tab;
    };
    owner_tab_ = make_tab(QStringLiteral("我的设备"), "owner", 1);
    received_tab_ = make_tab(QStringLiteral("授权设备"), "received", 3);
    owner_tab_->setChecked(owner_view_);
    received_tab_->setChecked(!owner_view_);
    header_layout->addWidget(segments);
    header_layout->addStretch(1);

    status_button_ = new StatusFilterButton(header);
    status_button_->setObjectName(QStringLiteral("shareStatusFilter"));
    status_button_->set_design_size(QSizeF(104, 32));
    header_layout->addWidget(status_button_);

    search_ = new components::Input(components::Input::Search, header);
    search_->setObjectName(QStringLiteral("shareSearch"));
    search_->setPlaceholderText(QStringLiteral("搜索设备 / 受权人 / 编号"));
    search_->setFixedSize(px(317), px(42));
    search_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    search_->set_text_start(scale_design_px(34));
    const double icon = scale_design_px(14);
    // height() is read here, so setFixedSize() has to come first. The icon spans 12 to 26 design
    // px, which leaves a gap before the text start at 34.
    search_->set_search_icon_rect(QRectF(scale_design_px(12) + 1, (search_->height() - icon) / 2, icon, icon));
    header_layout->addWidget(search_);

    refresh_ = new components::Button(QStringLiteral("刷新"), 1, header);
    refresh_->setObjectName(QStringLiteral("shareRefresh"));
    set_refresh_text(QStringLiteral("刷新"));
    header_layout->addWidget(refresh_);

    table_ = new components::ShareTable(card, 0);
    table_->setObjectName(QStringLiteral("shareTable"));
    card_layout->addWidget(table_, 1);

    empty_view_ = new QWidget(table_);
    empty_view_->setObjectName(QStringLiteral("shareEmpty"));
    empty_view_->setMinimumHeight(px(211));
    auto* empty_layout = new QVBoxLayout(empty_view_);
    empty_layout->setContentsMargins(0, 0, 0, 0);
    empty_layout->setSpacing(px(12));
    empty_layout->addStretch(1);
    empty_layout->addWidget(new EmptyIcon(empty_view_), 0, Qt::AlignHCenter);
    empty_text_ = make_share_label(empty_view_, QString(), 12.5, QStringLiteral("#b0b0b0"), 50, false);
    empty_text_->setObjectName(QStringLiteral("shareEmptyText"));
    empty_text_->setAlignment(Qt::AlignHCenter);
    empty_layout->addWidget(empty_text_, 0, Qt::AlignHCenter);
    empty_layout->addStretch(1);
    table_->set_empty_view(empty_view_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(px(18));
    meta_ = make_share_label(this, QString(), 12.5, QStringLiteral("#6b6b6b"), 50, true);
    meta_->setObjectName(QStringLiteral("shareMeta"));
    footer->addWidget(meta_);
    footer->addStretch(1);
    primary_ = new components::Button(QStringLiteral("授权"), 0, this);
    primary_->setObjectName(QStringLiteral("sharePrimary"));
    footer->addWidget(primary_);
    // update_summary() hides the primary button in the received view. The strut keeps the footer
    // at the button's height, so the table above does not change size when the tabs switch.
    footer->addStrut(primary_->sizeHint().height());
    root->addLayout(footer);

    connect(owner_tab_, &QAbstractButton::clicked, this, [this] { set_owner_view(true); });
    connect(received_tab_, &QAbstractButton::clicked, this, [this] { set_owner_view(false); });
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild_rows(); });
    connect(status_button_, &QAbstractButton::clicked, this, [this] { show_status_menu(); });
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        picked_.clear();
        load(owner_view_, true);
    });
    connect(primary_, &QAbstractButton::clicked, this, [this] { grant_picked(); });
    table_->set_action_handler([this](const QString& id, const QString& key) { handle_row_action(id, key); });
    table_->set_batch_action_handler([this](const QString& id, const QString& key) { handle_batch_action(id, key); });
    table_->set_pick_handler([this](const QString& id, bool picked) {
        if (picked)
            picked_.insert(id);
        else
            picked_.remove(id);
        update_summary();
    });
}

void SharesPage::set_refresh_text(const QString& text)
{
    refresh_->setText(text);
    const double w = (text_width(refresh_, text, 12.5, 50) + 2 * scale_design_px(14) + 2) / 1.32;
    refresh_->set_design_size(QSizeF(w, 32));
}

void SharesPage::set_owner_view(bool owner)
{
    // Set before the early return: a click on the active tab may have toggled its checked state,
    // and this puts it back.
    owner_tab_->setChecked(owner);
    received_tab_->setChecked(!owner);
    if (owner == owner_view_)
        return;
    owner_view_ = owner;
    picked_.clear();
    // Each list loads on its own, and finish_load() leaves the button alone for the list out of
    // view, so the button must take over the state of the list now shown.
    refresh_->setEnabled(!list(owner).loading);
    rebuild_rows();
}

void SharesPage::show_status_menu()
{
    // On the heap: the page may be destroyed while the menu's loop runs,
    // and the menu, its child, with it.
    QPointer<SharesPage> self(this);
    QPointer<components::ContextMenu> menu = new components::ContextMenu(this);
    menu->setObjectName(QStringLiteral("shareStatusMenu"));
    const std::pair<const char*, QString> entries[] = {
        {"all", QStringLiteral("全部状态")}, {"none", QStringLiteral("未授权")}, {"live", QStringLiteral("生效中")}};
    for (const auto& [status, text] : entries)
        menu->add_entry(text)->setProperty("status", QLatin1String(status));
    QPointer<QAction> chosen = menu->popup(status_button_->mapToGlobal(QPoint(0, status_button_->height())));
    if (!self)
        return;
    // Both values are copied before the menu is deleted, since the action may go with it. A menu
    // closed without a choice gives an empty status, which ends the method with filter and picks
    // unchanged.
    const QString status = chosen ? chosen->property("status").toString() : QString();
    const QString text = chosen ? chosen->text() : QString();
    delete menu.data();
    if (status.isEmpty())
        return;
    status_filter_ = status == QLatin1String("all") ? QString() : status;
    status_button_->setText(text);
    status_button_->update();
    picked_.clear();
    rebuild_rows();
}

// The old shares and error stay in place until the answers are in, so a reload does not blank the
// page. The owner list needs two answers, inventory and shares, which finish_load() applies
// together.
void SharesPage::load(bool owner, bool announce)
{
    ListState& state = list(owner);
    // The number of this load. When a refresh starts load 4 while load 3 is still running,
    // finish_load() compares 3 with 4 and drops the older answer, whichever arrives first.
    const int generation = ++state.generation;
    state.loading = true;
    if (owner == owner_view_)
        refresh_->setEnabled(false);
    auto job = std::make_shared<Load>();
    job->pending = owner ? 2 : 1;
    QPointer<SharesPage> self(this);
    // A reply can arrive after the page is destroyed; the guarded pointer is then null and the
    // answer is dropped.
    const auto done = [self, job, owner, generation, announce] {
        if (self)
            self->finish_load(job, owner, generation, announce);
    };
    if (!api_)
        return;
    if (owner) {
        api_->fetch_devices(
            session_,
            [job, done](std::vector<core::DeviceSummary> devices, std::string error) {
                job->devices = std::move(devices);
                if (!error.empty())
                    job->errors << QString::fromStdString(error);
                done();
            },
            true);
        api_->fetch_shares(session_, [job, done](std::vector<core::DeviceShareSummary> shares, std::string error) {
            job->shares = std::move(shares);
            if (!error.empty())
                job->errors << QString::fromStdString(error);
            done();
        });
    } else {
        api_->fetch_active_received_shares(
            session_, [job, done](std::vector<core::DeviceShareSummary> shares, std::string error) {
                job->shares = std::move(shares);
                if (!error.empty())
                    job->errors << QString::fromStdString(error);
                done();
            });
    }
}

void SharesPage::finish_load(const std::shared_ptr<Load>& job, bool owner, int generation, bool announce)
{
    // The first of the two owner answers stops here, so devices and shares change together and are
    // not shown half updated.
    if (--job->pending > 0)
        return;
    ListState& state = list(owner);
    if (generation != state.generation)
        return;
    state.shares = std::move(job->shares);
    state.error = job->errors.join(QStringLiteral("；"));
    state.loading = false;
    if (owner) {
        // A device another account shares with this one is not the user's
        // to grant: it shows in the received view only.
        devices_.clear();
        for (core::DeviceSummary& device : job->devices) {
            if (!device.is_shared)
                devices_.push_back(std::move(device));
        }
    }
    // A list out of view is stored but not drawn; set_owner_view() rebuilds the rows when the user
    // switches to it.
    if (owner != owner_view_)
        return;
    refresh_->setEnabled(true);
    rebuild_rows(true);
    if (announce && state.error.isEmpty()) {
        set_refresh_text(QStringLiteral("已刷新"));
        show_toast(QStringLiteral("已刷新授权列表"));
        QPointer<SharesPage> self(this);
        QTimer::singleShot(800, this, [self] {
            if (self)
                self->set_refresh_text(QStringLiteral("刷新"));
        });
    }
}

void SharesPage::periodic_load()
{
    if (!isVisible())
        return;
    // A new load would outdate the one in flight. Without this check, answers slower than the 10 s
    // interval would be dropped each time and the list would not update.
    if (!list(owner_view_).loading)
        load(owner_view_, false);
    if (!list(!owner_view_).loading)
        load(!owner_view_, false);
}

void SharesPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Generation 0 means the list has not been requested yet; later shows leave reloading to the
    // timer. Until the first load, loading is true by default, which also keeps periodic_load()
    // off.
    if (list(owner_view_).generation == 0)
        load(owner_view_, false);
    if (list(!owner_view_).generation == 0)
        load(!owner_view_, false);
}

void SharesPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (auto* panel = qobject_cast<QDialog*>(request_panel_.data()))
        panel->reject();
    if (overlay_) {
        overlay_->hide();
        overlay_->deleteLater();
    }
    if (auto* dialog = qobject_cast<QDialog*>(confirmation_.data()))
        dialog->reject();
}

// The match count is read from the table, so its rows must be set before this runs. With 5
// devices, 2 live shares and a search that leaves 1 row, the text is "共 5 台设备 · 已授权 2 台 · 匹配 1 台".
void SharesPage::update_summary()
{
    const ListState& state = current_list();
    int live = 0;
    for (const core::DeviceShareSummary& share : state.shares)
        live += share_is_live(share) ? 1 : 0;
    QString text = owner_view_ ? QStringLiteral("共 %1 台设备 · 已授权 %2 台").arg(devices_.size()).arg(live)
                               : QStringLiteral("共 %1 条授权").arg(state.shares.size());
    if (!search_->text().trimmed().isEmpty())
        text += (owner_view_ ? QStringLiteral(" · 匹配 %1 台") : QStringLiteral(" · 匹配 %1 条"))
                    .arg(table_->rows().size());
    else if (!owner_view_)
        text += QStringLiteral(" · 生效 %1 条").arg(live);
    meta_->setText(text);

    primary_->setVisible(owner_view_);
    // Granting stays blocked after a failed load, even with picks left, as the device list may
    // then be incomplete.
    primary_->setEnabled(state.error.isEmpty() && !picked_.isEmpty());
    primary_->setText(picked_.isEmpty() ? QStringLiteral("授权")
                                        : QStringLiteral("授权（已选 %1 台）").arg(picked_.size()));
}

// The order of the checks decides which text wins. An error comes before loading, so a failed list
// keeps its message during the next reload; loading comes before the search, so nothing is called
// unmatched while the list is on its way.
QString SharesPage::empty_text() const
{
    const ListState& state = current_list();
    if (!state.error.isEmpty())
        return QStringLiteral("加载授权列表失败：%1").arg(state.error);
    if (state.loading)
        return QStringLiteral("正在加载设备…");
    if (!search_->text().trimmed().isEmpty())
        return QStringLiteral("没有匹配的设备，请换个关键词");
    return owner_view_ ? QStringLiteral("名下还没有设备") : QStringLiteral("暂无有效授权设备");
}

void SharesPage::show_toast(const QString& text)
{
    QWidget* window = this->window();
    // The label is created once and reused. It can be null again if the window destroyed it; the
    // timer belongs to the page and may still exist then, hence its own check.
    if (!toast_) {
        toast_ = make_share_label(window, QString(), 12.5, QStringLiteral("#ffffff"), 50, false);
        toast_->setObjectName(QStringLiteral("shareToast"));
        toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
        toast_->setStyleSheet(
            QStringLiteral("QLabel {background:#111;color:white;border:0;border-radius:%1px;padding:%2px %3px;%4}")
                .arg(13)
                .arg(12)
                .arg(21)
                .arg(components::ui_font_css(toast_, 12.5, 50)));
        if (!toast_timer_) {
            toast_timer_ = new QTimer(this);
            toast_timer_->setObjectName(QStringLiteral("shareToastTimer"));
            toast_timer_->setSingleShot(true);
            connect(toast_timer_, &QTimer::timeout, this, [this] {
                if (toast_)
                    toast_->hide();
            });
        }
    }
    toast_->setText(text);
    // The label must take the new text's size before it is placed. In a 1200 by 800 window, a
    // toast of 200 by 40 goes to x 500 and y 697.
    toast_->adjustSize();
    toast_->move((window->width() - toast_->width()) / 2, window->height() - toast_->height() - 63);
    toast_->show();
    toast_->raise();
    // start() on a running timer restarts it, so a second toast gets its full 3 s and not the rest
    // of the first one's.
    toast_timer_->start(3000);
}

void SharesPage::grant_picked()
{
    std::vector<core::DeviceSummary> devices;
    // Walks the inventory rather than the picks, so a picked id whose device has left the list is
    // dropped and the devices go out in list order.
    for (const core::DeviceSummary& device : devices_) {
        if (picked_.contains(QString::fromStdString(device.rent_id)))
            devices.push_back(device);
    }
    grant_devices(std::move(devices));
}

void SharesPage::finish_operation(bool ok, const QString& message)
{
    if (ok) {
        // Starting a load also outdates one already in flight, whose answer might show the state
        // before the operation.
        load(owner_view_, false);
        if (shares_changed_)
            shares_changed_();
    }
    show_toast(message);
}

void SharesPage::finish_control_confirmation(const QString& message)
{
    // Unlike finish_operation(), this takes no success flag: the reload happens whatever the
    // message says.
    load(owner_view_, false);
    if (shares_changed_)
        shares_changed_();
    show_toast(message);
}

}  // namespace orvane::ui
