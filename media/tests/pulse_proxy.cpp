/*
 * Relays one client's connection to a PulseAudio server over Unix sockets and steps in at chosen
 * requests. A background thread reads both sides, cuts the bytes into whole frames and passes them
 * on in order. For each packet from the client a rule picks an action, which can answer in the
 * server's place, stop the server process, or mark state that later changes or delays what the
 * server sends back. The destructor joins the thread before it closes the sockets.
 */
#include "media/tests/pulse_proxy.h"

#include <cstring>
#include <csignal>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane::test {
namespace {

// A frame: a 20-byte descriptor (length, channel, offset high and low,
// flags) and the payload. A packet (channel ~0) is a tag structure: the
// command ('L' and a 32-bit number), then the tag the same way.
constexpr int kDescriptor = 20;
constexpr std::uint32_t kPacketChannel = 0xFFFFFFFFu;
constexpr std::uint32_t kCommandError = 0;
constexpr std::uint32_t kCommandReply = 2;
constexpr std::uint32_t kAccessDenied = 1;  // PA_ERR_ACCESS

std::uint32_t be32(const char* data)
{
    // Unsigned bytes keep values from 0x80 up from being sign-extended; 00 00 01 02 gives 258.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void put_be32(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// The command and tag of a complete packet frame; false for anything else.
bool packet_of(const char* frame, std::uint32_t& command, std::uint32_t& tag)
{
    // The caller must hand over a whole frame. Command and tag take five bytes each, hence the
    // minimum of 10, with markers at 0 and 5 and numbers at 1 and 6.
    const std::uint32_t length = be32(frame);
    if (be32(frame + 4) != kPacketChannel || length < 10)
        return false;
    const char* payload = frame + kDescriptor;
    if (payload[0] != 'L' || payload[5] != 'L')
        return false;
    command = be32(payload + 1);
    tag = be32(payload + 6);
    return true;
}

// The server's refusal of the request with `tag`, as the server sends it.
QByteArray error_frame(std::uint32_t tag)
{
    // Three values of five bytes make a 15-byte payload, so the whole frame is 35 bytes.
    QByteArray payload;
    for (const std::uint32_t value : {kCommandError, tag, kAccessDenied}) {
        payload.append('L');
        put_be32(payload, value);
    }
    QByteArray frame;
    put_be32(frame, static_cast<std::uint32_t>(payload.size()));
    put_be32(frame, kPacketChannel);
    for (int i = 0; i < 3; ++i)
        put_be32(frame, 0);
    return frame + payload;
}

bool write_all(int fd, const char* data, std::size_t size)
{
    // A stream socket may take only part of the data, so the loop goes on from where the last
    // write ended.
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
    sockaddr_un address{};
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

}  // namespace

PulseProxy::PulseProxy(const QString& server_socket, qint64 server_pid, Rule rule)
    : server_socket_(server_socket), server_pid_(server_pid), rule_(std::move(rule))
{
    // The socket listens before the constructor returns, so a client can connect even if the
    // thread has not run yet.
    listen_fd_ = unix_socket(path(), true);
    if (listen_fd_ >= 0)
        thread_ = std::thread([this] { run(); });
}

PulseProxy::~PulseProxy()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listen_fd_, client_fd_, server_fd_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

int PulseProxy::client_backlog() const
{
    // Bytes written to the client's socket that it has not read yet, or -1 without a client.
    int pending = 0;
    return client_fd_ >= 0 && ::ioctl(client_fd_, SIOCOUTQ, &pending) == 0 ? pending : -1;
}

int PulseProxy::count(std::uint32_t command) const
{
    std::lock_guard lock(mutex_);
    const auto it = seen_.find(command);
    return it == seen_.end() ? 0 : it->second;
}

void PulseProxy::run()
{
    QByteArray client_bytes;
    QByteArray server_bytes;
    while (!stop_) {
        // Rebuilt each round to pick up newly opened sockets; poll ignores the entries that are
        // still -1.
        pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}, {server_fd_, POLLIN, 0}};
        // The 50 ms limit brings an idle thread back to check stop_.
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
            // Counts raw bytes read after the server was stopped, whether or not they are then
            // held back.
            if (frozen_)
                late_bytes_ += n;
            // A read can end inside a frame; the rest stays in the buffer for the next round.
            server_bytes.append(chunk, static_cast<int>(n));
            from_server(server_bytes);
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(client_fd_, chunk, sizeof chunk);
            if (n <= 0)
                return;
            client_bytes.append(chunk, static_cast<int>(n));
            from_client(client_bytes);
        }
    }
}

void PulseProxy::to_client(const QByteArray& bytes)
{
    if (holding_)
        held_.append(bytes);
    else
        write_all(client_fd_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void PulseProxy::from_client(QByteArray& pending)
{
    while (pending.size() >= kDescriptor) {
        const int length = static_cast<int>(be32(pending.constData()));
        // With a length of 10, 29 buffered bytes wait and 30 make a frame.
        if (pending.size() < kDescriptor + length)
            return;
        const QByteArray frame = pending.left(kDescriptor + length);
        pending.remove(0, kDescriptor + length);
        std::uint32_t command = 0;
        std::uint32_t tag = 0;
        Action action = Action::forward;
        if (packet_of(frame.constData(), command, tag)) {
            int seen = 0;
            {
                std::lock_guard lock(mutex_);
                // The rule gets the number of earlier packets with this command, 0 for the first,
                // while count() already includes this one. The lock ends before the rule runs.
                seen = seen_[command]++;
            }
            action = rule_ ? rule_(command, seen) : Action::forward;
            // The client asks again: what was held reaches it first.
            if (holding_) {
                // Cleared first, or to_client would append the held bytes to themselves instead of
                // writing them.
                holding_ = false;
                to_client(held_);
                held_.clear();
            }
        }
        switch (action) {
        case Action::refuse:
            // Skips the write below, so the server never sees this request.
            to_client(error_frame(tag));
            continue;
        case Action::freeze_server:
            ::kill(static_cast<pid_t>(server_pid_), SIGSTOP);
            // The request is still written, and waits in the socket of the stopped process.
            frozen_ = true;
            break;
        case Action::fail_reply:
            // The server still carries out the request; only its reply is swapped, in from_server.
            fail_tags_.insert(tag);
            break;
        case Action::hold_replies:
            holding_ = true;
            break;
        case Action::forward:
            break;
        }
        write_all(server_fd_, frame.constData(), static_cast<std::size_t>(frame.size()));
    }
}

void PulseProxy::from_server(QByteArray& pending)
{
    while (pending.size() >= kDescriptor) {
        const int length = static_cast<int>(be32(pending.constData()));
        if (pending.size() < kDescriptor + length)
            return;
        QByteArray frame = pending.left(kDescriptor + length);
        pending.remove(0, kDescriptor + length);
        std::uint32_t command = 0;
        std::uint32_t tag = 0;
        // Erasing the tag makes the swap happen once, so a later reply with the same tag passes
        // unchanged.
        if (packet_of(frame.constData(), command, tag) && command == kCommandReply && fail_tags_.erase(tag) > 0)
            frame = error_frame(tag);
        to_client(frame);
    }
}

}  // namespace orvane::test
