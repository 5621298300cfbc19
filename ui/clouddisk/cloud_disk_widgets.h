#pragma once

#include "ui/components/input.h"
#include "ui/components/line_label.h"

#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>

namespace orvane::ui {

// A category entry of the cloud disk's left column ("cloudDiskCategory"):
// its icon, title and file count painted on the kit's row plate.
// An empty list's state: an icon ("file" for the document icon, else a
// cloud disk icon name), a title and a hint (hidden when empty).
QWidget* make_empty_state(QWidget* parent, const QString& icon_name, const QString& title, const QString& hint);

class CloudCategoryButton : public QPushButton {
    Q_OBJECT
public:
    CloudCategoryButton(const QString& title, const QString& key, QWidget* parent = nullptr);

    // "all", "apk", "img" or "doc".
    const QString& key() const { return key_; }
    // The number of files shown at the right end; empty until the listing
    // counts them.
    const QString& count_text() const { return count_; }
    void set_count_text(const QString& text);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString key_;
    QString count_;
    QPixmap icon_;
    QPixmap checked_icon_;
};

// The grid or list toggle of the cloud disk's header: its icon darkens
// while it is checked or under the pointer.
class CloudViewButton : public QPushButton {
    Q_OBJECT
public:
    CloudViewButton(const QString& icon_name, QWidget* parent = nullptr);

    bool shows_active_icon() const { return active_; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh_icon();

    QIcon normal_;
    QIcon active_icon_;
    bool hovered_ = false;
    bool active_ = false;
};

// The cloud disk's search field ("cloudDiskSearchInput"): the kit's soft
// search input with the "Ctrl" "K" key hints at its right end, which typed
// text never runs under.
class CloudSearchInput : public components::Input {
    Q_OBJECT
public:
    explicit CloudSearchInput(QWidget* parent = nullptr);

    QWidget* key_hints() const { return hints_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* hints_ = nullptr;
};

// The left column of the cloud disk: a frameless scroll area whose size
// hint is its content's.
class CloudLocationsScroll : public QScrollArea {
    Q_OBJECT
public:
    CloudLocationsScroll(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
};

// A one-line text of the cloud file list: elided to its rectangle at any
// alignment, its baseline on a whole pixel row, selectable with the mouse.
class CloudFileListLabel : public components::LineLabel {
    Q_OBJECT
public:
    CloudFileListLabel(const QString& text, double design_size, const QColor& colour, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui
