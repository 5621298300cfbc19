// The cloud disk page's file catalogue: listing requests per category with
// generations, the keyword filter and sort, the grid or list rebuild, empty
// states, counts, the selection and the card pictures.
#include "ui/clouddisk/cloud_disk_page.h"

#include "transport/api/real_api_client.h"
#include "ui/clouddisk/cloud_disk_widgets.h"
#include "ui/clouddisk/cloud_file_card.h"
#include "ui/clouddisk/cloud_file_texts.h"
#include "ui/clouddisk/cloud_picture_loader.h"
#include "ui/clouddisk/storage_gauges.h"
#include "ui/components/button.h"
#include "ui/components/disk_icons.h"
#include "ui/components/line_label.h"
#include "ui/components/paragraph_label.h"
#include "ui/components/typography.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace orvane::ui {

namespace {

// The position of a key is also its index in files_, as category_of relies on, and the category
// button for it has the id index + 1.
const char* const kStoredKeys[3] = {"apk", "img", "doc"};
// Thumbnails are kept fitted into this square.
constexpr int kThumbnailSide = 62;
// A picture that failed is asked again at most this often.
constexpr qint64 kThumbnailRetryMs = 30000;

QString lower_trimmed(const QString& text)
{
    return text.trimmed().toLower();
}

}  // namespace

// --- listing ----------------------------------------------------------------------------------------

void CloudDiskPage::request_listing(const std::string& category, bool rebuild_now)
{
    // "all" is not stored as a list of its own. It becomes three requests made without a rebuild,
    // and the view is then rebuilt once for the three of them.
    if (category == "all") {
        for (const char* key : kStoredKeys)
            request_listing(key, false);
        rebuild_file_view();
        return;
    }
    const int index = category_index(category);
    // Each category has its own counter, so reloading one doesn't make a running request of
    // another stale.
    const std::uint32_t generation = ++generations_[index];
    // Set before the rebuild, since the empty state reads the loading flag and the error. files_
    // is left alone, so the old cards stay on screen until the reply.
    loading_[index] = true;
    listing_errors_[index].clear();
    if (rebuild_now)
        rebuild_file_view();
    qInfo().noquote() << "[cloud] list request type=" << QString::fromStdString(category)
                      << "generation=" << generation;
    if (category_ == "all" || category_index(category_) == index)
        status_->setText(QStringLiteral("正在加载%1文件...").arg(category_title(category)));

    QPointer<CloudDiskPage> self(this);
    // The generation is captured by value, which lets the reply be compared with the newest
    // request of that category when it arrives.
    const auto deliver = [self, index, generation, category](std::vector<core::CloudFile> files,
                                                              std::string error) {
        if (self)
            self->handle_listing_reply(index, generation, category, std::move(files), error);
    };
    // A missing connection takes the normal reply path, so the loading flag is cleared and the
    // error shown just as after a failed request.
    if (!api_) {
        deliver({}, "没有可用的服务连接");
        return;
    }
    api_->fetch_cloud_files(session_, category, deliver);
}

