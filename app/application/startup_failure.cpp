#include "app/application/startup_failure.h"

#include "app/diagnostics/client_exception_reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <memory>

namespace orvane::ui {

int show_startup_failure(QApplication* application, const core::ClientException& exception, const QString& title,
                         const QString& text)
{
    struct Flags {
        bool report_done = false;
        bool box_closed = false;
        bool ended = false;
    };
    auto flags = std::make_shared<Flags>();
    auto finish_if_both = [flags] {
        if (flags->report_done && flags->box_closed && !flags->ended) {
            flags->ended = true;
            QCoreApplication::exit(1);
        }
    };

    auto report_done = [flags, finish_if_both] {
        flags->report_done = true;
        finish_if_both();
    };
    // The reporter answers on the reporting thread; the flags live on this one.
    auto reporter = std::make_unique<transport::ClientExceptionReporter>(
        [application, report_done](transport::ClientExceptionReportResult) {
            if (QThread::currentThread() == application->thread())
                report_done();
            else
                QMetaObject::invokeMethod(application, report_done, Qt::QueuedConnection);
        },
        application);

    QApplication::setQuitOnLastWindowClosed(false);

    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, text, QMessageBox::Ok);
    QObject::connect(box.get(), &QDialog::finished, application, [flags, finish_if_both] {
        flags->box_closed = true;
        finish_if_both();
    });

    reporter->report(exception);

    box->open();
    const int result = QApplication::exec();
    box.reset();
    reporter.reset();
    return result;
}

}  // namespace orvane::ui
