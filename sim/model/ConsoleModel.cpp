// The boot-ROM console as the model knows it: the text of an engine console
// event, its classification by the 13 patterns of the console's message types
// (in type order, each compiled once as a Perl-syntax expression and matched
// against the whole line; every pattern that matches yields its own message)
// and the controller events the messages owe, with the level-2 records of the
// text, the parser and the Tuif's handlers.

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

// One message the console's text classifies as: its type and the text of
// each capture group of its pattern, in order (empty for a group that took no
// part).
struct ConsoleMessage {
    int type = 0;
    std::vector<std::string> submatches;
};

std::vector<ConsoleMessage> classifyConsoleMessages(const std::string& text) {
    std::vector<ConsoleMessage> messages;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (const auto& [type, pattern] : patterns()) {
            try {
                boost::smatch match;
                if (!boost::regex_match(line, match, pattern)) continue;
                ConsoleMessage message{type, {}};
                for (std::size_t group = 1; group < match.size(); ++group)
                    message.submatches.push_back(match[group].matched ? match[group].str() : std::string());
                messages.push_back(std::move(message));
            } catch (const std::exception&) {
                // A line too complex for the matcher matches nothing.
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return messages;
}

}  // namespace

std::vector<int> classifyConsole(const std::string& text) {
    std::vector<int> types;
    for (const auto& message : classifyConsoleMessages(text)) types.push_back(message.type);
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
    mReach.declare("console: the parser's text and submatches traced");
    mReach.declare("console: the handler's trace");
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
    const auto messages = classifyConsoleMessages(text);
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
    // The parser traces the whole text it is given, and each capture group
    // of each message it finds, numbered from 1.
    const std::string parserRow = "console: the parser's text and submatches traced";
    if (printable) {
        hit(parserRow);
        oweRecord("trace 2 [message=" + text + "]", 2, due - parts::kRelayDue, parserRow);
    }
    if (messages.empty()) hit("console: no message");
    for (const auto& [type, submatches] : messages) {
        hit(std::string("console: ") + kConsoleTypeNames[type]);
        if (printable) {
            oweRecord(std::string("trace 2 [MessageType=MessageType_") + kConsoleTypeNames[type] + "]", 2,
                      due - parts::kRelayDue, "console: the text traced without its line ends");
            for (std::size_t k = 0; k < submatches.size(); ++k)
                oweRecord("trace 2 [Submatch[" + std::to_string(k + 1) + "]=" + submatches[k] + "]", 2,
                          due - parts::kRelayDue, parserRow);
        }
        if (const char* handler = consoleHandler(type)) {
            owe("tuif device", Owed{Client::Controller, handler, {}, false, due, {}});
            // The Tuif's work item traces the handler before it calls the client.
            hit("console: the handler's trace");
            oweRecordIn(std::string("trace 2 Tuif::") + handler, 2, due - parts::kRelayDue,
                        std::string("Tuif::") + handler, "console: the handler's trace");
        }
    }
}

}  // namespace sim::model
