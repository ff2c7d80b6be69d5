// The ICMP helper on Linux sockets. An unprivileged ICMP datagram socket is
// used where the system allows it (net.ipv4.ping_group_range), a raw socket
// otherwise, as iputils' ping does. Each echo gets a socket of its own, bound
// to the source address, so that every send may use another source and no
// answer to an earlier echo is taken for this one's. The wait for the answer
// also watches the handle's cancel event, so that another thread can cut it
// short.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "decode.h"
#include "icmpapi.h"
#include "icmpinternal.h"

namespace icmpapi::detail {

namespace {

using Clock = std::chrono::steady_clock;

// One handle: the socket kind and an event that cuts its sends short. A send
// holds the handle while it waits, so closing it on another thread leaves the
// event open until that send has seen it.
struct Handle {
    SocketKind kind;
    int cancelEvent;

    Handle(SocketKind k, int event) : kind(k), cancelEvent(event) {}
    ~Handle() { ::close(cancelEvent); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void cancel() const {
        const uint64_t one = 1;
        const int saved = errno;
        // The event only counts up; a full counter is set already.
        [[maybe_unused]] ssize_t written = ::write(cancelEvent, &one, sizeof one);
        errno = saved;
    }
};

// Handles given out and not yet closed, by the value given out: a stale or
// foreign handle is refused rather than dereferenced.
std::mutex gHandlesMutex;
std::map<const void*, std::shared_ptr<Handle>> gHandles;

std::atomic<uint16_t> gSequence{0};

// An ICMP payload that fits one IPv4 datagram.
constexpr std::size_t kMaxRequestSize = 65507 - kIcmpHeaderSize;
constexpr std::size_t kReceiveSize = 65536;

std::shared_ptr<Handle> lookup(HANDLE handle) {
    std::lock_guard lock(gHandlesMutex);
    auto it = gHandles.find(handle);
    return it != gHandles.end() ? it->second : nullptr;
}

int openSocket(SocketKind kind) {
    return ::socket(AF_INET, (kind == SocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW) | SOCK_CLOEXEC,
                    IPPROTO_ICMP);
}

uint16_t checksum(const uint8_t* data, std::size_t size) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
    }
    if (size % 2 != 0) {
        sum += static_cast<uint32_t>(data[size - 1]) << 8;
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// What one echo came to, before it is written as a reply record.
struct Outcome {
    IPAddr address = 0;
    uint32_t status = IP_SUCCESS;
    uint32_t roundTripTime = 0;
    uint8_t ttl = 0;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};

// Closes the echo's socket on every path without touching the error the
// caller is to see.
class Socket {
  public:
    explicit Socket(int fd) : mFd(fd) {}
    ~Socket() {
        if (mFd >= 0) {
            const int saved = errno;
            ::close(mFd);
            errno = saved;
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return mFd; }

  private:
    int mFd;
};

class Echo {
  public:
    Echo(SocketKind kind, int cancelEvent, IPAddr source, IPAddr destination, const uint8_t* data,
         std::size_t size, const IP_OPTION_INFORMATION* options, DWORD timeout)
        : mKind(kind),
          mCancelEvent(cancelEvent),
          mSource(source),
          mDestination(destination),
          mData(data),
          mSize(size),
          mOptions(options),
          mTimeout(timeout) {}

    // The outcome, or nothing with errno set.
    std::optional<Outcome> run();

  private:
    bool prepare();
    // False with errno set when the echo could not be sent; an answer of the
    // local stack (no route) is put in *early.
    bool sendRequest(std::optional<Outcome>* early);
    // One datagram of the socket, with its sender and control data.
    struct Datagram {
        sockaddr_in from{};
        iovec io{};
        alignas(cmsghdr) char control[512];
        msghdr message{};
    };
    // Reads one datagram into mReceived without waiting; what recvmsg gives.
    ssize_t receive(Datagram& datagram, int flags);

    // An outcome when the next datagram answers this echo, else nothing:
    // foreign traffic is skipped.
    std::optional<Outcome> readReply();
    // As readReply, for an error the kernel queued; a local failure that is
    // not an unreachable destination sets *failed and errno.
    std::optional<Outcome> readError(bool* failed);
    Outcome outcomeOf(const Answer& answer) const;
    uint32_t elapsed() const;

    bool cancelled() const;

    SocketKind mKind;
    int mCancelEvent;
    IPAddr mSource;
    IPAddr mDestination;
    const uint8_t* mData;
    std::size_t mSize;
    const IP_OPTION_INFORMATION* mOptions;
    DWORD mTimeout;

    std::optional<Socket> mSocket;
    Request mRequest;
    Clock::time_point mStart;
    std::vector<uint8_t> mReceived;
};

bool Echo::prepare() {
    mSocket.emplace(openSocket(mKind));
    const int fd = mSocket->fd();
    if (fd < 0) {
        return false;
    }
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0) {
        return false;
    }
    if (mOptions != nullptr) {
        if (mOptions->OptionsSize != 0) {
            errno = ENOTSUP;
            return false;
        }
        const int ttl = mOptions->Ttl;
        const int tos = mOptions->Tos;
        if ((ttl != 0 && ::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) ||
            ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0) {
            return false;
        }
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = mSource;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return false;
    }
    mRequest.sequence = ++gSequence;
    if (mKind == SocketKind::Datagram) {
        // The kernel puts the socket's own identifier into every echo it sends
        // and hands it only the answers that carry it.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            return false;
        }
        std::memcpy(mRequest.id, &bound.sin_port, sizeof mRequest.id);
    } else {
        const uint16_t id = htons(static_cast<uint16_t>(::getpid()));
        std::memcpy(mRequest.id, &id, sizeof mRequest.id);
    }
    mReceived.resize(kReceiveSize);
    return true;
}

bool Echo::sendRequest(std::optional<Outcome>* early) {
    std::vector<uint8_t> packet(kIcmpHeaderSize + mSize);
    packet[0] = ICMP_ECHO;
    packet[1] = 0;
    packet[4] = mRequest.id[0];
    packet[5] = mRequest.id[1];
    packet[6] = static_cast<uint8_t>(mRequest.sequence >> 8);
    packet[7] = static_cast<uint8_t>(mRequest.sequence);
    if (mSize != 0) {
        std::memcpy(packet.data() + kIcmpHeaderSize, mData, mSize);
    }
    const uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = mDestination;
    mStart = Clock::now();
    if (::sendto(mSocket->fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
                 sizeof remote) < 0) {
        // No route at all is an answer of the local stack, as the system's
        // ping reports it.
        if (errno == ENETUNREACH || errno == EHOSTUNREACH) {
            Outcome outcome;
            outcome.address = mSource;
            outcome.status = errno == ENETUNREACH ? IP_DEST_NET_UNREACHABLE : IP_DEST_HOST_UNREACHABLE;
            *early = outcome;
            return true;
        }
        return false;
    }
    return true;
}

uint32_t Echo::elapsed() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - mStart).count();
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX));
}

