// The sound device layer against a PulseAudio server that stops answering
// in the middle of the device queries (the server process is stopped with
// SIGSTOP and continued later). Built with AddressSanitizer: a late reply
// must find no callback that writes into a finished call's stack.
#include "media/tests/pulse_server.h"
#include "sys/pulse_audio_backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The native protocol's command numbers the proxy watches for.
constexpr std::uint32_t kGetServerInfo = 20;
constexpr std::uint32_t kGetSinkInfo = 21;

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int unix_socket(const QString& path, bool listen)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = path.toLocal8Bit();
    std::strncpy(address.sun_path, native.constData(), sizeof address.sun_path - 1);
    const auto* a = reinterpret_cast<const sockaddr*>(&address);
    const bool ok = listen ? ::bind(fd, a, sizeof address) == 0 && ::listen(fd, 4) == 0
                           : ::connect(fd, a, sizeof address) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Passes one client's connection through to the server and stops the
// server process just before it forwards the watched command.
class FreezingProxy {
public:
    FreezingProxy(const QString& server_socket, qint64 server_pid, std::uint32_t freeze_on)
        : server_socket_(server_socket), server_pid_(server_pid), freeze_on_(freeze_on)
    {
        listen_fd_ = unix_socket(path(), true);
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    ~FreezingProxy()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {listen_fd_, client_fd_, server_fd_})
            if (fd >= 0)
                ::close(fd);
    }
    bool ok() const { return listen_fd_ >= 0; }
    QString path() const { return dir_.filePath("proxy"); }
    bool frozen() const { return frozen_; }
    // Bytes the server sent the client after it was frozen.
    qint64 late_bytes() const { return late_bytes_; }
    // Bytes the client has not read yet.
    int client_backlog() const
    {
        int pending = 0;
        return client_fd_ >= 0 && ::ioctl(client_fd_, SIOCOUTQ, &pending) == 0 ? pending : -1;
    }

private:
    void run()
    {
        QByteArray from_client;
        while (!stop_) {
            pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}, {server_fd_, POLLIN, 0}};
            if (::poll(fds, 3, 50) <= 0)
                continue;
            if ((fds[0].revents & POLLIN) && client_fd_ < 0) {
                client_fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                server_fd_ = unix_socket(server_socket_, false);
            }
            char chunk[65536];
            if (fds[2].revents & POLLIN) {
                const ssize_t n = ::read(server_fd_, chunk, sizeof chunk);
                if (n <= 0)
                    return;
                if (frozen_)
                    late_bytes_ += n;
                write_all(client_fd_, chunk, static_cast<std::size_t>(n));
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t n = ::read(client_fd_, chunk, sizeof chunk);
                if (n <= 0)
                    return;
                from_client.append(chunk, static_cast<int>(n));
                forward_frames(from_client);
            }
        }
    }

    // Frames: a 20-byte descriptor (length, channel, offset, flags) and the
    // payload; a control frame (channel ~0) starts with the command tag.
    void forward_frames(QByteArray& pending)
    {
        while (pending.size() >= 20) {
            const auto* p = reinterpret_cast<const unsigned char*>(pending.constData());
            const int length = static_cast<int>(be32(p));
            if (pending.size() < 20 + length)
                return;
            if (be32(p + 4) == 0xFFFFFFFFu && length >= 5 && p[20] == 'L' && be32(p + 21) == freeze_on_ && !frozen_) {
                ::kill(static_cast<pid_t>(server_pid_), SIGSTOP);
                frozen_ = true;
            }
            write_all(server_fd_, pending.constData(), static_cast<std::size_t>(20 + length));
            pending.remove(0, 20 + length);
        }
    }

    QTemporaryDir dir_;
    QString server_socket_;
    qint64 server_pid_;
    std::uint32_t freeze_on_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int server_fd_ = -1;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> frozen_ {false};
    std::atomic<qint64> late_bytes_ {0};
    std::thread thread_;
};

bool wait_for(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

TEST(PulseSlowServer, AQueryThatTimesOutLeavesNoCallbackBehind)
{
    for (const std::uint32_t command : {kGetServerInfo, kGetSinkInfo}) {
        SCOPED_TRACE(command == kGetServerInfo ? "server info" : "sink info");
        orvane::test::PulseServer server;
        ASSERT_TRUE(server.started()) << server.log().toStdString();
        FreezingProxy proxy(server.socket_path(), server.pid(), command);
        ASSERT_TRUE(proxy.ok());
        qputenv("PULSE_SERVER", ("unix:" + proxy.path()).toUtf8());
        {
            orvane::sys::PulseAudioBackend backend;
            QElapsedTimer timer;
            timer.start();
            const orvane::sys::AudioOpenResult result = backend.open();
            EXPECT_TRUE(proxy.frozen());
            EXPECT_EQ(result.device_present, std::optional<bool>(false));
            EXPECT_EQ(result.failed_step, orvane::sys::AudioSetupStep::default_device);
            EXPECT_LT(timer.elapsed(), 10000);

            // The server answers at last; the reply reaches the client's
            // mainloop while the backend is still alive.
            ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
            ASSERT_TRUE(wait_for([&] { return proxy.late_bytes() > 0 && proxy.client_backlog() == 0; }, 10000));
            QThread::msleep(300);  // the mainloop dispatches what it read
        }
        ::kill(static_cast<pid_t>(server.pid()), SIGCONT);
    }
}
