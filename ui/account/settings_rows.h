#pragma once

// The pieces the settings page is built of: its clickable rows, their icons
// and arrows, the avatar, and the phone mask shown for the account.

#include <QLabel>
#include <QPushButton>
#include <QSvgRenderer>
#include <QWidget>

class QVBoxLayout;

namespace orvane::ui {

// "13812345678" (spaces around allowed) -> "138****5678"; anything that is
// not exactly eleven digits once trimmed comes back unchanged, spaces kept.
QString mask_phone_number(const QString& text);

// A stroked 24 x 24 icon ("#6b6b6b", 1.6 wide) around the given SVG body.
QByteArray settings_icon_svg(const QString& body);

// One row of a settings group: a flat push button whose layout holds the
// icon, the label above the detail, and the arrow. Hovering marks its
// "settingsRowLabel" with "rowHovered" so the page's sheet can style it.
class SettingRow : public QPushButton {
public:
    explicit SettingRow(QWidget* parent = nullptr);
    ~SettingRow() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void mark_hovered(bool hovered);
};

// The 40 x 40 plate with the row's icon in its middle.
class SettingsRowIcon : public QWidget {
public:
    SettingsRowIcon(const QString& body, QWidget* parent = nullptr);
    ~SettingsRowIcon() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer icon_;
};

// The "›" at the end of a row, on the UI font's own line box.
class SettingsDisclosure : public QWidget {
public:
    explicit SettingsDisclosure(QWidget* parent = nullptr);
    ~SettingsDisclosure() override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The round account picture.
class SettingsAvatar : public QLabel {
public:
    explicit SettingsAvatar(QWidget* parent = nullptr);
    ~SettingsAvatar() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A titled group of rows in the card: its layout takes the rows.
QVBoxLayout* make_settings_group(QVBoxLayout* card, const QString& title, const QString& object_name);
// A row appended to the group: icon, label, detail ("settingsRowDetail") and arrow.
SettingRow* make_setting_row(QVBoxLayout* group, const QString& label, const QString& detail,
                             const QString& object_name, const QString& icon_body);

}  // namespace orvane::ui
