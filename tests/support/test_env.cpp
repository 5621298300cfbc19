#include "tests/support/test_env.h"

#include "tests/support/companions.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvane::test {

namespace {

void set_settings_path(const QString& path)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

}  // namespace

IsolatedEnvironment::IsolatedEnvironment()
    : saved_runtime_(qgetenv("XDG_RUNTIME_DIR")),
      saved_data_(qgetenv("XDG_DATA_HOME")),
      saved_config_(qgetenv("XDG_CONFIG_HOME")),
      saved_origin_(qgetenv("ORVANE_API_ORIGIN"))
{
    QDir(dir_.path()).mkpath("runtime");
    QFile::setPermissions(runtime_dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(dir_.path()).mkpath("data");
    QDir(dir_.path()).mkpath("config");
    qputenv("XDG_RUNTIME_DIR", runtime_dir().toUtf8());
    qputenv("XDG_DATA_HOME", data_home().toUtf8());
    qputenv("XDG_CONFIG_HOME", config_home().toUtf8());
    // QSettings reads the variable once per process: point it here each time.
    set_settings_path(config_home());

    // Bound but never listening: connections are refused, and no other
    // program can take the port while the test runs.
    if (saved_origin_.isEmpty()) {
        closed_port_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (closed_port_fd_ >= 0 && ::bind(closed_port_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(closed_port_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            qputenv("ORVANE_API_ORIGIN", QByteArray("http://127.0.0.1:") + QByteArray::number(ntohs(address.sin_port)));
    }
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    stop_companions(dir_.path() + QLatin1Char('/'));
    // A client that crashed here left its crash text (stack included) in
    // its log folder, which goes with this folder: it is kept in the test's
    // output instead, where a crash seen once can still be read.
    // Without Qt: a global test environment ends after main, with Qt's state.
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir_.path().toStdString(), fs::directory_options::skip_permission_denied,
                                             error),
         end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!it->is_regular_file(error) || name.rfind("crash-", 0) != 0 || it->path().extension() != ".txt")
            continue;
        std::ifstream text(it->path());
        std::string content(16384, '\0');
        text.read(content.data(), std::streamsize(content.size()));
        content.resize(std::size_t(text.gcount()));
        std::fprintf(stderr, "[test-env] a client's crash text %s:\n%s\n", it->path().c_str(), content.c_str());
    }
    if (closed_port_fd_ >= 0)
        ::close(closed_port_fd_);
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_RUNTIME_DIR", saved_runtime_);
    restore("XDG_DATA_HOME", saved_data_);
    restore("XDG_CONFIG_HOME", saved_config_);
    // After main (a global test environment) Qt's settings state may be gone.
    if (QCoreApplication::instance())
        set_settings_path(saved_config_.isEmpty() ? QDir::homePath() + "/.config"
                                                  : QString::fromLocal8Bit(saved_config_));
    restore("ORVANE_API_ORIGIN", saved_origin_);
}

QString IsolatedEnvironment::runtime_dir() const { return dir_.path() + "/runtime"; }
QString IsolatedEnvironment::data_home() const { return dir_.path() + "/data"; }
QString IsolatedEnvironment::config_home() const { return dir_.path() + "/config"; }

}  // namespace orvane::test
