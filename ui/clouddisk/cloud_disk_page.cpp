// The cloud disk page: its frame, the start-up requests and write
// readiness, the storage gauge, the toast, keys and hosting. Width classes
// live in cloud_disk_page_layout.cpp.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/cloud_picture_loader.h"
#include "ui/clouddisk/storage_gauges.h"
#include "ui/components/button.h"
#include "ui/components/design_px.h"
#include "ui/components/disk_icons.h"
#include "ui/components/drop_shadow_effect.h"
#include "ui/components/form_dialog.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/style_sheet.h"
#include "ui/components/typography.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace orvane::ui {

using components::kWeightNormal;

namespace {

// Builds the page's widget tree, then sends the config and storage requests whose replies decide
// whether writing is allowed. Each reply sets its own ready flag, and is_write_ready combines them
// with the client's state; update_write_actions turns that, write_busy_ and the selection into
// enabled buttons. A category click or the config reply asks for a listing, and failures gather in
// one error label. Showing and hiding the page opens and closes the install watch, while set_host
// adapts the page to its surroundings. The widgets must exist before the requests start, because
// replies write straight into them.
const char* const kCategoryKeys[4] = {"all", "apk", "img", "doc"};

// Bytes as gibibytes with two decimals.
QString gibibytes(std::int64_t bytes)
{
    // Divides by 1073741824, so 1610612736 bytes give "1.50". The page labels the result GB.
    return QString::number(double(bytes) / double(1LL << 30), 'f', 2);
}

components::LineLabel* make_line(const QString& text, const char* name, QWidget* parent)
{
    auto* label = new components::LineLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

components::ParagraphLabel* make_paragraph(const QString& text, const char* name, QWidget* parent)
{
    // Plain text matters here because service error messages end up in these labels and must not
    // be read as markup.
    auto* label = new components::ParagraphLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void set_white(QWidget* widget)
{
    // The palette is copied, changed and set back, so only the Window role differs and the other
    // colours stay as they were.
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, Qt::white);
    widget->setPalette(colours);
}

}  // namespace

// The order of the steps matters: the layouts come first, the floating widgets after them so that
// they stack above, then the connections, and the requests last.
CloudDiskPage::CloudDiskPage(transport::RealApiClient* api, core::UserSession session, QWidget* parent,
                             std::int64_t target_device_id)
    : QWidget(parent), api_(api), session_(std::move(session)), target_device_id_(target_device_id)
{
    pictures_ = new CloudPictureLoader(api_, session_, this);
    // A steady clock in milliseconds, which does not jump when the system time is changed. Only
    // differences between two readings mean anything.
    picture_clock_ = [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };

    setObjectName(QStringLiteral("cloudDiskPage"));
    setFont(components::make_ui_font(this, 12.5, kWeightNormal));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // With an ignored size hint, and no size constraint from the layout below, the page takes
    // whatever size its host gives it instead of forcing a minimum.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setStyleSheet(components::scale_style_sheet(cloud_disk_style_sheet(this), logicalDpiY()));

    top_layout_ = new QVBoxLayout(this);
    top_layout_->setSizeConstraint(QLayout::SetNoConstraint);
    top_layout_->setContentsMargins(26, 24, 26, 21);
    top_layout_->setSpacing(18);
    build_header(top_layout_);
    build_body(top_layout_);
    // build_header only creates the header's widgets and an empty grid; this call comes after it
    // because the widgets have to exist before they can be placed.
    place_header(false);
    build_floating();
    connect_actions();

    refresh_transfer_list();
    rebuild_file_view();
    // Must stay last. Without a service client the reply handlers run inside this call and already
    // use the labels, buttons and load error built above.
    start_requests();
}

// The callbacks guard themselves with a QPointer, so a late one finds no page. The flags serve the
// other side: they tell the client to stop the work itself.
CloudDiskPage::~CloudDiskPage()
{
    // Work still running in the service client stops delivering.
    if (active_transfer_cancel_)
        active_transfer_cancel_->store(true);
    if (install_watch_cancel_)
        install_watch_cancel_->store(true);
}

// --- frame -------------------------------------------------------------------------------

void CloudDiskPage::build_header(QVBoxLayout* top)
{
    // The grid stays empty here, since place_header fills it. Column 1 takes the spare width.
    header_ = new QGridLayout;
    header_->setSpacing(18);
    header_->setColumnStretch(1, 1);

    title_block_ = new QWidget(this);
    title_block_->setObjectName(QStringLiteral("cloudDiskTitleBlock"));
    auto* title_column = new QVBoxLayout(title_block_);
    title_column->setContentsMargins(0, 0, 0, 0);
    title_column->setSpacing(4);
    title_column->addWidget(make_line(QStringLiteral("云盘"), "cloudDiskHeading", title_block_));

    search_ = new CloudSearchInput(this);
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), this);
    // Ctrl+K works only while the page or one of its children has the focus, so it does not take
    // the key from other parts of the window.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] { search_->setFocus(Qt::OtherFocusReason); });

    views_ = new QFrame(this);
    views_->setObjectName(QStringLiteral("cloudDiskViews"));
    auto* view_row = new QHBoxLayout(views_);
    view_row->setContentsMargins(3, 3, 3, 3);
    view_row->setSpacing(3);
    view_group_ = new QButtonGroup(this);
    view_group_->setExclusive(true);
    const struct {
        const char* icon;
        const char* name;
    } views[] = {{"grid", "cloudDiskGridView"}, {"list", "cloudDiskListView"}};
    // The loop index becomes the button's id, 0 for the grid and 1 for the list; connect_actions
    // relies on this when it sets list_view_.
    for (int i = 0; i < 2; ++i) {
        auto* button = new CloudViewButton(QString::fromLatin1(views[i].icon), views_);
        button->setObjectName(QString::fromLatin1(views[i].name));
        button->setFixedSize(40, 37);
        button->setIconSize(QSize(21, 21));
        button->setCheckable(true);
        button->setChecked(i == 0);
        view_group_->addButton(button, i);
        view_row->addWidget(button);
    }

    upload_ = new QPushButton(QStringLiteral("上传文件"), this);
    upload_->setObjectName(QStringLiteral("cloudDiskUploadButton"));
    upload_->setIcon(render_disk_icon(QStringLiteral("upload"), QStringLiteral("#111111"), 16));
    upload_->setIconSize(QSize(21, 21));

    top->addLayout(header_);
}

