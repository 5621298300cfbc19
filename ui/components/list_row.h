#pragma once

#include <QFrame>

namespace orvane::ui::components {

// A row of a page's list: paints the kit's hover and selection plate behind
// whatever children the page puts into it. Selection is the dynamic property
// "selected" (absent: not selected); setting it directly works as well.
class ListRow : public QFrame {
    Q_OBJECT
public:
    explicit ListRow(QWidget* parent = nullptr);
    ~ListRow() override;

    void set_selected(bool selected);
    bool is_selected() const;

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();
};

}  // namespace orvane::ui::components
