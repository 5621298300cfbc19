/*
 * Keeps one boolean, whether closing the application goes to the tray, and lets the user change it
 * in a dialog of two painted tiles. The saved value preselects a tile, an exclusive button group
 * keeps one of them checked, and the finish button stores the group's choice before it accepts the
 * dialog and runs the caller's callback. What the tray choice amounts to is worked out from the
 * desktop on each call and decides both the tile's label and the note below the tiles. The stored
 * boolean does not depend on that result.
 */
#include "ui/components/close_behaviour_dialog.h"

#include "ui/components/button.h"
#include "ui/components/desktop_forms.h"
#include "ui/components/form_dialog.h"
#include "ui/components/plates.h"
#include "ui/components/typography.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QSvgRenderer>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace orvane::ui {

namespace {

const char kCloseToTray[] = "ui/closeToTray";

// The reader and the writer of the key both open their store here, so they cannot drift apart on
// the names. QSettings is not copyable: the return works because C++17 builds the unnamed object
// directly in the caller, and returning a named local would not compile.
QSettings client_settings()
{
    return QSettings(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
}

}  // namespace

namespace components {

// The label is taken from the desktop once, at construction. A tray that appears while the dialog
// is open does not change the text.
CloseApplicationOption::CloseApplicationOption(bool tray, QWidget* parent)
    : QPushButton(close_choice_text(tray), parent), tray_(tray)
{
    setCheckable(true);
    setFixedHeight(127);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(make_ui_font(this, 12.5, kWeightSemiBold));
    connect(this, &QAbstractButton::toggled, this, [this] { update(); });
}

// The stroke is pasted into the markup as Latin-1, so pass a plain colour such as #111111. The
// paths are drawn on a 24 x 24 view box, which the renderer scales to the target rectangle.
QByteArray CloseApplicationOption::icon_svg(const QString& stroke) const
{
    const QByteArray path = tray_
        ? QByteArrayLiteral("<rect x='3.5' y='4.6' width='17' height='12' rx='2'/>"
                            "<path d='M9 20h6M12 8.2v3.6M9.9 10.6 12 12.7l2.1-2.1'/>")
        : QByteArrayLiteral("<path d='M12 3.6v8M7.6 7a7 7 0 1 0 8.8 0'/>");
    return QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='") +
        stroke.toLatin1() +
        QByteArrayLiteral("' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'>") + path +
        QByteArrayLiteral("</svg>");
}

// Paints the whole tile without the base class, so the button's style has no part in it. Checked
// wins over hovered: a checked tile keeps its dark outline under the mouse.
void CloseApplicationOption::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(tile, 13, 13);

    const bool checked = isChecked();
    const QColor outline(checked ? QStringLiteral("#111111") : hovered_ ? QStringLiteral("#c9cbd0")
                                                                         : QStringLiteral("#e8e8e8"));
    stroke_rounded_rect(painter, tile, 13, outline);

    QSvgRenderer icon(icon_svg(checked ? QStringLiteral("#111111") : QStringLiteral("#b8b8b8")));
    // Centred across the tile: at a width of 200 the left edge is (200 - 34) / 2 = 83. The icon
    // ends at y 60, which leaves 14 px above the label at 74.
    icon.render(&painter, QRectF((width() - 34) / 2.0, 26, 34, 34));

    painter.setFont(font());
    painter.setPen(QColor(checked ? QStringLiteral("#111111") : QStringLiteral("#6b6b6b")));
    painter.drawText(QRectF(0, 74, width(), 28), Qt::AlignHCenter | Qt::AlignTop, text());
}

void CloseApplicationOption::enterEvent(QEvent* event)
{
    hovered_ = true;
    update();
    QPushButton::enterEvent(event);
}

void CloseApplicationOption::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QPushButton::leaveEvent(event);
}

}  // namespace components

bool close_to_tray_setting()
{
    return client_settings().value(QLatin1String(kCloseToTray), true).toBool();
}

