#pragma once

#include "ui/components/button.h"
#include "ui/components/combo_box.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QVBoxLayout;

namespace orvane::ui::components {
class ChoiceCard;
}

namespace orvane::ui {

// The card the sharing forms are built in: a dimming layer over its host
// (a window, or the widget the wall passes) with a centred panel holding a
// title row and a close button; the forms add their rows to `layout()`.
// It follows the host's size. "✕", Escape and "取消" hide it and schedule
// its deletion. Object names: prefix + "Overlay", "Panel", "Close",
// "Cancel", "Confirm".
class ShareOverlay : public QWidget {
    Q_OBJECT
public:
    ShareOverlay(QWidget* host, const QString& prefix, const QString& title, int design_width);
    ~ShareOverlay() override;

    // Sizes and centres the panel in the overlay.
    void fit_panel();
    // Hides it and schedules its deletion.
    void dismiss();

    QString prefix() const { return prefix_; }
    components::ChoiceCard* panel() const { return panel_; }
    QVBoxLayout* layout() const { return layout_; }
    components::Button* confirm_button() const { return confirm_; }
    void set_confirm_button(components::Button* button) { confirm_ = button; }

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> host_;
    QString prefix_;
    components::ChoiceCard* panel_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPointer<components::Button> confirm_;
    int design_width_;
};

// The duration chooser: the six durations, those longer than allowed
// disabled. The grant form's list opens upward.
class ShareDurationField : public components::ComboBox {
    Q_OBJECT
public:
    using components::ComboBox::ComboBox;

    bool item_enabled(int index) const;

protected:
    void prepare_popup(QWidget* menu) override;
};

// A labelled duration row: items up to `allowed_seconds` enabled, "1 天"
// chosen when allowed, else "6 小时" when allowed, else nothing.
ShareDurationField* add_duration_row(ShareOverlay* overlay, const QString& prefix, const QString& label_text,
                                     std::int64_t allowed_seconds);

// "取消" and the confirm button at the bottom right; then shows the overlay.
components::Button* add_overlay_actions(ShareOverlay* overlay, const QString& prefix, const QString& confirm_text);

}  // namespace orvane::ui