ssize_t Echo::receive(Datagram& datagram, int flags) {
    datagram.io = {mReceived.data(), mReceived.size()};
    datagram.message.msg_name = &datagram.from;
    datagram.message.msg_namelen = sizeof datagram.from;
    datagram.message.msg_iov = &datagram.io;
    datagram.message.msg_iovlen = 1;
    datagram.message.msg_control = datagram.control;
    datagram.message.msg_controllen = sizeof datagram.control;
    return ::recvmsg(mSocket->fd(), &datagram.message, flags | MSG_DONTWAIT);
}

Outcome Echo::outcomeOf(const Answer& answer) const {
    Outcome outcome;
    outcome.address = answer.address;
    outcome.status = answer.status;
    outcome.roundTripTime = elapsed();
    outcome.ttl = answer.ttl;
    outcome.data = answer.data;
    outcome.dataSize = answer.dataSize;
    return outcome;
}

std::optional<Outcome> Echo::readReply() {
    Datagram datagram;
    const ssize_t received = receive(datagram, 0);
    if (received <= 0) {
        return std::nullopt;
    }
    const auto answer =
        detail::readReply(mKind, mRequest, mReceived.data(), static_cast<std::size_t>(received),
                          datagram.from, datagram.message);
    return answer ? std::optional(outcomeOf(*answer)) : std::nullopt;
}

std::optional<Outcome> Echo::readError(bool* failed) {
    Datagram datagram;
    const ssize_t received = receive(datagram, MSG_ERRQUEUE);
    if (received < 0) {
        // A pending socket error without a queued report would keep poll
        // waking; reading it clears it.
        int pending = 0;
        socklen_t length = sizeof pending;
        ::getsockopt(mSocket->fd(), SOL_SOCKET, SO_ERROR, &pending, &length);
        return std::nullopt;
    }
    int failure = 0;
    const auto answer = detail::readError(mRequest, mSource, mReceived.data(),
                                          static_cast<std::size_t>(received), datagram.message, &failure);
    if (failure != 0) {
        *failed = true;
        errno = failure;
        return std::nullopt;
    }
    return answer ? std::optional(outcomeOf(*answer)) : std::nullopt;
}

