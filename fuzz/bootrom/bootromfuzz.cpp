/*
 * Checks the console classifier against a reference. The payload is read twice, once as an event
 * whose text getBootromString() extracts and once as raw text, and both texts go through parse().
 * Each result must have the right number of captures for its message type and equal the list that
 * parseWithEveryPattern() gives.
 */
#include "bootromfuzz.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bootrom.h"
#include "bootromreference.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"

namespace zarn::dvcprx::tuif::fuzz {

namespace {

std::size_t captureCount(MessageType type) {
    switch (type) {
        case MessageType_BootromError:
        case MessageType_UploadingFileFailed:
        case MessageType_FileProgress:
            return 2;
        case MessageType_UploadingFile:
            return 1;
        default:
            return 0;
    }
}

bool wellFormed(const std::vector<Bootrom::Message>& messages) {
    for (const Bootrom::Message& m : messages) {
        if (!Bootrom::messagePatterns.contains(m.messageType)) return false;
        if (m.submatches.size() != captureCount(m.messageType)) return false;
        // The two flags are judged from a second capture, so a message with fewer cannot carry
        // one.
        if ((m.failed || m.succeeded) && m.submatches.size() != 2) return false;
    }
    return true;
}

}  // namespace

bool runBootromInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return true;
    }
    uint8_t switches = data[0];
    const uint8_t* payload = data + 1;
    std::size_t payloadSize = size - 1;

    // Words sized to the payload exactly, so that a read past them shows.
    std::vector<uint32_t> words((payloadSize + 3) / 4, 0);
    // An empty payload can leave the vector without storage, and memcpy must not be given a null
    // pointer even for zero bytes.
    if (payloadSize > 0) {
        std::memcpy(words.data(), payload, payloadSize);
    }
    uint32_t suid = (switches & 1) ? 0x5701 : Bootrom::kSuid;
    // A payload of 5 bytes fills two words, the last padded with zeros, and is announced as 5
    // bytes, or as 69 with the switch set.
    auto byteCount = static_cast<uint32_t>(payloadSize + ((switches & 2) ? 64 : 0));
    auto event = zarn::iface::tuifi::testing::FakeTuif::makeEvent(suid, std::move(words), byteCount);

    std::string text = Bootrom::getBootromString(event);
    bool ok = text.find_first_of("\r\n") == std::string::npos;
    // At most the payload's words after the length field.
    ok = ok && text.size() + 4 <= std::max<std::size_t>((payloadSize + 3) / 4 * 4, 4);
    // The classifier gives exactly what every pattern tried in order gives.
    const std::string raw(reinterpret_cast<const char*>(payload), payloadSize);
    for (const std::string* input : {static_cast<const std::string*>(&text), &raw}) {
        std::vector<Bootrom::Message> messages = Bootrom::parse(*input);
        ok = ok && wellFormed(messages);
        ok = ok && messages == reference::parseWithEveryPattern(*input);
    }
    return ok;
}

}  // namespace zarn::dvcprx::tuif::fuzz