// Stores the result of one category. What is on screen is judged when the reply arrives, not when
// it was asked for, because the user may have switched category in between.
void CloudDiskPage::handle_listing_reply(int index, std::uint32_t generation, const std::string& category,
                                         std::vector<core::CloudFile> files, const std::string& error)
{
    const bool stale = generation != generations_[index];
    qInfo().noquote() << "[cloud] list done type=" << QString::fromStdString(category)
                      << "generation=" << generation << "count=" << files.size()
                      << "stale=" << (stale ? "true" : "false") << "error=" << QString::fromStdString(error);
    // A stale reply must leave loading_ alone: the newer request is still running and will clear
    // it.
    if (stale)
        return;
    loading_[index] = false;
    listing_errors_[index] = QString::fromStdString(error);
    const bool visible = category_ == "all" || category_index(category_) == index;
    // A failed load keeps the files listed before. If the category is on screen the view is
    // rebuilt to show the error; otherwise only a toast tells of it.
    if (!error.empty()) {
        if (visible) {
            status_->clear();
            rebuild_file_view();
        } else {
            show_toast(QStringLiteral("%1：%2").arg(category_title(category), QString::fromStdString(error)), true);
        }
        return;
    }
    // Ids of 0 or below name no file.
    files.erase(std::remove_if(files.begin(), files.end(), [](const core::CloudFile& f) { return f.id <= 0; }),
                files.end());
    files_[index] = std::move(files);
    if (visible) {
        // The cards are replaced by a fresh listing in which selected files may no longer exist,
        // so the selection starts empty.
        selection_.clear();
        // Counts after the keyword filter, so the number can be lower than what was received.
        // files_ has to be stored before this.
        status_->setText(QStringLiteral("已加载 %1 个%2文件")
                             .arg(visible_files().size())
                             .arg(category_ == "all" ? QString() : category_title(category)));
        rebuild_file_view();
    } else {
        // Nothing on screen changed, so the cards are kept and only the buttons and the counts are
        // brought up to date.
        update_write_actions();
        update_file_counts();
    }
}

const std::vector<core::CloudFile>& CloudDiskPage::files_of(const std::string& category) const
{
    return files_[category_index(category)];
}

// Finds the category by the list that holds the id, and the first match wins. Only a file in none
// of the lists falls back to its own type_file.
std::string CloudDiskPage::category_of(const core::CloudFile& file) const
{
    for (int k = 0; k < 3; ++k) {
        for (const core::CloudFile& listed : files_[k]) {
            if (listed.id == file.id)
                return kStoredKeys[k];
        }
    }
    return file.type_file;
}

// --- view -------------------------------------------------------------------------------------------

std::vector<core::CloudFile> CloudDiskPage::visible_files() const
{
    // Returns a filtered and sorted copy, so callers may hold it while files_ changes. The work is
    // done again on each call.
    std::vector<core::CloudFile> files;
    if (category_ == "all") {
        for (const auto& list : files_)
            files.insert(files.end(), list.begin(), list.end());
    } else {
        files = files_[category_index(category_)];
    }
    const QString keyword = lower_trimmed(search_->text());
    // The keyword is looked for in the name and the type joined together, ignoring case. With
    // "doc" typed, a file named "plan" of type "doc" is kept.
    if (!keyword.isEmpty()) {
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [&](const core::CloudFile& f) {
                                       const QString text = QString::fromStdString(f.file_name + f.type_file);
                                       return !text.toLower().contains(keyword);
                                   }),
                    files.end());
    }
    const auto by_name = [](const core::CloudFile& a, const core::CloudFile& b) {
        return QString::localeAwareCompare(QString::fromStdString(a.file_name), QString::fromStdString(b.file_name)) <
               0;
    };
    // The stable sort leaves files with equal names in list order, so they don't swap places
    // between rebuilds.
    if (sort_by_name_) {
        std::stable_sort(files.begin(), files.end(), by_name);
    } else {
        // Newest first, with files of the same time ordered by name.
        std::stable_sort(files.begin(), files.end(), [&](const core::CloudFile& a, const core::CloudFile& b) {
            if (a.created_at == b.created_at)
                return by_name(a, b);
            return a.created_at > b.created_at;
        });
    }
    return files;
}

// A card needs 187 px and each gap 13, so n columns need 200n - 13 px, which gives n = (available
// + 13) / 200 rounded down. Example: 787 px give 4 columns and 786 give 3. A narrow view still
// gets 2. Only a viewport without any width gives 1.
int CloudDiskPage::grid_column_count() const
{
    const QMargins margins = file_grid_->contentsMargins();
    const int available = file_scroll_->viewport()->width() - margins.left() - margins.right();
    if (available <= 0)
        return 1;
    const int columns = (available + 13) / 200;
    return columns < 2 ? 1 : columns;
}

