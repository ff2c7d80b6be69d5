#pragma once

// The FMVL status link: a session with the FMVL service, opened under the
// client name "EPC" while the module is connected. Each request hands the
// session a sink of its own; the status the service reports back is written
// to the trace and goes nowhere else.

#include <memory>

#include "zarn/iface/ao/IActiveObject.h"
#include "zarn/iface/fmvli/IFmvl.h"

namespace zarn::dvcprx::epc_tavik {

class Fmvl : public std::enable_shared_from_this<Fmvl> {
  public:
    Fmvl();
    virtual ~Fmvl();

    Fmvl(const Fmvl&) = delete;
    Fmvl& operator=(const Fmvl&) = delete;

    // The operations run on the caller's thread, the module core's active object.
    void connectIPC();
    void disconnectIPC();
    void request1();
    void request2();

  private:
    // The link posts no work of its own; the object is kept for the module's
    // set of named active objects.
    std::shared_ptr<zarn::iface::ao::IActiveObject> mActiveObject;
    std::shared_ptr<zarn::iface::fmvli::IFmvlSession> mSession;
};

// Traces the status that answers one request. It keeps nothing and does not
// depend on the link, so a status that comes after the link went is still
// written.
class StatusReplySink : public zarn::iface::fmvli::IStatusReply {
  public:
    // IStatusReply
    void reportStatus(zarn::iface::fmvli::Status status) override;
};

}  // namespace zarn::dvcprx::epc_tavik