bool Echo::cancelled() const {
    pollfd entry{mCancelEvent, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

std::optional<Outcome> Echo::run() {
    // A send on a handle cut short before it began sends nothing.
    if (cancelled()) {
        errno = ECANCELED;
        return std::nullopt;
    }
    if (!prepare()) {
        return std::nullopt;
    }
    std::optional<Outcome> early;
    if (!sendRequest(&early)) {
        return std::nullopt;
    }
    if (early) {
        return early;
    }
    const auto deadline = mStart + std::chrono::milliseconds(mTimeout);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entries[2] = {{mSocket->fd(), POLLIN, 0}, {mCancelEvent, POLLIN, 0}};
        pollfd& entry = entries[0];
        const int ready = ::poll(entries, 2, static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            errno = ECANCELED;
            return std::nullopt;
        }
        if (ready > 0) {
            if ((entry.revents & POLLERR) != 0) {
                bool failed = false;
                if (auto outcome = readError(&failed)) {
                    return outcome;
                }
                if (failed) {
                    return std::nullopt;
                }
            }
            if ((entry.revents & POLLIN) != 0) {
                if (auto outcome = readReply()) {
                    return outcome;
                }
            }
            continue;
        }
        if (Clock::now() >= deadline) {
            Outcome outcome;
            outcome.status = IP_REQ_TIMED_OUT;
            return outcome;
        }
    }
}

HANDLE systemCreateFile() {
    SocketKind kind = SocketKind::Datagram;
    int fd = openSocket(kind);
    if (fd < 0) {
        kind = SocketKind::Raw;
        fd = openSocket(kind);
    }
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    ::close(fd);
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0) {
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<Handle> handle;
    try {
        handle = std::make_shared<Handle>(kind, event);
    } catch (const std::bad_alloc&) {
        ::close(event);
        errno = ENOMEM;
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard lock(gHandlesMutex);
    gHandles.emplace(handle.get(), handle);
    return handle.get();
}

DWORD systemSendEcho(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, void* apcContext,
                     IPAddr sourceAddress, IPAddr destinationAddress, void* requestData, WORD requestSize,
                     IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                     DWORD timeout) {
    const auto handle = lookup(icmpHandle);
    if (!handle) {
        errno = EBADF;
        return 0;
    }
    if (event != nullptr || apcRoutine != nullptr || apcContext != nullptr) {
        errno = ENOTSUP;
        return 0;
    }
    if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY)) {
        errno = ENOBUFS;
        return 0;
    }
    if ((requestData == nullptr && requestSize != 0) || requestSize > kMaxRequestSize) {
        errno = EINVAL;
        return 0;
    }
    Echo echo(handle->kind, handle->cancelEvent, sourceAddress, destinationAddress,
              static_cast<const uint8_t*>(requestData), requestSize, requestOptions, timeout);
    errno = 0;
    const auto outcome = echo.run();
    if (!outcome) {
        if (errno == 0) {
            errno = EIO;
        }
        return 0;
    }
    auto* out = static_cast<uint8_t*>(replyBuffer);
    const std::size_t room = replySize - sizeof(ICMP_ECHO_REPLY);
    const std::size_t copied = std::min({outcome->dataSize, room, static_cast<std::size_t>(UINT16_MAX)});
    ICMP_ECHO_REPLY record{};
    record.Address = outcome->address;
    record.Status = outcome->status;
    record.RoundTripTime = outcome->roundTripTime;
    record.DataSize = static_cast<uint16_t>(copied);
    record.Data = copied != 0 ? out + sizeof record : nullptr;
    record.Options.Ttl = outcome->ttl;
    // The caller's buffer need not be aligned for the record.
    std::memcpy(out, &record, sizeof record);
    if (copied != 0) {
        std::memcpy(out + sizeof record, outcome->data, copied);
    }
    return 1;
}

BOOL systemCloseHandle(HANDLE icmpHandle) {
    std::shared_ptr<Handle> handle;
    {
        std::lock_guard lock(gHandlesMutex);
        auto it = gHandles.find(icmpHandle);
        if (it == gHandles.end()) {
            errno = EBADF;
            return 0;
        }
        handle = std::move(it->second);
        gHandles.erase(it);
    }
    handle->cancel();
    return 1;
}

BOOL systemCancelEcho(HANDLE icmpHandle) {
    const auto handle = lookup(icmpHandle);
    if (!handle) {
        errno = EBADF;
        return 0;
    }
    handle->cancel();
    return 1;
}

const Functions kSystemFunctions{systemCreateFile, systemSendEcho, systemCloseHandle, systemCancelEcho};

}  // namespace

const Functions& systemFunctions() {
    return kSystemFunctions;
}

}  // namespace icmpapi::detail