// Throws away all cards and builds them again from visible_files. Counts and the load error come
// first, as the empty state needs the total. The selection state comes last on both ways out.
void CloudDiskPage::rebuild_file_view()
{
    const int total = update_file_counts();
    update_load_error();
    const int columns = list_view_ ? 1 : grid_column_count();
    // QGridLayout remembers stretch and minimum width for columns no longer in use. Going from 5
    // columns to 3 would leave two empty columns taking room, so the larger of the old and new
    // counts is reset.
    for (int c = 0; c < std::max(grid_columns_, columns); ++c) {
        file_grid_->setColumnStretch(c, 0);
        file_grid_->setColumnMinimumWidth(c, 0);
    }
    grid_columns_ = columns;
    for (int c = 0; c < columns; ++c) {
        file_grid_->setColumnMinimumWidth(c, list_view_ ? 0 : 187);
        file_grid_->setColumnStretch(c, 1);
    }
    file_grid_->setVerticalSpacing(list_view_ ? 3 : 13);
    setProperty("cloudDiskGridColumns", columns);

    // Widgets are deleted later because a rebuild can start inside a click on one of these cards.
    // Hiding them keeps them from showing until then. Deleting the layout item does not delete its
    // widget.
    while (QLayoutItem* item = file_grid_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Every card goes: pictures still on their way wait for the new cards
    // only (a fetch's entry stays while it runs).
    for (QList<QPointer<QLabel>>& waiters : thumbnail_waiters_)
        waiters.clear();

    const std::vector<core::CloudFile> files = visible_files();
    // Cards are packed to the top left. The empty state gets no alignment, so it can fill its cell
    // and centre its content.
    file_grid_->setAlignment(files.empty() ? Qt::Alignment() : Qt::AlignLeft | Qt::AlignTop);
    int position = 0;
    QWidget* host = file_scroll_->widget();
    if (list_view_) {
        // The header box is checked only if there are files and each visible one is selected;
        // std::all_of alone would be true for an empty list.
        const bool all = !files.empty() && std::all_of(files.begin(), files.end(), [&](const core::CloudFile& f) {
            return selection_.count(f.id) > 0;
        });
        QPointer<CloudDiskPage> self(this);
        auto* header = new CloudFileListHeader(all, [self](bool checked) {
            if (self)
                self->select_all_visible(checked);
        }, host);
        file_grid_->addWidget(header, 0, 0);
        position = 1;
    }
    if (files.empty()) {
        QWidget* empty = make_file_empty_state(total);
        empty->setParent(host);
        // Spans all columns to be centred over the full width, and sits below the header row in
        // the list view.
        file_grid_->addWidget(empty, list_view_ ? 1 : 0, 0, 1, columns);
        update_selection_state();
        return;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        CloudFileCard* card = make_card(files[i], int(i) + 1);
        // Example: with 4 columns, position 5 goes to row 1, column 1. In the list view there is
        // one column and counting starts at 1, so row 0 stays with the header.
        file_grid_->addWidget(card, position / columns, position % columns);
        ++position;
        load_card_picture(card, files[i], category_of(files[i]));
    }
    update_selection_state();
}

// Each action holds its own copy of the file, since the vector it came from is local to the
// rebuild, and a QPointer to the page, since an action may outlive it. The selected and
// write-ready states are fixed at creation, so a change of either needs new cards.
CloudFileCard* CloudDiskPage::make_card(const core::CloudFile& file, int index)
{
    const std::string key = category_of(file);
    // Uploads are matched by file name, so another file with the same name is marked as well.
    const bool just_uploaded = std::find(just_uploaded_.begin(), just_uploaded_.end(), file.file_name) !=
                               just_uploaded_.end();
    QPointer<CloudDiskPage> self(this);
    const std::int64_t id = file.id;
    CloudFileCardActions actions;
    actions.click = [self, id] {
        if (!self)
            return;
        // erase returns 0 when the id was not selected, in which case it is added. This makes a
        // click a toggle.
        if (!self->selection_.erase(id))
            self->selection_.insert(id);
        self->setFocus(Qt::MouseFocusReason);
        self->update_selection_state();
        // The card is only deleted later, so rebuilding under its handler is safe.
        self->rebuild_file_view();
    };
    // The action follows the category: images open the preview, documents are downloaded and
    // anything else starts a push.
    actions.double_click = [self, file, key] {
        if (!self)
            return;
        if (key == "img")
            self->open_image_preview(file);
        else if (key == "doc")
            self->download_file(file);
        else
            self->start_push({file});
    };
    actions.preview = [self, file] {
        if (self)
            self->open_image_preview(file);
    };
    actions.download = [self, file] {
        if (self)
            self->download_file(file);
    };
    actions.push = [self, file] {
        if (self)
            self->start_push({file});
    };
    actions.remove = [self, file] {
        if (self)
            self->confirm_delete_file(file);
    };
    return new CloudFileCard(file, key, selection_.count(id) > 0, is_write_ready(), std::move(actions),
                             just_uploaded, list_view_, index, file_scroll_->widget());
}

// Picks the text by priority: loading, failed, no keyword match, empty category, empty disk. The
// total counts all stored files without the filter. Example: with 4 apps, no images and no
// keyword, the image view says the category is empty, not the disk.
QWidget* CloudDiskPage::make_file_empty_state(int total)
{
    const bool all = category_ == "all";
    bool loading = false, failed = false;
    // Only the categories on screen count, so a failure in a hidden one doesn't show here. In
    // "all" one running request is enough for the loading text.
    for (int k = 0; k < 3; ++k) {
        if (all || category_index(category_) == k) {
            loading = loading || loading_[k];
            failed = failed || !listing_errors_[k].isEmpty();
        }
    }
    const bool keyword = !search_->text().trimmed().isEmpty();
    const QString label = all ? QStringLiteral("全部文件") : category_title(category_);
    QString title, hint;
    if (loading) {
        title = QStringLiteral("正在加载文件…");
    } else if (failed) {
        title = QStringLiteral("文件加载失败");
    } else if (total > 0 && keyword) {
        title = QStringLiteral("没有匹配的文件");
        hint = QStringLiteral("更换关键词，或清空搜索查看当前分类");
    } else if (total > 0) {
        title = QStringLiteral("暂无%1").arg(label);
        hint = QStringLiteral("点击上方“上传文件”添加%1，或切换到“全部文件”").arg(label);
    } else {
        title = QStringLiteral("云盘还没有文件");
        hint = QStringLiteral("点击上方“上传文件”，添加应用、图片或文档");
    }
    return make_empty_state(nullptr, QStringLiteral("file"), title, hint);
}

// The parent may be null; rebuild_file_view sets it afterwards. The name "file" is drawn as a grey
// document by file_type_icon, other names by render_disk_icon.
QWidget* make_empty_state(QWidget* parent, const QString& icon_name, const QString& title, const QString& hint)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("cloudDiskEmptyStatus"));
    box->setMinimumHeight(211);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(icon_name == QLatin1String("file")
                        ? file_type_icon(QStringLiteral("doc"), QStringLiteral("#dcdcdc"), 30)
                        : render_disk_icon(icon_name, QStringLiteral("#dcdcdc"), 30));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title_label = new components::LineLabel(title, box);
    title_label->setObjectName(QStringLiteral("cloudDiskEmptyTitle"));
    title_label->setAlignment(Qt::AlignCenter);
    column->addWidget(title_label);
    auto* hint_label = new components::ParagraphLabel(hint, box);
    hint_label->setObjectName(QStringLiteral("cloudDiskEmptyHint"));
    hint_label->setTextFormat(Qt::PlainText);
    hint_label->setAlignment(Qt::AlignCenter);
    // A hidden label takes no room in the column, so the title stays centred when there is no
    // hint.
    hint_label->setVisible(!hint.isEmpty());
    column->addWidget(hint_label);
    column->addStretch(1);
    return box;
}

