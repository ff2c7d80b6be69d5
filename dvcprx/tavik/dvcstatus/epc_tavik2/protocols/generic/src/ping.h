#pragma once

// The engine reachability probe: on request it sends one ICMP echo from the
// controller's own address on the engine link to the engine's address, waits
// for the answer up to the requester's timeout on its own active object, and
// tells its client whether the engine answered.

#include <cstdint>
#include <memory>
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

  private:
    struct InnerData {
        std::string sourceAddress;
        std::string destinationAddress;
    };

    static InnerData chooseAddresses();
    // One probe; blocks "EPC Ping" for up to the timeout.
    void ping(uint32_t timeout);

    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
    zarn::iface::ao::Inner<InnerData> mInnerData;
    IPingClient& mClient;
};

}  // namespace zarn::dvcprx::epc_tavik