void CloudDiskPage::build_body(QVBoxLayout* top)
{
    body_scroll_ = new QScrollArea(this);
    body_scroll_->setObjectName(QStringLiteral("cloudDiskBodyScroll"));
    body_scroll_->setFrameShape(QFrame::NoFrame);
    body_scroll_->setWidgetResizable(true);
    // Created without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("cloudDiskBodyContent"));
    set_white(content);
    set_white(body_scroll_->viewport());
    body_ = new QGridLayout(content);
    body_->setSpacing(16);
    body_->setContentsMargins(0, 0, 0, 0);
    // The middle column gets all spare width, because the left and right columns have fixed
    // widths.
    body_->setColumnStretch(1, 1);
    body_->setRowStretch(0, 1);

    // The cast is valid only because build_left_column returns a CloudLocationsScroll behind its
    // QWidget pointer. Returning another type there would break this line without a compile error.
    left_ = static_cast<CloudLocationsScroll*>(build_left_column());
    main_ = build_main_frame();
    right_ = build_right_column();
    body_->addWidget(left_, 0, 0);
    body_->addWidget(main_, 0, 1);
    body_->addWidget(right_, 0, 2);

    body_scroll_->setWidget(content);
    // Lets the page's eventFilter see what happens to the viewport, such as a change of its size.
    body_scroll_->viewport()->installEventFilter(this);
    top->addWidget(body_scroll_, 1);
}

