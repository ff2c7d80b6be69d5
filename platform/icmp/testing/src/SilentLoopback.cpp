#include "icmpapi/testing/SilentLoopback.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace icmpapi::testing {

namespace {

std::string failure(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool loopbackUp(std::string& why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = failure("socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) {
        why = failure("bringing the loopback up");
    }
    ::close(fd);
    return up;
}

// The setting is per namespace and read from the opening thread's namespace.
bool ignoreEchoes(std::string& why) {
    const int fd = ::open("/proc/sys/net/ipv4/icmp_echo_ignore_all", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why = failure("opening icmp_echo_ignore_all");
        return false;
    }
    const bool written = ::write(fd, "1", 1) == 1;
    if (!written) {
        why = failure("writing icmp_echo_ignore_all");
    }
    ::close(fd);
    return written;
}

}  // namespace

SilentLoopback::SilentLoopback() {
    mOriginal = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mOriginal < 0) {
        mWhy = failure("opening this thread's network namespace");
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        mWhy = failure("unshare(CLONE_NEWNET)");
        return;
    }
    mMoved = true;
    mActive = loopbackUp(mWhy) && ignoreEchoes(mWhy);
}

SilentLoopback::~SilentLoopback() {
    if (mMoved) {
        ::setns(mOriginal, CLONE_NEWNET);
    }
    if (mOriginal >= 0) {
        ::close(mOriginal);
    }
}

}  // namespace icmpapi::testing
