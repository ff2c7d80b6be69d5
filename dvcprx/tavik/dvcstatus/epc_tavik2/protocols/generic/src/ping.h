#pragma once

// The engine reachability probe: on request it sends one ICMP echo from the
// controller's own address on the engine link to the engine's address, waits
// for the answer up to the requester's timeout on its own active object, and
// tells its client whether the engine answered.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IPingClient.h"
#include "zarn/iface/ao/IActiveObject.h"
#include "zarn/iface/ao/Inner.h"

namespace zarn::dvcprx::epc_tavik {

class Ping : public std::enable_shared_from_this<Ping> {
  public:
    // Creates "EPC Ping" and chooses the two addresses; the client must
    // outlive the probe.
    explicit Ping(IPingClient& client);
    virtual ~Ping();

    Ping(const Ping&) = delete;
    Ping& operator=(const Ping&) = delete;

    // Queues one probe with a timeout in milliseconds and returns at once;
    // the client hears the outcome on "EPC Ping". Callable from any thread.
    void requestPing(uint32_t timeout);

    // Ends the probe for good; called by the owner before it lets the probe
    // go, on any thread but "EPC Ping". An echo in flight is cut short, no
    // probe sends or calls the client from now on, and the call returns once
    // no probe is running: at the latest when the echo in flight reaches its
    // own timeout, where the echo cannot be cut short. Releasing the probe
    // afterwards then ends "EPC Ping" on the releasing thread.
    void stop();

  private:
    struct InnerData {
        std::string sourceAddress;
        std::string destinationAddress;
    };

    // What stop shares with the probes on "EPC Ping". Queued probes hold it
    // and only a weak owner of the probe, so that the owner's release is the
    // last one and ends the active object from the owner's thread.
    struct Control {
        std::mutex mutex;
        std::condition_variable idle;
        bool stopped = false;
        // A probe holds the Ping and may run its code.
        bool running = false;
        // The ICMP handle of the echo in flight, and when its timeout ends.
        void* echo = nullptr;
        std::chrono::steady_clock::time_point echoDeadline;
    };

    static InnerData chooseAddresses();
    // One probe; blocks "EPC Ping" for up to the timeout.
    void ping(uint32_t timeout);

    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
    zarn::iface::ao::Inner<InnerData> mInnerData;
    IPingClient& mClient;
    std::shared_ptr<Control> mControl;
};

}  // namespace zarn::dvcprx::epc_tavik
