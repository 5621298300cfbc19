// Runs one file transaction operation and dies with _exit(kCrashed) right
// after file step N, as a power cut or a kill would leave it. Prints every
// step it completes as "step <number> <kind> <path>".
//
//   transaction_crash_child apply|commit|rollback <N or 0> <package> <unpack> <install> <journal>

#include "updater/file_transaction.h"
#include "updater/test_seams.h"

#include <QString>

#include <cstdio>
#include <unistd.h>

namespace {
constexpr int kCrashed = 3;
}

int main(int argc, char** argv)
{
    using namespace orvane::update;
    if (argc != 7)
        return 2;
    const QString operation = QString::fromLocal8Bit(argv[1]);
    const int crash_after = QString::fromLocal8Bit(argv[2]).toInt();
    const QString package = QString::fromLocal8Bit(argv[3]);
    const QString unpack = QString::fromLocal8Bit(argv[4]);
    const QString install = QString::fromLocal8Bit(argv[5]);
    const QString journal = QString::fromLocal8Bit(argv[6]);

    set_file_step_hook([crash_after](int number, FileStep kind, const QString& path) {
        std::printf("step %d %d %s\n", number, static_cast<int>(kind), path.toUtf8().constData());
        std::fflush(stdout);
        if (number == crash_after)
            ::_exit(kCrashed);
    });

    QString error;
    bool ok = false;
    if (operation == QLatin1String("apply")) {
        UpdateManifest manifest;
        ok = open_update_package(package, &manifest, &error)
            && apply_file_transaction(manifest, unpack, install, journal, &error);
    } else if (operation == QLatin1String("commit")) {
        ok = commit_file_transaction(journal, &error);
    } else if (operation == QLatin1String("rollback")) {
        TransactionJournal read;
        ok = read_transaction_journal(journal, &read, &error)
            && roll_back_file_transaction(read.install, &read.entries, journal, &error)
            && remove_transaction_journal(journal, &error);
    }
    if (!ok)
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return ok ? 0 : 1;
}