// file_count_ shows what passes the filter, while the buttons, the legend and the returned total
// cover all stored files.
int CloudDiskPage::update_file_counts()
{
    file_count_->setText(QStringLiteral("%1 个文件").arg(visible_files().size()));
    int total = 0;
    std::array<std::int64_t, 3> bytes{};
    for (int k = 0; k < 3; ++k) {
        for (const core::CloudFile& file : files_[k])
            bytes[k] += file.file_size;
        const int count = int(files_[k].size());
        total += count;
        // Button 0 stands for "all" and 1 to 3 for the stored categories. A missing button or one
        // of another type is skipped.
        if (auto* button = qobject_cast<CloudCategoryButton*>(category_group_->button(k + 1)))
            button->set_count_text(QString::number(count));
        legend_bytes_[k]->setText(format_size(bytes[k]));
    }
    if (auto* button = qobject_cast<CloudCategoryButton*>(category_group_->button(0)))
        button->set_count_text(QString::number(total));
    storage_split_->set_totals(bytes[0], bytes[1], bytes[2]);
    return total;
}

// --- selection --------------------------------------------------------------------------------------

void CloudDiskPage::select_all_visible(bool checked)
{
    // Only files that pass the current category and keyword change. Others selected earlier stay
    // selected, also when the box is cleared.
    for (const core::CloudFile& file : visible_files()) {
        if (checked)
            selection_.insert(file.id);
        else
            selection_.erase(file.id);
    }
    rebuild_file_view();
}

