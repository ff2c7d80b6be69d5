#pragma once

// A scripted FMVL service for tests and the simulator. While a FakeFmvl
// exists, IFmvl::Connect gives its service. It keeps a journal of the calls it
// receives and holds each request's reply object until the test (or the
// simulator's hook) answers it. One fake is installed at a time; a new one
// replaces the previous.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarn/iface/fmvli/IFmvl.h"

namespace zarn::iface::fmvli::testing {

class FakeFmvl {
  public:
    // A request as the service received it.
    struct Request {
        int session = 0;  // sessions count from 1
        int kind = 0;     // 1: request1, 2: request2
        int reply = 0;    // replies count from 1; requests pending on the same object share its number
        std::shared_ptr<IStatusReply> replyObject;
    };
    // Takes every request instead of the pending list, on the caller's thread.
    using RequestHook = std::function<void(const Request& request)>;

    FakeFmvl();
    // Gives the stand-in's own service back; pending replies are let go.
    ~FakeFmvl();
    FakeFmvl(const FakeFmvl&) = delete;
    FakeFmvl& operator=(const FakeFmvl&) = delete;

    // Connect gives an empty owner while set.
    void failConnect(bool fail);
    // openSession gives an empty owner while set.
    void failOpenSession(bool fail);
    void setRequestHook(RequestHook hook);

    // One line per call, in order:
    //   "Connect"
    //   "openSession EPC -> session 1"
    //   "request1 session 1 reply 1"
    //   "request2 session 1 reply 2"
    std::vector<std::string> journal() const;
    void clearJournal();

    // Requests not answered yet, oldest first.
    std::vector<Request> pending() const;
    std::size_t pendingCount() const;
    // Reports the status to the reply of the index-th pending request (0 the
    // oldest) on the caller's thread, then lets that reply go. False when
    // there is no such request.
    bool answer(std::size_t index, Status status);

    // Sessions the service opened that someone still holds.
    std::size_t openSessions() const;
    // Owners of the service other than the fake itself.
    long serviceReferences() const;

    struct State;

  private:
    std::shared_ptr<State> mState;
};

}  // namespace zarn::iface::fmvli::testing