CloseToTrayEffect close_to_tray_effect()
{
    // The window manager only matters without a tray, so it is asked second.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        return CloseToTrayEffect::HideToTray;
    return window_manager_running() ? CloseToTrayEffect::Minimize : CloseToTrayEffect::StayOpen;
}

QString close_choice_text(bool to_tray)
{
    if (!to_tray)
        return QStringLiteral("退出应用");
    switch (close_to_tray_effect()) {
    case CloseToTrayEffect::HideToTray:
        return QStringLiteral("最小化到系统托盘");
    case CloseToTrayEffect::Minimize:
        return QStringLiteral("最小化窗口");
    // Leaves the switch for the return below it, so every path returns a value and no default case
    // hides a missing enumerator from compiler warnings.
    case CloseToTrayEffect::StayOpen:
        break;
    }
    return QStringLiteral("保持窗口打开");
}

components::FormDialog* open_close_behaviour_dialog(QWidget* parent, std::function<void(bool)> done)
{
    using namespace components;
    auto* dialog = new FormDialog(QStringLiteral("settingsClose"), QStringLiteral("关闭应用时"), parent, false);
    dialog->set_design_width(460);

    auto* row = new QHBoxLayout;
    row->setSpacing(13);
    // Owned by the dialog, so the pointer captured by the finish handler below lives as long as
    // the connection does.
    auto* group = new QButtonGroup(dialog);
    group->setExclusive(true);
    const bool to_tray = close_to_tray_setting();
    auto* tray = new CloseApplicationOption(true, dialog->panel());
    tray->setObjectName(QStringLiteral("settingsCloseTray"));
    auto* quit = new CloseApplicationOption(false, dialog->panel());
    quit->setObjectName(QStringLiteral("settingsCloseExit"));
    // Exactly one tile is checked before both join the exclusive group. From then on a click can
    // move the check but not clear it, so checkedId() has an answer when the dialog is finished.
    tray->setChecked(to_tray);
    quit->setChecked(!to_tray);
    // The finish handler tests for id 0 to recognise the tray tile; keep the two in step.
    group->addButton(tray, 0);
    group->addButton(quit, 1);
    row->addWidget(tray, 1);
    row->addWidget(quit, 1);
    dialog->body_layout()->addSpacing(21);
    dialog->body_layout()->addLayout(row);
    // Without a tray nothing could bring a hidden window back: the tile does
    // what the desktop allows, and the dialog says why.
    const CloseToTrayEffect effect = close_to_tray_effect();
    if (effect != CloseToTrayEffect::HideToTray) {
        auto* note = new QLabel(effect == CloseToTrayEffect::Minimize
                                    ? QStringLiteral("未检测到系统托盘：关闭时将最小化窗口。")
                                    : QStringLiteral("未检测到系统托盘，窗口也无法最小化：关闭时窗口保持打开。"),
                                dialog->panel());
        note->setObjectName(QStringLiteral("settingsCloseNote"));
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("QLabel { color:#9a9a9a; %1 }").arg(ui_font_css(note, 11.5, kWeightNormal)));
        dialog->body_layout()->addSpacing(13);
        dialog->body_layout()->addWidget(note);
    }

    Button* finish = add_form_actions(dialog, QStringLiteral("settingsClose"), QStringLiteral("完成"), true);
    finish->setObjectName(QStringLiteral("settingsCloseDone"));
    // With the dialog as context object the connection ends with it, so the captured dialog and
    // group are not used after their deletion.
    QObject::connect(finish, &QPushButton::clicked, dialog, [dialog, group, done = std::move(done)] {
        const bool chosen_tray = group->checkedId() == 0;
        QSettings settings = client_settings();
        settings.setValue(QLatin1String(kCloseToTray), chosen_tray);
        // Writes the value out now, before the dialog is accepted and the callback runs, instead
        // of leaving it to a later pass of the event loop.
        settings.sync();
        dialog->accept();
        // Calling an empty std::function throws, so a caller may pass none.
        if (done)
            done(chosen_tray);
    });
    return dialog;
}

}  // namespace orvane::ui
