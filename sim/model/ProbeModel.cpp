// The reachability probe as the model sees it: each requestPing's echo (its
// data, addresses and wait), the verdict the echo's answer binds, and the
// answer owed within the request's timeout; from the ICMP helper's journal,
// the handle each probe opens only when asked and closes before the next.
// Probes of the same timeout cannot be told apart by their echo; the model
// keeps the choices that leaves open.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "ModelParts.h"
#include "ReferenceModel.h"

namespace sim::model {

namespace {

using sim::engine::Engine;
using namespace parts;

// How late a probe's answer may come after its timeout: the request's
// hand-over to "EPC Protocols" and to "EPC Ping", the echo's return to its
// item once the wait is over (the wake-up from the time service's own
// queue, then the item's resumption), and the answer's hand-over back to
// "EPC Protocols", each within the scheduler's 10 ms.
constexpr Duration kPingSlack = 50ms;
// An answered echo returns after the engine's round trip, also when the
// request's timeout is shorter than it: the wait lasts the longer of the two.
constexpr Duration kEchoRoundTrip = 1ms;

const char* const kIcmpFaultNames[] = {"handle creation fails", "handle close fails", "send fails"};

}  // namespace

void ReferenceModel::declareProbeRows() {
    mReach.declare("relay: requestPing -> onEngineReachable");
    mReach.declare("relay: requestPing -> onEngineUnreachable");
    for (const char* fault : kIcmpFaultNames) mReach.declare(std::string("fault: icmp ") + fault);
    mReach.declare("probe: every probe closes its ICMP handle");
    mReach.declare("probe: nothing sent until asked");
}

// A requestPing: its answer is owed within its timeout, after the probes
// before it.
void ReferenceModel::probeRequest(const sim::scenario::Call& call, Duration now) {
    uint32_t timeout = call.args.empty() ? 0 : static_cast<uint32_t>(std::stoul(call.args[0]));
    // The probe sends one echo at a time: a request behind another one
    // begins once that one has ended, at its due time at the latest, and
    // then has its own wait and hand-overs.
    ++mPingRequests;
    Duration start = mProbes.empty() ? now : std::max(now, mProbes.back().due);
    const Duration wait = std::max<Duration>(std::chrono::milliseconds(timeout), kEchoRoundTrip);
    mProbes.push_back(Probe{start + wait + kPingSlack, timeout});
}

void ReferenceModel::icmpFault(IcmpFault fault, bool on) {
    hit(std::string("fault: icmp ") + kIcmpFaultNames[static_cast<int>(fault)]);
    // A probe whose handle or send fails still answers, with
    // onEngineUnreachable (a close failure does not change the verdict); one
    // whose handle creation fails sends no echo at all.
    if (fault == IcmpFault::CreateFails)
        for (auto& candidate : mProbeCandidates) candidate.createFails = on ? candidate.createFails + 1 : 0;
    keepDistinctProbeCandidates();
}

void ReferenceModel::keepDistinctProbeCandidates() {
    std::sort(mProbeCandidates.begin(), mProbeCandidates.end());
    mProbeCandidates.erase(std::unique(mProbeCandidates.begin(), mProbeCandidates.end()),
                           mProbeCandidates.end());
}

// The probe's echo as the ICMP helper sent it, with the answer it got.
void ReferenceModel::probeEcho(const Engine::Exchange& exchange) {
    // The probe sends "Data Buffer" with its zero, from the
    // controller's address on the engine link to the engine's (or
    // loopback to loopback for a local engine).
    static const std::vector<uint8_t> kData = {'D', 'a', 't', 'a', ' ', 'B', 'u', 'f', 'f', 'e', 'r', 0};
    const std::string expected = mSettings.controllerAddress + " -> " + mSettings.engineAddress;
    if (exchange.bytes != kData)
        fail("the probe's echo carried " + hexBytes(exchange.bytes) +
                 ", expected \"Data Buffer\" and its zero",
             exchange.at);
    if (exchange.text != expected && exchange.text != "127.0.0.1 -> 127.0.0.1")
        fail("the probe's echo went " + exchange.text + ", expected " + expected, exchange.at);
    const bool answered =
        exchange.number > 0 && exchange.value != 11002 && exchange.value != 11003 && exchange.value != 11010;
    // The probes run one after the other: the echo is that of the first
    // probe not yet placed whose wait it gives, the probes between having
    // got no handle.
    std::vector<ProbeCandidate> next;
    std::string given;
    for (const auto& candidate : mProbeCandidates) {
        const std::size_t first = candidate.verdicts.size();
        for (int skipped = 0; skipped <= candidate.createFails; ++skipped) {
            const std::size_t index = first + static_cast<std::size_t>(skipped);
            if (index >= mProbes.size()) break;
            if (given.empty()) given = std::to_string(mProbes[index].timeout);
            if (exchange.detail != std::to_string(mProbes[index].timeout)) continue;
            ProbeCandidate placed = candidate;
            placed.verdicts.insert(placed.verdicts.end(), static_cast<std::size_t>(skipped), false);
            placed.verdicts.push_back(answered);
            placed.createFails -= skipped;
            next.push_back(std::move(placed));
        }
    }
    if (next.empty()) {
        fail("the probe's echo waited " + exchange.detail + " ms; the request gave " +
                 (given.empty() ? std::string("no probe") : given),
             exchange.at);
        return;
    }
    mProbeCandidates = std::move(next);
    keepDistinctProbeCandidates();
}

// onEngineReachable or onEngineUnreachable: the verdict of the oldest probe.
void ReferenceModel::probeAnswer(const sim::scenario::Event& event) {
    const std::string& name = event.name;
    if (mProbes.empty()) {
        fail("client event " + describe(event.client, event.name, event.args) + " without a requestPing",
             event.at);
        return;
    }
    mProbes.pop_front();
    const bool reachable = name == "onEngineReachable";
    std::vector<ProbeCandidate> next;
    bool echoSeen = false;
    for (auto& candidate : mProbeCandidates) {
        if (candidate.verdicts.empty()) {
            // No echo seen: the probe could not send one and must say
            // unreachable. That is so only when the ICMP helper gave it no
            // handle (a failure still to come) or it had no address to send
            // from or to (no system configuration).
            if (reachable) continue;
            if (mNoConfig) next.push_back(candidate);
            if (candidate.createFails > 0) {
                next.push_back(candidate);
                --next.back().createFails;
            }
            continue;
        }
        const bool verdict = candidate.verdicts.front();
        echoSeen = true;
        if (verdict != reachable) continue;
        candidate.verdicts.pop_front();
        next.push_back(std::move(candidate));
    }
    if (next.empty() && !reachable && !echoSeen) {
        fail(
            "client event onEngineUnreachable without the probe's echo while no ICMP fault was pending; "
            "owed by \"relay: requestPing -> onEngineUnreachable\": the echo, then the answer",
            event.at);
        return;
    }
    if (next.empty()) {
        fail(std::string("client event ") + name + "; expected " +
                 (reachable ? "onEngineUnreachable" : "onEngineReachable") +
                 (echoSeen ? " for the echo's answer" : " (no echo was answered)"),
             event.at);
        return;
    }
    mProbeCandidates = std::move(next);
    keepDistinctProbeCandidates();
    hit(reachable ? "relay: requestPing -> onEngineReachable" : "relay: requestPing -> onEngineUnreachable");
}

// A line of the ICMP helper's journal: "IcmpCreateFile -> 3", "IcmpCreateFile
// -> failed 24", "IcmpSendEcho2Ex 3 a -> b size=12 reply=68 timeout=500",
// "IcmpCloseHandle 3", "IcmpCloseHandle 3 -> failed 5".
void ReferenceModel::probeIcmp(const Engine::Exchange& exchange) {
    const std::string& line = exchange.detail;
    const Duration at = exchange.at;
    auto numberAfter = [&line](std::size_t from) -> std::optional<int32_t> {
        char* end = nullptr;
        const long value = std::strtol(line.c_str() + from, &end, 10);
        if (end == line.c_str() + from) return std::nullopt;
        return static_cast<int32_t>(value);
    };
    if (line.rfind("IcmpCreateFile", 0) == 0) {
        // Every probe is one request: it opens its handle only when asked,
        // and closes the handle of the probe before it first.
        if (++mIcmpCreates > mPingRequests) {
            fail("the probe asked the ICMP helper for a handle (" + line +
                     ") with no requestPing waiting: " + std::to_string(mPingRequests) + " requested, " +
                     std::to_string(mIcmpCreates) + " handles asked for; the probe sends nothing until asked",
                 at);
            return;
        }
        hit("probe: nothing sent until asked");
        if (!mIcmpOpen.empty()) {
            fail("the probe asked for a new ICMP handle (" + line + ") with handle " +
                     std::to_string(mIcmpOpen.begin()->first) +
                     " of the probe before still open: every probe closes the handle it opened",
                 at);
            return;
        }
        const auto arrow = line.find(" -> ");
        if (arrow == std::string::npos || line.compare(arrow + 4, 6, "failed") == 0) return;
        // The send follows in the same work item.
        if (const auto handle = numberAfter(arrow + 4)) mIcmpOpen[*handle] = at + kRelayDue;
        return;
    }
    if (line.rfind("IcmpSendEcho2Ex ", 0) == 0) {
        const auto handle = numberAfter(16);
        const auto timeoutAt = line.find(" timeout=");
        if (!handle || timeoutAt == std::string::npos) return;  // the send's outcome
        auto open = mIcmpOpen.find(*handle);
        if (open == mIcmpOpen.end()) {
            fail("the probe's echo on ICMP handle " + std::to_string(*handle) +
                     ", which it did not open or had closed",
                 at);
            return;
        }
        // The send waits up to its timeout; the close follows it in the same
        // work item.
        const auto timeout = numberAfter(timeoutAt + 9).value_or(0);
        open->second = at + std::chrono::milliseconds(timeout) + kPingSlack;
        return;
    }
    if (line.rfind("IcmpCloseHandle ", 0) == 0) {
        const auto handle = numberAfter(16);
        if (!handle) return;
        if (mIcmpOpen.erase(*handle) == 0) {
            fail("the probe closed ICMP handle " + std::to_string(*handle) +
                     ", which it did not open or had closed already",
                 at);
            return;
        }
        hit("probe: every probe closes its ICMP handle");
        // A close the helper fails is traced with the system's error.
        const auto failed = line.find(" -> failed ");
        if (failed != std::string::npos) {
            if (const auto code = numberAfter(failed + 11))
                oweRecord("trace 1 IcmpCloseHandle failed: [" + std::to_string(*code) + "]", 1, at,
                          "probe: every probe closes its ICMP handle");
        }
    }
}

// A handle whose close is overdue; true when one is.
bool ReferenceModel::icmpSettle(Duration now) {
    for (const auto& [handle, due] : mIcmpOpen) {
        if (now > due) {
            fail("the probe's ICMP handle " + std::to_string(handle) + " was not closed by " +
                     secondsText(due) +
                     " (its echo's wait and the hand-over after it): every probe closes the handle it "
                     "opened, owed by \"probe: every probe closes its ICMP handle\"",
                 now);
            return true;
        }
    }
    return false;
}

// A probe whose answer is overdue; true when one is.
bool ReferenceModel::probeSettle(Duration now) {
    for (const auto& probe : mProbes) {
        if (now > probe.due) {
            fail("a requestPing got no answer within its timeout of " + std::to_string(probe.timeout) +
                     " ms: owed by " + secondsText(probe.due) +
                     " by \"relay: requestPing -> onEngineReachable\" or \"relay: requestPing -> "
                     "onEngineUnreachable\"",
                 now);
            return true;
        }
    }
    return false;
}

}  // namespace sim::model
