#include "decode.h"

#include <linux/errqueue.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <cerrno>
#include <cstring>

namespace icmpapi::detail {

namespace {

uint32_t unreachableStatus(uint8_t code) {
    switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS:
            return IP_DEST_NET_UNREACHABLE;
        default:
            return IP_DEST_HOST_UNREACHABLE;
    }
}

uint32_t errorStatus(uint8_t type, uint8_t code) {
    switch (type) {
        case ICMP_DEST_UNREACH:
            return unreachableStatus(code);
        case ICMP_TIME_EXCEEDED:
            return IP_TTL_EXPIRED_TRANSIT;
        default:
            return IP_GENERAL_FAILURE;
    }
}

// One control message: its level, its type and its data.
struct Control {
    int level;
    int type;
    const uint8_t* data;
    std::size_t size;
};

// Walks the control messages within msg_controllen, as CMSG_FIRSTHDR and
// CMSG_NXTHDR would, but also keeps each message's data within the control
// data received: a message whose length is too short or runs past the end
// ends the walk. visit returns true to stop.
template <typename Visit>
void forEachControl(const msghdr& message, Visit visit) {
    const auto* base = static_cast<const uint8_t*>(message.msg_control);
    const std::size_t total = base != nullptr ? message.msg_controllen : 0;
    std::size_t offset = 0;
    while (total - offset >= sizeof(cmsghdr)) {
        cmsghdr header;
        std::memcpy(&header, base + offset, sizeof header);
        const std::size_t length = header.cmsg_len;
        if (length < CMSG_LEN(0) || length > total - offset) {
            return;
        }
        if (visit(Control{header.cmsg_level, header.cmsg_type, base + offset + CMSG_LEN(0),
                          length - CMSG_LEN(0)})) {
            return;
        }
        const std::size_t step = CMSG_ALIGN(length);
        if (step > total - offset) {
            return;
        }
        offset += step;
    }
}

bool matches(const Request& request, const uint8_t* icmp) {
    return icmp[4] == request.id[0] && icmp[5] == request.id[1] &&
           icmp[6] == static_cast<uint8_t>(request.sequence >> 8) &&
           icmp[7] == static_cast<uint8_t>(request.sequence);
}

// The size of the IPv4 header that starts the bytes, or 0 when they do not
// start with a whole one.
std::size_t ipHeaderSize(const uint8_t* bytes, std::size_t size) {
    if (size < sizeof(iphdr) || (bytes[0] >> 4) != 4) {
        return 0;
    }
    const std::size_t header = static_cast<std::size_t>(bytes[0] & 0x0f) * 4;
    return header >= sizeof(iphdr) && header <= size ? header : 0;
}

}  // namespace

bool isOurRequest(const Request& request, const uint8_t* icmp, std::size_t size) {
    return size >= kIcmpHeaderSize && icmp[0] == ICMP_ECHO && matches(request, icmp);
}

std::optional<Answer> readReply(SocketKind kind, const Request& request, const uint8_t* datagram,
                                std::size_t size, const sockaddr_in& from, const msghdr& message) {
    const uint8_t* icmp = datagram;
    uint8_t ttl = 0;
    forEachControl(message, [&](const Control& c) {
        if (c.level == IPPROTO_IP && c.type == IP_TTL && c.size >= sizeof(int)) {
            int value = 0;
            std::memcpy(&value, c.data, sizeof value);
            ttl = static_cast<uint8_t>(value);
        }
        return false;
    });
    if (kind == SocketKind::Raw) {
        // A raw socket sees every ICMP datagram of the host, IP header first.
        const std::size_t header = ipHeaderSize(icmp, size);
        if (header == 0) {
            return std::nullopt;
        }
        ttl = icmp[8];
        icmp += header;
        size -= header;
    }
    if (size < kIcmpHeaderSize) {
        return std::nullopt;
    }
    Answer answer;
    answer.address = from.sin_addr.s_addr;
    answer.ttl = ttl;
    if (icmp[0] == ICMP_ECHOREPLY) {
        if (!matches(request, icmp)) {
            return std::nullopt;
        }
        answer.data = icmp + kIcmpHeaderSize;
        answer.dataSize = size - kIcmpHeaderSize;
        return answer;
    }
    if (kind == SocketKind::Raw && (icmp[0] == ICMP_DEST_UNREACH || icmp[0] == ICMP_TIME_EXCEEDED)) {
        // The error quotes the IP header and the first bytes of the echo it
        // is about.
        const uint8_t* quoted = icmp + kIcmpHeaderSize;
        const std::size_t quotedSize = size - kIcmpHeaderSize;
        const std::size_t quotedHeader = ipHeaderSize(quoted, quotedSize);
        if (quotedHeader == 0 || !isOurRequest(request, quoted + quotedHeader, quotedSize - quotedHeader)) {
            return std::nullopt;
        }
        answer.status = errorStatus(icmp[0], icmp[1]);
        return answer;
    }
    return std::nullopt;
}

std::optional<Answer> readError(const Request& request, IPAddr source, const uint8_t* echo, std::size_t size,
                                const msghdr& message, int* failure) {
    if (!isOurRequest(request, echo, size)) {
        return std::nullopt;
    }
    std::optional<Answer> answer;
    forEachControl(message, [&](const Control& c) {
        if (c.level != IPPROTO_IP || c.type != IP_RECVERR || c.size < sizeof(sock_extended_err)) {
            return false;
        }
        sock_extended_err error{};
        std::memcpy(&error, c.data, sizeof error);
        if (error.ee_origin == SO_EE_ORIGIN_ICMP) {
            Answer icmp;
            // The node that sent the error follows the report, when it is
            // there at all.
            if (c.size >= sizeof error + sizeof(sockaddr_in)) {
                sockaddr_in offender{};
                std::memcpy(&offender, c.data + sizeof error, sizeof offender);
                icmp.address = offender.sin_family == AF_INET ? offender.sin_addr.s_addr : 0;
            }
            icmp.status = errorStatus(error.ee_type, error.ee_code);
            answer = icmp;
        } else if (error.ee_origin == SO_EE_ORIGIN_LOCAL &&
                   (error.ee_errno == ENETUNREACH || error.ee_errno == EHOSTUNREACH)) {
            Answer local;
            local.address = source;
            local.status = error.ee_errno == ENETUNREACH ? IP_DEST_NET_UNREACHABLE : IP_DEST_HOST_UNREACHABLE;
            answer = local;
        } else {
            *failure = error.ee_errno != 0 ? static_cast<int>(error.ee_errno) : EIO;
        }
        return true;
    });
    return answer;
}

}  // namespace icmpapi::detail
