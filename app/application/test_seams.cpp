#include "app/application/test_seams.h"

#include "app/application/pending_parts.h"
#include "app/ui_setup/high_dpi.h"
#include "ui/components/app_message.h"
#include "ui/components/editing_menus.h"
#include "ui/components/form_dialog.h"
#include "ui/components/style_sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QToolTip>

#include <QtCore/private/qobject_p.h>

#include <cstdio>
#include <unistd.h>

namespace orvane::app {

#ifdef ORVANE_TEST_SEAMS

namespace {

const char* seam_word(Seam seam)
{
    switch (seam) {
    case Seam::PreflightFailed: return "preflight-failed";
    case Seam::FfmpegFailed: return "ffmpeg-failed";
    case Seam::DecoderFailed: return "decoder-failed";
    case Seam::HandoffTaken: return "handoff-taken";
    case Seam::HandoffFailed: return "handoff-failed";
    case Seam::OldWindows: return "old-windows";
    case Seam::ListenFailed: return "listen-failed";
    case Seam::SignalFailed: return "signal-failed";
    case Seam::Trace: return "trace";
    case Seam::DismissBoxes: return "dismiss-boxes";
    case Seam::Control: return "control";
    case Seam::ReportDelayed: return "report-delayed";
    }
    return "";
}

void print(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

ui::MainWindow* sign_in_window()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = dynamic_cast<ui::MainWindow*>(w))
            return m;
    }
    return nullptr;
}

// Describes an open app message once and confirms it (or closes it).
void dismiss_app_message(QWidget* widget)
{
    auto* dialog = qobject_cast<ui::components::FormDialog*>(widget);
    if (!dialog || !dialog->isVisible() || dialog->property("testSeen").toBool())
        return;
    QWidget* panel = dialog->panel();
    dialog->setProperty("testSeen", true);
    const QString prefix = QStringLiteral("appMessage");
    int buttons = 0;
    for (const char* role : {"Submit", "Cancel"}) {
        auto* button = panel->findChild<QAbstractButton*>(prefix + QLatin1String(role));
        if (button && !button->isHidden())
            ++buttons;
    }
    auto* text = panel->findChild<QLabel*>(prefix + QStringLiteral("Text"));
    QWidget* owner = dialog->parentWidget();
    // One pass of arg: titles and texts may hold "%1" themselves.
    print(QStringLiteral("[test-box] title=%1 icon=%2 buttons=%3 parent=%4 text=%5")
              .arg(dialog->windowTitle(),
                   dialog->property("appMessageKind").toInt() == 1 ? QStringLiteral("critical")
                                                                    : QStringLiteral("other"),
                   QString::number(buttons), owner ? owner->objectName() : QStringLiteral("none"),
                   text ? text->text() : QString()));
    const bool by_close = qEnvironmentVariable("ORVANE_TEST_BOX_CLOSE") == QLatin1String("close");
    QPointer<QWidget> target(panel);
    QTimer::singleShot(50, panel, [target, prefix, by_close] {
        if (!target)
            return;
        auto* button = target->findChild<QAbstractButton*>(prefix + (by_close ? QStringLiteral("Close")
                                                                              : QStringLiteral("Submit")));
        if (button)
            button->click();
    });
}

// Describes each visible message box once and presses its button, so tests
// in other processes can see what the user would have seen.
void dismiss_boxes()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("appMessageDialog")) {
            dismiss_app_message(w);
            continue;
        }
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible() || box->property("testSeen").toBool())
            continue;
        box->setProperty("testSeen", true);
        const auto buttons = box->buttons();
        print(QStringLiteral("[test-box] title=%1 icon=%2 buttons=%3 parent=%4 text=%5")
                  .arg(box->windowTitle())
                  .arg(box->icon() == QMessageBox::Critical ? QStringLiteral("critical") : QStringLiteral("other"))
                  .arg(buttons.size())
                  .arg(box->parentWidget() ? box->parentWidget()->objectName() : QStringLiteral("none"))
                  .arg(box->text()));
        const bool by_close = qEnvironmentVariable("ORVANE_TEST_BOX_CLOSE") == QLatin1String("close");
        QTimer::singleShot(50, box, [box, by_close] {
            if (by_close || box->buttons().isEmpty())
                box->close();
            else
                box->buttons().first()->click();
        });
    }
}

// Editing-menu filters installed on the application object.
int editing_filter_count()
{
    const QObjectPrivate* d = QObjectPrivate::get(qApp);
    if (!d->extraData)
        return 0;
    int count = 0;
    for (const QPointer<QObject>& filter : d->extraData->eventFilters) {
        if (dynamic_cast<ui::components::EditingMenus*>(filter.data()))
            ++count;
    }
    return count;
}

