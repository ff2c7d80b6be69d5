// The reachability probe as the model sees it: each requestPing's echo (its
// data, addresses and wait), the verdict the echo's answer binds, and the
// answer owed within the request's timeout. Probes of the same timeout cannot
// be told apart by their echo; the model keeps the choices that leaves open.

#include <chrono>

#include "ModelParts.h"
#include "ReferenceModel.h"

namespace sim::model {

namespace {

using sim::engine::Engine;
using namespace parts;

// How late a probe's answer may come after its timeout: the request's
// hand-over to "EPC Protocols" and to "EPC Ping", and the answer's back to
// "EPC Protocols", each within the scheduler's 10 ms.
constexpr Duration kPingSlack = 30ms;

const char* const kIcmpFaultNames[] = {"handle creation fails", "handle close fails", "send fails"};

}  // namespace

void ReferenceModel::declareProbeRows() {
    mReach.declare("relay: requestPing -> onEngineReachable");
    mReach.declare("relay: requestPing -> onEngineUnreachable");
    for (const char* fault : kIcmpFaultNames) mReach.declare(std::string("fault: icmp ") + fault);
}

// A requestPing: its answer is owed within its timeout, after the probes
// before it.
void ReferenceModel::probeRequest(const sim::scenario::Call& call, Duration now) {
    uint32_t timeout = call.args.empty() ? 0 : static_cast<uint32_t>(std::stoul(call.args[0]));
    Duration start = mProbes.empty() ? now : std::max(now, mProbes.back().due - kPingSlack);
    mProbes.push_back(Probe{start + std::chrono::milliseconds(timeout) + kPingSlack, timeout, std::nullopt});
}

void ReferenceModel::icmpFault(IcmpFault fault, bool on) {
    hit(std::string("fault: icmp ") + kIcmpFaultNames[static_cast<int>(fault)]);
    // A probe whose handle or send fails still answers, with onEngineUnreachable
    // (a close failure does not change the verdict).
    if (fault != IcmpFault::CloseFails) mIcmpFaulted = on;
    if (fault == IcmpFault::CreateFails) mIcmpCreateFails = on ? mIcmpCreateFails + 1 : 0;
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
    for (auto& probe : mProbes) {
        if (probe.reachable) continue;
        if (exchange.detail != std::to_string(probe.timeout) && mIcmpCreateFails > 0) {
            // This probe got no handle and sent nothing: it answers
            // unreachable, and the echo is a later probe's.
            --mIcmpCreateFails;
            probe.reachable = false;
            probe.noHandle = true;
            continue;
        }
        if (exchange.detail != std::to_string(probe.timeout))
            fail("the probe's echo waited " + exchange.detail + " ms; the request gave " +
                     std::to_string(probe.timeout),
                 exchange.at);
        bool answered = exchange.number > 0 && exchange.value != 11002 && exchange.value != 11003 &&
                        exchange.value != 11010;
        probe.reachable = answered;
        break;
    }
}

// onEngineReachable or onEngineUnreachable: the verdict of the oldest probe.
void ReferenceModel::probeAnswer(const sim::scenario::Event& event) {
    const std::string& name = event.name;
    if (mProbes.empty()) {
        fail("client event " + describe(event.client, event.name, event.args) + " without a requestPing",
             event.at);
        return;
    }
    Probe probe = mProbes.front();
    mProbes.pop_front();
    bool reachable = name == "onEngineReachable";
    // No echo seen: the probe could not send one (a fault of the ICMP
    // helper) and must say unreachable.
    bool expected = probe.reachable.value_or(false);
    if (!reachable && expected) {
        // Probes of the same timeout cannot be told apart by their echo:
        // this one may have got no handle, each echo of the probes of the
        // same timeout that follow it being the next one's. The probe
        // without a handle is then this one instead of the one of that
        // run taken for it, or one whose echo has not come yet, past the
        // probes of other timeouts that sent nothing.
        bool carried = true;
        for (auto& later : mProbes) {
            if (later.timeout != probe.timeout) {
                // A probe of another timeout with no echo of its own
                // sent nothing either; one with an echo ends the run,
                // unless handle failures are still to be placed: it may
                // have got none too, its echo being a later probe's of
                // its own timeout.
                if (!later.reachable || later.noHandle) continue;
                if (mIcmpCreateFails > 0) continue;
                break;
            }
            if (later.noHandle || (!later.reachable && mIcmpCreateFails > 0)) {
                if (!later.noHandle) --mIcmpCreateFails;
                later.noHandle = false;
                later.reachable = carried;
                expected = false;
                break;
            }
            if (!later.reachable) break;
            std::swap(carried, *later.reachable);
        }
    }
    // A probe that sent no echo answers unreachable only when the ICMP
    // helper gave it no handle (a failure still to come) or it had no
    // address to send from or to (no system configuration).
    if (!reachable && !probe.reachable && !probe.noHandle && !mNoConfig) {
        if (mIcmpCreateFails <= 0) {
            fail(
                "client event onEngineUnreachable without the probe's echo while no ICMP fault was pending; "
                "owed by \"relay: requestPing -> onEngineUnreachable\": the echo, then the answer",
                event.at);
            return;
        }
        --mIcmpCreateFails;
    }
    if (reachable != expected) {
        fail(std::string("client event ") + name + "; expected " +
                 (expected ? "onEngineReachable" : "onEngineUnreachable") +
                 (probe.reachable ? " for the echo's answer" : " (no echo was answered)"),
             event.at);
        return;
    }
    hit(reachable ? "relay: requestPing -> onEngineReachable" : "relay: requestPing -> onEngineUnreachable");
}

// A probe whose answer is overdue; true when one is.
bool ReferenceModel::probeSettle(Duration now) {
    for (const auto& probe : mProbes) {
        if (now > probe.due) {
            fail("a requestPing got no answer within its timeout of " + std::to_string(probe.timeout) +
                     " ms: owed by " + secondsText(probe.due) + " by \"relay: requestPing -> " +
                     (probe.reachable.value_or(false) ? "onEngineReachable" : "onEngineUnreachable") + "\"",
                 now);
            return true;
        }
    }
    return false;
}

}  // namespace sim::model
