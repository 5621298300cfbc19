#pragma once

#include "core/update_status.h"

#include <QColor>
#include <QString>
#include <QToolButton>
#include <QVariantAnimation>

namespace orvane::ui {

// The rail's update badge: shown only while a release downloads or waits to
// be installed. A ring fills with the download's progress around a download
// arrow; a red dot marks a ready update. The shell connects its click to
// the update dialog.
class UpdateIndicator : public QToolButton {
public:
    explicit UpdateIndicator(QWidget* parent = nullptr);
    ~UpdateIndicator() override;

    void apply_status(const core::DesktopUpdateStatus& status);

    bool ready() const { return ready_; }
    // The percentage the ring shows right now (it animates to its target).
    double drawn_percent() const { return drawn_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animate_feedback();

    bool ready_ = false;
    int target_ = 0;
    QString version_;
    QVariantAnimation progress_animation_;
    QVariantAnimation hover_animation_;
    double drawn_ = 0;
    double scale_ = 1.0;
    QColor ring_colour_{0xe8, 0xe8, 0xe8};
};

}  // namespace orvane::ui