QWidget* CloudDiskPage::build_left_column()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("cloudDiskLocationsContent"));
    // A QBoxLayout rather than a QVBoxLayout type, so its direction can be switched later without
    // rebuilding the column.
    locations_ = new QBoxLayout(QBoxLayout::TopToBottom, content);
    locations_->setContentsMargins(0, 0, 0, 0);
    locations_->setSpacing(16);

    categories_ = new QWidget(content);
    categories_->setObjectName(QStringLiteral("cloudDiskCategories"));
    auto* category_column = new QVBoxLayout(categories_);
    category_column->setContentsMargins(0, 0, 0, 0);
    category_column->setSpacing(3);
    category_group_ = new QButtonGroup(this);
    category_group_->setExclusive(true);
    const QString titles[4] = {QStringLiteral("全部文件"), QStringLiteral("应用"), QStringLiteral("图片"),
                               QStringLiteral("文档")};
    // Titles, kCategoryKeys and button ids share one index, which select_category uses to get from
    // a click to a key. Reordering one list means reordering the other.
    for (int i = 0; i < 4; ++i) {
        auto* button = new CloudCategoryButton(titles[i], QString::fromLatin1(kCategoryKeys[i]), categories_);
        button->setChecked(i == 0);
        category_group_->addButton(button, i);
        category_column->addWidget(button);
    }
    locations_->addWidget(categories_);
    storage_frame_ = build_storage_frame(content);
    locations_->addWidget(storage_frame_);
    locations_->addStretch(1);

    auto* left = new CloudLocationsScroll(content, this);
    left->setObjectName(QStringLiteral("cloudDiskLeft"));
    left->setFixedWidth(246);
    return left;
}

QFrame* CloudDiskPage::build_storage_frame(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("cloudDiskStorageFrame"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(13);
    column->addWidget(make_line(QStringLiteral("存储空间"), "cloudDiskSideTitle", frame));
    ring_ = new StorageRing(frame);
    ring_->setObjectName(QStringLiteral("cloudDiskStorageRing"));
    column->addWidget(ring_, 0, Qt::AlignHCenter);

    auto* figures = new QHBoxLayout;
    figures->setSpacing(5);
    figures->addStretch(1);
    // Shown until apply_storage_info writes the first real figures.
    storage_text_ = make_line(QStringLiteral("读取中…"), "cloudDiskStorageText", frame);
    storage_total_ = make_line(QString(), "cloudDiskStorageTotal", frame);
    figures->addWidget(storage_text_);
    figures->addWidget(storage_total_);
    figures->addStretch(1);
    column->addLayout(figures);
    column->addSpacing(3);

    storage_split_ = new StorageSplit(frame);
    storage_split_->setObjectName(QStringLiteral("cloudDiskStorageProgress"));
    // The bar counts in thousandths, matching the per mille value that apply_storage_info
    // computes; the two have to change together.
    storage_split_->setRange(0, 1000);
    storage_split_->setValue(0);
    storage_split_->setTextVisible(false);
    column->addWidget(storage_split_);

    auto* legend = new QVBoxLayout;
    legend->setSpacing(8);
    const struct {
        const char* title;
        const char* colour;
    } entries[] = {{"应用", "#111111"}, {"图片", "#9a9a9a"}, {"文档", "#d0d0d0"}};
    // The rows follow the order app, picture, document, and legend_bytes_ keeps each row's figure
    // label under the same index. The labels start empty.
    for (int k = 0; k < 3; ++k) {
        const auto& entry = entries[k];
        auto* row = new QHBoxLayout;
        row->setSpacing(9);
        auto* swatch = new QFrame(frame);
        swatch->setFixedSize(11, 11);
        swatch->setStyleSheet(components::scale_style_pixels(
            QStringLiteral("background:%1;border-radius:%2px;").arg(QLatin1String(entry.colour)).arg(3)));
        row->addWidget(swatch);
        row->addWidget(make_line(QString::fromUtf8(entry.title), "cloudDiskLegend", frame));
        auto* bytes = make_line(QString(), "cloudDiskLegendBytes", frame);
        bytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        legend_bytes_[k] = bytes;
        row->addWidget(bytes, 1);
        legend->addLayout(row);
    }
    column->addLayout(legend);

    storage_free_ = make_paragraph(QString(), "cloudDiskStorageFree", frame);
    storage_free_->set_line_height(19.25);
    column->addWidget(storage_free_);
    return frame;
}

QFrame* CloudDiskPage::build_main_frame()
{
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("cloudDiskMain"));
    // Ignored in both directions, so a wide file grid cannot push the side columns out; the frame
    // takes what the body grid leaves.
    frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(18, 18, 18, 16);
    column->setSpacing(16);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(12);
    breadcrumb_ = make_line(QStringLiteral("全部文件"), "cloudDiskBreadcrumb", frame);
    toolbar->addWidget(breadcrumb_);
    file_count_ = make_line(QString(), "cloudDiskFileCount", frame);
    toolbar->addWidget(file_count_);
    toolbar->addStretch(1);
    picked_ = make_line(QStringLiteral("未选择文件"), "cloudDiskPicked", frame);
    toolbar->addWidget(picked_);
    sort_ = new components::Button(QStringLiteral("按时间排序"), components::ButtonSecondary, frame);
    sort_->setObjectName(QStringLiteral("cloudDiskSortButton"));
    toolbar->addWidget(sort_);
    column->addLayout(toolbar);

    status_ = make_paragraph(QStringLiteral("正在读取云盘配置…"), "cloudDiskStatus", frame);
    status_->setAlignment(Qt::AlignCenter);
    column->addWidget(status_);
    load_error_ = make_paragraph(QString(), "cloudDiskLoadError", frame);
    load_error_->setAlignment(Qt::AlignCenter);
    // Hidden while there is nothing to report; update_load_error shows it as soon as one line
    // exists and hides it again when none is left.
    load_error_->hide();
    column->addWidget(load_error_);

    file_scroll_ = new QScrollArea(frame);
    file_scroll_->setObjectName(QStringLiteral("cloudDiskFileScrollArea"));
    file_scroll_->setWidgetResizable(true);
    file_scroll_->setFrameShape(QFrame::NoFrame);
    auto* files = new QWidget;
    files->setObjectName(QStringLiteral("cloudDiskFileContainer"));
    set_white(files);
    file_grid_ = new QGridLayout(files);
    file_grid_->setContentsMargins(3, 3, 3, 8);
    file_grid_->setHorizontalSpacing(13);
    file_grid_->setVerticalSpacing(13);
    // Keeps a few files together at the top left; without it the grid would spread them over the
    // whole area.
    file_grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    file_scroll_->setWidget(files);
    column->addWidget(file_scroll_, 1);
    return frame;
}