void CloudDiskPage::update_selection_state()
{
    // Counts the whole selection, including files the keyword hides at the moment, and the batch
    // buttons follow that number.
    const int n = int(selection_.size());
    const bool enabled = is_write_ready() && n > 0 && !write_busy_;
    batch_delete_->setEnabled(enabled);
    batch_push_->setVisible(true);
    batch_push_->setEnabled(enabled);
    dock_count_->setText(QStringLiteral("已选择 <b style='color:#111'>%1</b> 个文件").arg(n));
    // The dock lies over the bottom of the page, so the larger margin lets the last cards be
    // scrolled clear of it.
    file_grid_->setContentsMargins(3, 3, 3, n == 0 ? 8 : 87);
    picked_->setText(n == 0 ? QStringLiteral("未选择文件") : QStringLiteral("已选择 %1 个文件").arg(n));
    picked_->setStyleSheet(QStringLiteral("QLabel {color:%1;%2}")
                               .arg(n == 0 ? QStringLiteral("#9a9a9a") : QStringLiteral("#111111"),
                                    components::ui_font_css(this, 11.5, n == 0 ? 50 : 63)));
    dock_->setVisible(n > 0);
    // The dock is placed after its text is set, because its width depends on the number shown.
    place_dock();
}

// Centres the dock 26 px above the bottom edge. Example: a dock of 400 by 60 on a page of 1000 by
// 700 goes to x 300, y 614. The position comes from the current page size, so it must be worked
// out again after a resize.
void CloudDiskPage::place_dock()
{
    dock_->resize(dock_->sizeHint());
    dock_->move((width() - dock_->width()) / 2, height() - dock_->height() - 26);
    dock_->raise();
}

void CloudDiskPage::toggle_sort_order()
{
    sort_by_name_ = !sort_by_name_;
    sort_->setText(sort_by_name_ ? QStringLiteral("按名称排序") : QStringLiteral("按时间排序"));
    rebuild_file_view();
}

// --- pictures ---------------------------------------------------------------------------------------

void CloudDiskPage::set_picture_clock(std::function<qint64()> clock)
{
    // Gives the milliseconds used for the retry wait. It is called without a check, so it must not
    // be empty, and its times are compared with those already stored for failures.
    picture_clock_ = std::move(clock);
}

