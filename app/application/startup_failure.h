#pragma once

#include "core/client_exception.h"

#include <QString>

#include <functional>

class QApplication;

namespace orvane::ui {

// Reports a failed start-up check as a client exception and shows it in a
// critical box; returns 1 once both the report is written and the box is
// closed, in whichever order that happens.
int show_startup_failure(QApplication* application, const core::ClientException& exception, const QString& title,
                         const QString& text);

}  // namespace orvane::ui