void run_command(const QString& command)
{
    ui::MainWindow* window = sign_in_window();
    if (command == QLatin1String("close-sign-in") && window) {
        window->close();
    } else if (command == QLatin1String("minimize-sign-in") && window) {
        window->showMinimized();
    } else if (command == QLatin1String("hide-sign-in") && window) {
        window->hide();
    } else if (command == QLatin1String("show-sign-in") && window) {
        window->show();
    } else if (command == QLatin1String("app-message") && window) {
        // The client's message box over the sign-in window, from the event loop.
        QTimer::singleShot(0, window, [window] {
            const bool confirmed = ui::show_app_message(window, 1, QStringLiteral("删除设备"),
                                                        QStringLiteral("<b>x</b> 确定删除吗？"),
                                                        QStringLiteral("删除"), QStringLiteral("取消"));
            print(QStringLiteral("[test-trace] app-message result= %1").arg(confirmed ? "true" : "false"));
        });
    } else if (command == QLatin1String("state") && window) {
        print(QStringLiteral("[test-trace] sign-in visible= %1 minimized= %2 opacity= %3")
                  .arg(window->isVisible() ? "true" : "false")
                  .arg(window->isMinimized() ? "true" : "false")
                  .arg(window->windowOpacity()));
    } else if (command == QLatin1String("screen")) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        const QFont font = QApplication::font();
        print(QStringLiteral("[test-trace] screen global= %1 primary-ratio= %2 logical-dpi= %3 font= %4 %5 %6 %7")
                  .arg(ui::global_scale_factor())
                  .arg(primary ? primary->devicePixelRatio() : 0.0)
                  .arg(primary ? primary->logicalDotsPerInchY() : 0.0)
                  .arg(font.family())
                  .arg(font.pointSizeF())
                  .arg(font.weight())
                  .arg(font.hintingPreference() == QFont::PreferNoHinting ? QStringLiteral("no-hinting")
                                                                          : QStringLiteral("hinting")));
    } else if (command == QLatin1String("style")) {
        const QString sheet = qApp->styleSheet();
        print(QStringLiteral("[test-trace] style sheet-equal= %1 sheet-length= %2 holds-13px-font= %3 "
                             "editing-filters= %4 copy= %5")
                  .arg(sheet == ui::application_style_sheet() ? "true" : "false")
                  .arg(sheet.size())
                  .arg(sheet.contains(QStringLiteral("font-size:12.87pt")) ? "true" : "false")
                  .arg(editing_filter_count())
                  .arg(QCoreApplication::translate("QLineEdit", "&Copy")));
    } else if (command == QLatin1String("tips") && window) {
        // A tooltip event on the sign-in window, carrying a tip: the kit's
        // controller swallows it, so Qt's own tooltip never shows.
        const QString previous = window->toolTip();
        window->setToolTip(QStringLiteral("probe"));
        QHelpEvent event(QEvent::ToolTip, QPoint(4, 4), window->mapToGlobal(QPoint(4, 4)));
        event.ignore();
        QApplication::sendEvent(window, &event);
        const bool accepted = event.isAccepted();
        window->setToolTip(previous);
        int controllers = 0;
        for (QObject* child : qApp->children())
            controllers += child->objectName() == QLatin1String("applicationToolTipController") ? 1 : 0;
        print(QStringLiteral("[test-trace] tips accepted= %1 qt-tooltip-visible= %2 controllers= %3")
                  .arg(accepted ? "true" : "false")
                  .arg(QToolTip::isVisible() ? "true" : "false")
                  .arg(controllers));
    } else if (command == QLatin1String("quit")) {
        QApplication::quit();
    }
}

}  // namespace

bool test_seam(Seam seam)
{
    const QString seams = qEnvironmentVariable("ORVANE_TEST_SEAMS");
    if (seams.isEmpty())
        return false;
    return seams.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(QLatin1String(seam_word(seam)));
}

void test_trace(const QString& text)
{
    if (test_seam(Seam::Trace))
        print(QStringLiteral("[test-trace] ") + text);
}

void install_test_hooks(QObject* application)
{
    if (test_seam(Seam::DismissBoxes)) {
        auto* timer = new QTimer(application);
        QObject::connect(timer, &QTimer::timeout, application, &dismiss_boxes);
        timer->start(100);
    }
    if (test_seam(Seam::Control)) {
        auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, application);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(notifier, &QSocketNotifier::activated, application, [notifier, buffer] {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0) {
                notifier->setEnabled(false);
                return;
            }
            buffer->append(chunk, static_cast<int>(n));
            int nl;
            while ((nl = buffer->indexOf('\n')) >= 0) {
                const QString command = QString::fromUtf8(buffer->left(nl)).trimmed();
                buffer->remove(0, nl + 1);
                run_command(command);
            }
        });
    }
}

#endif

}  // namespace orvane::app