QWidget* CloudDiskPage::build_right_column()
{
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("cloudDiskRight"));
    right->setFixedWidth(285);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* panel = new QFrame(right);
    panel->setObjectName(QStringLiteral("cloudDiskQueuePanel"));
    auto* panel_column = new QVBoxLayout(panel);
    panel_column->setContentsMargins(18, 18, 18, 18);
    panel_column->setSpacing(13);

    auto* head = new QWidget(panel);
    head->setObjectName(QStringLiteral("cloudDiskQueueHead"));
    auto* head_row = new QHBoxLayout(head);
    head_row->setContentsMargins(0, 0, 0, 0);
    head_row->setSpacing(11);
    head_row->addWidget(make_line(QStringLiteral("传输任务"), "cloudDiskQueueTitle", head));
    head_row->addStretch(1);
    panel_column->addWidget(head);

    auto* scroll = new components::FormBodyScroll(panel);
    scroll->setObjectName(QStringLiteral("cloudDiskQueueScroll"));
    // The scroll area does not size the queue body itself, so whoever changes the rows must also
    // give queue_body_ its new size.
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    set_white(scroll);
    set_white(scroll->viewport());
    queue_body_ = new QWidget;
    queue_body_->setObjectName(QStringLiteral("cloudDiskQueueBodyHost"));
    set_white(queue_body_);
    auto* rows = new QVBoxLayout(queue_body_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(3);
    scroll->setWidget(queue_body_);
    panel_column->addWidget(scroll, 1);

    // Kept as a member so that the foot can be reached after building, apart from the button
    // inside it.
    auto* foot = queue_foot_ = new QWidget(panel);
    foot->setObjectName(QStringLiteral("cloudDiskQueueFoot"));
    auto* foot_row = new QHBoxLayout(foot);
    foot_row->setContentsMargins(0, 8, 0, 0);
    clear_done_ = new components::Button(QStringLiteral("清理已完成"), components::ButtonSecondary, foot);
    clear_done_->setObjectName(QStringLiteral("cloudDiskQueueClearDone"));
    foot_row->addWidget(clear_done_);
    foot_row->addStretch(1);
    panel_column->addWidget(foot);

    column->addWidget(panel, 1);
    return right;
}

