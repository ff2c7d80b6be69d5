#pragma once

// The FMVL service client: a session opened under a client name, on which a
// client asks for one of two statuses. The service answers each request once,
// on the reply object it was handed, at a time and on a thread of its own.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace zarn::iface::fmvli {

enum class Status : int32_t {
    Unknown = 0,
    Idle = 1,
    Busy = 2,
    Ready = 3,
    Error = 4,
};

// The status as text ("Ready"); a value outside the list as "Status(<n>)".
std::ostream& operator<<(std::ostream& out, Status status);

// Receives the status that answers one request, on the service's thread.
class IStatusReply {
  public:
    virtual void reportStatus(Status status) = 0;
    virtual ~IStatusReply() = default;
};

class IFmvlSession {
  public:
    virtual ~IFmvlSession() = default;
    // The service keeps the reply until it has answered.
    virtual void request1(std::shared_ptr<IStatusReply> reply) = 0;
    virtual void request2(std::shared_ptr<IStatusReply> reply) = 0;
};

class IFmvl {
  public:
    virtual ~IFmvl() = default;

    // The process's connection to the service.
    static std::shared_ptr<IFmvl> Connect();

    virtual std::shared_ptr<IFmvlSession> openSession(const std::string& clientName) = 0;
};

}  // namespace zarn::iface::fmvli
