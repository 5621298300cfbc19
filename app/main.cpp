#include "app/platform/single_instance.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarvossa"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0.4"));

    auto instance = std::make_unique<orvane::platform::SingleInstance>(QStringLiteral("Local\\Tarvossa.Orvane.Main"),
                                                                       QString());
    if (instance->state() == orvane::platform::SingleInstance::Secondary) {
        std::fprintf(stderr, "[single-instance] secondary startup, activation requested= %s\n",
                     instance->activate_existing() ? "true" : "false");
        return 0;
    }
    if (instance->state() != orvane::platform::SingleInstance::Primary)
        return 1;

    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarvossa"));
    window.resize(960, 600);
    window.show();
    instance->listen(window.winId(), [&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    return app.exec();
}
