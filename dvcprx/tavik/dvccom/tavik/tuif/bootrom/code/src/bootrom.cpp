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

// The patterns are matched by hand: each matcher below reads one pattern of
// the table above as the regular-expression library would match it against a
// whole line (Perl rules: leftmost, greedy, backtracking), with the same
// captures, but looks at each character at most a few times and searches long
// lines with memchr. The character classes the patterns use are
// taken from the library itself while the module loads, so that '.',
// [[:digit:]] and [^/] accept exactly the characters they accept there.
struct CharacterClasses {
    std::array<bool, 256> any{};       // .
    std::array<bool, 256> digit{};     // [[:digit:]]
    std::array<bool, 256> notSlash{};  // [^/]
    bool anyIsEvery = true;            // '.' takes every character
    bool notSlashIsAllButSlash = true;
};

// Should the library fail to give them, the classes are those of the "C"
// locale, which is what it gives there.
CharacterClasses readCharacterClasses() {
    CharacterClasses classes;
    try {
        const boost::regex any(".", boost::regex::perl | boost::regex::nosubs);
        const boost::regex digit("[[:digit:]]", boost::regex::perl | boost::regex::nosubs);
        const boost::regex notSlash("[^/]", boost::regex::perl | boost::regex::nosubs);
        for (std::size_t c = 0; c < 256; ++c) {
            const char one = static_cast<char>(c);
            classes.any[c] = boost::regex_match(&one, &one + 1, any);
            classes.digit[c] = boost::regex_match(&one, &one + 1, digit);
            classes.notSlash[c] = boost::regex_match(&one, &one + 1, notSlash);
        }
    } catch (const std::exception& e) {
        ZARN_FATAL(kParserComponent, "Bootrom character classes not available [error=%s]", e.what());
        for (std::size_t c = 0; c < 256; ++c) {
            classes.any[c] = true;
            classes.digit[c] = c >= '0' && c <= '9';
            classes.notSlash[c] = c != '/';
        }
    }
    for (std::size_t c = 0; c < 256; ++c) {
        classes.anyIsEvery = classes.anyIsEvery && classes.any[c];
        classes.notSlashIsAllButSlash = classes.notSlashIsAllButSlash && classes.notSlash[c] == (c != '/');
    }
    return classes;
}

const CharacterClasses kClasses = readCharacterClasses();

std::size_t indexOf(char c) {
    return static_cast<unsigned char>(c);
}

// Whether ".*" takes all of text: then it also ends the line, as a whole-line
// match needs.
bool anyRun(std::string_view text) {
    return kClasses.anyIsEvery ||
           std::all_of(text.begin(), text.end(), [](char c) { return kClasses.any[indexOf(c)]; });
}

// The cursor steps below consume from the front of text and say whether the
// piece was there. A run of one character is taken whole: a shorter run is
// followed by the same character, which none of the patterns accepts next.
bool take(std::string_view& text, std::string_view part) {
    if (!text.starts_with(part)) return false;
    text.remove_prefix(part.size());
    return true;
}

bool takeAny(std::string_view& text) {
    if (text.empty() || !kClasses.any[indexOf(text.front())]) return false;
    text.remove_prefix(1);
    return true;
}

bool takeRun(std::string_view& text, char c, std::size_t least) {
    std::size_t n = 0;
    while (n < text.size() && text[n] == c) ++n;
    if (n < least) return false;
    text.remove_prefix(n);
    return true;
}

// A run of at least one digit, taken whole: the comma that follows in the
// pattern is no digit.
bool takeDigits(std::string_view& text, std::string_view& digits) {
    std::size_t n = 0;
    while (n < text.size() && kClasses.digit[indexOf(text[n])]) ++n;
    if (n == 0) return false;
    digits = text.substr(0, n);
    text.remove_prefix(n);
    return true;
}

// The last place at or before last where part starts in text and that accept
// takes, or npos: where a greedy capture that gives back from the end of the
// line stops. The search runs on one character of part that console text
// seldom holds (its anchor), so that it moves by memchr over long lines.
template <class Accept>
std::size_t findLast(std::string_view text, std::string_view part, std::size_t anchor, std::size_t last,
                     Accept accept) {
    if (text.size() < part.size()) return std::string_view::npos;
    last = std::min(last, text.size() - part.size());
    const char* const base = text.data();
    std::size_t found = std::string_view::npos;
    std::size_t from = 0;  // the first start still to look at
    while (from <= last) {
        const auto* hit =
            static_cast<const char*>(std::memchr(base + from + anchor, part[anchor], last - from + 1));
        if (hit == nullptr) break;
        const auto start = static_cast<std::size_t>(hit - base) - anchor;
        if (std::memcmp(base + start, part.data(), part.size()) == 0 && accept(start)) found = start;
        from = start + 1;
    }
    return found;
}

