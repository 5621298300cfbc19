#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvane::media_test {

// Collects every Qt log message of the process while it exists (from any
// thread) and still prints them.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    QStringList lines_starting(const QString& prefix) const;
    int count_starting(const QString& prefix) const { return lines_starting(prefix).size(); }
    void clear();
};

// Processes events until pred() holds or timeout_ms passes; returns pred().
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 10000);

}  // namespace orvane::media_test
