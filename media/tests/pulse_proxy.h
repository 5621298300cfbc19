#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvane::test {

// Command numbers of PulseAudio's native protocol that the tests watch for.
namespace pulse_command {
constexpr std::uint32_t get_server_info = 20;
constexpr std::uint32_t get_sink_info = 21;
constexpr std::uint32_t suspend_sink = 70;  // suspend and resume alike
}  // namespace pulse_command

// Passes one client's connection through to a PulseAudio server (one that
// shares no memory with its clients, so every byte goes over the socket)
// and tampers with it: the rule decides what becomes of each command the
// client sends.
class PulseProxy {
public:
    enum class Action {
        forward,        // passed on
        freeze_server,  // the server process is stopped (SIGSTOP), then it is passed on
        refuse,         // kept from the server; the client is answered with an error
        fail_reply,     // passed on; the server's reply reaches the client as an error
        hold_replies,   // passed on; what the server sends is held until the client's next command
    };
    // `seen`: how many commands of that number came before this one.
    using Rule = std::function<Action(std::uint32_t command, int seen)>;

    PulseProxy(const QString& server_socket, qint64 server_pid, Rule rule);
    ~PulseProxy();

    bool ok() const { return listen_fd_ >= 0; }
    // The socket to give the client (PULSE_SERVER "unix:" + path()).
    QString path() const { return dir_.filePath("proxy"); }
    bool frozen() const { return frozen_; }
    // Bytes the server sent the client after it was frozen.
    qint64 late_bytes() const { return late_bytes_; }
    // Bytes the client has not read yet.
    int client_backlog() const;
    // Commands of that number the client sent so far.
    int count(std::uint32_t command) const;

private:
    void run();
    void from_client(QByteArray& pending);
    void from_server(QByteArray& pending);
    void to_client(const QByteArray& bytes);

    QTemporaryDir dir_;
    QString server_socket_;
    qint64 server_pid_;
    Rule rule_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int server_fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<qint64> late_bytes_{0};
    mutable std::mutex mutex_;
    std::map<std::uint32_t, int> seen_;
    // Proxy thread only.
    std::set<std::uint32_t> fail_tags_;
    bool holding_ = false;
    QByteArray held_;
    std::thread thread_;
};

}  // namespace orvane::test
