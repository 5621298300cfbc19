// Runs the hand-off from the former brand's updater as the client's start-up
// does, as the child of a fake former updater, and notes what it sees in the
// file ORVANE_TEST_REPORT:
//   "splash-shown"                         the splash window was shown
//   "result <r> failure=<text>"            what the call returned
//   "slot=<0|1> visible=<0|1> text=<version text> quit-on-last=<0|1>"
// The splash's paint count is kept in the file ORVANE_TEST_PAINTS, written
// the moment the count changes, so the other process can compare it with
// the moment its event was set.
#include "update/legacy_handoff.h"

#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QFile>
#include <QSaveFile>


using namespace orvane;

namespace {

void note(const QString& line)
{
    QFile file(qEnvironmentVariable("ORVANE_TEST_REPORT"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

class SplashWatch : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (object->objectName() != QLatin1String("updateSplash"))
            return false;
        if (event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            note(QStringLiteral("splash-shown"));
        }
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "paintCount") {
            QSaveFile file(qEnvironmentVariable("ORVANE_TEST_PAINTS"));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QByteArray::number(object->property("paintCount").toInt()));
                file.commit();
            }
        }
        return false;
    }

private:
    bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));
    const QStringList args = QCoreApplication::arguments();
    const int at = args.indexOf(QStringLiteral("--update-ready-event"));
    const QString ready_event = at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();

    SplashWatch watch;
    app.installEventFilter(&watch);
    std::unique_ptr<ui::UpdateSplash> splash;
    QString failure;
    const int result = update::take_over_legacy_update(ready_event, splash, failure);
    note(QStringLiteral("result %1 failure=%2").arg(result).arg(failure));
    note(QStringLiteral("slot=%1 visible=%2 text=%3 quit-on-last=%4")
             .arg(splash ? 1 : 0)
             .arg(splash && splash->isVisible() ? 1 : 0)
             .arg(splash ? splash->version_text() : QString())
             .arg(QGuiApplication::quitOnLastWindowClosed() ? 1 : 0));
    return 0;
}