// Creates the widgets that lie over the layout: dock, toast and drop overlay. They are children of
// the page but in no layout, so they have to be positioned by hand, as place_toast does.
void CloudDiskPage::build_floating()
{
    dock_ = new QFrame(this);
    dock_->setObjectName(QStringLiteral("cloudDiskDock"));
    dock_->hide();
    auto* dock_row = new QHBoxLayout(dock_);
    dock_row->setContentsMargins(24, 12, 16, 12);
    dock_row->setSpacing(11);
    auto* count = dock_count_ = new QLabel(dock_);
    count->setObjectName(QStringLiteral("cloudDiskDockCount"));
    // Only the page's own count goes into this rich text.
    count->setTextFormat(Qt::RichText);
    count->setFont(components::make_ui_font(count, 12.5, kWeightNormal));
    count->setStyleSheet(QStringLiteral("color:#6b6b6b;"));
    dock_row->addWidget(count);
    // Draws a one pixel line with 5 pixels added on both sides, on top of the row's own spacing.
    // Used twice, around the push and delete buttons.
    const auto separator = [this, dock_row] {
        dock_row->addSpacing(5);
        auto* line = new QFrame(dock_);
        line->setObjectName(QStringLiteral("cloudDiskDockSeparator"));
        line->setFixedSize(1, 24);
        line->setStyleSheet(QStringLiteral("background:#e8e8e8;border:0;"));
        dock_row->addWidget(line);
        dock_row->addSpacing(5);
    };
    separator();
    batch_push_ = new QPushButton(QStringLiteral("推送"), dock_);
    batch_push_->setObjectName(QStringLiteral("cloudDiskBatchPushButton"));
    dock_row->addWidget(batch_push_);
    batch_delete_ = new QPushButton(QStringLiteral("删除"), dock_);
    batch_delete_->setObjectName(QStringLiteral("cloudDiskBatchDeleteButton"));
    dock_row->addWidget(batch_delete_);
    separator();
    clear_selection_ = new QPushButton(QStringLiteral("取消选择"), dock_);
    clear_selection_->setObjectName(QStringLiteral("cloudDiskClearSelection"));
    dock_row->addWidget(clear_selection_);
    auto* shadow = new components::DropShadowEffect(dock_);
    shadow->setBlurRadius(42);
    shadow->setOffset(0, 16);
    shadow->setColor(QColor(17, 17, 17, 40));
    // The dock takes ownership of the effect, so it is not deleted separately.
    dock_->setGraphicsEffect(shadow);

    toast_ = new QLabel(this);
    toast_->setObjectName(QStringLiteral("cloudDiskToast"));
    toast_->setAlignment(Qt::AlignCenter);
    toast_->setWordWrap(true);
    toast_->setTextFormat(Qt::PlainText);
    toast_->setFont(components::make_ui_font(toast_, 12.5, kWeightNormal));
    // Clicks go through the toast to whatever lies below it, so a message never blocks a button.
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast_->setAttribute(Qt::WA_StyledBackground);
    toast_->hide();
    toast_->raise();
    toast_timer_ = new QTimer(this);
    toast_timer_->setObjectName(QStringLiteral("cloudDiskToastTimer"));
    // Fires once per start. Starting it again while it runs begins a new 1800 ms, so a second
    // toast gets its full time.
    toast_timer_->setSingleShot(true);
    toast_timer_->setInterval(1800);

    speed_timer_ = new QTimer(this);
    speed_timer_->setObjectName(QStringLiteral("cloudDiskSpeedTimer"));
    speed_timer_->setInterval(1000);
    // A coarse timer may be off by about 5 percent, which would show in a speed measured from one
    // tick to the next.
    speed_timer_->setTimerType(Qt::PreciseTimer);

    drop_overlay_ = new QFrame(this);
    drop_overlay_->setObjectName(QStringLiteral("cloudDiskDropOverlay"));
    drop_overlay_->hide();
    // The overlay covers the page only for show and takes no mouse events.
    drop_overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    drop_overlay_->setStyleSheet(
        QStringLiteral("QFrame#cloudDiskDropOverlay {background:rgba(255,255,255,240);border:0;}"));
    auto* overlay_grid = new QGridLayout(drop_overlay_);
    auto* box = new QFrame(drop_overlay_);
    box->setObjectName(QStringLiteral("cloudDiskDropBox"));
    box->setStyleSheet(components::scale_style_pixels(
        QStringLiteral("QFrame#cloudDiskDropBox {border:2px dashed #ccc;border-radius:16px;}")));
    auto* box_column = new QVBoxLayout(box);
    box_column->setContentsMargins(84, 45, 84, 45);
    box_column->setSpacing(15);
    auto* icon = new QLabel(box);
    icon->setPixmap(render_disk_icon(QStringLiteral("upload"), QStringLiteral("#b0b0b0"), 34));
    box_column->addWidget(icon, 0, Qt::AlignCenter);
    auto* release = new components::LineLabel(QStringLiteral("松手即上传"), box);
    release->setFont(components::make_ui_font(release, 14, components::kWeightBold));
    release->setStyleSheet(QStringLiteral("color:#111;"));
    box_column->addWidget(release, 0, Qt::AlignCenter);
    auto* hint = make_line(QStringLiteral("支持 APK / XAPK / 图片 / 文档 ｜ 单文件上限 2 GB"), "cloudDiskDropHint", box);
    hint->setFont(components::make_ui_font(hint, 11.5, kWeightNormal));
    hint->setStyleSheet(QStringLiteral("color:#9a9a9a;"));
    box_column->addWidget(hint, 0, Qt::AlignCenter);
    overlay_grid->addWidget(box, 0, 0, Qt::AlignCenter);
}

