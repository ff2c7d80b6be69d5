#pragma once

// The R742MNP board: while the module is connected it keeps a printer-ready
// client registered with the transfer service under the name
// "DDIPrinterReadyClient", and passes the controller's printer-ready request
// on to that service.

#include <memory>

#include "board.h"
#include "zarn/iface/transferi/ITransfer.h"

namespace zarn::dvcprx::epc_tavik {

// Takes the transfer service's connection notifications, which the module has
// no use for, and only traces them. Called on any thread of the service.
class DDIPrinterReadyClient : public zarn::iface::transferi::IStatusClient {
  public:
    // IStatusClient
    void connected() override;
    void disconnected() override;
};

class BoardR742MNP : public Board {
  public:
    BoardR742MNP() = default;

    // Board
    void connect() override;
    void disconnect() override;
    void requestPrinterReady() override;

  private:
    std::shared_ptr<zarn::iface::transferi::ITransfer> mTransfer;
    std::shared_ptr<DDIPrinterReadyClient> mPrinterReadyClient;
};

}  // namespace zarn::dvcprx::epc_tavik
