#include "bootrom.h"

#include <algorithm>
#include <array>
#include <boost/regex.hpp>
#include <cstddef>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "zarn/proglibs/trace.h"

namespace zarn::dvcprx::tuif {

namespace {

// The console parser reports under the engine family's component, the event
// reader under the module's own.
constexpr const char* kParserComponent = "TAVIK";

}  // namespace

// Console lines carry the source tag "DLM" or "EXT" and a comma in front; only
// the error line has none. Every pattern must match a whole line.
const std::map<MessageType, std::string> Bootrom::messagePatterns = {
    {MessageType_BootromError, R"(ECODE,E([[:digit:]]+),([[:digit:]]+).*)"},
    {MessageType_DownloadModeOrange, R"((?:DLM|EXT),-{3,} Download Mode -{3,}.*)"},
    {MessageType_DownloadMode, R"((?:DLM|EXT),Download Mode Version.*)"},
    {MessageType_DownloadShell, R"((?:DLM|EXT),<{10,} download-shell >{10,}.*)"},
    {MessageType_WritingBootrom, R"((?:DLM|EXT),\[BOOTROM\] Writing... Don't cut power.*)"},
    {MessageType_UploadingFile, R"((?:DLM|EXT),/{3,}Upload '(.*)'\. Do not cut power./{3,}.*)"},
    {MessageType_UploadingFileFailed, R"((?:DLM|EXT),\[(.*) /Upload\] (NG)!.*)"},
    {MessageType_FileProgress, R"((?:DLM|EXT),\[([^/]*)\] (.*))"},
    {MessageType_Rebooting, R"((?:DLM|EXT),\+{3,} REBOOT \+{3,}.*)"},
    {MessageType_RequestRebootViaResetKey,
     R"((?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*)"},
    {MessageType_RequestRebootViaPowerSwitch, R"((?:DLM|EXT),\+{3,} Switch OFF the power then ON. \+{3,}.*)"},
    {MessageType_DeepSleepEnter, R"((?:DLM|EXT),DEEPSLEEP IN)"},
    {MessageType_DeepSleepLeave, R"((?:DLM|EXT),DEEPSLEEP OUT)"},
};

const std::map<MessageType, std::string> Bootrom::messageTypeNames = {
    {MessageType_BootromError, "MessageType_BootromError"},
    {MessageType_DownloadModeOrange, "MessageType_DownloadModeOrange"},
    {MessageType_DownloadMode, "MessageType_DownloadMode"},
    {MessageType_DownloadShell, "MessageType_DownloadShell"},
    {MessageType_WritingBootrom, "MessageType_WritingBootrom"},
    {MessageType_UploadingFile, "MessageType_UploadingFile"},
    {MessageType_UploadingFileFailed, "MessageType_UploadingFileFailed"},
    {MessageType_FileProgress, "MessageType_FileProgress"},
    {MessageType_Rebooting, "MessageType_Rebooting"},
    {MessageType_RequestRebootViaResetKey, "MessageType_RequestRebootViaResetKey"},
    {MessageType_RequestRebootViaPowerSwitch, "MessageType_RequestRebootViaPowerSwitch"},
    {MessageType_DeepSleepEnter, "MessageType_DeepSleepEnter"},
    {MessageType_DeepSleepLeave, "MessageType_DeepSleepLeave"},
    {MessageType_Other, "MessageType_Other"},
};

namespace {

const char* typeName(MessageType type) {
    auto it = Bootrom::messageTypeNames.find(type);
    return it == Bootrom::messageTypeNames.end() ? "UNKNOWN" : it->second.c_str();
}

// Compiled once while the library loads, after the pattern table above. A
// pattern without capture groups is compiled without sub-expression tracking,
// which gives the same match for less work. A pattern that does not compile is
// reported and left empty, and an empty pattern is never matched.
std::vector<std::pair<MessageType, boost::regex>> compilePatterns() {
    std::vector<std::pair<MessageType, boost::regex>> compiled;
    for (const auto& [type, pattern] : Bootrom::messagePatterns) {
        try {
            boost::regex regex(pattern, boost::regex::perl);
            if (regex.mark_count() == 0) regex.assign(pattern, boost::regex::perl | boost::regex::nosubs);
            compiled.emplace_back(type, std::move(regex));
        } catch (const std::exception& e) {
            ZARN_FATAL(kParserComponent, "Bootrom pattern does not compile [MessageType=%s] [error=%s]",
                       typeName(type), e.what());
            compiled.emplace_back(type, boost::regex());
        }
    }
    return compiled;
}

const std::vector<std::pair<MessageType, boost::regex>> compiledPatterns = compilePatterns();

const boost::regex* patternOf(MessageType type) {
    for (const auto& [patternType, regex] : compiledPatterns) {
        if (patternType == type) return regex.empty() ? nullptr : &regex;
    }
    return nullptr;
}

// Every pattern matches a whole line and begins with a fixed text: the error
// pattern with "ECODE,E", the others with a source tag "DLM," or "EXT,"
// followed by a character that only two or three of them accept. A line is
// therefore tried only against the patterns its first characters allow, which
// are listed here in type order; the patterns themselves still decide.
struct Candidates {
    std::array<const boost::regex*, 3> regex{};
    std::array<MessageType, 3> type{};
    std::size_t count = 0;