std::size_t findLast(std::string_view text, std::string_view part, std::size_t anchor,
                     std::size_t last = std::string_view::npos) {
    return findLast(text, part, anchor, last, [](std::size_t) { return true; });
}

// What a matcher found: the capture groups in order.
struct Captures {
    std::array<std::string_view, 2> group{};
    std::size_t count = 0;

    void add(std::string_view text) { group[count++] = text; }
};

// Each takes a line that begins with what candidatesFor checked (the error
// line's "ECODE,E", else a source tag and its comma) and the captures to fill.
using Matcher = bool (*)(std::string_view line, Captures& captures);

// ECODE,E([[:digit:]]+),([[:digit:]]+).*
bool matchBootromError(std::string_view line, Captures& captures) {
    std::string_view rest = line.substr(7);
    std::string_view code;
    std::string_view detail;
    if (!takeDigits(rest, code) || !take(rest, ",") || !takeDigits(rest, detail) || !anyRun(rest))
        return false;
    captures.add(code);
    captures.add(detail);
    return true;
}

// (?:DLM|EXT),-{3,} Download Mode -{3,}.*
bool matchDownloadModeOrange(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return takeRun(rest, '-', 3) && take(rest, " Download Mode ") && takeRun(rest, '-', 3) && anyRun(rest);
}

// (?:DLM|EXT),Download Mode Version.*
bool matchDownloadMode(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return take(rest, "Download Mode Version") && anyRun(rest);
}

// (?:DLM|EXT),<{10,} download-shell >{10,}.*
bool matchDownloadShell(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return takeRun(rest, '<', 10) && take(rest, " download-shell ") && takeRun(rest, '>', 10) && anyRun(rest);
}

// (?:DLM|EXT),\[BOOTROM\] Writing... Don't cut power.*
bool matchWritingBootrom(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return take(rest, "[BOOTROM] Writing") && takeAny(rest) && takeAny(rest) && takeAny(rest) &&
           take(rest, " Don't cut power") && anyRun(rest);
}

// (?:DLM|EXT),/{3,}Upload '(.*)'\. Do not cut power./{3,}.*
// The file name takes all it can: the last "'. Do not cut power" that is
// followed by one character and three slashes ends it.
bool matchUploadingFile(std::string_view line, Captures& captures) {
    std::string_view rest = line.substr(4);
    if (!takeRun(rest, '/', 3) || !take(rest, "Upload '") || !anyRun(rest)) return false;
    constexpr std::string_view kEnd = "'. Do not cut power";
    constexpr std::size_t kTail = kEnd.size() + 4;  // one character and "///"
    if (rest.size() < kTail) return false;
    const std::size_t at = findLast(rest, kEnd, 0, rest.size() - kTail, [&](std::size_t start) {
        return rest.substr(start + kEnd.size() + 1, 3) == "///";
    });
    if (at == std::string_view::npos) return false;
    captures.add(rest.substr(0, at));
    return true;
}

// (?:DLM|EXT),\[(.*) /Upload\] (NG)!.*
bool matchUploadingFileFailed(std::string_view line, Captures& captures) {
    std::string_view rest = line.substr(4);
    if (!take(rest, "[") || !anyRun(rest)) return false;
    constexpr std::string_view kEnd = " /Upload] NG!";
    const std::size_t at = findLast(rest, kEnd, kEnd.size() - 1);
    if (at == std::string_view::npos) return false;
    captures.add(rest.substr(0, at));
    captures.add(rest.substr(at + 10, 2));
    return true;
}

