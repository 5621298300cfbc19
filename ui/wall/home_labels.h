#pragma once

#include "ui/components/line_label.h"

#include <QLabel>

namespace orvane::ui {

// A one-line label of the sidebar and its footer, sized to its glyph advances
// and painted in `row_text_color`. "deviceListName" elides its text to the
// label's width; "deviceListIndex" sits s(2.77) further left.
class HomeLineLabel : public components::LineLabel {
    Q_OBJECT
public:
    explicit HomeLineLabel(const QString& text = QString(), QWidget* parent = nullptr);
    ~HomeLineLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A sidebar row's remaining time ("deviceListExpiry", 66 px wide): a leading
// number drawn bold ("12" of "12 天"), the rest in the label's font, both
// right-aligned; and a heart left of it when the device is shared: an
// outline for a share received, filled for one granted only.
class HomeExpiryLabel : public QLabel {
    Q_OBJECT
public:
    explicit HomeExpiryLabel(QWidget* parent = nullptr);
    ~HomeExpiryLabel() override;

    bool received_share() const { return received_share_; }
    bool granted_share() const { return granted_share_; }
    void set_share_flags(bool received, bool granted);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool received_share_ = false;
    bool granted_share_ = false;
};

}  // namespace orvane::ui