    Candidates() = default;
    Candidates(std::initializer_list<MessageType> types) {
        for (MessageType t : types) {
            if (const boost::regex* r = patternOf(t)) {
                regex[count] = r;
                type[count] = t;
                ++count;
            }
        }
    }
};

const Candidates kErrorLine{MessageType_BootromError};
const Candidates kNone{};
// Indexed by the character after the source tag.
const std::array<Candidates, 256> kTaggedLine = [] {
    std::array<Candidates, 256> table{};
    table[static_cast<unsigned char>('-')] = {MessageType_DownloadModeOrange,
                                              MessageType_RequestRebootViaResetKey};
    table[static_cast<unsigned char>('D')] = {MessageType_DownloadMode, MessageType_DeepSleepEnter,
                                              MessageType_DeepSleepLeave};
    table[static_cast<unsigned char>('<')] = {MessageType_DownloadShell};
    table[static_cast<unsigned char>('[')] = {MessageType_WritingBootrom, MessageType_UploadingFileFailed,
                                              MessageType_FileProgress};
    table[static_cast<unsigned char>('/')] = {MessageType_UploadingFile};
    table[static_cast<unsigned char>('+')] = {MessageType_Rebooting, MessageType_RequestRebootViaPowerSwitch};
    return table;
}();

// Cheap tests that a line must pass for the pattern of its type to match it;
// a line that fails one cannot match, a line that passes is still matched by
// the pattern. They read only the fixed texts of the patterns: the tag, the
// runs that a pattern repeats at least three (or ten) times, and the words
// that follow them. Text after the tag is rest.
std::size_t runOf(std::string_view text, char c) {
    std::size_t n = 0;
    while (n < text.size() && text[n] == c) ++n;
    return n;
}

// Whether text holds part at or after from. The search runs on one character
// of part that console text seldom holds (its anchor), so that it moves by
// memchr over long lines rather than stopping at every space.
bool holds(std::string_view text, std::string_view part, std::size_t anchor, std::size_t from = 0) {
    if (from > text.size() || text.size() - from < part.size()) return false;
    const char* const begin = text.data();
    const char* const last = begin + (text.size() - part.size());  // the last place part may start
    const char* at = begin + from;
    while (at <= last) {
        const auto* hit = static_cast<const char*>(
            std::memchr(at + anchor, part[anchor], static_cast<std::size_t>(last - at) + 1));
        if (hit == nullptr) return false;
        const char* start = hit - anchor;
        if (std::memcmp(start, part.data(), part.size()) == 0) return true;
        at = start + 1;
    }
    return false;
}

bool runThen(std::string_view rest, char c, std::size_t least, std::string_view next) {
    std::size_t run = runOf(rest, c);
    return run >= least && rest.substr(run).starts_with(next);
}

bool mayMatch(MessageType type, std::string_view line) {
    if (type == MessageType_BootromError) {
        // "ECODE,E" and a digit.
        return line.size() > 7 &&
               (static_cast<unsigned char>(line[7]) >= 0x80 || (line[7] >= '0' && line[7] <= '9'));
    }
    const std::string_view rest = line.substr(4);
    switch (type) {
        case MessageType_DownloadModeOrange:
            return runThen(rest, '-', 3, " Download Mode ---");
        case MessageType_DownloadMode:
            return rest.starts_with("Download Mode Version");
        case MessageType_DownloadShell:
            return runThen(rest, '<', 10, " download-shell >>>>>>>>>>");
        case MessageType_WritingBootrom:
            // The dots after "Writing" stand for any character.
            return rest.starts_with("[BOOTROM] Writing") && rest.size() >= 36 &&
                   rest.substr(20).starts_with(" Don't cut power");
        case MessageType_UploadingFile: {
            std::size_t run = runOf(rest, '/');
            return run >= 3 && rest.substr(run).starts_with("Upload '") &&
                   holds(rest, "'. Do not cut power", 0, run + 8);
        }
        case MessageType_UploadingFileFailed:
            return holds(rest, " /Upload] NG!", 1, 1);
        case MessageType_FileProgress: {
            // "] " before the first slash after the bracket.
            std::size_t slash = rest.find('/', 1);
            std::string_view inside = rest.substr(1, slash == std::string_view::npos ? slash : slash - 1);
            return holds(inside, "] ", 0);
        }
        case MessageType_Rebooting:
            return runThen(rest, '+', 3, " REBOOT +++");
        case MessageType_RequestRebootViaResetKey:
            return runThen(rest, '-', 3, " Please hit Reset Key to start shutdown");
        case MessageType_RequestRebootViaPowerSwitch:
            return runThen(rest, '+', 3, " Switch OFF the power then ON");
        case MessageType_DeepSleepEnter:
            return rest == "DEEPSLEEP IN";
        case MessageType_DeepSleepLeave:
            return rest == "DEEPSLEEP OUT";
        default:
            return true;
    }
}

const Candidates& candidatesFor(std::string_view line) {
    if (line.starts_with("ECODE,E")) return kErrorLine;
    if (line.size() > 4 && (line.starts_with("DLM,") || line.starts_with("EXT,"))) {
        return kTaggedLine[static_cast<unsigned char>(line[4])];
    }
    return kNone;
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Only the lines with a tag and a result (error, failed upload, progress) have
// two captures; the second tells how the step went. Failure words are looked
// for first, so "NOK" fails although it holds "OK"; the tests are plain
// substring tests, so a text such as "LOADING" counts as failed as well.
void applyOutcome(Bootrom::Message& message) {
    if (message.submatches.size() != 2) {
        return;
    }
    const std::string& result = message.submatches[1];
    message.failed = contains(result, "NG") || contains(result, "NOK") || contains(result, "error");
    if (message.failed) {
        message.succeeded = contains(result, "Upgrading complete");
    } else {
        message.succeeded = contains(result, "OK") || contains(result, "Upgrading complete");
    }
}

}  // namespace

std::string Bootrom::getBootromString(std::shared_ptr<zarn::iface::tuifi::IEvent> event) {
    // A missing event is reported like a foreign one and gives no text.
    if (!event || event->getSuid() != kSuid) {
        EPC_FATAL("Not a bootrom message");
    }
    std::string text;
    if (event) {
        std::vector<uint32_t> words;
        uint32_t byteCount = 0;
        event->getData(words, byteCount);
        // The declared text length comes from the engine and is not trusted:
        // reading stops at the end of the words delivered, and a text cut short
        // keeps the bytes that are there. The byte count is not looked at: TUIF
        // libraries differ in whether it covers the length field, and some
        // leave it 0.
        std::size_t available = words.size() * sizeof(uint32_t);
        if (available >= 4) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
            auto length = static_cast<int32_t>(
                static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
            // The text starts after the length field.
            std::size_t take =
                length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length), available - 4) : 0;
            text.reserve(take);
            for (std::size_t i = 0; i < take; ++i) {
                unsigned char c = bytes[4 + i];
                if (c != '\r' && c != '\n') {
                    text.push_back(static_cast<char>(c));
                }
            }
        }
    }
    EPC_TRACE(2, "[getBootromString=%s]", zarn::proglibs::trace::escaped(text).c_str());
    return text;
}

