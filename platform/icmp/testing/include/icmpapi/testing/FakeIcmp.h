#pragma once

// Test double of the ICMP echo helper. While a FakeIcmp exists, IcmpCreateFile,
// IcmpSendEcho2Ex and IcmpCloseHandle are answered by it instead of the
// network: answers are scripted per call (or by a handler the simulator
// installs), and every call is kept in a journal. For tests and the simulator
// only. One double is installed at a time; a new one replaces the previous.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "icmpapi.h"

namespace icmpapi::testing {

// One echo as the caller asked for it.
struct EchoRequest {
    IPAddr source = 0;
    IPAddr destination = 0;
    std::vector<uint8_t> data;  // the request data as passed
    uint32_t replySize = 0;
    uint32_t timeout = 0;
    bool withOptions = false;
};

// What one IcmpSendEcho2Ex call gives.
struct EchoAnswer {
    // No reply: the call gives 0 with the error as the last error.
    static EchoAnswer none(int error);
    // One reply record with that status; from the destination unless given.
    static EchoAnswer reply(uint32_t status, std::optional<IPAddr> from = std::nullopt,
                            uint32_t roundTripTime = 0);

    uint32_t replies = 1;  // 0 or 1
    int error = 0;         // with replies 0
    uint32_t status = IP_SUCCESS;
    std::optional<IPAddr> address;  // empty: the destination
    uint32_t roundTripTime = 0;
};

class FakeIcmp {
  public:
    using Handler = std::function<EchoAnswer(const EchoRequest&)>;

    FakeIcmp();
    // Gives the system's ICMP helper back.
    ~FakeIcmp();
    FakeIcmp(const FakeIcmp&) = delete;
    FakeIcmp& operator=(const FakeIcmp&) = delete;

    // Answers for the next sends, used in order. When none is queued the
    // handler answers; without one, a success reply from the destination
    // with round-trip time 0. A reply carries the echoed request data as far
    // as the caller's buffer allows.
    void queueAnswer(EchoAnswer answer);
    void setHandler(Handler handler);

    // From now on a send for which no answer is queued waits, on the real
    // clock, as for an engine that does not answer: until it is cut short
    // (IcmpCancelEcho or IcmpCloseHandle on its handle: 0 replies with
    // ECANCELED) or until its timeout has passed (a record with
    // IP_REQ_TIMED_OUT). With cancellable false the wait ignores the cut, as a
    // helper that cannot cut an echo short.
    void blockSends(bool cancellable = true);
    // Waits until a send has begun to wait, at most the bound; true if one has.
    bool waitForBlockedSend(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Sends waiting now.
    std::size_t blockedSends() const;

    // From now on the calls go to the system's helper (and into no journal)
    // for as long as the double exists.
    void passToTheSystem();

    // The next `times` IcmpCreateFile calls give INVALID_HANDLE_VALUE with the
    // error as the last error.
    void failCreate(int error, int times = 1);
    // The next `times` IcmpCloseHandle calls give 0 with the error as the
    // last error; the handle counts as closed all the same.
    void failClose(int error, int times = 1);

    // One line per call, in order:
    //   "IcmpCreateFile -> 1"                 (handles count from 1)
    //   "IcmpCreateFile -> failed 24"
    //   "IcmpSendEcho2Ex 1 127.0.0.1 -> 127.0.0.1 size=12 reply=68 timeout=1000"
    //   "IcmpCloseHandle 1"
    //   "IcmpCloseHandle 1 -> failed 9"
    //   "IcmpCancelEcho 1"
    //   "IcmpSendEcho2Ex 1 -> cut short" / "IcmpSendEcho2Ex 1 -> timed out"
    //                                         (the end of a send that waited)
    std::vector<std::string> journal() const;
    void clearJournal();
    // The sends, in order.
    std::vector<EchoRequest> requests() const;
    // Handles created and not yet closed.
    std::size_t openHandles() const;

    struct State;

  private:
    std::shared_ptr<State> mState;
};

// Dotted text of an address in network byte order ("127.0.0.1").
std::string addressText(IPAddr address);
// The address of a dotted text; 0 when it is not one.
IPAddr addressOf(const std::string& text);

}  // namespace icmpapi::testing
