/*
 * Opens a session with the FMVL service, sends the two requests through it and drops it on
 * disconnect. A request made without a session is reported through EPC_FATAL and sends nothing.
 */
#include "fmvl.h"

#include <sstream>
#include <string>

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::epc_tavik {

namespace {
constexpr const char* kClientName = "EPC";

std::string statusText(zarn::iface::fmvli::Status status) {
    std::ostringstream text;
    text << status;
    return text.str();
}
}  // namespace

Fmvl::Fmvl() : mActiveObject(zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Fmvl")) {}

Fmvl::~Fmvl() {
    EPC_TRACE(2, "%s", "");
}

void Fmvl::connectIPC() {
    EPC_TRACE(1, "Fmvl::connectIPC");
    // Only the session is kept; the service connection is needed just to open it.
    auto service = zarn::iface::fmvli::IFmvl::Connect();
    // Without a service the session stays null, so the check in request1 and request2 catches the
    // failed connect later.
    mSession = service ? service->openSession(kClientName) : nullptr;
}

void Fmvl::disconnectIPC() {
    EPC_TRACE(1, "Fmvl::disconnectIPC");
    // Resetting an empty session does nothing, so this may also run when connectIPC got no
    // session.
    mSession.reset();
}

void Fmvl::request1() {
    if (!mSession) {
        EPC_FATAL("Fmvl::request1 without a session");
        return;
    }
    mSession->request1(std::make_shared<StatusReplySink>());
}

void Fmvl::request2() {
    if (!mSession) {
        EPC_FATAL("Fmvl::request2 without a session");
        return;
    }
    mSession->request2(std::make_shared<StatusReplySink>());
}

void StatusReplySink::reportStatus(zarn::iface::fmvli::Status status) {
    EPC_TRACE(2, "%s", statusText(status).c_str());
}

}  // namespace zarn::dvcprx::epc_tavik
