#pragma once

// A network namespace of a test's own: the calling thread moves into a new
// network namespace whose loopback is up, and so do the threads and the
// programs (ping, iptables) that it starts from then on. Its firewall rules,
// routes and per-namespace settings are its own; the machine's are never
// touched, and two tests at once each have theirs. The destructor moves the
// calling thread back, and the namespace goes with its last user. Making it
// needs CAP_SYS_ADMIN (root, as in CI).

#include <functional>
#include <string>

namespace icmpapi::testing {

class NetworkNamespace {
  public:
    NetworkNamespace();
    ~NetworkNamespace();
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // False when the namespace could not be made or its loopback brought up;
    // why() says why. The calling thread is then where it was.
    bool active() const { return mActive; }
    const std::string& why() const { return mWhy; }

    // Runs work on the calling thread in the machine's namespace, where the
    // thread was before, and comes back; false, without running it, when
    // the thread cannot move.
    bool outside(const std::function<void()>& work);

    // Writes a setting of /proc/sys/net (e.g. "ipv4/ping_group_range") of
    // this namespace; false with why() set when it cannot.
    bool set(const std::string& name, const std::string& value);

  private:
    int mOriginal = -1;
    int mOwn = -1;
    bool mActive = false;
    std::string mWhy;
};

}  // namespace icmpapi::testing
