// Stands in for the updater in the hand-off tests. Notes its arguments and
// working folder in $ORVANE_UPDATER_FIXTURE_RECORD, then by
// $ORVANE_UPDATER_FIXTURE_MODE: "signal" sets the --ready-event event and
// ends a second later, "exit" ends at once, anything else ends after 20 s.
#include "update/presentation.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* record = std::getenv("ORVANE_UPDATER_FIXTURE_RECORD");
    const char* mode_env = std::getenv("ORVANE_UPDATER_FIXTURE_MODE");
    const std::string mode = mode_env ? mode_env : "";
    std::string event;
    std::string text;
    for (int i = 1; i < argc; ++i) {
        text += std::string("arg ") + argv[i] + "\n";
        if (std::strcmp(argv[i], "--ready-event") == 0 && i + 1 < argc)
            event = argv[i + 1];
    }
    char cwd[4096] = {};
    if (::getcwd(cwd, sizeof cwd))
        text += std::string("cwd ") + cwd + "\n";
    if (mode == "signal")
        text += std::string("signalled ") + (orvane::update::signal_named_event(QString::fromStdString(event)) ? "1" : "0") + "\n";
    if (record) {
        // Written whole, then renamed: the test never reads half a record.
        const std::string partial = std::string(record) + ".part";
        if (FILE* file = std::fopen(partial.c_str(), "w")) {
            std::fputs(text.c_str(), file);
            std::fclose(file);
            std::rename(partial.c_str(), record);
        }
    }
    if (mode == "exit")
        return 0;
    ::sleep(mode == "signal" ? 1 : 20);
    return 0;
}
