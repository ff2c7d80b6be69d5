/*
 * Gives the plain answer that the classifier is compared with: each line is matched against every
 * entry of Bootrom::messagePatterns, and each hit becomes a message with its captures and result
 * flags. The patterns are the classifier's own, so a comparison tests how they are applied, not
 * whether they are right. The other functions supply test texts; consoleLongLines() joins near
 * misses and random filler into long lines.
 */
#include "bootromreference.h"

#include <boost/regex.hpp>
#include <cstdio>
#include <exception>
#include <iterator>
#include <utility>

namespace zarn::dvcprx::tuif::reference {

namespace {

// Compiled once, on first use, and kept in the table's order, which decides the order of the
// messages. The list is reached through a pointer and never destroyed, so it stays usable while
// the process shuts down.
const std::vector<std::pair<MessageType, boost::regex>>& patterns() {
    static const auto* compiled = [] {
        auto* list = new std::vector<std::pair<MessageType, boost::regex>>;
        for (const auto& [type, text] : Bootrom::messagePatterns) {
            list->emplace_back(type, boost::regex(text, boost::regex::perl));
        }
        return list;
    }();
    return *compiled;
}

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

std::vector<Bootrom::Message> parseWithEveryPattern(const std::string& text) {
    std::vector<Bootrom::Message> messages;
    std::size_t start = 0;
    for (;;) {
        // An empty text counts as one empty line, and a line break at the very end is followed by
        // one more empty line.
        std::size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // There is no stop at the first hit: a line that fits several patterns yields a message
        // for each.
        for (const auto& [type, regex] : patterns()) {
            boost::smatch match;
            bool matched = false;
            try {
                // The whole line must match, not just a part of it. Boost throws when a match
                // grows too complex, and that counts as no match.
                matched = boost::regex_match(line, match, regex);
            } catch (const std::exception&) {
                matched = false;
            }
            if (!matched) continue;
            Bootrom::Message message;
            message.messageType = type;
            // Entry 0 is the whole match, so captures start at 1; a group that took no part still
            // adds an empty string and keeps the count.
            for (std::size_t k = 1; k < match.size(); ++k) message.submatches.push_back(match[k].str());
            if (message.submatches.size() == 2) {
                const std::string& result = message.submatches[1];
                message.failed = has(result, "NG") || has(result, "NOK") || has(result, "error");
                // "NOK" contains "OK", so after a failure only the full phrase counts as success.
                // "NG" sets failed alone, "OK" succeeded alone, and "NG Upgrading complete" sets
                // both.
                message.succeeded = message.failed ? has(result, "Upgrading complete")
                                                   : has(result, "OK") || has(result, "Upgrading complete");
            }
            messages.push_back(std::move(message));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return messages;
}

const std::vector<std::string>& matchingLines() {
    static const std::vector<std::string> lines = {
        "ECODE,E123,45",
        "DLM,--- Download Mode ---",
        "EXT,Download Mode Version 1.2",
        "DLM,<<<<<<<<<< download-shell >>>>>>>>>>",
        "DLM,[BOOTROM] Writing... Don't cut power",
        "EXT,///Upload 'fw.bin'. Do not cut power.///",
        "DLM,[fw.bin /Upload] NG!",
        "EXT,[MAIN] Upgrading complete",
        "DLM,+++ REBOOT +++",
        "EXT,--- Please hit Reset Key to start shutdown. ---",
        "DLM,+++ Switch OFF the power then ON. +++",
        "DLM,DEEPSLEEP IN",
        "EXT,DEEPSLEEP OUT",
    };
    return lines;
}

// Returns exactly size characters. The words and separators hold no line break and none of "NG",
// "OK" or "error" (the search for them is case-sensitive), so filler by itself adds neither a line
// nor a result.
std::string consoleFiller(std::mt19937& rng, std::size_t size) {
    static const char* const kWords[] = {"block",  "sector", "written", "erase", "verify", "crc",   "bytes",
                                         "at",     "ok",     "offset",  "flash", "page",   "retry", "status",
                                         "done",   "addr",   "len",     "ms",    "fuser",  "temp",  "motor",
                                         "sensor", "tray",   "paper",   "DMA",   "IRQ",    "boot",  "image"};
    static const char* const kSeparators[] = {" ", " ", " ", ", ", "; ", "=", ": ", " (", ") ", " - ", "."};
    auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::string text;
    text.reserve(size + 32);
    char number[32];
    while (text.size() < size) {
        switch (below(4)) {
            case 0:
                std::snprintf(number, sizeof number, "%zu", below(100000));
                text += number;
                break;
            case 1:
                std::snprintf(number, sizeof number, "0x%08zx", below(0x10000000));
                text += number;
                break;
            default:
                text += kWords[below(std::size(kWords))];
                break;
        }
        text += kSeparators[below(std::size(kSeparators))];
    }
    // The last round may overshoot by up to 12 characters (ten for a hexadecimal number and three
    // for a separator, begun one short of size); the 32 spare characters reserved above cover
    // that.
    text.resize(size);
    return text;
}

// The two DEEPSLEEP entries equal lines of matchingLines(); only the space and filler that
// consoleLongLines() appends set them apart.
const std::vector<std::string>& nearMissHeads() {
    static const std::vector<std::string> heads = {
        "ECODE,E12;",
        "ECODE,E",
        "ECODE,E12,",
        "DLM,--- Download Mode --",
        "EXT,-- Download Mode ---",
        "EXT,Download Mode Versio",
        "DLM,<<<<<<<<< download-shell >>>>>>>>>>",
        "DLM,<<<<<<<<<< download-shell >>>>>>>>>",
        "EXT,[BOOTROM] Writing... Don't cut powe",
        "DLM,///Upload 'fw.bin'. Do not cut power.//",
        "DLM,//Upload 'fw.bin'. Do not cut power.///",
        "DLM,[fw.bin /Upload] NG",
        "EXT,[MAIN]",
        "EXT,[MAIN/boot] ",
        "DLM,+++ REBOOT ++",
        "EXT,--- Please hit Reset Key to start shutdown. --",
        "DLM,+++ Switch OFF the power then ON. ++",
        "DLM,DEEPSLEEP IN",
        "EXT,DEEPSLEEP OUT",
    };
    return heads;
}

const std::vector<std::string>& nearMissPieces() {
    static const std::vector<std::string> pieces = {
        " /Upload] NG",
        "/Upload] NG!",
        " /Upload]",
        "'. Do not cut power.//",
        "'. Do not cut power",
        "'. Do not",
        "]",
        "] ",
        "/",
        "'",
        "!",
        "NG",
        "OK",
        "error",
        "Upgrading complete",
    };
    return pieces;
}

std::vector<std::string> consoleLongLines(uint32_t seed) {
    constexpr std::size_t kSize = 10000;
    std::mt19937 rng(seed);
    // All filler comes from one generator, so a line added in the middle changes the filler of all
    // later ones.
    auto filler = [&rng](std::size_t size) { return consoleFiller(rng, size); };
    std::vector<std::string> lines;
    // Without a near miss: the tag and text only, and text without a tag.
    lines.push_back("DLM," + filler(kSize));
    lines.push_back("EXT," + filler(kSize));
    lines.push_back(filler(kSize));
    // A near miss of each pattern at the head, and text after it.
    for (const std::string& head : nearMissHeads()) lines.push_back(head + " " + filler(kSize));
    // Near misses in the middle of the text: of the patterns that search a
    // line for the end of a capture, and fixed texts where no pattern looks.
    const std::pair<const char*, const char*> middles[] = {
        {"DLM,[", " /Upload] NG"},
        {"DLM,[", "]"},
        {"EXT,[MAIN]", "] "},
        {"DLM,///Upload '", "'. Do not cut power.//"},
        {"DLM,", "[fw.bin /Upload] NG!"},
        {"EXT,", "+++ REBOOT +++"},
    };
    // Puts the piece after 5000 characters of filler, with 5000 more behind it.
    for (const auto& [head, piece] : middles)
        lines.push_back(head + filler(kSize / 2) + piece + filler(kSize / 2));
    // Matches with a long capture or a long trailing text.
    lines.push_back("EXT,[MAIN] " + filler(kSize));
    lines.push_back("DLM,[" + filler(kSize) + " /Upload] NG!" + filler(64));
    lines.push_back("DLM,///Upload '" + filler(kSize) + "'. Do not cut power.///");
    lines.push_back("ECODE,E12,34 " + filler(kSize));
    lines.push_back("DLM,--- Download Mode --- " + filler(kSize));
    lines.push_back("EXT,+++ REBOOT +++ " + filler(kSize));
    return lines;
}

}  // namespace zarn::dvcprx::tuif::reference
