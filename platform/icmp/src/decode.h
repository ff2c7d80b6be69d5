#pragma once

// The ICMP helper's reading of what its socket gives back: a datagram (an
// echo reply, or on a raw socket any ICMP message of the host, IP header
// first) and a report of the socket's error queue. Both come from the
// network: every byte and every control message is read only within the
// sizes received, and whatever is not about this echo is left aside. Not part
// of the interface the module compiles against.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "icmpapi.h"

namespace icmpapi::detail {

enum class SocketKind { Datagram, Raw };

constexpr std::size_t kIcmpHeaderSize = 8;

// The echo request a socket sent: its identifier as it is on the wire and its
// sequence number.
struct Request {
    uint8_t id[2] = {};
    uint16_t sequence = 0;
};

// What a datagram or an error report says of the request. data points into
// the datagram read.
struct Answer {
    IPAddr address = 0;
    uint32_t status = IP_SUCCESS;
    uint8_t ttl = 0;
    const uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};

// Whether the ICMP message, from its header on, is the request.
bool isOurRequest(const Request& request, const uint8_t* icmp, std::size_t size);

// One datagram of the socket, of size bytes, from the sender given, with the
// control data of message (msg_control, msg_controllen as received): the
// answer when it answers the request, else nothing.
std::optional<Answer> readReply(SocketKind kind, const Request& request, const uint8_t* datagram,
                                std::size_t size, const sockaddr_in& from, const msghdr& message);

// One report of the error queue: the echo it is about, of size bytes from
// its ICMP header on, and the report in the control data of message. The
// answer when the network or the local stack says the request's destination
// is unreachable; nothing when the report is not about the request, or, with
// *failure set to the error, when it is a local failure of another kind.
std::optional<Answer> readError(const Request& request, IPAddr source, const uint8_t* echo, std::size_t size,
                                const msghdr& message, int* failure);

}  // namespace icmpapi::detail