// Wires the widgets to the page's methods. It runs after all the build methods, because each
// sender must already exist.
void CloudDiskPage::connect_actions()
{
    connect(view_group_, &QButtonGroup::idClicked, this, [this](int index) {
        list_view_ = index == 1;
        rebuild_file_view();
    });
    // idClicked comes from clicks only. The setChecked call in select_category does not emit it,
    // so the method is not entered a second time.
    connect(category_group_, &QButtonGroup::idClicked, this, [this](int index) { select_category(index); });
    connect(clear_selection_, &QAbstractButton::clicked, this, [this] {
        selection_.clear();
        rebuild_file_view();
    });
    connect(clear_done_, &QAbstractButton::clicked, this, [this] { clear_finished_transfers(); });
    connect(toast_timer_, &QTimer::timeout, toast_, &QWidget::hide);
    connect(speed_timer_, &QTimer::timeout, this, [this] { sample_upload_speed(); });
    connect(upload_, &QAbstractButton::clicked, this, [this] { choose_upload_files(); });
    connect(sort_, &QAbstractButton::clicked, this, [this] { toggle_sort_order(); });
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild_file_view(); });
    // The Delete key also arrives here through the button's click, so both ways pass the same
    // confirmation.
    connect(batch_delete_, &QAbstractButton::clicked, this, [this] { confirm_delete_selected(); });
    connect(batch_push_, &QAbstractButton::clicked, this, [this] { push_selected(); });
}

// --- start-up replies and readiness ---------------------------------------------------------

void CloudDiskPage::start_requests()
{
    // Without a client, both handlers get an error as if the service had answered, so the page
    // ends in the same read-only state as after a failed request.
    if (!api_) {
        const std::string none = "没有可用的服务连接";
        handle_config_reply(std::string(), none);
        handle_storage_reply(core::CloudStorageInfo{}, none);
        return;
    }
    QPointer<CloudDiskPage> self(this);
    api_->fetch_cloud_config(session_, [self](std::string address, std::string error) {
        if (self)
            self->handle_config_reply(address, error);
    });
    api_->fetch_cloud_storage(session_, [self](core::CloudStorageInfo info, std::string error) {
        if (self)
            self->handle_storage_reply(info, error);
    });
}

void CloudDiskPage::handle_config_reply(const std::string& address, const std::string& error)
{
    // An empty address counts as a failure even when the service reports no error; the fallback
    // text below covers that case.
    config_ready_ = error.empty() && !address.empty();
    if (!config_ready_) {
        config_error_ = error.empty() ? QStringLiteral("云盘配置不可用，写入操作已禁用") : QString::fromStdString(error);
        update_load_error();
    }
    update_write_actions();
    // Asked for even when the config failed: only writing depends on it, and files may still be
    // listed.
    request_listing(category_, true);
    // If the page was shown before this reply, showEvent skipped the watch because config_ready_
    // was still false. Starting it here covers that order, and start_install_watch ignores a call
    // while a watch is open.
    if (config_ready_ && isVisible())
        start_install_watch();
}

