/*
 * Builds one table of the operations, engine stimuli and config setting a scenario can use, and
 * answers questions from it: lookup, usage, help, signatures, random lines and the call on the
 * module. Each entry joins a name and its argument words with a parser or a call and with a
 * function that draws arguments. Parsing goes from a line's words to a typed action; drawing goes
 * from a random source to words, which renderLine joins to a line. The two directions have to
 * agree, so a change to what a parser accepts usually needs one in its draw function. The parsers
 * use their values right after w.fail, so that call must not return.
 */
#include "Vocabulary.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include "IControllerStateProtocols.h"
#include "IPrinterStateProtocols.h"

namespace sim::scenario {

namespace {

using zarn::dvcprx::epc_tavik::IControllerStateProtocols;
using zarn::dvcprx::epc_tavik::IPrinterStateProtocols;
using Args = std::vector<std::string>;
using Words = std::vector<std::string>;
using K = WordKind;

// ---- reading words -------------------------------------------------------

std::optional<uint16_t> parseUInt16(std::string_view text) {
    // Goes through the 32-bit parser and checks the range before narrowing, so 65536 is refused
    // instead of wrapping to 0.
    auto value = parseUInt32(text);
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

std::optional<bool> parseYesNo(std::string_view text) {
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

// Gives the value 0 to 15, or -1 for a character that is no hex digit. Callers test for a negative
// result before they combine digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint32_t> parseHexSuid(std::string_view text) {
    // Between 3 and 10 characters means the prefix and one to eight digits, so the value built
    // below always fits 32 bits. "0x" alone is refused.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text.substr(2)) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        // Each digit moves the earlier ones up by one place: for "0x0241" the value runs 0, 2, 36,
        // 577, which is 0x0241.
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return value;
}

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text) {
    // An odd count would leave a half byte, so it is refused. An empty text is even and gives an
    // empty vector, which is not the same as the nullopt of a bad text. "0a1F" gives the bytes 10
    // and 31.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

// The argument of an operation, already checked by the parser.
uint32_t unsignedArg(const Args& args, size_t i) {
    // Stays 0 when the argument is absent, and also when from_chars finds no number or one too
    // large, since it then leaves the value untouched.
    uint32_t value = 0;
    if (i < args.size()) std::from_chars(args[i].data(), args[i].data() + args[i].size(), value);
    return value;
}

// ---- drawing words -------------------------------------------------------

std::string decimal(int64_t value) {
    return std::to_string(value);
}

std::string hexByte(unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

std::string hexSuid(uint32_t suid) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Four digits up to 0xFFFF, eight above: 0x10 becomes "0x0010" and 0x12345 becomes
    // "0x00012345". Both forms fit the ten characters that parseHexSuid takes.
    int width = suid > 0xFFFF ? 8 : 4;
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) text += kDigits[(suid >> shift) & 0xF];
    return "0x" + text;
}

// A number that is most often one of the interesting ones, else any in the range.
int64_t drawNumber(Random& random, const std::vector<int64_t>& interesting, int64_t low, int64_t high) {
    // Three draws in four pick from the list, where a value written twice is twice as likely. The
    // list must not be empty, as its first element would be read all the same. The fourth draw
    // takes the whole range and may hit a listed value too.
    if (drawBelow(random, 4) != 0) return interesting[drawBelow(random, interesting.size())];
    return drawBetween(random, low, high);
}

// The draw function of entries without arguments. It takes nothing from the random source, so such
// a line does not shift the draws that follow it.
Words none(Random&) {
    return {};
}

// Little-endian 32-bit field.
void appendWord(std::string& hex, uint32_t value) {
    // The lowest byte comes first, two digits each: 0x0241 is appended as "41020000".
    for (int i = 0; i < 4; ++i) hex += hexByte((value >> (8 * i)) & 0xFF);
}

// The count is in bytes, not in digits. Each byte adds two digits, which keeps the text at the
// even length parseHexBytes asks for.
void appendRandomBytes(std::string& hex, Random& random, size_t count) {
    for (size_t i = 0; i < count; ++i) hex += hexByte(static_cast<unsigned>(drawBelow(random, 256)));
}

// The boot ROM's console lines of every kind it knows, and lines of none.
const std::vector<std::string_view> kConsoleLines = {
    "ECODE,E123,45",
    "ECODE,E7,0 trailing",
    "DLM,--- Download Mode ---",
    "EXT,Download Mode Version 2.10",
    "DLM,<<<<<<<<<< download-shell >>>>>>>>>>",
    "DLM,[BOOTROM] Writing... Don't cut power",
    "EXT,///Upload 'engine.fw'. Do not cut power.///",
    "DLM,[engine.fw /Upload] NG!",
    "DLM,[engine.fw] 40% written",
    "DLM,+++ REBOOT +++",
    "EXT,--- Please hit Reset Key to start shutdown. ---",
    "DLM,+++ Switch OFF the power then ON. +++",
    "DLM,DEEPSLEEP IN",
    "EXT,DEEPSLEEP OUT",
    "DLM,DEEPSLEEP INSIDE",
    "ECODE,E,",
    "DLM,",
    "DLM,[",
    "hello engine",
    "# not a comment here",
    // The outcome words of a progress line, and lines that nearly match.
    "EXT,[MAIN] Upgrading complete",
    "DLM,[engine.fw] OK",
    "DLM,[X] NOK",
    "DLM,[engine.fw] error 3",
    "DLM,[engine.fw] NG",
    "EXT,[MAIN] NG but Upgrading complete",
    "DLM,[X] nok",
    "DLM,[X] Upgrading Complete",
    "DLM,[a/b] OK",
    "DLM,[engine.fw /Upload] OK!",
    "DLM,-- Download Mode --",
    "DLM,<<<<<<<<< download-shell >>>>>>>>>>",
    "XYZ,+++ REBOOT +++",
    "DLM,++ REBOOT ++",
    "DLM,DEEPSLEEP IN ",
    "ECODE,E12,x",
    "ECODE,12,3",
};

// A console text as the scenario writes it: escapes for the control
// characters and the backslash, no blank at either end (the line is trimmed).
std::string consoleWords(std::string_view text) {
    std::string written;
    for (char c : text) {
        switch (c) {
            case '\n':
                written += "\\n";
                break;
            case '\r':
                written += "\\r";
                break;
            case '\t':
                written += "\\t";
                break;
            case '\\':
                written += "\\\\";
                break;
            default:
                written += c;
        }
    }
    return written;
}

Words drawConsole(Random& random) {
    std::string text;
    // Cases 0, 1 and 2 come up once in six each; the other half of the draws is one plain line
    // from the list.
    switch (drawBelow(random, 6)) {
        case 0: {  // junk: printable characters
            size_t length = static_cast<size_t>(drawBelow(random, 40));
            // The range starts at 0x21 and so leaves out the blank, which trimming could remove at
            // the ends. The length runs from 0 to 39.
            for (size_t i = 0; i < length; ++i) text += static_cast<char>(drawBetween(random, 0x21, 0x7E));
            break;
        }
        case 1:  // two lines in one event
            text = std::string(drawOneOf(random, kConsoleLines)) + "\r\n" + drawOneOf(random, kConsoleLines);
            break;
        case 2:
            text = std::string(drawOneOf(random, kConsoleLines)) + "\r\n";
            break;
        default:
            text = drawOneOf(random, kConsoleLines);
            break;
    }
    // Junk of length 0 ends up here. It gives no word at all, which the console stimulus allows,
    // as its text is optional.
    if (text.empty()) return {};
    // The whole text is returned as one word even when it holds blanks. renderLine puts it in
    // unchanged, and consoleText reads the raw rest of the line.
    return {consoleWords(text)};
}

// A payload for the SUID: the right size most often, else short or oversized.
std::string drawPayload(Random& random, uint32_t suid) {
    std::string hex;
    // One draw decides the payload's form and is used again further down. 0, 1 and 2 return early;
    // 3 and 4 distort the payload of some SUIDs; 5 to 7 leave it regular. So five draws in eight
    // reach the switch.
    uint64_t shape = drawBelow(random, 8);
    if (shape == 0) return hex;  // none at all
    if (shape == 1) {            // short
        // Zero to three bytes, less than one 32-bit field. With zero the result is the same as for
        // shape 0.
        appendRandomBytes(hex, random, static_cast<size_t>(drawBelow(random, 4)));
        return hex;
    }
    if (shape == 2) {  // oversized
        appendRandomBytes(hex, random, static_cast<size_t>(drawBetween(random, 9, 600)));
        return hex;
    }
    switch (suid) {
        case 0x0241:  // YS_POWER: PowerLev, known or not
            appendWord(hex, static_cast<uint32_t>(drawNumber(random, {0, 1, 2, 3, 4, 5}, 0, 0xFFFF)));
            // Two bytes more than the field: level 3 becomes "030000000000", six bytes in all.
            if (shape == 3) hex += "0000";
            break;
        case 0x0010:
        case 0x0020:  // status, YS_STSCOMPLETE
            appendWord(hex, static_cast<uint32_t>(drawNumber(random, {0, 1, 2}, 0, 0xFFFF)));
            // Keeps four digits, the two low bytes of the field: value 1 shrinks from "01000000"
            // to "0100".
            if (shape == 3) hex.resize(4);
            break;
        case 0x0A12:  // YS_SHUTDOWN: ShutSts and the status bits
            // The value from 0 to 3 takes four bytes and the random part another four, eight bytes
            // together.
            appendWord(hex, static_cast<uint32_t>(drawBetween(random, 0, 3)));
            appendRandomBytes(hex, random, 4);
            break;
        case 0x5700: {  // console text behind its length, which may claim more or less
            std::string text = drawOneOf(random, kConsoleLines);
            int64_t length = static_cast<int64_t>(text.size());
            // Claims more than is there: for "hello engine", 12 characters long, the length field
            // says 13 to 1012.
            if (shape == 3) length += drawBetween(random, 1, 1000);
            // A negative length from -1 to -5. The cast to unsigned below keeps its bits, so -1 is
            // written as "ffffffff".
            if (shape == 4) length = -drawBetween(random, 1, 5);
            appendWord(hex, static_cast<uint32_t>(length));
            // The cast to unsigned char keeps a character with its top bit set from turning into a
            // huge value before hexByte takes its two digits.
            for (char c : text) hex += hexByte(static_cast<unsigned char>(c));
            break;
        }
        default:
            appendRandomBytes(hex, random, static_cast<size_t>(drawBelow(random, 9)));
            break;
    }
    return hex;
}

Words drawEvent(Random& random) {
    uint32_t suid = 0;
    // Five cases in seven are the SUIDs for which drawPayload has a matching form; the other two
    // give unlisted or wholly random ones, whose payload is mostly up to eight random bytes.
    switch (drawBelow(random, 7)) {
        case 0:
            suid = 0x0010;
            break;
        case 1:
            suid = 0x0020;
            break;
        case 2:
            suid = 0x0241;
            break;
        case 3:
            suid = 0x0A12;
            break;
        case 4:
            suid = 0x5700;
            break;
        case 5: {  // unknown, near the known ones or at the ends
            static const uint32_t kUnknown[] = {0x0000, 0x0011, 0x0242, 0x0A13, 0x1234, 0xFFFF, 0xFFFFFFFF};
            suid = kUnknown[drawBelow(random, std::size(kUnknown))];
            break;
        }
        default:
            // The bound is 2 to the power of 32, so that 0xFFFFFFFF can come up as well. It is
            // shifted as a 64-bit value because it does not fit 32 bits.
            suid = static_cast<uint32_t>(drawBelow(random, uint64_t{1} << 32));
            break;
    }
    Words words{hexSuid(suid)};
    std::string payload = drawPayload(random, suid);
    // An empty payload is left out instead of being added as an empty word, which would only put a
    // blank at the end of the line.
    if (!payload.empty()) words.push_back(payload);
    return words;
}

// ---- stimuli -------------------------------------------------------------

engine::Action parsePower(const LineWords& w, std::string&) {
    // Words 0 and 1 are the side and the stimulus name, so the arguments of every parser here
    // start at word 2.
    const std::string& level =
        w.word(2, "engine power needs sleep, lowpower, energysaver, standby, wait or N");
    static const std::pair<const char*, uint16_t> kNames[] = {
        {"sleep", 0}, {"lowpower", 1}, {"energysaver", 2}, {"standby", 3}, {"wait", 4}};
    std::optional<uint16_t> value;
    for (const auto& [name, v] : kNames) {
        if (level == name) value = v;
    }
    // Names are tried first and a number only when none matched. "standby" and "3" both give level
    // 3, while levels above 4 can be written only as numbers.
    if (!value) value = parseUInt16(level);
    if (!value) {
        w.fail("engine power: " + w.quoted(level) +
               " is none of sleep, lowpower, energysaver, standby, wait or a number from 0 to 65535");
    }
    w.noMoreThan(3, "the power level");
    return engine::Power{*value};
}

// Shared by status and status-complete; the name passed in is used for the error texts only, and
// the caller wraps the number in its own type.
uint16_t statusValue(const LineWords& w, const std::string& what) {
    const std::string& text = w.word(2, "engine " + what + " needs a number from 0 to 65535");
    auto value = parseUInt16(text);
    if (!value) w.fail("engine " + what + ": " + w.quoted(text) + " is not a number from 0 to 65535");
    w.noMoreThan(3, "the number");
    return *value;
}

// The console text with its escapes resolved.
std::string consoleText(const LineWords& w) {
    std::string_view rest = w.rawRest();
    std::string text;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        // Has to come before the index moves on, since the next line reads the character after the
        // backslash and would otherwise read past the end.
        if (i + 1 >= rest.size()) w.fail("engine console: the text ends in a lone backslash");
        // Moving the index here consumes the pair as a whole. Two backslashes and an n therefore
        // give a backslash and an n, not a backslash and a line feed.
        char e = rest[++i];
        switch (e) {
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case '\\':
                text += '\\';
                break;
            default:
                w.fail(std::string("engine console: unknown escape '\\") + e + "' (known: \\n \\r \\t \\\\)");
        }
    }
    return text;
}

engine::Action parseEvent(const LineWords& w, std::string&) {
    const std::string& suidText = w.word(2, "engine event needs a SUID like 0x0241");
    auto suid = parseHexSuid(suidText);
    if (!suid) w.fail("engine event: " + w.quoted(suidText) + " is not a 0x-prefixed hex SUID");
    engine::RawEvent event{*suid, {}};
    // The payload is optional, so the word is asked for only when it is there; that is why it
    // needs no message of its own. Without it the event carries no bytes.
    if (w.size() > 3) {
        const std::string& payload = w.word(3, "");
        auto bytes = parseHexBytes(payload);
        if (!bytes) w.fail("engine event: " + w.quoted(payload) + " is not hex digits, two per byte");
        event.bytes = *bytes;
    }
    w.noMoreThan(4, "the payload (write it as one run of hex digits)");
    return event;
}

// Used by both fail and hold-reply. A text that matches no step ends in w.fail, and there is no
// value to return after it.
engine::Step parseStep(const LineWords& w, const std::string& text) {
    using engine::Step;
    if (text == "admin") return Step::Admin;
    if (text == "print") return Step::Print;
    if (text == "trans") return Step::Trans;
    if (text == "scan") return Step::Scan;
    if (text == "events") return Step::Events;
    w.fail("engine fail: unknown step " + w.quoted(text) + " (admin, print, trans, scan or events)");
}

engine::Action parseFail(const LineWords& w, std::string&) {
    engine::Fail f;
    f.step = parseStep(w, w.word(2, "engine fail needs a step: admin, print, trans, scan or events"));
    const std::string& how = w.word(3, "engine fail needs result=N or error");
    if (how == "error") {
        // No result stands for an error of the service. This is different from result=0, which
        // sets a reply result whose value is 0.
        f.result.reset();
    } else if (how.rfind("result=", 0) == 0) {
        auto r = parseInt32(std::string_view(how).substr(7));
        if (!r) w.fail("engine fail: " + w.quoted(how) + " needs a decimal number after result=");
        f.result = *r;
    } else {
        w.fail("engine fail: " + w.quoted(how) + " is neither result=N nor error");
    }
    if (w.size() > 4) {
        const std::string& times = w.word(4, "");
        // rfind from position 0 tests for the prefix, and only then are its six characters cut
        // off. "times=3" gives 3; "times=0", "times=" and a bare "3" are all refused.
        auto n = times.rfind("times=", 0) == 0 ? parseInt32(std::string_view(times).substr(6)) : std::nullopt;
        if (!n || *n < 1) w.fail("engine fail: " + w.quoted(times) + " is not times=N with N of 1 or more");
        f.times = *n;
    }
    w.noMoreThan(5, "the fault");
    return f;
}

// The connect sequence makes a first attempt and at most 12 restarts: a
// fault on attempt 1, on the 12th restart (times=12) or on all 13.
Words drawFail(Random& random) {
    Words words{
        drawOneOf(random, {"admin", "print", "trans", "scan", "events"}),
        drawOneOf(random, {"result=0", "result=2", "error", "result=0", "result=2", "error", "result=-1"})};
    int64_t times = drawNumber(random, {1, 1, 2, 11, 12, 13}, 1, 13);
    // One is the parser's default, so it is written out only half the time. That way drawn lines
    // use both the short and the long form.
    if (times != 1 || drawBelow(random, 2) == 0) words.push_back("times=" + decimal(times));
    return words;
}

bool yesNo(const LineWords& w, const std::string& what) {
    const std::string& text = w.word(2, "engine " + what + " needs yes or no");
    auto value = parseYesNo(text);
    if (!value) w.fail("engine " + what + ": " + w.quoted(text) + " is neither yes nor no");
    w.noMoreThan(3, "yes or no");
    return *value;
}

Words drawYesNo(Random& random) {
    return {drawOneOf(random, {"yes", "no"})};
}

engine::Action parseLoginCode(const LineWords& w, std::string& display) {
    // The code is a secret even when made up: it is neither shown nor
    // repeated in an error text.
    if (w.size() < 3) w.fail("engine login-code needs a code, or 'settings' for the settings' code");
    if (w.size() > 3) w.fail("engine login-code takes one word");
    const std::string& code = w.word(2, "");
    // The word "settings" is a keyword here and is turned into an empty code, which isFault does
    // not count as a fault. It can therefore not be used as a code itself.
    bool fromSettings = code == "settings";
    // Replaces the text kept for the timeline and the summary, so the code itself appears in
    // neither. Only the returned action holds it.
    display = fromSettings ? "engine login-code settings" : "engine login-code (hidden)";
    return engine::LoginCode{fromSettings ? std::string() : code};
}

// Wrong codes only, of the right length and of others: a drawn scenario is
// written to a file and must never hold a working code.
Words drawLoginCode(Random& random) {
    return {
        drawOneOf(random, {"settings", "settings", "000000", "999999", "12345", "1234567", "wrong-code"})};
}

engine::Action parseClockSkew(const LineWords& w, std::string&) {
    const std::string& text = w.word(2, "engine clock-skew needs a number of minutes");
    auto minutes = parseInt32(text);
    // The bounds are included and reach about 69 days either way. A negative number puts the
    // engine's clock behind.
    if (!minutes || *minutes < -100000 || *minutes > 100000) {
        w.fail("engine clock-skew: " + w.quoted(text) + " is not a number of minutes");
    }
    w.noMoreThan(3, "the minutes");
    return engine::ClockSkew{*minutes};
}

engine::Action parseStartupEvent(const LineWords& w, std::string&) {
    engine::StartupEvent e;
    const std::string& numberText = w.word(2, "engine startup-event needs a number from 1 to 8");
    auto number = parseInt32(numberText);
    if (!number || *number < 1 || *number > 8) {
        w.fail("engine startup-event: " + w.quoted(numberText) + " is not a number from 1 to 8");
    }
    e.number = *number;
    // Used in the error texts below so that they name the number as well, because what has to
    // follow depends on it.
    std::string name = "startup-event " + numberText;
    // The number decides which fields are read, and the others keep their defaults. As the range
    // was checked above, the default case is reached for 2 to 5 only.
    switch (e.number) {
        case 1:
        case 8: {
            const std::string& text = w.word(3, name + " needs true or false");
            auto flag = parseBool(text);
            if (!flag) w.fail(name + ": " + w.quoted(text) + " is not true or false");
            e.flag = *flag;
            w.noMoreThan(4, "the flag");
            break;
        }
        case 6: {
            const std::string& text = w.word(3, name + " needs a number and a text");
            auto value = parseInt32(text);
            if (!value) w.fail(name + ": " + w.quoted(text) + " is not a decimal number");
            e.number6 = *value;
            // The text is everything from word 4 on and may be missing, so this case sets no upper
            // limit on the words.
            e.text = w.joinFrom(4);
            break;
        }
        case 7:
            w.noMoreThan(3, "startup-event 7");
            break;
        default: {
            const std::string& text = w.word(3, name + " needs a value");
            auto value = parseUInt32(text);
            if (!value) w.fail(name + ": " + w.quoted(text) + " is not a decimal number from 0");
            e.value = *value;
            w.noMoreThan(4, "the value");
            break;
        }
    }
    return e;
}

Words drawStartupEvent(Random& random) {
    int64_t number = drawBetween(random, 1, 8);
    Words words{decimal(number)};
    switch (number) {
        case 1:
        case 8:
            words.push_back(drawOneOf(random, {"true", "false"}));
            break;
        case 6:
            words.push_back(decimal(drawNumber(random, {0, 1, -1}, -1000, 1000)));
            // Three draws in four add a text. The longer one holds blanks, so it is one word here
            // but several on the parsed line, where joinFrom puts them together again.
            if (drawBelow(random, 4) != 0)
                words.push_back(drawOneOf(random, {"firmware 01.02 bootrom 03.04", "x"}));
            break;
        case 7:
            break;
        default:
            // 4294967295 is the largest value parseUInt32 accepts. The draw works in 64 bits, so
            // it can be listed and used as the upper end without wrapping.
            words.push_back(decimal(drawNumber(random, {0, 1, 4294967295}, 0, 4294967295)));
            break;
    }
    return words;
}

// Shared by tuif-connecting and tuif-disconnected. Negative numbers are allowed, and drawReason
// makes use of that.
int32_t reason(const LineWords& w, const std::string& what) {
    const std::string& text = w.word(2, "engine " + what + " needs a number");
    auto value = parseInt32(text);
    if (!value) w.fail("engine " + what + ": " + w.quoted(text) + " is not a decimal number");
    w.noMoreThan(3, "the number");
    return *value;
}

Words drawReason(Random& random) {
    return {decimal(drawNumber(random, {0, 1, 2, -1}, -100, 100))};
}

// ---- faults of the services ---------------------------------------------

// "times=N" as the optional word at `index`; 1 when the line has none.
int32_t timesWord(const LineWords& w, size_t index, const std::string& what) {
    // Nothing stands at the index or after it, so there is nothing left to check and the default
    // applies.
    if (w.size() <= index) return 1;
    const std::string& times = w.word(index, "");
    auto n = times.rfind("times=", 0) == 0 ? parseInt32(std::string_view(times).substr(6)) : std::nullopt;
    if (!n || *n < 1)
        w.fail("engine " + what + ": " + w.quoted(times) + " is not times=N with N of 1 or more");
    // This also checks the end of the line, so a caller that takes its count from here needs no
    // check of its own. For no-port, with index 2, a fourth word is refused.
    w.noMoreThan(index + 1, "times=N");
    return *n;
}

Words drawTimes(Random& random) {
    int64_t times = drawNumber(random, {1, 1, 2, 13}, 1, 13);
    // An empty list leaves the word out and the parser then takes 1, so a count of one is drawn in
    // both of its written forms.
    if (times == 1 && drawBelow(random, 2) == 0) return {};
    return {"times=" + decimal(times)};
}

// The one place where the service names are spelled: the parser, the draw function and toString
// all read it. The usage and error texts list the names separately and have to be kept in step by
// hand.
const std::vector<std::pair<std::string_view, engine::Service>> kServices = {
    {"accessor", engine::Service::Accessor},
    {"tuif", engine::Service::Tuif},
    {"fmvl", engine::Service::Fmvl},
    {"transfer", engine::Service::Transfer},
    {"sysconfig", engine::Service::SystemConfig},
    {"ssm", engine::Service::Ssm},
};

engine::Action parseServiceFault(const LineWords& w, std::string&) {
    const std::string& name =
        w.word(2, "engine service-fault needs a service: " + std::string("accessor, tuif, "
                                                                         "fmvl, transfer, "
                                                                         "sysconfig or ssm"));
    auto it =
        std::find_if(kServices.begin(), kServices.end(), [&](const auto& s) { return s.first == name; });
    if (it == kServices.end()) {
        w.fail("engine service-fault: " + w.quoted(name) +
               " is not a service (accessor, tuif, fmvl, transfer, sysconfig, ssm)");
    }
    engine::ServiceFault fault{it->second, false};
    const std::string& call = w.word(3, "engine service-fault needs connect or open-session");
    if (call == "open-session") {
        fault.openSession = true;
        // These two services have no session, so only "connect" makes sense for them.
        // drawServiceFault applies the same condition, and a change here must be made there too,
        // or drawn lines would be refused.
        if (fault.service == engine::Service::Transfer || fault.service == engine::Service::SystemConfig) {
            w.fail("engine service-fault: the " + name + " service has no session to open");
        }
    } else if (call != "connect") {
        w.fail("engine service-fault: " + w.quoted(call) + " is neither connect nor open-session");
    }
    w.noMoreThan(4, "the call");
    return fault;
}

Words drawServiceFault(Random& random) {
    const auto& service = kServices[drawBelow(random, kServices.size())];
    // For the two services without a session the last draw is skipped, so how many random values a
    // line takes depends on the service chosen.
    bool session = service.second != engine::Service::Transfer &&
                   service.second != engine::Service::SystemConfig && drawBelow(random, 2) == 0;
    return {std::string(service.first), session ? "open-session" : "connect"};
}

engine::Action parseIcmpFault(const LineWords& w, std::string&) {
    const std::string& call = w.word(2, "engine icmp-fail needs create or close");
    if (call != "create" && call != "close")
        w.fail("engine icmp-fail: " + w.quoted(call) + " is neither create nor close");
    const std::string& text = w.word(3, "engine icmp-fail needs a system error number");
    auto error = parseInt32(text);
    if (!error) w.fail("engine icmp-fail: " + w.quoted(text) + " is not a decimal number");
    // The kind of call is kept as a flag, true for close. timesWord looks at word 4 and also
    // refuses whatever comes after it.
    return engine::IcmpFault{call == "close", *error, timesWord(w, 4, "icmp-fail")};
}

Words drawIcmpFault(Random& random) {
    Words words{drawOneOf(random, {"create", "close"}), decimal(drawNumber(random, {9, 24, 12, 1}, 0, 200))};
    // Adds either no word or one, depending on whether drawTimes left the count out.
    for (auto& word : drawTimes(random)) words.push_back(word);
    return words;
}

// ICMP statuses by name; other numbers are written as they are.
const std::vector<std::pair<std::string_view, uint32_t>> kEchoStatuses = {
    {"success", 0},
    {"net-unreachable", 11002},
    {"host-unreachable", 11003},
    {"timed-out", 11010},
    {"bad-destination", 11018},
    {"ttl-expired", 11013},
    {"no-reply", engine::kEchoNoReply},
};

engine::Action parseEchoStatus(const LineWords& w, std::string&) {
    const std::string& text =
        w.word(2,
               "engine echo needs a status: success, net-unreachable, host-unreachable, "
               "timed-out, ... or a number");
    w.noMoreThan(3, "the status");
    // Names come before numbers, and both lead to the same action: "timed-out" and "11010" each
    // give status 11010. A number without a name, such as 11050, is passed on as it is.
    for (const auto& [name, status] : kEchoStatuses) {
        if (text == name) return engine::EchoStatus{status};
    }
    auto number = parseUInt32(text);
    if (!number) w.fail("engine echo: " + w.quoted(text) + " is no status name nor a decimal number");
    return engine::EchoStatus{*number};
}

Words drawEchoStatus(Random& random) {
    // One draw in five writes a number, to cover statuses that have no name. The rest pick one of
    // the names, each equally likely.
    if (drawBelow(random, 5) == 0) return {decimal(drawNumber(random, {1, 11001, 11050}, 0, 12000))};
    return {std::string(kEchoStatuses[drawBelow(random, kEchoStatuses.size())].first)};
}

engine::Action parseUnknownEvent(const LineWords& w, std::string&) {
    const std::string& suidText = w.word(2, "engine unknown-event needs a SUID like 0x1234");
    auto suid = parseHexSuid(suidText);
    if (!suid) w.fail("engine unknown-event: " + w.quoted(suidText) + " is not a SUID like 0x1234");
    engine::UnknownEvent e{*suid, {}};
    if (w.size() > 3) {
        const std::string& hex = w.word(3, "");
        auto bytes = parseHexBytes(hex);
        // Checked before the bytes are moved out below, since an odd count or a wrong digit leaves
        // nothing to move.
        if (!bytes) w.fail("engine unknown-event: " + w.quoted(hex) + " is not an even run of hex digits");
        e.bytes = std::move(*bytes);
    }
    w.noMoreThan(4, "the payload");
    return e;
}

Words drawUnknownEvent(Random& random) {
    // SUIDs the module registers for none of: near the known ones and far off.
    uint32_t suid = static_cast<uint32_t>(
        drawNumber(random, {0x0000, 0x0011, 0x0240, 0x0242, 0x5701, 0xFFFF}, 0, 0xFFFF));
    // Steps over the five SUIDs that drawEvent treats as known: 0x0010 becomes 0x0011 and 0x0A12
    // becomes 0x0A13. No step lands on another of the five, and none starts at 0xFFFF, so the
    // result stays within 16 bits.
    if (suid == 0x0010 || suid == 0x0020 || suid == 0x0241 || suid == 0x0A12 || suid == 0x5700) ++suid;
    Words words{hexSuid(suid)};
    std::string hex;
    appendRandomBytes(hex, random, static_cast<size_t>(drawBelow(random, 9)));
    if (!hex.empty()) words.push_back(hex);
    return words;
}

// ---- the config setting -------------------------------------------------

ConfigPlugAndPlay parsePlugAndPlay(const LineWords& w) {
    const std::string& text = w.word(2, "config plug-and-play needs a state number");
    auto state = parseInt32(text);
    if (!state) w.fail("config plug-and-play: " + w.quoted(text) + " is not a decimal number");
    w.noMoreThan(3, "the state");
    return ConfigPlugAndPlay{*state};
}

// ---- the table -----------------------------------------------------------

Entry controllerOperation(std::string_view name, std::string_view summary, ControllerInvoke invoke,
                          std::vector<Arg> args = {}, Draw draw = none) {
    Entry e;
    e.group = Group::Controller;
    e.name = name;
    e.args = std::move(args);
    e.summary = summary;
    e.controller = invoke;
    e.draw = draw;
    return e;
}

// Takes no arguments and no draw function, as the power commands have none. The one printer entry
// that does have an argument is completed by hand in buildTable.
Entry printerOperation(std::string_view name, std::string_view summary, PrinterInvoke invoke) {
    Entry e;
    e.group = Group::Printer;
    e.name = name;
    e.summary = summary;
    e.printer = invoke;
    e.draw = none;
    return e;
}

// A stimulus gets a parser instead of a call. The default draw suits the ones without arguments;
// one with required words needs its own, or its drawn lines would not parse.
Entry stimulus(std::string_view name, std::vector<Arg> args, std::string_view summary, StimulusParse parse,
               Draw draw = none) {
    Entry e;
    e.group = Group::Engine;
    e.name = name;
    e.args = std::move(args);
    e.summary = summary;
    e.stimulus = parse;
    e.draw = draw;
    return e;
}

std::vector<Entry> buildTable() {
    using C = IControllerStateProtocols;
    using P = IPrinterStateProtocols;
    // The order in which entries are added is the order in which the help and the name lists show
    // them.
    std::vector<Entry> t;

    // The controller-state client's operations, in the interface's order.
    // setClient hands the module the client in force again ("same") or a
    // new one ("new"); the host carries it out, as the clients are its own.
    t.push_back(controllerOperation(
        "setClient", "set the controller-state client again: the one in force (same) or a new one (new)",
        [](C&, const Args&) {}, {{"same|new", K::Choice}},
        [](Random& r) -> Words {
            return {drawOneOf(r, {"same", "new"})};
        }));
    // A call keeps its arguments as text, so the timeout is turned into a number only here, at the
    // moment of the call.
    t.push_back(controllerOperation(
        "requestPing", "probe the engine's address with an ICMP echo that waits at most TIMEOUT_MS",
        [](C& c, const Args& a) { c.requestPing(unsignedArg(a, 0)); }, {{"TIMEOUT_MS", K::UInt32}},
        // Around and across the echo's answer time (1 ms) and the engine's delays.
        [](Random& r) -> Words {
            return {decimal(drawNumber(r, {0, 1, 2, 100, 1000, 1500, 5000}, 0, 6000))};
        }));
    t.push_back(controllerOperation("connectTuifDevice", "open the TUIF session to the engine",
                                    [](C& c, const Args&) { c.connectTuifDevice(); }));
    t.push_back(controllerOperation("disconnectTuifDevice", "close the TUIF session",
                                    [](C& c, const Args&) { c.disconnectTuifDevice(); }));
    t.push_back(controllerOperation("gotoNormalMode", "ask the engine for normal mode",
                                    [](C& c, const Args&) { c.gotoNormalMode(); }));
    t.push_back(controllerOperation("getVersions", "ask the engine for its firmware and boot-ROM versions",
                                    [](C& c, const Args&) { c.getVersions(); }));
    t.push_back(controllerOperation("enableWatchdog", "switch the engine's watchdog on",
                                    [](C& c, const Args&) { c.enableWatchdog(); }));
    t.push_back(controllerOperation("disableWatchdog", "switch the engine's watchdog off",
                                    [](C& c, const Args&) { c.disableWatchdog(); }));
    t.push_back(controllerOperation("connectAccessorDevice",
                                    "run the accessor connect sequence (ports, login), retried on failure",
                                    [](C& c, const Args&) { c.connectAccessorDevice(); }));
    t.push_back(controllerOperation("disconnectAccessorDevice", "close the ports and the accessor connection",
                                    [](C& c, const Args&) { c.disconnectAccessorDevice(); }));
    t.push_back(controllerOperation("triggerPlugAndPlayCommit",
                                    "commit plug and play by the configured state (see config plug-and-play)",
                                    [](C& c, const Args&) { c.triggerPlugAndPlayCommit(); }));
    t.push_back(controllerOperation("requestPrinterReady", "ask the transfer service for printer ready",
                                    [](C& c, const Args&) { c.requestPrinterReady(); }));
    t.push_back(controllerOperation("fmvlRequest1", "the FMVL service's first status request",
                                    [](C& c, const Args&) { c.fmvlRequest1(); }));
    t.push_back(controllerOperation("fmvlRequest2", "the FMVL service's second status request",
                                    [](C& c, const Args&) { c.fmvlRequest2(); }));

    // The printer-state client's power commands, in the interface's order.
    {
        // Built in a variable because printerOperation cannot take an argument or a draw function.
        // The empty call is never reached through invoke, which turns setClient away first.
        Entry e = printerOperation(
            "setClient", "set the printer-state client again: the one in force (same) or a new one (new)",
            [](P&, const Args&) {});
        e.args = {{"same|new", K::Choice}};
        e.draw = [](Random& r) -> Words { return {drawOneOf(r, {"same", "new"})}; };
        t.push_back(std::move(e));
    }
    t.push_back(printerOperation("sendToStandby", "put the engine in standby (leaving energy saver)",
                                 [](P& p, const Args&) { p.sendToStandby(); }));
    t.push_back(printerOperation("sendToLowPower", "put the engine in low power",
                                 [](P& p, const Args&) { p.sendToLowPower(); }));
    t.push_back(printerOperation("sendToSleep", "put the engine to sleep",
                                 [](P& p, const Args&) { p.sendToSleep(); }));
    t.push_back(printerOperation("sendShutdown", "shut the engine down",
                                 [](P& p, const Args&) { p.sendShutdown(); }));
    t.push_back(printerOperation("sendForcedShutdown", "shut the engine down at once",
                                 [](P& p, const Args&) { p.sendForcedShutdown(); }));
    t.push_back(
        printerOperation("sendReboot", "reboot the engine", [](P& p, const Args&) { p.sendReboot(); }));

    // The simulated engine's stimuli.
    t.push_back(stimulus("power", {{"sleep|lowpower|energysaver|standby|wait|N", K::Choice}},
                         "a YS_POWER report with that PowerLev", parsePower, [](Random& r) -> Words {
                             return {drawOneOf(r, {"sleep", "lowpower", "energysaver", "standby", "wait", "0",
                                                   "4", "5", "7", "255", "65535"})};
                         }));
    t.push_back(stimulus(
        "status", {{"N", K::UInt16}}, "a status message (SUID 0x0010): 0 is status normal",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::Status{statusValue(w, "status")};
        },
        [](Random& r) -> Words {
            return {decimal(drawNumber(r, {0, 0, 1, 16, 32, 65535}, 0, 65535))};
        }));
    t.push_back(stimulus(
        "status-complete", {{"N", K::UInt16}}, "YS_STSCOMPLETE (SUID 0x0020): 1 is complete",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::StatusComplete{statusValue(w, "status-complete")};
        },
        [](Random& r) -> Words {
            return {decimal(drawNumber(r, {0, 1, 1, 2, 65535}, 0, 65535))};
        }));
    t.push_back(stimulus(
        "console", {{"TEXT", K::Rest, true}},
        "boot-ROM console output (SUID 0x5700); escapes \\n \\r \\t \\\\",
        [](const LineWords& w, std::string& display) -> engine::Action {
            engine::Console console{consoleText(w)};
            // Shows the text as it was written, with its escapes unresolved, so a line feed in the
            // console text does not break the timeline line. The action above holds the resolved
            // text.
            display = "engine console " + std::string(w.rawRest());
            return console;
        },
        drawConsole));
    t.push_back(stimulus("event", {{"SUID", K::Hex}, {"HEXBYTES", K::Hex, true}},
                         "a raw engine event: SUID like 0x0241, payload as one run of hex digits", parseEvent,
                         drawEvent));
    t.push_back(stimulus("fail",
                         {{"admin|print|trans|scan|events", K::Choice},
                          {"result=N|error", K::Choice},
                          {"times=N", K::Choice, true}},
                         "the next N (default 1) messages of that step get that result, or fail", parseFail,
                         drawFail));
    t.push_back(stimulus("connection-error", {}, "the accessor service reports a connection error",
                         [](const LineWords& w, std::string&) -> engine::Action {
                             // The two words are the side and the name, so anything after them is
                             // refused instead of being ignored.
                             w.noMoreThan(2, "connection-error");
                             return engine::ConnectionError{};
                         }));
    t.push_back(stimulus("drop-tuif", {},
                         "the TUIF session reports disconnected (1); down until connectTuifDevice",
                         [](const LineWords& w, std::string&) -> engine::Action {
                             w.noMoreThan(2, "drop-tuif");
                             return engine::DropTuif{};
                         }));
    t.push_back(stimulus(
        "scanner", {{"yes|no", K::YesNo}}, "whether the admin reply says the engine has a scanner",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::Scanner{yesNo(w, "scanner")};
        },
        drawYesNo));
    t.push_back(stimulus(
        "reachable", {{"yes|no", K::YesNo}}, "whether the engine answers the ICMP echo",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::Reachable{yesNo(w, "reachable")};
        },
        drawYesNo));
    t.push_back(stimulus("login-code", {{"CODE|settings", K::Choice}},
                         "the login code the engine expects (never shown), or the settings' one",
                         parseLoginCode, drawLoginCode));
    // The seven values from -3 to 3 are equally likely. isFault counts all but 0 and 1 as faults,
    // so five draws in seven give a fault.
    t.push_back(stimulus("clock-skew", {{"MINUTES", K::Int32}},
                         "the engine's clock ahead by that many minutes (1 is still accepted)",
                         parseClockSkew,
                         [](Random& r) -> Words { return {decimal(drawBetween(r, -3, 3))}; }));
    t.push_back(stimulus("startup-event", {{"1..8", K::Int32}, {"ARGS", K::Rest, true}},
                         "a TUIF start-up notification: 1, 8 true|false; 2-5 VALUE; 6 N TEXT",
                         parseStartupEvent, drawStartupEvent));
    t.push_back(stimulus(
        "tuif-connecting", {{"N", K::Int32}}, "the TUIF library reports connecting with that reason",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::TuifConnecting{reason(w, "tuif-connecting")};
        },
        drawReason));
    t.push_back(stimulus(
        "tuif-disconnected", {{"N", K::Int32}}, "the TUIF library reports disconnected with that reason",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::TuifDisconnected{reason(w, "tuif-disconnected")};
        },
        drawReason));

    // Faults at the boundaries of the platform's services.
    t.push_back(stimulus(
        "service-fault",
        {{"accessor|tuif|fmvl|transfer|sysconfig|ssm", K::Choice}, {"connect|open-session", K::Choice}},
        "the service's Connect (or its session) gives nothing; holds from the module's start",
        parseServiceFault, drawServiceFault));
    t.push_back(stimulus(
        "no-port", {{"times=N", K::Choice, true}},
        "the next N port lookups of the accessor session give nothing (each line adds N to those still to "
        "come)",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::NoPort{timesWord(w, 2, "no-port")};
        },
        drawTimes));
    t.push_back(stimulus(
        "no-message", {{"times=N", K::Choice, true}},
        "the next N accessor message creations give nothing (each line adds N to those still to come)",
        [](const LineWords& w, std::string&) -> engine::Action {
            return engine::NoMessage{timesWord(w, 2, "no-message")};
        },
        drawTimes));
    t.push_back(
        stimulus("late-success", {},
                 "the next reply owed on a device connection that is gone succeeds instead of failing",
                 [](const LineWords& w, std::string&) -> engine::Action {
                     w.noMoreThan(2, "late-success");
                     return engine::LateSuccess{};
                 }));
    t.push_back(stimulus("duplicate-reply", {}, "the next accessor reply reaches its result object twice",
                         [](const LineWords& w, std::string&) -> engine::Action {
                             w.noMoreThan(2, "duplicate-reply");
                             return engine::DuplicateReply{};
                         }));
    t.push_back(stimulus(
        "notification", {{"1|2", K::Int32}}, "the accessor service hands the session notification 1 or 2",
        [](const LineWords& w, std::string&) -> engine::Action {
            const std::string& text = w.word(2, "engine notification needs 1 or 2");
            // Compared as text, which is stricter than reading a number: "01" is refused.
            if (text != "1" && text != "2")
                w.fail("engine notification: " + w.quoted(text) + " is neither 1 nor 2");
            w.noMoreThan(3, "the number");
            return engine::Notification{text == "1" ? 1 : 2};
        },
        [](Random& r) -> Words {
            return {drawOneOf(r, {"1", "2"})};
        }));
    t.push_back(stimulus("icmp-fail",
                         {{"create|close", K::Choice}, {"ERROR", K::Int32}, {"times=N", K::Choice, true}},
                         "the next N ICMP handle creations or closes fail with that system error",
                         parseIcmpFault, drawIcmpFault));
    t.push_back(stimulus(
        "echo",
        {{"success|net-unreachable|host-unreachable|timed-out|bad-destination|ttl-expired|N", K::Choice}},
        "the next ICMP echo is answered with that status", parseEchoStatus, drawEchoStatus));
    t.push_back(
        stimulus("unknown-event", {{"SUID", K::Hex}, {"HEXBYTES", K::Hex, true}},
                 "an event of a SUID nobody registered for, delivered to the status message's clients",
                 parseUnknownEvent, drawUnknownEvent));
    t.push_back(stimulus("transfer-disconnected", {},
                         "the transfer service tells its status clients it is disconnected",
                         [](const LineWords& w, std::string&) -> engine::Action {
                             w.noMoreThan(2, "transfer-disconnected");
                             return engine::TransferDisconnected{};
                         }));
    t.push_back(stimulus(
        "cancel-reports", {{"late|on-time", K::Choice}},
        "the time service holds its cancel reports until on-time (then delivers them), or reports at once",
        [](const LineWords& w, std::string&) -> engine::Action {
            const std::string& text = w.word(2, "engine cancel-reports needs late or on-time");
            if (text != "late" && text != "on-time") {
                w.fail("engine cancel-reports: " + w.quoted(text) + " is neither late nor on-time");
            }
            w.noMoreThan(3, "late or on-time");
            // The flag is true for "late"; the check above makes sure that false can only mean
            // "on-time".
            return engine::CancelReports{text == "late"};
        },
        [](Random& r) -> Words {
            return {drawOneOf(r, {"late", "on-time"})};
        }));

    t.push_back(stimulus(
        "confirmation", {{"twice|unasked", K::Choice}},
        "the accessor service confirms the next connect sequence twice, or one nobody asked for (now)",
        [](const LineWords& w, std::string&) -> engine::Action {
            const std::string& text = w.word(2, "engine confirmation needs twice or unasked");
            if (text != "twice" && text != "unasked") {
                w.fail("engine confirmation: " + w.quoted(text) + " is neither twice nor unasked");
            }
            w.noMoreThan(3, "twice or unasked");
            // True means twice, false unasked. The draw function lists "twice" two times, so it
            // comes up in two draws out of three.
            return engine::Confirmation{text == "twice"};
        },
        [](Random& r) -> Words {
            return {drawOneOf(r, {"twice", "twice", "unasked"})};
        }));
    t.push_back(stimulus(
        "hold-reply", {{"admin|print|trans|scan|events", K::Choice}},
        "the next reply of that step comes 50 ms into the next device connection, a late success, once its "
        "own is gone (else after 12 s)",
        [](const LineWords& w, std::string&) -> engine::Action {
            engine::HoldReply hold;
            hold.step = parseStep(w, w.word(2,
                                            "engine hold-reply needs a step: admin, print, trans, scan or "
                                            "events"));
            w.noMoreThan(3, "the step");
            return hold;
        },
        // The event notifications most: their late success would complete
        // the sequence under way.
        [](Random& r) -> Words {
            // Three of the seven choices are "events", the others have one each.
            return {drawOneOf(r, {"events", "events", "events", "admin", "print", "trans", "scan"})};
        }));

    // Put together by hand, as it is the only entry of its group. It has a config parser but
    // neither a stimulus parser nor a call.
    Entry config;
    config.group = Group::Config;
    config.name = "plug-and-play";
    config.args = {{"N", K::Int32}};
    config.summary = "the state the system configuration gives for the plug-and-play commit";
    config.config = parsePlugAndPlay;
    config.draw = [](Random& r) -> Words { return {decimal(drawNumber(r, {0, 1, 2, 3, 4, -1}, -10, 10))}; };
    t.push_back(std::move(config));
    return t;
}

}  // namespace

