#pragma once

// A scripted transfer service for tests and the simulator. While a
// FakeTransfer exists, ITransfer::Connect gives its service. It keeps a
// journal of the calls it receives, holds the registered status clients and
// lets the caller tell them that the connection came or went. One fake is
// installed at a time; a new one replaces the previous.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarn/iface/transferi/ITransfer.h"

namespace zarn::iface::transferi::testing {

class FakeTransfer {
  public:
    // Called after a client is registered, on the registering thread.
    using RegisterHook = std::function<void(const std::string& name, std::shared_ptr<IStatusClient> client)>;
    // Called for each requestPrinterReady, on the requesting thread.
    using PrinterReadyHook = std::function<void()>;

    FakeTransfer();
    // Gives the stand-in's own service back; registered clients are let go.
    ~FakeTransfer();
    FakeTransfer(const FakeTransfer&) = delete;
    FakeTransfer& operator=(const FakeTransfer&) = delete;

    // Connect gives an empty owner while set.
    void failConnect(bool fail);
    void setRegisterHook(RegisterHook hook);
    void setPrinterReadyHook(PrinterReadyHook hook);

    // One line per call, in order; clients count from 1, and a client keeps
    // its number while it is registered:
    //   "Connect"
    //   "registerStatusClient DDIPrinterReadyClient client 1"
    //   "unregisterStatusClient client 1"      ("client unknown" when not registered)
    //   "requestPrinterReady"
    std::vector<std::string> journal() const;
    void clearJournal();

    // Names of the registered clients, in registration order.
    std::vector<std::string> registeredNames() const;
    std::size_t registeredCount() const;
    // Tells every registered client, on the caller's thread.
    void notifyConnected();
    void notifyDisconnected();

    // Owners of the service other than the fake itself.
    long serviceReferences() const;

    struct State;

  private:
    std::shared_ptr<State> mState;
};

}  // namespace zarn::iface::transferi::testing