void CloudDiskPage::handle_storage_reply(const core::CloudStorageInfo& info, const std::string& error)
{
    // A quota below 1 is treated as no storage at all, which also keeps zero out of the division
    // in apply_storage_info.
    storage_ready_ = error.empty() && info.max_storage >= 1;
    if (storage_ready_) {
        apply_storage_info(info);
    } else {
        storage_error_ =
            error.empty() ? QStringLiteral("云盘存储空间不可用，写入操作已禁用") : QString::fromStdString(error);
        update_load_error();
    }
    update_write_actions();
}

// Writing needs both start-up replies, a client and a cloud server known to that client. Write
// paths ask again right before acting, because a button's state may be out of date by then.
bool CloudDiskPage::is_write_ready() const
{
    return config_ready_ && storage_ready_ && api_ && api_->has_cloud_server();
}

// Must be called after each change to readiness, write_busy_ or the selection, since nothing else
// here recomputes the buttons. Upload needs no selection; the two batch buttons do.
void CloudDiskPage::update_write_actions()
{
    const bool writable = is_write_ready() && !write_busy_;
    upload_->setEnabled(writable);
    batch_delete_->setEnabled(writable && !selection_.empty());
    batch_push_->setEnabled(writable && !selection_.empty());
}

void CloudDiskPage::set_write_busy(bool busy)
{
    write_busy_ = busy;
    update_write_actions();
}

// Used for the first reply and for the refresh after a delete. With 5 GiB used of 20 GiB, the
// gauges get 250 and the texts read 5.00, 20.00 and 15.00 free.
void CloudDiskPage::apply_storage_info(const core::CloudStorageInfo& info)
{
    storage_quota_ = info.max_storage;
    // A refresh can bring an unusable quota too. Writing is then switched off and the gauges keep
    // their last values.
    if (storage_quota_ < 1) {
        storage_ready_ = false;
        update_write_actions();
        return;
    }
    // Limited to the quota, so the free space never turns negative and the share never passes
    // 1000.
    storage_used_ = std::clamp<std::int64_t>(info.used_storage, 0, storage_quota_);
    // Wide enough for any quota the service may name.
    const auto per_mille = int(static_cast<__int128>(storage_used_) * 1000 / storage_quota_);
    // The division rounds down, so the bar reaches 1000 only when the quota is completely used.
    storage_split_->setValue(std::clamp(per_mille, 0, 1000));
    ring_->set_value(per_mille);
    storage_free_->setText(
        QStringLiteral("剩余 %1 GB\n单文件上限 2 GB").arg(gibibytes(storage_quota_ - storage_used_)));
    storage_text_->setText(QStringLiteral("%1 GB").arg(gibibytes(storage_used_)));
    storage_total_->setText(QStringLiteral("/ %1 GB").arg(gibibytes(storage_quota_)));
}

// Rebuilds the whole label from the stored errors each time, config first, then storage, then
// listings, so callers only set their own error and call this.
void CloudDiskPage::update_load_error()
{
    QStringList lines;
    if (!config_error_.isEmpty())
        lines << config_error_;
    if (!storage_error_.isEmpty())
        lines << storage_error_;
    // Maps the category to its slot in listing_errors_: 0 apk, 1 img, 2 doc. For "img" only slot 1
    // is shown; "all" also yields 0 here, but the test in the loop then lets all three through.
    const int shown = category_ == "img" ? 1 : category_ == "doc" ? 2 : 0;
    for (int k = 0; k < 3; ++k) {
        if (!listing_errors_[k].isEmpty() && (category_ == "all" || shown == k))
            lines << listing_errors_[k];
    }
    load_error_->setText(lines.join(QLatin1Char('\n')));
    load_error_->setVisible(!lines.isEmpty());
}

