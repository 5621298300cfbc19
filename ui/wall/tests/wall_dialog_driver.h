#pragma once

// Driving the wall's modal dialogs from a test: finding them, their parts,
// a script of steps that runs from timers while a dialog's loop blocks the
// test, and the stand-in's device and group records.

#include "tests/support/standin.h"
#include "ui/components/context_menu.h"
#include "ui/components/form_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orvane::test {

using ui::components::FormDialog;

inline FormDialog* open_dialog(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return qobject_cast<FormDialog*>(w);
    }
    return nullptr;
}

inline int visible_dialogs(const QString& name)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->objectName() == name && w->isVisible() ? 1 : 0;
    return n;
}

template <class T = QWidget>
inline T* part(FormDialog* dialog, const QString& name)
{
    return dialog ? dialog->panel()->findChild<T*>(name) : nullptr;
}

template <class T = QWidget>
inline QList<T*> parts(FormDialog* dialog, const QString& name)
{
    return dialog ? dialog->panel()->findChildren<T*>(name) : QList<T*>();
}

inline void click(FormDialog* dialog, const QString& name)
{
    auto* button = part<QAbstractButton>(dialog, name);
    ASSERT_TRUE(button) << name.toStdString();
    button->click();
}

inline QColor text_colour(QWidget* label)
{
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

// Steps run in order from the event loop: each waits until it is ready,
// then acts. A step that waits over 10 s fails the test and closes the
// dialogs, so the modal call under test returns.
class DialogScript {
public:
    struct Step {
        const char* what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start(10);
        deadline_.setRemainingTime(10000);
    }
    ~DialogScript() { EXPECT_TRUE(done()) << "waiting at: " << (done() ? "" : steps_[next_].what); }

    bool done() const { return next_ >= steps_.size(); }

private:
    void tick()
    {
        // A step's action may run nested event loops: the next steps go on
        // from inside them.
        while (!done() && steps_[next_].ready()) {
            const std::function<void()> act = steps_[next_].act;
            ++next_;
            deadline_.setRemainingTime(10000);
            act();
        }
        if (done()) {
            timer_.stop();
        } else if (deadline_.hasExpired()) {
            ADD_FAILURE() << "step never ready: " << steps_[next_].what;
            timer_.stop();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                    dialog->reject();
            }
        }
    }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
    QDeadlineTimer deadline_;
};

// The visible device or group menu, its entries' labels, choosing one, and
// a right click in the middle of a widget.
inline ui::components::ContextMenu* open_menu()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("contextMenu") && w->isVisible())
            return static_cast<ui::components::ContextMenu*>(w);
    }
    return nullptr;
}

inline QStringList menu_labels(ui::components::ContextMenu* menu)
{
    QStringList labels;
    for (auto* entry : menu->findChildren<ui::components::ContextEntry*>())
        labels << entry->label();
    return labels;
}

inline void choose(ui::components::ContextMenu* menu, const QString& label)
{
    for (auto* entry : menu->findChildren<ui::components::ContextEntry*>()) {
        if (entry->label() == label) {
            entry->click();
            return;
        }
    }
    ADD_FAILURE() << "no entry " << label.toStdString() << " among: " << menu_labels(menu).join(", ").toStdString();
}

inline void right_click(QWidget* widget)
{
    const QPoint at(widget->width() / 2, widget->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
}

inline std::function<bool()> shows(const QString& name)
{
    return [name] { return open_dialog(name) != nullptr; };
}

inline std::function<bool()> always()
{
    return [] { return true; };
}

inline QJsonObject device_json(int rent_id, const QString& name, const QString& number, bool shared = false)
{
    QJsonObject device{{"rent_id", rent_id},
                       {"id", rent_id},
                       {"nick_name", name},
                       {"phone_id", 5100 + rent_id},
                       {"phone_identify", QStringLiteral("dev-%1").arg(rent_id)},
                       {"online_status", true},
                       {"is_shared", shared},
                       {"device_designation", number},
                       {"vip_level", "V2"},
                       {"vip_id", 2},
                       {"android_version", "12"},
                       {"configuration_tier", "8+128G"},
                       {"over_time", "2099-01-01 00:00:00"}};
    if (shared) {
        // A share in force, as the service lists it.
        device.insert("share_id", 900 + rent_id);
        device.insert("end_at", "2099-01-01 00:00:00");
        device.insert("remaining_seconds", 3600);
    }
    return device;
}

// Devices 1 to count, named "设备<n>", numbered "AX1-<n>".
inline QJsonArray numbered_devices(int count)
{
    QJsonArray devices;
    for (int i = 1; i <= count; ++i)
        devices.append(device_json(i, QStringLiteral("设备%1").arg(i), QStringLiteral("AX1-%1").arg(i)));
    return devices;
}

inline QJsonArray five_devices()
{
    return numbered_devices(5);
}

inline QJsonObject group_json(int id, const QString& name, const QList<int>& rent_ids)
{
    QJsonObject members;
    for (int rent_id : rent_ids)
        members.insert(QString::number(5100 + rent_id), 1);
    return QJsonObject{{"id", id}, {"group_name", name}, {"group_phone", members}};
}

// An allPhone reply as the service gives it.
inline QJsonObject inventory_reply(const QJsonArray& devices, const QJsonArray& groups)
{
    return QJsonObject{{"code", 200},
                       {"data", QJsonObject{{"group", groups}, {"wallData", devices}, {"preview_order_revision", "r1"}}}};
}

// The package list a group's read names each device's plan from.
inline QJsonArray plan_vips()
{
    return QJsonArray{QJsonObject{{"id", 2}, {"vip_name", "V2"}, {"device_json", "{\"memory\":8,\"storage\":128}"}}};
}

}  // namespace orvane::test
