#pragma once

#include <QTemporaryDir>

namespace orvane::test {

// Points XDG_RUNTIME_DIR (named objects) and the XDG data/config folders
// (settings, logs) of this process and its children at fresh temporary
// folders for the life of the object, so tests never meet a real client.
// Unless a test chose one, the API origin is a loopback port this object
// holds closed, so a report publisher started by a client under test never
// posts to the default origin; publishers and samplers working in these
// folders are stopped when the object goes.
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
    QByteArray saved_origin_;
    int closed_port_fd_ = -1;
};

}  // namespace orvane::test