// Switches the listing to another category, given by the button's index. An index outside 0 to 3
// changes nothing.
void CloudDiskPage::select_category(int index)
{
    if (index < 0 || index > 3)
        return;
    category_ = kCategoryKeys[index];
    QAbstractButton* button = category_group_->button(index);
    // A click has already checked the button; this matters when the category is chosen from code.
    if (!button->isChecked())
        button->setChecked(true);
    breadcrumb_->setText(button->text());
    // Files picked in the old category may not be visible in the new one, and a batch delete must
    // not reach files the user cannot see selected.
    selection_.clear();
    just_uploaded_.clear();
    update_write_actions();
    request_listing(category_, true);
}

// --- toast ------------------------------------------------------------------------------------

void CloudDiskPage::show_toast(const QString& text, bool error)
{
    // Blank text is dropped, so an empty error message neither shows an empty box nor replaces a
    // toast still on screen.
    if (text.trimmed().isEmpty())
        return;
    toast_->setProperty("kind", error ? QStringLiteral("error") : QStringLiteral("success"));
    // A style sheet rule that depends on a property is not applied again when the property
    // changes; removing and restoring the style forces that.
    toast_->style()->unpolish(toast_);
    toast_->style()->polish(toast_);
    toast_->setText(text);
    // Placed after the style and text are set, because both affect the measured size.
    place_toast();
    toast_->show();
    toast_->raise();
    toast_timer_->start();
}

void CloudDiskPage::place_toast()
{
    // The style may still have a font to apply, and measuring before that would give the wrong
    // width.
    toast_->ensurePolished();
    const double advance = QFontMetricsF(toast_->font()).horizontalAdvance(toast_->text());
    // Text width plus 42, at most 634 and at most the page width less 42, never negative. On a
    // page 900 wide, a text of 200.3 gives 201 + 42 = 243; on a page 300 wide the limit is 258.
    const int w = std::max(0, std::min(int(std::ceil(advance)) + 42, std::min(width() - 42, 634)));
    toast_->setFixedWidth(w);
    // Longer text wraps within the fixed width, so the height has to be asked for that width.
    toast_->setFixedHeight(toast_->heightForWidth(w));
    // Centred across the page, with its lower edge 66 pixels above the bottom.
    toast_->move((width() - toast_->width()) / 2, height() - toast_->height() - 66);
}

// --- keys, visibility, hosting ---------------------------------------------------------------------

void CloudDiskPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        // Selects what visible_files returns, not everything loaded. Clearing first drops ids that
        // the current view no longer shows.
        selection_.clear();
        for (const core::CloudFile& file : visible_files())
            selection_.insert(file.id);
        update_selection_state();
        rebuild_file_view();
        event->accept();
        return;
    }
    // Escape is used up only when there is a selection to clear. Otherwise it goes on to the base
    // class, so a surrounding widget can still react to it.
    if (event->key() == Qt::Key_Escape && !selection_.empty()) {
        selection_.clear();
        update_selection_state();
        rebuild_file_view();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete && !selection_.empty()) {
        // A disabled button ignores the click.
        batch_delete_->click();
        // Accepted even if the button was disabled, so the key does not travel on to a parent.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CloudDiskPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Before the config reply there is nothing to watch; handle_config_reply opens the stream
    // itself if the page is visible by then.
    if (config_ready_)
        start_install_watch();
}

void CloudDiskPage::hideEvent(QHideEvent* event)
{
    // Also stops the reconnect timer and raises the generation, so a late callback from the closed
    // stream is ignored and a hidden page does not reconnect.
    stop_install_watch();
    QWidget::hideEvent(event);
}

void CloudDiskPage::set_host(std::int64_t target_device_id, bool in_window)
{
    // Leaving the window clears the page's state first, then closes the dialogs that belong to it.
    if (!in_window) {
        reset_on_leave();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<components::FormDialog*>(widget);
            // Top-level widgets include those of the whole application, so the owner is compared
            // to leave other pages' dialogs open.
            if (dialog && dialog->owner() == this)
                dialog->reject();
        }
    }
    target_device_id_ = target_device_id;
    // Only the top margin depends on the host: 14 design units in a window, 18 otherwise, scaled
    // and rounded to whole pixels. The other three repeat the constructor's values and must be
    // kept in step with them.
    const int top = qRound((in_window ? 14 : 18) * components::kDesignScale);
    top_layout_->setContentsMargins(26, top, 26, 21);
}

}  // namespace orvane::ui
