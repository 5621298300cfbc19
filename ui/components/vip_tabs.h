#pragma once

#include <QRawFont>
#include <QRectF>
#include <QTabBar>

namespace orvane::ui::components {

// The purchase page's bar of package tiers: QTabBar's model (tabs, current
// index, enabled flags, clicked signals) laid out as a four-column grid of
// choice cards whose rows grow with their wrapped text. A tab's text is the
// tier name; its data, read as a string, is the description.
class VipTabs : public QTabBar {
    Q_OBJECT
public:
    explicit VipTabs(QWidget* parent = nullptr);
    ~VipTabs() override;

    // The first tab whose snapped tile contains `point`, or -1.
    int tab_at(const QPoint& point) const;
    // The tab's tile snapped to whole pixels; null outside 0..count() - 1.
    QRect tab_rect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;

private:
    struct Fonts {
        QRawFont title;
        QRawFont description;
        QRawFont description_metrics;  // descriptions are spaced like this font's lines
    };
    Fonts fonts() const;
    double row_height(int row, double width, const Fonts& fonts) const;
    double layout_height(double width, const Fonts& fonts) const;
    QRectF tile(int index, double width, const Fonts& fonts) const;

    int hovered_index_ = -1;
};

}  // namespace orvane::ui::components
