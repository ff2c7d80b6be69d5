#pragma once

// A loopback that answers no echo, for tests of the ICMP helper and of its
// callers on the real network stack: the calling thread moves into a network
// namespace of its own, whose loopback is up and ignores every echo request
// (net.ipv4.icmp_echo_ignore_all in that namespace only). Threads that the
// calling thread starts from then on are in it too; the rest of the machine is
// not touched. The destructor moves the calling thread back. Making the
// namespace needs CAP_SYS_ADMIN (root, as in CI).

#include <string>

#include "icmpapi/testing/NetworkNamespace.h"

namespace icmpapi::testing {

class SilentLoopback {
  public:
    SilentLoopback();
    SilentLoopback(const SilentLoopback&) = delete;
    SilentLoopback& operator=(const SilentLoopback&) = delete;

    // False when the namespace could not be made or set up; why() says why.
    bool active() const { return mActive; }
    const std::string& why() const { return mNamespace.why(); }

  private:
    NetworkNamespace mNamespace;
    bool mActive = false;
};

}  // namespace icmpapi::testing
