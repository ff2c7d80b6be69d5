// The boot-ROM console as the model knows it: the text of an engine console
// event, its classification by the 13 patterns of the console's message types
// (in type order, each compiled once as a Perl-syntax expression and matched
// against the whole line; every pattern that matches yields its own message)
// and the controller events the messages owe.

#include <algorithm>
#include <boost/regex.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ModelParts.h"
#include "ReferenceModel.h"

namespace sim::model {

namespace {

using sim::scenario::Client;

// The controller events the console's message types lead to; none for the
// others.
const char* consoleHandler(int type) {
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
            return "onEnterBootrom";
        case 9:
            return "onEngineIsRebooting";
        case 11:
            return "onRequestRebootViaPowerSwitch";
        default:
            return nullptr;
    }
}

const char* const kConsoleTypeNames[] = {"BootromError",
                                         "DownloadModeOrange",
                                         "DownloadMode",
                                         "DownloadShell",
                                         "(4)",
                                         "WritingBootrom",
                                         "UploadingFile",
                                         "UploadingFileFailed",
                                         "FileProgress",
                                         "Rebooting",
                                         "RequestRebootViaResetKey",
                                         "RequestRebootViaPowerSwitch",
                                         "DeepSleepEnter",
                                         "DeepSleepLeave"};

const std::vector<std::pair<int, boost::regex>>& patterns() {
    static const auto* compiled = [] {
        const std::pair<int, const char*> table[] = {
            {0, "ECODE,E([[:digit:]]+),([[:digit:]]+).*"},
            {1, "(?:DLM|EXT),-{3,} Download Mode -{3,}.*"},
            {2, "(?:DLM|EXT),Download Mode Version.*"},
            {3, "(?:DLM|EXT),<{10,} download-shell >{10,}.*"},
            {5, "(?:DLM|EXT),\\[BOOTROM\\] Writing... Don't cut power.*"},
            {6, "(?:DLM|EXT),/{3,}Upload '(.*)'\\. Do not cut power./{3,}.*"},
            {7, "(?:DLM|EXT),\\[(.*) /Upload\\] (NG)!.*"},
            {8, "(?:DLM|EXT),\\[([^/]*)\\] (.*)"},
            {9, "(?:DLM|EXT),\\+{3,} REBOOT \\+{3,}.*"},
            {10, "(?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*"},
            {11, "(?:DLM|EXT),\\+{3,} Switch OFF the power then ON. \\+{3,}.*"},
            {12, "(?:DLM|EXT),DEEPSLEEP IN"},
            {13, "(?:DLM|EXT),DEEPSLEEP OUT"},
        };
        auto* list = new std::vector<std::pair<int, boost::regex>>;
        for (const auto& [type, text] : table)
            list->emplace_back(type, boost::regex(text, boost::regex::perl));
        return list;
    }();
    return *compiled;
}

}  // namespace

std::vector<int> classifyConsole(const std::string& text) {
    std::vector<int> types;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const auto& [type, pattern] : patterns()) {
            try {
                if (boost::regex_match(line, pattern)) types.push_back(type);
            } catch (const std::exception&) {
                // A line too complex for the matcher matches nothing.
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return types;
}

void ReferenceModel::declareConsoleRows() {
    mReach.declare("suid 0x5700: console");
    for (int type = 0; type <= 13; ++type) {
        if (type == 4) continue;
        mReach.declare(std::string("console: ") + kConsoleTypeNames[type]);
    }
    mReach.declare("console: no message");
    mReach.declare("console: the text traced without its line ends");
}

// An engine console event's bytes: the messages its text classifies as, each
// owing its controller event.
void ReferenceModel::consoleEvent(const std::vector<uint8_t>& bytes, Duration due) {
    const std::size_t count = bytes.size();
    hit("suid 0x5700: console");
    // The text: N from the first four bytes, then N bytes as far as
    // the data goes, carriage returns and line feeds left out.
    std::string text;
    if (count >= 4) {
        int32_t n = static_cast<int32_t>(
            static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
        bool whole = n <= 0 || static_cast<std::size_t>(n) <= count - 4;
        for (int32_t i = 0; i < n && 4 + static_cast<std::size_t>(i) < count; ++i) {
            char c = static_cast<char>(bytes[4 + i]);
            if (c != '\r' && c != '\n') text += c;
        }
        if (!whole) {
            // A count past the data: the bytes present, or nothing.
            auto types = classifyConsole(text);
            for (int type : types)
                if (const char* handler = consoleHandler(type))
                    owe("tuif device", Owed{Client::Controller, handler, {}, true, due, {}});
            return;
        }
    }
    auto types = classifyConsole(text);
    // The text and each message found are traced at level 2, the text as
    // extracted: a carriage return or line feed of the engine's line ends is
    // not in it. A text with other control bytes or bytes above 0x7e is shown
    // as the diagnostic service writes it, which the model does not restate.
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7e;
    });
    if (printable) {
        hit("console: the text traced without its line ends");
        oweRecord("trace 2 [getBootromString=" + text + "]", 2, due - parts::kRelayDue,
                  "console: the text traced without its line ends");
    }
    if (types.empty()) hit("console: no message");
    for (int type : types) {
        hit(std::string("console: ") + kConsoleTypeNames[type]);
        if (printable) {
            oweRecord(std::string("trace 2 [MessageType=MessageType_") + kConsoleTypeNames[type] + "]", 2,
                      due - parts::kRelayDue, "console: the text traced without its line ends");
        }
        if (const char* handler = consoleHandler(type))
            owe("tuif device", Owed{Client::Controller, handler, {}, false, due, {}});
    }
}

}  // namespace sim::model
