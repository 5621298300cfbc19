#pragma once

#include "core/device_summary.h"
#include "ui/components/button.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <cstdint>

class QVariantAnimation;

namespace orvane::ui {

class CloudDiskPage;
class CloudWindowShadow;
class WindowCanvas;

// The device a cloud-disk window opened from a control window pushes to: the
// device's phone id, else its rent id (decimal, above 0), else 0 (the page
// then asks for targets on every push).
std::int64_t cloud_disk_target_id(const core::DeviceSummary& device);

// A title-bar button's SVG document around one icon element (24 x 24, drawn
// in the button's text colour).
QByteArray window_button_icon(const QByteArray& element);

// A title-bar button of the cloud-disk window: a grey symbol that darkens
// and grows an underline while hovered, over 160 ms each way.
class CloudWindowButton : public components::Button {
public:
    CloudWindowButton(const QByteArray& icon_element, const QString& object_name, const QString& tooltip,
                      QWidget* parent);

    void set_icon_element(const QByteArray& element);
    // The SVG document the button shows.
    const QByteArray& icon_document() const { return icon_document_; }
    void set_tip(const QString& tooltip);
    double hover_progress() const { return progress_; }
    QVariantAnimation* hover_animation() const { return animation_; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void animate_to(double end);

    QVariantAnimation* animation_;
    double progress_ = 0;
    QByteArray icon_document_;
};

// The cloud-disk window's hairline frame, rounded with the window while it
// is not maximised.
class CloudWindowBorder : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The cloud disk in a frameless window of its own, for one device. It
// borrows the shell's one cloud-disk page (the same object, moved into this
// window with the device as its push target) and gives it back to the
// page's former parent when it closes. It can shrink to its title bar
// (compact), maximise and close; a separate tool window paints its shadow.
class CloudDiskWindow : public QMainWindow {
public:
    CloudDiskWindow(CloudDiskPage* page, std::int64_t target_device_id, QWidget* parent);
    ~CloudDiskWindow() override;

    CloudDiskPage* page() const { return page_; }
    QWidget* home() const { return home_; }
    QWidget* content() const { return content_; }
    WindowCanvas* canvas() const { return canvas_; }
    QWidget* title_bar() const { return title_bar_; }
    CloudWindowBorder* border() const { return border_; }
    CloudWindowShadow* shadow() const { return shadow_; }
    bool compact() const { return compact_; }
    QSize saved_size() const { return saved_size_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& event_type, void* message, long* result) override;
    void changeEvent(QEvent* event) override;

private:
    void toggle_compact();
    void toggle_maximized();
    void sync_chrome();
    // Corner clip and hairline frame for the current state and scale.
    void sync_frame();
    void return_page();
    double canvas_scale() const;

    QPointer<CloudDiskPage> page_;
    QPointer<QWidget> home_;
    QWidget* content_ = nullptr;
    WindowCanvas* canvas_ = nullptr;
    QWidget* title_bar_ = nullptr;
    CloudWindowBorder* border_ = nullptr;
    CloudWindowButton* compact_button_ = nullptr;
    CloudWindowButton* maximize_button_ = nullptr;
    CloudWindowShadow* shadow_ = nullptr;
    QSize saved_size_;
    bool compact_ = false;
    bool was_maximized_ = false;
};

}  // namespace orvane::ui
