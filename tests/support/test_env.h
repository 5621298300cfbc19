#pragma once

#include <QTemporaryDir>

namespace orvane::test {

// Points XDG_RUNTIME_DIR (named objects) and the XDG data/config folders
// (settings, logs) of this process and its children at fresh temporary
// folders for the life of the object, so tests never meet a real client.
class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();

    QString root() const { return dir_.path(); }
    QString runtime_dir() const;
    QString data_home() const;
    QString config_home() const;

private:
    QTemporaryDir dir_;
    QByteArray saved_runtime_;
    QByteArray saved_data_;
    QByteArray saved_config_;
};

}  // namespace orvane::test
