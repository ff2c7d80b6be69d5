#pragma once

// The engine's boot-ROM console classifier: takes the console text out of a
// TUIF engine event (SUID 0x5700) and sorts its lines into typed messages with
// their captured parts and outcome flags, by a fixed table of patterns. Both
// operations only read constant tables and may run on any thread at once.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zarn/iface/tuifi/Tuif.h"

namespace zarn::dvcprx::tuif {

// The kinds of console line. Value 4 is not used.
enum MessageType : int32_t {
    MessageType_BootromError = 0,
    MessageType_DownloadModeOrange = 1,
    MessageType_DownloadMode = 2,
    MessageType_DownloadShell = 3,
    MessageType_WritingBootrom = 5,
    MessageType_UploadingFile = 6,
    MessageType_UploadingFileFailed = 7,
    MessageType_FileProgress = 8,
    MessageType_Rebooting = 9,
    MessageType_RequestRebootViaResetKey = 10,
    MessageType_RequestRebootViaPowerSwitch = 11,
    MessageType_DeepSleepEnter = 12,
    MessageType_DeepSleepLeave = 13,
    MessageType_Other = 14,
};

class Bootrom {
  public:
    // One classified console line.
    struct Message {
        // Capture groups 1 to n of the matching pattern; a group that took no
        // part gives an empty text.
        std::vector<std::string> submatches;
        MessageType messageType = MessageType_Other;
        bool succeeded = false;
        bool failed = false;

        bool operator==(const Message&) const = default;
    };

    // The SUID of the engine's boot-ROM console events.
    static constexpr uint32_t kSuid = 0x5700;

    // The console text of an event without its carriage returns and line
    // feeds. An event of another SUID is reported and read all the same.
    static std::string getBootromString(std::shared_ptr<zarn::iface::tuifi::IEvent> event);
    // The messages of every line of the text, in the order found; a line that
    // several patterns match gives one message for each, in type order.
    static std::vector<Message> parse(std::string text);

    // Pattern text of each type that has one, ordered by type.
    static const std::map<MessageType, std::string> messagePatterns;
    // Printable name of each type, ordered by type.
    static const std::map<MessageType, std::string> messageTypeNames;
};

}  // namespace zarn::dvcprx::tuif
