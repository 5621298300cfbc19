/*
 * Scans from index 1 and stops one short of the end, so every switch it tests has a following
 * argument to read.
 */
#include "app/application/command_line.h"

#include <cstring>

namespace orvane::app {

QString update_ready_event_from_arguments(int argc, const char* const* argv)
{
    QString name;
    for (int k = 1; k + 1 < argc; ++k) {
        if (argv[k] && argv[k + 1] && std::strcmp(argv[k], "--update-ready-event") == 0)
            name = QString::fromLocal8Bit(argv[k + 1]);
    }
    return name;
}

}  // namespace orvane::app
