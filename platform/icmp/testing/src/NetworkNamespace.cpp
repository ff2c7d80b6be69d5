/*
 * Moves the calling thread into a network namespace of its own with the loopback up, and moves it
 * back on destruction. Descriptors of both namespaces stay open for the object's life, so outside
 * can switch to the original one and return. unshare and setns act on the calling thread alone, so
 * construction, outside, set and destruction belong on one thread. A step that fails in the
 * constructor or in set leaves its reason in mWhy.
 */
#include "icmpapi/testing/NetworkNamespace.h"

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

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool loopbackUp(std::string& why) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = failure("socket");
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // SIOCSIFFLAGS replaces the whole flag set, so the current flags are read first and IFF_UP is
    // added to them.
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

}  // namespace

NetworkNamespace::NetworkNamespace() {
    // Opened before unshare, because the path leads to whichever namespace the thread is in at
    // that moment.
    mOriginal = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mOriginal < 0) {
        mWhy = failure("opening this thread's network namespace");
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        mWhy = failure("unshare(CLONE_NEWNET)");
        return;
    }
    mOwn = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (mOwn < 0) {
        mWhy = failure("opening the new network namespace");
    } else {
        // A new namespace starts with its loopback down.
        mActive = loopbackUp(mWhy);
    }
    // unshare has already succeeded here, so a later failure must take the thread back.
    if (!mActive) {
        ::setns(mOriginal, CLONE_NEWNET);
    }
}

NetworkNamespace::~NetworkNamespace() {
    // When outside could not return, mActive is false and the thread is already in the original
    // namespace.
    if (mActive) {
        ::setns(mOriginal, CLONE_NEWNET);
    }
    if (mOwn >= 0) {
        ::close(mOwn);
    }
    if (mOriginal >= 0) {
        ::close(mOriginal);
    }
}

bool NetworkNamespace::outside(const std::function<void()>& work) {
    if (!mActive || ::setns(mOriginal, CLONE_NEWNET) != 0) {
        return false;
    }
    work();
    if (::setns(mOwn, CLONE_NEWNET) != 0) {
        // Nothing more may run where the test believes it is in its own.
        mActive = false;
        mWhy = failure("moving back into the test's namespace");
        return false;
    }
    return true;
}

bool NetworkNamespace::set(const std::string& name, const std::string& value) {
    // A /proc/sys/net file is the namespace of the thread that opens it.
    const std::string path = "/proc/sys/net/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        mWhy = failure("opening " + path);
        return false;
    }
    const bool written = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    if (!written) {
        mWhy = failure("writing " + path);
    }
    ::close(fd);
    return written;
}

}  // namespace icmpapi::testing
