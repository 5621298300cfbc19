#pragma once

#include <QPushButton>

#include <functional>

namespace orvane::ui {

namespace components {
class FormDialog;

// One tile of the close-behaviour dialog: hide to the tray, or quit.
class CloseApplicationOption : public QPushButton {
    Q_OBJECT
public:
    CloseApplicationOption(bool tray, QWidget* parent);

    bool tray() const { return tray_; }
    // The tile's icon as an SVG document in the given stroke colour.
    QByteArray icon_svg(const QString& stroke) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool tray_;
    bool hovered_ = false;
};
}  // namespace components

// "ui/closeToTray" in the client's settings: true hides the main window to
// the tray when it is closed, false quits; missing reads as true.
bool close_to_tray_setting();

// What the tray choice does on this desktop: hide to the system tray; with
// no tray, minimise the window; with no window manager either (nothing could
// minimise it), leave the window as it is.
enum class CloseToTrayEffect { HideToTray, Minimize, StayOpen };
CloseToTrayEffect close_to_tray_effect();

// The choice as the user reads it: the tray tile's label for true ("最小化到
// 系统托盘", or what it does on a desktop without a tray), "退出应用" for
// false.
QString close_choice_text(bool to_tray);

// "关闭应用时": the two tiles with the saved choice preselected. "完成"
// saves the choice, accepts and calls done(to tray); "取消" and the
// dialog's close change nothing. Not shown: the caller shows it.
components::FormDialog* open_close_behaviour_dialog(QWidget* parent, std::function<void(bool to_tray)> done);

}  // namespace orvane::ui
