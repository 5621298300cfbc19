// The programs around the updater in its tests, as separate processes.
//
//   fake_update_client launch <fennrow> <argument>...
//     The old client: creates "Local\OrvaneRestart-<uuid>", starts fennrow
//     with the arguments ("{pid}" and "{event}" replaced by its own pid and
//     the event's name), prints "fennrow pid= <pid> start= <start time>
//     event= <name>" and quits once the event is set, or once fennrow has
//     ended. Its output goes to $ORVANE_FAKE_OUTPUT (default /dev/null).
//     ORVANE_FAKE_LAUNCHER=stubborn keeps it running for
//     ORVANE_FAKE_LIFE_MS (default 120000) whatever happens.
//   fake_update_client client <role> [--update-ready-event <name>]
//     A client started by the updater (role "old" or "new"); appends
//     {"role", "pid", "cwd", "args"} as one JSON line to $ORVANE_FAKE_LOG and
//     behaves as $ORVANE_FAKE_<ROLE> says: "ready" sets the event at once
//     and runs on, "ready:<ms>" sets it after a while, "ready-exit:<ms>"
//     sets it at once and ends after a while, "exit:<ms>" ends after
//     a while without setting it, "silent" never sets it. Runs at most
//     ORVANE_FAKE_LIFE_MS (default 120000).
//   fake_update_client ignore-term
//     Ignores SIGTERM and sleeps for ORVANE_FAKE_LIFE_MS.
#include "sys/exit_status.h"
#include "sys/named_event.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono;

int life_ms()
{
    const QByteArray value = qgetenv("ORVANE_FAKE_LIFE_MS");
    return value.isEmpty() ? 120000 : value.toInt();
}

void nap(int ms) { std::this_thread::sleep_for(milliseconds(ms)); }

int launch(int argc, char** argv)
{
    const std::string name = "Local\\OrvaneRestart-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    std::uint32_t error = 0;
    auto event = orvane::sys::NamedEvent::create(name, true, false, nullptr, &error);
    if (!event) {
        std::fprintf(stderr, "cannot create %s: %u\n", name.c_str(), error);
        return 3;
    }
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "{pid}")
            arg = std::to_string(::getpid());
        else if (arg == "{event}")
            arg = name;
        args.push_back(arg);
    }
    std::vector<char*> raw;
    for (std::string& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    // Its output goes to a file: our own pipes close when we end, and it
    // outlives us.
    QByteArray output = qgetenv("ORVANE_FAKE_OUTPUT");
    if (output.isEmpty())
        output = "/dev/null";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::perror("posix_spawn");
        return 3;
    }
    // Not reaped yet, so its start time can still be read.
    std::printf("fennrow pid= %d start= %llu event= %s\n", int(child),
                static_cast<unsigned long long>(orvane::sys::process_start_time(child)), name.c_str());
    std::fflush(stdout);
    const bool stubborn = qgetenv("ORVANE_FAKE_LAUNCHER") == "stubborn";
    const auto deadline = steady_clock::now() + milliseconds(life_ms());
    bool ended = false;
    while (steady_clock::now() < deadline) {
        if (!stubborn && event->is_set()) {
            std::printf("restart signalled\n");
            std::fflush(stdout);
            return 0;
        }
        int status = 0;
        if (!ended && ::waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            if (!stubborn)
                return 0;
        }
        nap(10);
    }
    return 0;
}

void record(const QString& role, const QStringList& args)
{
    const QString path = qEnvironmentVariable("ORVANE_FAKE_LOG");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    ::flock(file.handle(), LOCK_EX);
    const QJsonObject line{{"role", role},
                           {"pid", double(::getpid())},
                           {"cwd", QDir::currentPath()},
                           {"args", QJsonArray::fromStringList(args)}};
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    file.flush();
    ::flock(file.handle(), LOCK_UN);
}

bool set_event(const QString& name)
{
    std::uint32_t error = 0;
    auto event = orvane::sys::NamedEvent::open(name.toStdString(), &error);
    return event && event->set();
}

int client(int argc, char** argv)
{
    const QString role = QString::fromLocal8Bit(argv[2]);
    QStringList args;
    QString event;
    for (int i = 3; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
        if (std::strcmp(argv[i], "--update-ready-event") == 0 && i + 1 < argc)
            event = QString::fromLocal8Bit(argv[i + 1]);
    }
    record(role, args);
    const QString behaviour = qEnvironmentVariable(("ORVANE_FAKE_" + role.toUpper()).toLatin1().constData(), "ready");
    const QString kind = behaviour.section(QLatin1Char(':'), 0, 0);
    const int delay = behaviour.section(QLatin1Char(':'), 1, 1).toInt();
    if (kind == QLatin1String("exit")) {
        nap(delay);
        return 0;
    }
    if (kind == QLatin1String("ready-exit")) {
        set_event(event);
        nap(delay);
        return 0;
    }
    if (kind == QLatin1String("ready")) {
        nap(delay);
        set_event(event);
    }
    nap(life_ms());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "launch") == 0)
        return launch(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "client") == 0)
        return client(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "ignore-term") == 0) {
        std::signal(SIGTERM, SIG_IGN);
        nap(life_ms());
        return 0;
    }
    return 2;
}
