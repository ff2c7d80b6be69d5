// The FMVL stand-in: a service that answers every request at once, on the
// caller's thread, with a fixed status (request1: Ready, request2: Idle).
// Tests and the simulator put their own service in its place (testing/).

#include "fmvlinternal.h"
#include "zarn/iface/fmvli/IFmvl.h"
#include "zarn/platform/ServiceProvider.h"

namespace zarn::iface::fmvli {

namespace {

class LocalSession : public IFmvlSession {
  public:
    void request1(std::shared_ptr<IStatusReply> reply) override {
        if (reply) {
            reply->reportStatus(Status::Ready);
        }
    }
    void request2(std::shared_ptr<IStatusReply> reply) override {
        if (reply) {
            reply->reportStatus(Status::Idle);
        }
    }
};

class LocalService : public IFmvl {
  public:
    std::shared_ptr<IFmvlSession> openSession(const std::string&) override {
        return std::make_shared<LocalSession>();
    }
};

zarn::platform::ServiceProvider<IFmvl> gProvider;

}  // namespace

void detail::setProvider(Provider provider) {
    gProvider.set(std::move(provider));
}

std::shared_ptr<IFmvl> IFmvl::Connect() {
    return gProvider.get([] {
        static const auto service = std::make_shared<LocalService>();
        return service;
    });
}

std::ostream& operator<<(std::ostream& out, Status status) {
    switch (status) {
        case Status::Unknown:
            return out << "Unknown";
        case Status::Idle:
            return out << "Idle";
        case Status::Busy:
            return out << "Busy";
        case Status::Ready:
            return out << "Ready";
        case Status::Error:
            return out << "Error";
    }
    return out << "Status(" << static_cast<int32_t>(status) << ")";
}

}  // namespace zarn::iface::fmvli
