#pragma once

#include <QByteArray>
#include <QDialog>
#include <QFrame>
#include <QPushButton>
#include <QVector>

class QAction;
class QLabel;

namespace orvane::ui::components {

class ContextBody;
class ContextEntry;

// The kit's popup menu: a white rounded plate with a soft shadow, an optional
// note on top, entries (label, optional SVG icon, optional shortcut text after
// a tab) and separators. `popup` runs a nested loop and returns the chosen
// action, or null when the menu was dismissed or destroyed. Sizes are plain
// pixels except the fonts.
class ContextMenu : public QDialog {
public:
    explicit ContextMenu(QWidget* parent);

    QAction* add_entry(const QString& text);
    QAction* add_entry(const QString& text, const QByteArray& svg);
    QAction* add_separator();
    // Plain text, shown escaped above the entries; empty hides it.
    void set_note(const QString& text);

    // Shows the menu at `global_point` (kept inside the parent's window) and
    // returns once it closes. The owner deletes the menu.
    QAction* popup(const QPoint& global_point);

    QWidget* body() const;
    // Height of an entry row without icon (with an icon: at least 17 + 20).
    int entry_height(bool with_icon) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct MenuRow {
        QWidget* widget = nullptr;
        int height = 0;
        bool gap_before = false;
    };

    void relayout();
    void choose(QAction* action);
    void place(const QPoint& global_point);

    ContextBody* body_ = nullptr;
    QLabel* note_ = nullptr;
    QVector<MenuRow> rows_;
    QVector<ContextEntry*> entries_;
    QAction* chosen_ = nullptr;
};

// The plate behind the rows.
class ContextBody : public QFrame {
public:
    explicit ContextBody(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One entry row; text before the first tab is the label, after it the
// shortcut text.
class ContextEntry : public QPushButton {
public:
    ContextEntry(const QString& text, const QByteArray& svg, QWidget* parent);

    QString label() const;
    QString shortcut_text() const;
    bool has_icon() const { return !svg_.isEmpty(); }
    bool highlighted() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool keyboard_focus_ = false;
    QByteArray svg_;
};

// A 1 px hairline in a 10 px row.
class ContextSeparator : public QWidget {
public:
    explicit ContextSeparator(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane::ui::components