// Looks up with constFind because operator[] would create an entry, and an entry means that a
// fetch is running. The count may include labels deleted since.
int CloudDiskPage::thumbnail_waiter_count(const QString& url) const
{
    const auto waiting = thumbnail_waiters_.constFind(url);
    return waiting == thumbnail_waiters_.constEnd() ? 0 : int(waiting->size());
}

void CloudDiskPage::load_card_picture(CloudFileCard* card, const core::CloudFile& file, const std::string& category)
{
    // Images show their own file and apps their icon address. Other kinds, and files without an
    // address, keep the icon the card was made with.
    const QString kind = file_kind(file, category);
    QString url;
    if (kind == QLatin1String("img"))
        url = QString::fromStdString(file.file_path);
    else if (kind == QLatin1String("app"))
        url = QString::fromStdString(file.app_icon_url);
    if (url.isEmpty())
        return;
    QLabel* icon = card->icon();
    if (!is_web_address(url)) {
        // A local picture: read and decoded on a worker, not cached.
        if (kind != QLatin1String("img"))
            return;
        QPointer<QLabel> label(icon);
        // The card may be gone before the worker is done, so the label is held by a QPointer and
        // tested first.
        pictures_->load(url, QSize(kThumbnailSide, kThumbnailSide), [label](QImage image, QString) {
            if (!label)
                return;
            if (image.isNull())
                show_type_icon(label);
            else
                show_picture(label, QPixmap::fromImage(std::move(image)));
        });
        return;
    }
    const auto cached = thumbnails_.constFind(url);
    if (cached != thumbnails_.constEnd()) {
        show_picture(icon, *cached);
        return;
    }
    // A picture that failed shows the card's own icon, and is asked again
    // at most once per 30 s.
    const auto failed = thumbnail_failures_.constFind(url);
    if (failed != thumbnail_failures_.constEnd()) {
        // Shown even when the picture is asked for again, so the card has an icon meanwhile.
        // Example: after a failure at 10000 ms, a rebuild at 25000 stops here, while one at 40000
        // starts a new fetch.
        show_type_icon(icon);
        if (picture_clock_() - *failed < kThumbnailRetryMs)
            return;
    }
    // One entry per address while its fetch runs, holding the labels of the
    // cards shown now (a rebuild empties it), so a hung fetch never piles up
    // waiters and is never asked twice.
    const bool running = thumbnail_waiters_.contains(url);
    // operator[] creates the missing entry, so the test for a running fetch has to be made before
    // this line.
    QList<QPointer<QLabel>>& waiters = thumbnail_waiters_[url];
    waiters.append(icon);
    if (running)
        return;
    QPointer<CloudDiskPage> self(this);
    pictures_->load(url, QSize(kThumbnailSide, kThumbnailSide), [self, url](QImage image, QString) {
        if (self)
            self->apply_thumbnail(url, std::move(image));
    });
}

// Ends the fetch of one address and serves all labels waiting for it. An image that can't be
// turned into a pixmap counts as a failure, just like a null one.
void CloudDiskPage::apply_thumbnail(const QString& url, QImage image)
{
    QPixmap fitted;
    if (!image.isNull())
        fitted = QPixmap::fromImage(std::move(image));
    if (fitted.isNull()) {
        thumbnail_failures_.insert(url, picture_clock_());
    } else {
        thumbnails_.insert(url, fitted);
        // A success clears the old failure, so the address no longer waits out a retry time.
        thumbnail_failures_.remove(url);
    }
    // take removes the entry, which marks the fetch as ended and allows a later retry. The labels
    // are then served from a local copy.
    const QList<QPointer<QLabel>> waiters = thumbnail_waiters_.take(url);
    for (const QPointer<QLabel>& label : waiters) {
        // A label whose card was deleted while the picture was on its way is null here.
        if (!label)
            continue;
        if (fitted.isNull())
            show_type_icon(label);
        else
            show_picture(label, fitted);
    }
    update_selection_state();
}

}  // namespace orvane::ui
