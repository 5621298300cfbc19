/*
 * Destroys an application object while windows and a tooltip controller are still alive, and
 * checks what goes with it and in which order. Each test builds the application in an inner block
 * and connects destroyed signals to locals declared outside it, so the record can be read once the
 * closing brace has run the destructor. Qt allows one application object at a time, so main
 * creates none.
 */
#include "app/application/orvane_application.h"
#include "app/diagnostics/hang_monitor.h"
#include "tests/support/skipped_cases.h"
#include "ui/account/main_window.h"
#include "ui/components/tip_controller.h"
#include "ui/control/control_window.h"
#include "ui/shell/application_window.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace orvane;

TEST(ApplicationTeardown, ControlWindowsGoBeforeApplicationWindowsOthersStay)
{
    QStringList order;
    QPointer<QWidget> plain;
    {
        int argc = 1;
        char name[] = "teardown";
        char* argv[] = {name, nullptr};
        app::OrvaneApplication application(argc, argv);
        application.set_hang_monitor(std::make_unique<platform::HangMonitor>(QString()));

        auto* shell = new ui::ApplicationWindow({}, {}, nullptr, nullptr);
        auto* control = new ui::ControlWindow({}, {});
        // Embedded in the shell, not a top-level: goes with its parent.
        auto* control_in_shell = new ui::ControlWindow({}, {}, {}, {}, {}, {}, shell);
        // Qt::Widget clears the window flag; a widget that has a parent but keeps that flag still
        // counts as a top-level window.
        control_in_shell->setWindowFlags(Qt::Widget);
        plain = new QWidget;
        // A widget emits destroyed before its children are deleted, so the embedded control is
        // recorded after its shell.
        QObject::connect(shell, &QObject::destroyed, [&] { order << "application"; });
        QObject::connect(control, &QObject::destroyed, [&] { order << "control"; });
        QObject::connect(control_in_shell, &QObject::destroyed, [&] { order << "child control"; });
    }
    EXPECT_EQ(order, QStringList({"control", "application", "child control"}));
    ASSERT_TRUE(plain);  // left to its owner
    delete plain.data();
}

TEST(ApplicationTeardown, TheTooltipBalloonGoesWhileTheApplicationStands)
{
    // Its balloon is a widget: deleted after QApplication's own teardown,
    // as a child of the application object would be, it crashed the exit.
    bool application_stood = false;
    // Kept apart from application_stood, which would also stay false if the handler had not run.
    bool destroyed = false;
    {
        int argc = 1;
        char name[] = "teardown";
        char* argv[] = {name, nullptr};
        app::OrvaneApplication application(argc, argv);
        ui::components::install_tip_controller(&application);
        QObject* controller = application.findChild<QObject*>(QStringLiteral("applicationToolTipController"));
        ASSERT_NE(controller, nullptr);
        QObject::connect(controller, &QObject::destroyed, [&] {
            destroyed = true;
            // QCoreApplication's destructor resets instance() before the QObject base deletes the
            // remaining children, so a controller left to that stage would see null here.
            application_stood = QApplication::instance() != nullptr;
        });
    }
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(application_stood);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvane::test::record_skipped_cases();
    return RUN_ALL_TESTS();
}
