/*
 * Runs the event loop until the exception report is answered and the message box is closed, then
 * returns the loop's exit code. Both completions set a flag in one shared block and call the same
 * check, and whichever comes second ends the loop with 1. Answers from another thread are queued
 * to the application's thread first, so these flags need no lock.
 */
#include "app/application/startup_failure.h"

#include "app/application/test_seams.h"
#include "app/diagnostics/client_exception_reporter.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace orvane::ui {

int show_startup_failure(QApplication* application, const core::ClientException& exception, const QString& title,
                         const QString& text)
{
    struct Flags {
        bool report_done = false;
        bool box_closed = false;
        bool ended = false;
        std::atomic<bool> box_gone {false};  // read by a delayed test report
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
            // An answer that comes before exec starts only sets its flag: the box has not been
            // closed yet, so exit is not called ahead of the loop.
            if (QThread::currentThread() == application->thread())
                report_done();
            else
                QMetaObject::invokeMethod(application, report_done, Qt::QueuedConnection);
        },
        application);

    // Otherwise closing the box, possibly the last window, could end the loop while the report is
    // still pending.
    QApplication::setQuitOnLastWindowClosed(false);

    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, text, QMessageBox::Ok);
    QObject::connect(box.get(), &QDialog::finished, application, [flags, finish_if_both] {
        flags->box_closed = true;
        flags->box_gone = true;
        finish_if_both();
    });

    std::thread late_report;
    if (ORVANE_SEAM(ReportDelayed)) {
        // Completes on another thread once the box has been closed for a while.
        late_report = std::thread([flags, sink = reporter->sink(), exception] {
            for (int i = 0; i < 3000 && !flags->box_gone; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            sink(exception);
        });
    } else {
        reporter->report(exception);
    }

    box->open();
    const int result = QApplication::exec();
    // Joined before the reporter is destroyed, since the thread calls the reporter's sink.
    if (late_report.joinable())
        late_report.join();
    box.reset();
    reporter.reset();
    return result;
}

}  // namespace orvane::ui
