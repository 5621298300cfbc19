#pragma once

#include <QCheckBox>
#include <QSvgRenderer>

namespace orvane::ui {

// The sidebar's round tick box: the tick-all box "currentGroupSelect" (with
// text) and each row's box (without). The whole widget is its hit area.
class HomeSelectionCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit HomeSelectionCheckBox(QWidget* parent = nullptr);
    HomeSelectionCheckBox(const QString& text, QWidget* parent);
    ~HomeSelectionCheckBox() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QSvgRenderer check_;
};

}  // namespace orvane::ui
