#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace orvane::ui {

// The status row's layout: items at fractional x positions, each given its
// whole-pixel rectangle plus "homeCssLeft" (how far its exact left edge lies
// right of that rectangle's left), so design widths survive the 1.32 scale
// without rounding drift. Gaps are 20 design px when centred, else 6.
class HomeStatusLayout : public QHBoxLayout {
public:
    explicit HomeStatusLayout(bool centred, QWidget* parent = nullptr);

    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

    static double item_width(QLayoutItem* item);
    double content_width() const;

private:
    bool centred_;
};

// A label painted as a glyph run of its raw font, at "homeCssLeft" (or
// right-aligned for "homeAppVersion").
class HomeStatusLabel : public QLabel {
public:
    using QLabel::QLabel;

    double text_advance() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 46 design px gauge bar whose chunk ends on the whole pixel nearest its
// exact end.
class HomeMetricBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The system's name for the status row. For Windows (product type
// "windows"): "Win11" for product version "10" from build 22000, else "Win"
// and the product version; other systems: the product type capitalised, a
// blank and the product version ("Debian 12").
QString system_name_text(const QString& product_type, const QString& product_version, int build_number);

}  // namespace orvane::ui
