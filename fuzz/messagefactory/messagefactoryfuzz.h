#pragma once

// One fuzz input through the R742MNP engine message factory's decoding, shared
// by the libFuzzer target and the corpus replay test of every build. Each
// input gets a fresh linked TuifR742MNP on the deterministic platform with the
// TUIF library's fake; the event goes to the factory's eventNotify as the
// session would hand it over, then "EPC Tuif" is drained.
//
// Input (shorter than 5 bytes: ignored):
//   bytes 0..3  SUID selector, little-endian
//   byte  4     switches
//                 bit 0     the selector is an index, modulo 5, into the
//                           decoded SUIDs 0x0010, 0x0020, 0x0241, 0x0A12,
//                           0x5700 instead of the SUID itself
//                 bits 1-2  the event's byte count: 0 the payload's size;
//                           1 that size plus 1 + extra, beyond the data;
//                           2 that size less extra (not below 0), so that the
//                           words hold bytes not counted; 3 0xFFFFFFFF
//                 bit 3     not used
//                 bits 4-7  extra, 0..15
//   bytes 5..   the payload: the words' memory image, the last word padded
//               with zero bytes, so that a read past the words shows.
//
// The outcome checked: the fatal reports, in order and by exact text; the
// client calls reached after draining (none before: decoding only queues);
// the decoding traces "Engine power state: WAIT" and "YS_SUID_SHUTDOWN ...",
// made exactly when due; nothing sent on the session. A field not wholly
// received is never decoded: its message calls no handler.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::dvcprx::epc_tavik::fuzz {

// False when the outcome breaks what the factory promises; why, when given,
// then says what was expected and what came.
bool runMessageFactoryInput(const uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace zarn::dvcprx::epc_tavik::fuzz
