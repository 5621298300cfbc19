#include "ui/shell/quit_application.h"

#include <QCoreApplication>

namespace orvane::ui {

void quit_application()
{
    // No gauge thread exists yet, so nothing has to wind down first.
    QCoreApplication::quit();
}

}  // namespace orvane::ui