std::vector<Bootrom::Message> Bootrom::parse(std::string text) {
    ZARN_TRACE(kParserComponent, 2, "[message=%s]", zarn::proglibs::trace::escaped(text).c_str());
    std::vector<Message> messages;
    // One match object for the whole text: its storage is reused line after line.
    boost::cmatch match;
    const std::string_view all(text);
    std::size_t start = 0;
    bool lastLine = false;
    while (!lastLine) {
        std::size_t end = all.find('\n', start);
        lastLine = end == std::string_view::npos;
        const std::string_view line = all.substr(start, lastLine ? std::string_view::npos : end - start);
        start = end + 1;

        const Candidates& candidates = candidatesFor(line);
        for (std::size_t i = 0; i < candidates.count; ++i) {
            const MessageType type = candidates.type[i];
            if (!mayMatch(type, line)) continue;
            bool matched = false;
            try {
                matched =
                    boost::regex_match(line.data(), line.data() + line.size(), match, *candidates.regex[i]);
            } catch (const std::exception& e) {
                // The matcher gives up on a line too complex for its limits;
                // such a line is no message of this type.
                ZARN_TRACE(kParserComponent, 1, "Bootrom::parse match abandoned [MessageType=%s] [error=%s]",
                           typeName(type), e.what());
            }
            if (!matched) {
                continue;
            }
            Message message;
            message.messageType = type;
            ZARN_TRACE(kParserComponent, 2, "[MessageType=%s]", typeName(type));
            message.submatches.reserve(match.size() - 1);
            for (std::size_t k = 1; k < match.size(); ++k) {
                // From the range at once: sub_match::str() appends character by character.
                std::string part =
                    match[k].matched ? std::string(match[k].first, match[k].second) : std::string();
                ZARN_TRACE(kParserComponent, 2, "[Submatch[%d]=%s]", static_cast<int>(k),
                           zarn::proglibs::trace::escaped(part).c_str());
                message.submatches.push_back(std::move(part));
            }
            applyOutcome(message);
            messages.push_back(std::move(message));
        }
    }
    return messages;
}

}  // namespace zarn::dvcprx::tuif
