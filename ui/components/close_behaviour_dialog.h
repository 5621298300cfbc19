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

// "关闭应用时": the two tiles with the saved choice preselected. "完成"
// saves the choice, accepts and calls done(to tray); "取消" and the
// dialog's close change nothing. Not shown: the caller shows it.
components::FormDialog* open_close_behaviour_dialog(QWidget* parent, std::function<void(bool to_tray)> done);

}  // namespace orvane::ui
