#pragma once

// The system's ICMP echo helper: open a handle, send one echo from a source
// address to a destination and wait for the answer, close the handle.
// Addresses are IPv4 addresses in network byte order, as inet_pton gives them.
// Failures set the calling thread's last error (zarn::lang::System).

#include <cstddef>
#include <cstdint>

using IPAddr = uint32_t;
using HANDLE = void*;
using DWORD = uint32_t;
using WORD = uint16_t;
using BOOL = int;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Reply status values.
constexpr uint32_t IP_SUCCESS = 0;
constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
constexpr uint32_t IP_GENERAL_FAILURE = 11050;

struct IP_OPTION_INFORMATION {
    uint8_t Ttl;
    uint8_t Tos;
    uint8_t Flags;
    uint8_t OptionsSize;
    uint8_t* OptionsData;
};

// One reply record; the records are written at the start of the reply buffer,
// followed by the echoed data.
struct ICMP_ECHO_REPLY {
    IPAddr Address;
    uint32_t Status;
    uint32_t RoundTripTime;
    uint16_t DataSize;
    uint16_t Reserved;
    void* Data;
    IP_OPTION_INFORMATION Options;
};

using PIO_APC_ROUTINE = void (*)(void*, void*, uint32_t);

// INVALID_HANDLE_VALUE on failure, with the last error set (no ICMP socket
// may be opened on this system).
HANDLE IcmpCreateFile();

// The number of replies written to replyBuffer, 0 on failure (last error set).
// event, apcRoutine and apcContext must be null: the call waits for the answer
// up to timeout milliseconds. Replies that are not answers to this echo are
// ignored. The one record written says what happened:
// - IP_SUCCESS: Address is the replying node, RoundTripTime in milliseconds,
//   the echoed data follows the record as far as replySize allows (DataSize);
// - IP_DEST_NET_UNREACHABLE / IP_DEST_HOST_UNREACHABLE / IP_TTL_EXPIRED_TRANSIT
//   / IP_GENERAL_FAILURE: Address is the node that reported the error;
// - IP_REQ_TIMED_OUT: no answer within the timeout; Address is 0.
// replySize must hold at least one record; nothing is written past replySize.
// requestOptions may be null; otherwise its Ttl and Tos are used (no IP options).
DWORD IcmpSendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, void* apcContext,
                      IPAddr sourceAddress, IPAddr destinationAddress, void* requestData, WORD requestSize,
                      IP_OPTION_INFORMATION* requestOptions, void* replyBuffer, DWORD replySize,
                      DWORD timeout);

// Zero on failure (not a handle of IcmpCreateFile, or already closed). A send
// still waiting on the handle is cut short as by IcmpCancelEcho.
BOOL IcmpCloseHandle(HANDLE icmpHandle);

// Addition of this system: cuts short, from any thread, an IcmpSendEcho2Ex that
// waits on the handle. That send, and every later one on the handle, gives 0
// with the last error ECANCELED; the handle must still be closed. Zero on
// failure (not an open handle).
BOOL IcmpCancelEcho(HANDLE icmpHandle);
