/*
 * Gives each sign-in test its own settings and a log it can search, plus helpers that build the
 * window and look at what it shows. SetUp redirects the settings folder and starts the log capture
 * before a test builds a window; TearDown only puts Qt's default message handler back.
 */
#include "ui/account/tests/sign_in_test_util.h"

#include "tests/support/log_capture.h"
#include "ui/components/window_canvas.h"

#include <QImage>
#include <QtGlobal>

#include <cstdlib>

namespace orvane::test {

void SignInTest::SetUp()
{
    // Qt fixes the settings folder at the first use: point it at this test's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, env.config_home());
    clear_log();
    qInstallMessageHandler(capture_log_message);
}

void SignInTest::TearDown()
{
    qInstallMessageHandler(nullptr);
}

std::unique_ptr<QSettings> SignInTest::settings()
{
    return std::make_unique<QSettings>(QStringLiteral("Tarvo"), QStringLiteral("Orvane"));
}

std::unique_ptr<ui::MainWindow> SignInTest::make_window()
{
    return std::make_unique<ui::MainWindow>(nullptr);
}

QWidget* page_of(const ui::MainWindow& window)
{
    return window.canvas() ? window.canvas()->content_widget() : nullptr;
}

bool renders_colour(QWidget* widget, const QColor& colour)
{
    // RGB32 leaves out alpha, so only the three colour channels count. For #b2463e (178, 70, 62) a
    // pixel of (180, 68, 62) matches, (181, 70, 62) does not.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= 2 && std::abs(c.green() - colour.green()) <= 2 &&
                std::abs(c.blue() - colour.blue()) <= 2)
                return true;
        }
    }
    return false;
}

}  // namespace orvane::test
