// A client stand-in for the single-instance tests: decides its state, then
// follows commands on stdin ("listen", "quit") and reports on stdout.
#include "app/platform/single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString name = args.value(1);
    const QString ready = args.value(2);
    auto* instance = new orvane::platform::SingleInstance(name, ready);
    std::printf("state %d error %u\n", instance->state(), instance->error_code());
    // Output to a pipe is held in a buffer, so each report is flushed; otherwise the parent would
    // wait for a line that has not left yet.
    std::fflush(stdout);
    if (instance->state() == 1) {
        std::printf("activate %s\n", instance->activate_existing() ? "true" : "false");
        delete instance;
        return 0;
    }
    if (instance->state() != 0) {
        delete instance;
        return 0;
    }
    int activations = 0;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        // One byte is kept free for the closing NUL. What one read returns is taken as one
        // command, so the sender waits for the reply before it sends the next.
        const ssize_t n = ::read(0, buf, sizeof buf - 1);
        // End of input also ends the probe, so it does not outlive a parent that has closed the
        // pipe.
        if (n <= 0) {
            app.quit();
            return;
        }
        buf[n] = 0;
        const QString cmd = QString::fromUtf8(buf).trimmed();
        if (cmd == "listen") {
            const bool ok = instance->listen(4242, [&] {
                std::printf("activated %d\n", ++activations);
                std::fflush(stdout);
            });
            std::printf("listen %s %u\n", ok ? "true" : "false", instance->error_code());
        } else if (cmd == "quit") {
            app.quit();
        }
        std::fflush(stdout);
    });
    const int rc = app.exec();
    // Deleted before the line is printed, so whoever reads "released" can count on the destructor
    // having finished.
    delete instance;
    std::printf("released\n");
    return rc;
}