const char* engine::toString(Service service) {
    for (const auto& [name, value] : kServices) {
        // Handing out data() as a C string works because the names in the table are literals and
        // end in a zero byte. A name that is a part of a longer text would break this.
        if (value == service) return name.data();
    }
    return "?";
}

bool engine::isFault(const Action& action) {
    // Each code written in the scenario counts as a fault, whatever it is; only the settings' code
    // does not.
    if (auto* code = std::get_if<LoginCode>(&action)) return !code->code.empty();
    // A clock 0 or 1 minutes ahead still counts as fault-free; 2 ahead or 1 behind does not.
    if (auto* skew = std::get_if<ClockSkew>(&action)) return skew->minutes != 0 && skew->minutes != 1;
    // Stimuli not listed, such as Reachable, DropTuif or IcmpFault, are no faults in this sense. A
    // type newly added to the variant is treated the same way until it is named here.
    return std::holds_alternative<Fail>(action) || std::holds_alternative<ConnectionError>(action) ||
           std::holds_alternative<ServiceFault>(action) || std::holds_alternative<NoPort>(action) ||
           std::holds_alternative<NoMessage>(action) || std::holds_alternative<LateSuccess>(action) ||
           std::holds_alternative<DuplicateReply>(action) || std::holds_alternative<Notification>(action) ||
           std::holds_alternative<Confirmation>(action) || std::holds_alternative<HoldReply>(action);
}