// (?:DLM|EXT),\[([^/]*)\] (.*)
// The tag takes all it can before the first character [^/] refuses; the last
// "] " within that reach ends it, and the text after it must end the line.
bool matchFileProgress(std::string_view line, Captures& captures) {
    std::string_view rest = line.substr(4);
    if (!take(rest, "[")) return false;
    std::size_t reach = 0;
    if (kClasses.notSlashIsAllButSlash) {
        reach = std::min(rest.find('/'), rest.size());
    } else {
        while (reach < rest.size() && kClasses.notSlash[indexOf(rest[reach])]) ++reach;
    }
    const std::size_t at = findLast(rest, "] ", 0, reach);
    if (at == std::string_view::npos) return false;
    const std::string_view text = rest.substr(at + 2);
    // A shorter tag leaves a longer text, which holds what this one refused.
    if (!anyRun(text)) return false;
    captures.add(rest.substr(0, at));
    captures.add(text);
    return true;
}

// (?:DLM|EXT),\+{3,} REBOOT \+{3,}.*
bool matchRebooting(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return takeRun(rest, '+', 3) && take(rest, " REBOOT ") && takeRun(rest, '+', 3) && anyRun(rest);
}

// (?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*
bool matchRequestRebootViaResetKey(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return takeRun(rest, '-', 3) && take(rest, " Please hit Reset Key to start shutdown") && takeAny(rest) &&
           take(rest, " ") && takeRun(rest, '-', 3) && anyRun(rest);
}

// (?:DLM|EXT),\+{3,} Switch OFF the power then ON. \+{3,}.*
bool matchRequestRebootViaPowerSwitch(std::string_view line, Captures&) {
    std::string_view rest = line.substr(4);
    return takeRun(rest, '+', 3) && take(rest, " Switch OFF the power then ON") && takeAny(rest) &&
           take(rest, " ") && takeRun(rest, '+', 3) && anyRun(rest);
}

// (?:DLM|EXT),DEEPSLEEP IN
bool matchDeepSleepEnter(std::string_view line, Captures&) {
    return line.substr(4) == "DEEPSLEEP IN";
}

// (?:DLM|EXT),DEEPSLEEP OUT
bool matchDeepSleepLeave(std::string_view line, Captures&) {
    return line.substr(4) == "DEEPSLEEP OUT";
}

// Every pattern matches a whole line and begins with a fixed text: the error
// pattern with "ECODE,E", the others with a source tag "DLM," or "EXT,"
// followed by a character that only one to three of them accept. A line is
// therefore tried only by the matchers its first characters allow, listed
// here in type order.
struct Candidates {
    std::array<Matcher, 3> matcher{};
    std::array<MessageType, 3> type{};
    std::size_t count = 0;

    Candidates() = default;
    Candidates(std::initializer_list<std::pair<MessageType, Matcher>> entries) {
        for (const auto& [t, m] : entries) {
            type[count] = t;
            matcher[count] = m;
            ++count;
        }
    }
};

const Candidates kErrorLine{{MessageType_BootromError, matchBootromError}};
const Candidates kNone{};
// Indexed by the character after the source tag.
const std::array<Candidates, 256> kTaggedLine = [] {
    std::array<Candidates, 256> table{};
    table[indexOf('-')] = {{MessageType_DownloadModeOrange, matchDownloadModeOrange},
                           {MessageType_RequestRebootViaResetKey, matchRequestRebootViaResetKey}};
    table[indexOf('D')] = {{MessageType_DownloadMode, matchDownloadMode},
                           {MessageType_DeepSleepEnter, matchDeepSleepEnter},
                           {MessageType_DeepSleepLeave, matchDeepSleepLeave}};
    table[indexOf('<')] = {{MessageType_DownloadShell, matchDownloadShell}};
    table[indexOf('[')] = {{MessageType_WritingBootrom, matchWritingBootrom},
                           {MessageType_UploadingFileFailed, matchUploadingFileFailed},
                           {MessageType_FileProgress, matchFileProgress}};
    table[indexOf('/')] = {{MessageType_UploadingFile, matchUploadingFile}};
    table[indexOf('+')] = {{MessageType_Rebooting, matchRebooting},
                           {MessageType_RequestRebootViaPowerSwitch, matchRequestRebootViaPowerSwitch}};
    return table;
}();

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
            Captures captures;
            if (!candidates.matcher[i](line, captures)) continue;
            const MessageType type = candidates.type[i];
            Message message;
            message.messageType = type;
            ZARN_TRACE(kParserComponent, 2, "[MessageType=%s]", typeName(type));
            message.submatches.reserve(captures.count);
            for (std::size_t k = 0; k < captures.count; ++k) {
                std::string part(captures.group[k]);
                ZARN_TRACE(kParserComponent, 2, "[Submatch[%d]=%s]", static_cast<int>(k + 1),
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
