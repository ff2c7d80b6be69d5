#pragma once

// One fuzz input through the ICMP helper's reading of its socket (the echo
// reply, an ICMP error quoting an echo, a report of the error queue), shared
// by the libFuzzer target and the corpus replay test of every build. The
// input is one byte of choices, two of control data length and then the
// control data and the datagram, each copied to a buffer of exactly its own
// size, so that a read past either shows under AddressSanitizer.
//
// Byte 0: bit 0 a raw socket (else an ICMP datagram socket), bit 1 the error
// queue (else the datagram itself). The echo being answered has the
// identifier 0x4550 and the sequence number 0x0007, from 127.0.0.1.
//
// What is checked besides the reads: an answer's data lies within the
// datagram; an echo reply is taken only with the echo's identifier and
// sequence number; an error is taken only when it quotes the echo; every
// status is one the helper gives.

#include <cstddef>
#include <cstdint>
#include <string>

namespace icmpapi::detail::fuzz {

// False when a check fails; why, when given, then says which.
bool runIcmpInput(const uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace icmpapi::detail::fuzz
