#include "tests/support/test_env.h"

#include <QDir>
#include <QStandardPaths>

namespace orvane::test {

IsolatedEnvironment::IsolatedEnvironment()
    : saved_runtime_(qgetenv("XDG_RUNTIME_DIR")),
      saved_data_(qgetenv("XDG_DATA_HOME")),
      saved_config_(qgetenv("XDG_CONFIG_HOME"))
{
    QDir(dir_.path()).mkpath("runtime");
    QFile::setPermissions(runtime_dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(dir_.path()).mkpath("data");
    QDir(dir_.path()).mkpath("config");
    qputenv("XDG_RUNTIME_DIR", runtime_dir().toUtf8());
    qputenv("XDG_DATA_HOME", data_home().toUtf8());
    qputenv("XDG_CONFIG_HOME", config_home().toUtf8());
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("XDG_RUNTIME_DIR", saved_runtime_);
    restore("XDG_DATA_HOME", saved_data_);
    restore("XDG_CONFIG_HOME", saved_config_);
}

QString IsolatedEnvironment::runtime_dir() const { return dir_.path() + "/runtime"; }
QString IsolatedEnvironment::data_home() const { return dir_.path() + "/data"; }
QString IsolatedEnvironment::config_home() const { return dir_.path() + "/config"; }

}  // namespace orvane::test
