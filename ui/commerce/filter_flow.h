#pragma once

#include <QLayout>
#include <QList>

namespace orvane::ui {

// Lays its items out left to right and wraps to a new line when the next one
// does not fit; its height follows its width.
class FilterFlow : public QLayout {
public:
    explicit FilterFlow(QWidget* parent, int spacing);
    ~FilterFlow() override;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return items_.size(); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    int do_layout(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int gap_;
};

}  // namespace orvane::ui