// ---- numbers and flags of the scenario lines -----------------------------

std::optional<int64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), last, value, 10);
    // Requires that the whole text was read and that the number fits: "12x" stops early, and a
    // number beyond 64 bits sets an error. A leading blank or plus sign is refused too, as
    // from_chars accepts neither.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

std::optional<int32_t> parseInt32(std::string_view text) {
    auto value = parseDecimal(text);
    // The limits are compared in 64 bits, before the cast: 2147483647 passes and 2147483648 is
    // refused.
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

std::optional<uint32_t> parseUInt32(std::string_view text) {
    // The sign is looked at first because of "-0", which would otherwise be read as 0 and pass the
    // range check.
    if (!text.empty() && text[0] == '-') return std::nullopt;
    auto value = parseDecimal(text);
    if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<bool> parseBool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

uint64_t drawBelow(Random& random, uint64_t bound) {
    // Keeps the remainder below from dividing by zero. No random value is taken in this case.
    if (bound == 0) return 0;
    // The largest multiple of bound that the engine's range holds: values at
    // or above it are drawn again, so that each result is equally likely.
    const uint64_t limit =
        std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % bound;
    // With a bound of 10 the limit is 18446744073709551610, so only the six highest values are
    // drawn again. This counts on the random source covering the full 64-bit range.
    uint64_t value = random();
    while (value >= limit) value = random();
    return value % bound;
}

int64_t drawBetween(Random& random, int64_t low, int64_t high) {
    // Both ends can come up, and low must not be above high. The subtraction is done unsigned, as
    // the distance between two signed values may not fit a signed one. From -3 to 3 the span is 6.
    uint64_t span = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    // Here span + 1 would wrap to 0, and drawBelow would then give 0 each time, so the result
    // would always be low. The full range needs no reduction, and the raw value is used.
    if (span == std::numeric_limits<uint64_t>::max()) return static_cast<int64_t>(random());
    // The addition wraps in unsigned arithmetic and the cast brings the sign back: low -3 with a
    // draw of 5 gives 2.
    return static_cast<int64_t>(static_cast<uint64_t>(low) + drawBelow(random, span + 1));
}

std::string drawOneOf(Random& random, const std::vector<std::string_view>& choices) {
    // The list must hold at least one choice. A word that is repeated in it is that much more
    // likely, which several draw functions use as a weight.
    return std::string(choices[drawBelow(random, choices.size())]);
}

// Gives the first word of a scenario line. usage and renderLine both build on it, so these texts
// belong to the scenario language and are not merely for display.
const char* toString(Group group) {
    switch (group) {
        case Group::Controller:
            return "controller";
        case Group::Printer:
            return "printer";
        case Group::Engine:
            return "engine";
        case Group::Config:
            return "config";
    }
    return "?";
}

std::optional<Group> operationGroup(Client client) {
    switch (client) {
        case Client::Controller:
            return Group::Controller;
        case Client::Printer:
            return Group::Printer;
        case Client::Connector:
            // The connector is only heard and has no operations, so it gets no group; invoke then
            // finds no entry for it.
            break;
    }
    return std::nullopt;
}

std::string Entry::usage() const {
    std::string text = std::string(toString(group)) + " " + std::string(name);
    for (const Arg& arg : args) {
        text += ' ';
        // Optional words stand in square brackets, as in "engine no-port [times=N]"; the required
        // ones stand bare, as in "controller requestPing TIMEOUT_MS".
        text += arg.optional ? "[" + std::string(arg.name) + "]" : std::string(arg.name);
    }
    return text;
}

Signature Entry::signature() const {
    Signature s{name, {}};
    for (const Arg& arg : args) {
        // Numbers of 32 bits and flags keep their kind, and everything else counts as text. Each
        // argument gives one element, so positions match those in args. A new WordKind needs a
        // case here, or its argument would be missing and later ones would move up.
        switch (arg.kind) {
            case K::Int32:
                s.args.push_back(ArgKind::Int32);
                break;
            case K::UInt32:
                s.args.push_back(ArgKind::UInt32);
                break;
            case K::Bool:
                s.args.push_back(ArgKind::Bool);
                break;
            case K::UInt16:
            case K::YesNo:
            case K::Choice:
            case K::Hex:
            case K::Rest:
                // Whether an argument is optional is not carried over into the signature.
                s.args.push_back(ArgKind::Text);
                break;
        }
    }
    return s;
}

const std::vector<Entry>& vocabulary() {
    // Built at the first call, which the language makes safe across threads, and constant from
    // then on. Pointers to its entries, as findEntry and entries return them, therefore stay valid
    // while the program runs.
    static const std::vector<Entry> kTable = buildTable();
    return kTable;
}

// Needs the group as well as the name, because setClient exists for both clients. Gives nullptr
// when the group has no such name, so callers have to check.
const Entry* findEntry(Group group, std::string_view name) {
    const auto& table = vocabulary();
    auto it = std::find_if(table.begin(), table.end(),
                           [&](const Entry& e) { return e.group == group && e.name == name; });
    return it == table.end() ? nullptr : &*it;
}

// The pointers refer to the shared table, so the caller owns the list but not the entries. They
// come in table order.
std::vector<const Entry*> entries(Group group) {
    std::vector<const Entry*> list;
    for (const Entry& e : vocabulary()) {
        if (e.group == group) list.push_back(&e);
    }
    return list;
}

std::string entryNames(Group group) {
    std::string text;
    for (const Entry* e : entries(group)) {
        // The separator goes in front of every name but the first, so the text has no comma at its
        // end.
        if (!text.empty()) text += ", ";
        text += e->name;
    }
    return text;
}

// Puts the words in as they are, with one blank before each and nothing masked. A word that itself
// holds blanks will be split when the line is parsed.
std::string renderLine(const Entry& entry, const std::vector<std::string>& args) {
    std::string line = std::string(toString(entry.group)) + " " + std::string(entry.name);
    for (const auto& arg : args) line += " " + arg;
    return line;
}

// The words depend only on the entry and the state of the random source, so the same seed and the
// same order of calls give the same lines. The entry needs a draw function, which all those in the
// table have.
std::string drawLine(const Entry& entry, Random& random) {
    return renderLine(entry, entry.draw(random));
}

bool invoke(const Call& call, IControllerStateProtocols& controller, IPrinterStateProtocols& printer) {
    // Goes from the client to its group and from there to the entry. False means that nothing was
    // called: for the connector, for an unknown name and for setClient.
    auto group = operationGroup(call.client);
    const Entry* entry = group ? findEntry(*group, call.operation) : nullptr;
    // setClient hands over one of the host's own clients: the host does it.
    if (!entry || call.operation == "setClient") return false;
    // An entry has only one of the two calls set, so one interface is used. The arguments are
    // passed on unchecked, and true says that the operation was called, not that it succeeded.
    if (entry->controller) entry->controller(controller, call.args);
    if (entry->printer) entry->printer(printer, call.args);
    return true;
}

// Each of the listed waits is equally likely. They are given with their unit, in the form a
// scenario line uses.
std::string drawWait(Random& random) {
    return drawOneOf(random, {"0ms", "1ms", "2ms", "20ms", "50ms", "100ms", "300ms", "500ms", "1s", "1.5s",
                              "2s", "2.5s", "5s", "9.9s", "10s", "10.1s", "15s", "30s", "125s"});
}

std::string helpText() {
    // Summaries start in one column; a longer usage puts its summary on the
    // next line.
    constexpr size_t kColumn = 40;
    const char* const kHeadings[] = {
        "The controller-state client's operations:", "The printer-state client's operations:",
        "Engine stimuli:", "The system configuration:"};
    std::string text;
    for (Group group : {Group::Controller, Group::Printer, Group::Engine, Group::Config}) {
        // The heading is picked by the group's numeric value, so the headings must stand in the
        // order of the Group enumerators. A new group needs a heading as well as a place in the
        // loop.
        text += kHeadings[static_cast<int>(group)];
        text += '\n';
        for (const Entry* e : entries(group)) {
            std::string line = "  " + e->usage();
            // A usage with more than 38 characters, indent included, gets a line of its own, which
            // leaves at least two blanks before a summary. It also keeps the subtraction below
            // from going under zero, where it would wrap.
            if (line.size() + 2 > kColumn) {
                text += line + "\n";
                line.clear();
            }
            // "  controller getVersions" has 24 characters and gets 16 blanks. After a long usage
            // the line is empty, so 40 blanks put the summary in the same column.
            text += line + std::string(kColumn - line.size(), ' ') + std::string(e->summary) + "\n";
        }
    }
    return text;
}

std::optional<std::string> helpText(std::string_view name) {
    std::string text;
    for (const Entry& e : vocabulary()) {
        // Goes on after a match, since a name may belong to more than one group: setClient gives
        // both the controller's and the printer's entry.
        if (e.name != name) continue;
        text += e.usage() + "\n  " + std::string(e.summary) + "\n";
    }
    // Each match adds text, so an empty result means that no entry has this name.
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace sim::scenario
