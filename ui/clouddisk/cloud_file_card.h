#pragma once

#include "core/cloud_records.h"
#include "ui/components/list_row.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>

#include <functional>
#include <string>

class QBoxLayout;

namespace orvane::ui {

namespace components {
class ListSelectAll;
}

// The name of a grid card: plain text only, whatever the file is called.
class CloudGridName : public QLabel {
    Q_OBJECT
public:
    explicit CloudGridName(const QString& text, QWidget* parent = nullptr);
};

// What a card's clicks and buttons do; the catalogue fills them in.
struct CloudFileCardActions {
    std::function<void()> click;
    std::function<void()> double_click;
    std::function<void()> preview;
    std::function<void()> download;
    std::function<void()> push;
    std::function<void()> remove;
};

// One cloud file ("cloudDiskFileCard") as a grid card or a list row.
// `category` is the key of the list holding the file; `index` is 1-based.
class CloudFileCard : public components::ListRow {
    Q_OBJECT
public:
    CloudFileCard(const core::CloudFile& file, const std::string& category, bool selected, bool write_ready,
                  CloudFileCardActions actions, bool just_uploaded, bool list_mode, int index,
                  QWidget* parent = nullptr);
    ~CloudFileCard() override;

    QLabel* icon() const { return icon_; }
    bool list_mode() const { return list_mode_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_grid(const core::CloudFile& file);
    void build_list(const core::CloudFile& file, const std::string& category, bool selected, bool write_ready,
                    int index);

    CloudFileCardActions actions_;
    bool list_mode_;
    QLabel* icon_ = nullptr;
    QBoxLayout* layout_ = nullptr;
};

// The list mode's header row ("cloudDiskListHeader") with its select-all box.
class CloudFileListHeader : public QFrame {
    Q_OBJECT
public:
    CloudFileListHeader(bool all_selected, std::function<void(bool)> select_all, QWidget* parent = nullptr);

    components::ListSelectAll* select_all() const { return box_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    components::ListSelectAll* box_ = nullptr;
};

// The SVG icon of a file kind, round(design_size × 1.32) px square.
QPixmap file_type_icon(const QString& kind, const QString& colour, double design_size);
// A card's icon label shows its file kind's icon (a picture that could not
// be had), or a picture fitted by fit_thumbnail; its "pictureShown" property
// tells which.
void show_type_icon(QLabel* label);
void show_picture(QLabel* label, const QPixmap& picture);
// `source` cut to the label's "imageSize" square with rounded corners.
QPixmap fit_thumbnail(const QPixmap& source, const QLabel* label);
// The list columns of a row or header `width` px wide: each layout item gets
// its share in pixels.
void layout_list_columns(QBoxLayout* layout, int width);

}  // namespace orvane::ui
