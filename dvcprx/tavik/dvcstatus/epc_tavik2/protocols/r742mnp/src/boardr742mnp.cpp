/*
 * Keeps a printer-ready client registered with the transfer service between connect() and
 * disconnect(), and forwards printer-ready requests in that span. mTransfer doubles as the
 * connected flag: it stays null when no service was obtained, and every use checks it first.
 */
#include "boardr742mnp.h"

#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

namespace {
constexpr const char* kPrinterReadyClientName = "DDIPrinterReadyClient";
}

void DDIPrinterReadyClient::connected() {
    EPC_TRACE(2, "(ignored)");
}

void DDIPrinterReadyClient::disconnected() {
    EPC_TRACE(2, "(ignored)");
}

void BoardR742MNP::connect() {
    mPrinterReadyClient = std::make_shared<DDIPrinterReadyClient>();
    mTransfer = zarn::iface::transferi::ITransfer::Connect();
    if (mTransfer) {
        mTransfer->registerStatusClient(kPrinterReadyClientName, mPrinterReadyClient);
    }
}

void BoardR742MNP::disconnect() {
    if (mTransfer) {
        // Needs both pointers, so it comes before the resets.
        mTransfer->unregisterStatusClient(mPrinterReadyClient);
    }
    mPrinterReadyClient.reset();
    mTransfer.reset();
}

void BoardR742MNP::requestPrinterReady() {
    if (!mTransfer) {
        EPC_FATAL("BoardR742MNP::requestPrinterReady without a transfer service");
        return;
    }
    mTransfer->requestPrinterReady();
}

}  // namespace zarn::dvcprx::epc_tavik
