#pragma once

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
    virtual void request1(std::shared_ptr<IStatusReply> reply) = 0;
    virtual void request2(std::shared_ptr<IStatusReply> reply) = 0;
};

class IFmvl {
public:
    virtual ~IFmvl() = default;

    static std::shared_ptr<IFmvl> Connect();

    virtual std::shared_ptr<IFmvlSession> openSession(const std::string& clientName) = 0;
};

}  // namespace zarn::iface::fmvli
