/*
 * Splits one input into a choice byte, control data and a datagram, passes them to readReply or
 * readError, and checks the result. For a reply, expectedReply reads the same bytes a second time
 * and says whether they answer the echo, with which status and from which offset; checkReply
 * compares the answer with that. For the error queue no exact status is worked out: checkError
 * tests rules that hold whatever the control data says. A check returns an empty string when it
 * passes and the reason when it fails, and runIcmpInput turns that into its result.
 */
#include "icmpfuzz.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "decode.h"

namespace icmpapi::detail::fuzz {

namespace {

// carriesRequest spells out the same identifier and sequence bytes by hand, so the two must change
// together.
constexpr Request kRequest{{0x45, 0x50}, 0x0007};
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kTimeExceeded = 11;
constexpr std::size_t kIpHeaderSize = 20;

// A copy of the bytes in a heap block of exactly their size (none when
// empty), so that the sanitizer sees the block's end.
std::unique_ptr<uint8_t[]> exactCopy(const uint8_t* bytes, std::size_t size) {
    // An empty part becomes a null pointer, so the readers also meet null with size 0.
    if (size == 0) return nullptr;
    auto copy = std::make_unique<uint8_t[]>(size);
    std::memcpy(copy.get(), bytes, size);
    return copy;
}

// IP_SUCCESS is not in the list, so a report read as a success fails the check.
bool knownFailure(uint32_t status) {
    return status == IP_DEST_NET_UNREACHABLE || status == IP_DEST_HOST_UNREACHABLE ||
           status == IP_TTL_EXPIRED_TRANSIT || status == IP_GENERAL_FAILURE;
}

// The echo's identifier and sequence number in the four bytes from 4 on.
bool carriesRequest(const uint8_t* icmp) {
    return icmp[4] == 0x45 && icmp[5] == 0x50 && icmp[6] == 0x00 && icmp[7] == 0x07;
}

// Where the message after an IPv4 header starts, or nothing when the bytes
// do not start with a whole one.
std::optional<std::size_t> afterIpHeader(const uint8_t* bytes, std::size_t size) {
    // The size is tested first: an empty block is null and must not be read.
    if (size < kIpHeaderSize || (bytes[0] >> 4) != 4) return std::nullopt;
    // The low nibble counts words of four bytes: 0x45 gives 5 * 4 = 20, while 0x44 gives 16 and is
    // refused below.
    const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    if (header < kIpHeaderSize || header > size) return std::nullopt;
    return header;
}

// What the datagram should come to, read here on its own: nothing, or the
// status and where the ICMP message starts.
struct Expected {
    uint32_t status;
    std::size_t icmpOffset;
};

// On a raw socket the datagram starts with its IP header, which is skipped first; on the other
// kind the ICMP message starts at offset 0.
std::optional<Expected> expectedReply(SocketKind kind, const uint8_t* datagram, std::size_t size) {
    std::size_t offset = 0;
    if (kind == SocketKind::Raw) {
        const auto header = afterIpHeader(datagram, size);
        if (!header) return std::nullopt;
        offset = *header;
    }
    // offset is at most size here, so the subtraction cannot wrap.
    if (size - offset < 8) return std::nullopt;
    const uint8_t* icmp = datagram + offset;
    if (icmp[0] == kEchoReply) {
        if (!carriesRequest(icmp)) return std::nullopt;
        return Expected{IP_SUCCESS, offset};
    }
    // An error inside the datagram counts on a raw socket only; for the other kind just an echo
    // reply is an answer.
    if (kind != SocketKind::Raw || (icmp[0] != kUnreachable && icmp[0] != kTimeExceeded)) return std::nullopt;
    const uint8_t* quoted = icmp + 8;
    const std::size_t quotedSize = size - offset - 8;
    const auto quotedHeader = afterIpHeader(quoted, quotedSize);
    // The quoted packet must reach through the eight bytes of the echo's header, as the identifier
    // and sequence number lie in its last four.
    if (!quotedHeader || quotedSize - *quotedHeader < 8) return std::nullopt;
    const uint8_t* echo = quoted + *quotedHeader;
    // The quote is of the packet that was sent, so its type is the request's and not the reply's.
    if (echo[0] != kEchoRequest || !carriesRequest(echo)) return std::nullopt;
    uint32_t status = IP_TTL_EXPIRED_TRANSIT;
    if (icmp[0] == kUnreachable) {
        // Network unreachable, unknown, prohibited and unreachable for the
        // type of service name the network; every other code the host.
        const uint8_t code = icmp[1];
        status = code == 0 || code == 6 || code == 9 || code == 11 ? IP_DEST_NET_UNREACHABLE
                                                                   : IP_DEST_HOST_UNREACHABLE;
    }
    return Expected{status, offset};
}

std::string checkReply(SocketKind kind, const uint8_t* datagram, std::size_t size, const sockaddr_in& from,
                       const msghdr& message) {
    const auto answer = readReply(kind, kRequest, datagram, size, from, message);
    const auto expected = expectedReply(kind, datagram, size);
    // Once both sides agree on whether there is an answer, a present answer means that expected
    // may be dereferenced too.
    if (answer.has_value() != expected.has_value()) {
        return answer ? "a datagram that does not answer the echo was taken for its answer"
                      : "a datagram that answers the echo was left aside";
    }
    if (!answer) return {};
    if (answer->status != expected->status) {
        return "status " + std::to_string(answer->status) + " where " + std::to_string(expected->status) +
               " was due";
    }
    if (answer->address != from.sin_addr.s_addr) return "the answer's address is not the sender's";
    // Byte 8 of an IPv4 header is the TTL; it exists because expectedReply has already required a
    // whole header.
    if (kind == SocketKind::Raw && answer->ttl != datagram[8])
        return "the answer's TTL is not the IP header's";
    if (expected->status == IP_SUCCESS) {
        // Pointers are compared, so the data must lie in the datagram itself. A raw datagram of 40
        // bytes with a 20-byte header has 12 data bytes, starting at offset 28.
        const uint8_t* data = datagram + expected->icmpOffset + 8;
        if (answer->data != data || answer->dataSize != size - expected->icmpOffset - 8) {
            return "the echoed data is not the reply's bytes after its header";
        }
    } else if (answer->dataSize != 0) {
        return "an error came with echoed data";
    }
    return {};
}

std::string checkError(const uint8_t* echo, std::size_t size, const msghdr& message) {
    const IPAddr source = htonl(INADDR_LOOPBACK);
    int failure = 0;
    const auto answer = readError(kRequest, source, echo, size, message, &failure);
    // The size test guards the reads after it, also for the null pointer of an empty datagram.
    const bool ours = size >= 8 && echo[0] == kEchoRequest && carriesRequest(echo);
    // A foreign report must leave both results unset. A report on this echo may also give neither,
    // depending on its control data.
    if (!ours && (answer || failure != 0)) return "a report about another echo was taken for this one's";
    if (answer && failure != 0) return "a report gave both an answer and a failure";
    if (answer && !knownFailure(answer->status)) {
        return "a report gave status " + std::to_string(answer->status);
    }
    if (answer && (answer->data != nullptr || answer->dataSize != 0)) return "a report came with echoed data";
    return {};
}

}  // namespace

bool runIcmpInput(const uint8_t* data, std::size_t size, std::string* why) {
    // Without the three leading bytes there is no length to read, and size - 3 below would wrap.
    if (size < 3) return true;
    const bool raw = (data[0] & 1) != 0;
    const bool errorQueue = (data[0] & 2) != 0;
    // The length is big-endian and capped at what is left: bytes 01 00 ask for 256, but an input
    // of 13 bytes gives 10 to the control data and leaves the datagram empty.
    const std::size_t controlSize =
        std::min<std::size_t>(static_cast<std::size_t>(data[1]) << 8 | data[2], size - 3);
    const auto control = exactCopy(data + 3, controlSize);
    const std::size_t datagramSize = size - 3 - controlSize;
    const auto datagram = exactCopy(data + 3 + controlSize, datagramSize);

    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    msghdr message{};
    message.msg_control = control.get();
    message.msg_controllen = controlSize;

    // With the error queue chosen, the raw bit has no effect.
    const std::string failure = errorQueue ? checkError(datagram.get(), datagramSize, message)
                                           : checkReply(raw ? SocketKind::Raw : SocketKind::Datagram,
                                                        datagram.get(), datagramSize, from, message);
    if (!failure.empty() && why) *why = failure + '\n';
    return failure.empty();
}

}  // namespace icmpapi::detail::fuzz
