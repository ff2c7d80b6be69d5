#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace zarn::iface::ssm2i::detail {

// Hooks of the system state manager stand-in for its test controls and the
// host. The stand-in itself keeps nothing of what the modules ask: a process
// that runs module lifecycles for a long time must not grow with them. The
// test controls install an observer that keeps the lines while a test reads
// them; the host installs a listener of reboot requests.
class SsmHooks {
  public:
    using Observer = std::function<void(const std::string& line)>;
    using RebootListener = std::function<void(const std::string& moduleName)>;

    static SsmHooks& instance();

    // One line per call of a module: "Connect", "getClient EPC Protocols",
    // "requestReboot EPC Protocols".
    void record(const std::string& line);
    // Records the request, then tells the listener.
    void rebootRequested(const std::string& moduleName);

    // Faults for tests and the simulator: Connect, getClient give an empty
    // owner while set.
    void setFailures(bool connect, bool getClient);
    bool failConnect();
    bool failGetClient();

    // An empty function removes the hook.
    void setObserver(Observer observer);
    void setRebootListener(RebootListener listener);

  private:
    std::mutex mMutex;
    Observer mObserver;
    RebootListener mRebootListener;
    bool mFailConnect = false;
    bool mFailGetClient = false;
};

}  // namespace zarn::iface::ssm2i::detail
