#pragma once

// One fuzz input through the accessor link's connect sequence, shared by the
// libFuzzer target and the corpus replay test of every build. The platform
// (deterministic queues, virtual clock, capture sink) and the configuration
// with its made-up identity are set up once per process; each input gets a
// fresh AccessorR742MNP, a scripted accessor service and a connector. The
// input scripts what the service answers to each message of the sequence,
// through its restarts: fuzzed reply fields, errors, replies without a
// message, messages left unanswered, and the service's and the module's own
// calls in between.
//
// Input (empty: ignored):
//   byte 0   setup: bit 0 a model without a scanner; bit 1 a device text too
//            long for the login token, so that the token cannot be built
//   then at most 24 operations, each one byte and the argument bytes it
//   takes; a missing byte reads as 0. Bits 0-3 say what, bits 4-6 are an
//   argument, bit 7 lets the clock run on to the next timer afterwards (the
//   retry pause), so that a script reaches every restart in few operations:
//     0-2  reply to the oldest message: result byte r (below 192: result 1,
//          else r - 192), then field 16's byte, then fields 15 and 12 (two
//          bytes each, little-endian)
//     3    reply to the oldest message: result (4 bytes), then one more field:
//          its index (1 byte) and value (4 bytes)
//     4    the oldest message fails (the service's error)
//     5    a reply to the oldest message that hands over no message
//     6    reply with result 1 to the newest message (out of order)
//     7    the service confirms the connect sequence
//     8    the service says the disconnect sequence is complete
//     9    the service reports a connection error
//     10   a session notification (argument: 0 first kind, 1 second kind,
//          else the session's connected call)
//     11   the module asks to disconnect the device
//     12   the module asks to connect the device
//     13   the clock moves on by the argument in seconds
//     14   nothing: the oldest message stays unanswered for now
//     15   the module closes the service session while messages are pending;
//          every later operation is skipped
//   Every operation is followed by draining the queues. The input ends with
//   the module's teardown: disconnect, the pending messages failed, the
//   disconnect confirmed, the session closed.
//
// What is checked: no diagnostic record ever carries the login code or the
// device text; every fatal report has severity 1 and code 11504; the client
// hears onAccessorConnected no more often than the service confirmed the
// sequence; error 11520 at most once per connect request; and nothing keeps
// the Accessor once the teardown is done and its retry timers have run out.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::dvcprx::epc_tavik::fuzz {

// False when a check fails; why, when given, then says which.
bool runAccessorInput(const uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace zarn::dvcprx::epc_tavik::fuzz
