#include "Parser.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>

#include "Catalogue.h"
#include "Echo.h"

namespace sim::scenario {

namespace {

// The longest duration a line may give: longer waits are typing errors.
constexpr int64_t kMaxDurationUs = int64_t{10'000'000} * 1'000'000;  // 10^7 s

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Cuts a comment off: a '#' at the start of a word starts one.
std::string_view withoutComment(std::string_view line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

std::string join(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    return text;
}

std::optional<int64_t> parseDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, 10);
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

std::optional<int32_t> parseInt32(std::string_view text) {
    auto value = parseDecimal(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

std::optional<uint32_t> parseUInt32(std::string_view text) {
    if (!text.empty() && text[0] == '-') return std::nullopt;
    auto value = parseDecimal(text);
    if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

std::optional<uint16_t> parseUInt16(std::string_view text) {
    auto value = parseUInt32(text);
    if (!value || *value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

std::optional<bool> parseBool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::optional<bool> parseYesNo(std::string_view text) {
    if (text == "yes") return true;
    if (text == "no") return false;
    return std::nullopt;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint32_t> parseHexSuid(std::string_view text) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (char c : text.substr(2)) {
        int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return value;
}

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text) {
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

// Input echoed in an error text: control and binary bytes escaped, the text
// after a NUL kept, a long word cut.
std::string quoted(std::string_view text) {
    return "'" + echoed(text) + "'";
}

std::string kindName(ArgKind kind) {
    switch (kind) {
        case ArgKind::Int32:
            return "a decimal number";
        case ArgKind::UInt32:
            return "a decimal number from 0";
        case ArgKind::Bool:
            return "true or false";
        case ArgKind::Text:
            return "a text";
    }
    return "?";
}

std::string namesOf(const std::vector<Signature>& list) {
    std::string text;
    for (const auto& s : list) {
        if (!text.empty()) text += ", ";
        text += s.name;
    }
    return text;
}

class LineParser {
  public:
    LineParser(std::string_view raw, const std::string& file, int line)
        : mRaw(raw), mFile(file), mLine(line) {}

    std::optional<Command> parse() {
        std::string_view code = withoutComment(mRaw);
        mWords = splitWords(code);
        if (mWords.empty()) return std::nullopt;

        Command command;
        command.line = mLine;
        const std::string& head = mWords[0];
        if (head == "controller" || head == "printer") {
            command.action = parseCall(head == "controller" ? Client::Controller : Client::Printer);
            command.display = join(mWords, 1, mWords.size());
        } else if (head == "wait") {
            command.action = parseWait();
            command.display = join(mWords, 0, mWords.size());
        } else if (head == "expect") {
            command.action = parseExpect(command.display);
        } else if (head == "config") {
            command.action = parseConfig();
            command.display = join(mWords, 1, mWords.size());
        } else if (head == "engine") {
            command.action = parseEngine(command.display);
        } else {
            fail("unknown command " + quoted(head) +
                 " (expected controller, printer, engine, config, wait or expect)");
        }
        return command;
    }

  private:
    [[noreturn]] void fail(const std::string& message) const { throw ScenarioError(mFile, mLine, message); }

    const std::string& word(size_t i, const std::string& missing) const {
        if (i >= mWords.size()) fail(missing);
        return mWords[i];
    }

    void noMoreThan(size_t count, const std::string& what) const {
        if (mWords.size() > count) fail("unexpected " + quoted(mWords[count]) + " after " + what);
    }

    static std::optional<Client> clientOf(std::string_view name) {
        if (name == "controller") return Client::Controller;
        if (name == "printer") return Client::Printer;
        if (name == "connector") return Client::Connector;
        return std::nullopt;
    }

    // Checks one argument against its kind and gives its canonical text.
    std::string argument(const std::string& text, ArgKind kind, std::string_view owner) const {
        bool ok = false;
        std::string canonical = text;
        switch (kind) {
            case ArgKind::Int32:
                if (auto v = parseInt32(text)) ok = true, canonical = std::to_string(*v);
                break;
            case ArgKind::UInt32:
                if (auto v = parseUInt32(text)) ok = true, canonical = std::to_string(*v);
                break;
            case ArgKind::Bool:
                ok = parseBool(text).has_value();
                break;
            case ArgKind::Text:
                ok = true;
                break;
        }
        if (!ok) fail(std::string(owner) + ": " + quoted(text) + " is not " + kindName(kind));
        return canonical;
    }

    // Arguments from word `first` on, by the signature; `exact` requires all.
    std::vector<std::string> arguments(const Signature& signature, size_t first, size_t end,
                                       bool exact) const {
        std::vector<std::string> args;
        size_t i = first;
        for (ArgKind kind : signature.args) {
            if (i >= end) break;
            if (kind == ArgKind::Text) {
                args.push_back(join(mWords, i, end));
                i = end;
                break;
            }
            args.push_back(argument(mWords[i], kind, signature.name));
            ++i;
        }
        if (i < end) {
            fail(std::string(signature.name) + " takes " + std::to_string(signature.args.size()) +
                 " argument" + (signature.args.size() == 1 ? "" : "s") + ", " + quoted(mWords[i]) +
                 " is one too many");
        }
        if (exact && args.size() < signature.args.size()) {
            fail(std::string(signature.name) + " needs " + kindName(signature.args[args.size()]));
        }
        return args;
    }

    Call parseCall(Client client) const {
        const char* side = toString(client);
        const std::string& name =
            word(1, std::string(side) + " needs an operation: " + namesOf(operations(client)));
        if (name == "setClient") fail("setClient is called by the host itself, not by a scenario");
        const Signature* signature = findOperation(client, name);
        if (!signature) {
            fail("unknown " + std::string(side) + " operation " + quoted(name) +
                 " (known: " + namesOf(operations(client)) + ")");
        }
        Call call;
        call.client = client;
        call.operation = name;
        call.args = arguments(*signature, 2, mWords.size(), true);
        return call;
    }

    Duration duration(size_t i, const std::string& what) const {
        const std::string& text = word(i, what + " needs a duration like 500ms, 2s or 1.5s");
        auto d = parseDuration(text);
        if (!d) fail(quoted(text) + " is not a duration (like 500ms, 2s or 1.5s)");
        return *d;
    }

    Wait parseWait() const {
        Wait wait{duration(1, "wait")};
        noMoreThan(2, "the duration");
        return wait;
    }

    // expect [no] CLIENT EVENT [ARGS] (within D | for D)
    Action parseExpect(std::string& display) const {
        bool negated = mWords.size() > 1 && mWords[1] == "no";
        size_t at = negated ? 2 : 1;
        const std::string& clientName = word(at, "expect needs a client: controller, printer or connector");
        auto client = clientOf(clientName);
        if (!client)
            fail("expect: unknown client " + quoted(clientName) + " (controller, printer or connector)");
        const std::string& name =
            word(at + 1, "expect needs an event of " + clientName + ": " + namesOf(events(*client)));
        const Signature* signature = findEvent(*client, name);
        if (!signature) {
            fail("unknown " + clientName + " event " + quoted(name) + " (known: " + namesOf(events(*client)) +
                 ")");
        }

        size_t end = mWords.size();
        Duration limit = kDefaultExpectWait;
        const char* keyword = negated ? "for" : "within";
        if (end >= at + 3 && mWords[end - 2] == keyword) {
            limit = duration(end - 1, keyword);
            end -= 2;
        } else if (mWords.back() == keyword) {
            duration(end, keyword);  // reports the missing duration
        } else if (negated) {
            fail("expect no needs 'for DURATION' at the end");
        }

        EventPattern pattern;
        pattern.client = *client;
        pattern.event = name;
        pattern.args = arguments(*signature, at + 2, end, false);
        display = std::string(negated ? "expect no " : "expect ") + formatPattern(pattern);
        if (negated) return ExpectNo{pattern, limit};
        return Expect{pattern, limit};
    }

    ConfigPlugAndPlay parseConfig() const {
        const std::string& what = word(1, "config needs a setting: plug-and-play");
        if (what != "plug-and-play")
            fail("unknown config setting " + quoted(what) + " (known: plug-and-play)");
        const std::string& text = word(2, "config plug-and-play needs a state number");
        auto state = parseInt32(text);
        if (!state) fail("config plug-and-play: " + quoted(text) + " is not a decimal number");
        noMoreThan(3, "the state");
        return ConfigPlugAndPlay{*state};
    }

    // The raw text after "engine console": the rest of the line, '#' included.
    std::string_view consoleRest() const {
        size_t at = mRaw.find("console");
        std::string_view rest = mRaw.substr(at + 7);
        size_t start = 0;
        while (start < rest.size() && isBlank(rest[start])) ++start;
        rest = rest.substr(start);
        while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
        return rest;
    }

    // The console text with its escapes resolved.
    std::string consoleText() const {
        std::string_view rest = consoleRest();
        std::string text;
        for (size_t i = 0; i < rest.size(); ++i) {
            char c = rest[i];
            if (c != '\\') {
                text += c;
                continue;
            }
            if (i + 1 >= rest.size()) fail("engine console: the text ends in a lone backslash");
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
                    fail(std::string("engine console: unknown escape '\\") + e +
                         "' (known: \\n \\r \\t \\\\)");
            }
        }
        return text;
    }

    engine::Step step(const std::string& text) const {
        using engine::Step;
        if (text == "admin") return Step::Admin;
        if (text == "print") return Step::Print;
        if (text == "trans") return Step::Trans;
        if (text == "scan") return Step::Scan;
        if (text == "events") return Step::Events;
        fail("engine fail: unknown step " + quoted(text) + " (admin, print, trans, scan or events)");
    }

    engine::Fail parseFail() const {
        engine::Fail f;
        f.step = step(word(2, "engine fail needs a step: admin, print, trans, scan or events"));
        const std::string& how = word(3, "engine fail needs result=N or error");
        if (how == "error") {
            f.result.reset();
        } else if (how.rfind("result=", 0) == 0) {
            auto r = parseInt32(std::string_view(how).substr(7));
            if (!r) fail("engine fail: " + quoted(how) + " needs a decimal number after result=");
            f.result = *r;
        } else {
            fail("engine fail: " + quoted(how) + " is neither result=N nor error");
        }
        if (mWords.size() > 4) {
            const std::string& times = mWords[4];
            auto n =
                times.rfind("times=", 0) == 0 ? parseInt32(std::string_view(times).substr(6)) : std::nullopt;
            if (!n || *n < 1) fail("engine fail: " + quoted(times) + " is not times=N with N of 1 or more");
            f.times = *n;
        }
        noMoreThan(5, "the fault");
        return f;
    }

    engine::StartupEvent parseStartupEvent() const {
        engine::StartupEvent e;
        const std::string& numberText = word(2, "engine startup-event needs a number from 1 to 8");
        auto number = parseInt32(numberText);
        if (!number || *number < 1 || *number > 8) {
            fail("engine startup-event: " + quoted(numberText) + " is not a number from 1 to 8");
        }
        e.number = *number;
        std::string name = "startup-event " + numberText;
        switch (e.number) {
            case 1:
            case 8: {
                const std::string& text = word(3, name + " needs true or false");
                auto flag = parseBool(text);
                if (!flag) fail(name + ": " + quoted(text) + " is not true or false");
                e.flag = *flag;
                noMoreThan(4, "the flag");
                break;
            }
            case 6: {
                const std::string& text = word(3, name + " needs a number and a text");
                auto value = parseInt32(text);
                if (!value) fail(name + ": " + quoted(text) + " is not a decimal number");
                e.number6 = *value;
                e.text = join(mWords, 4, mWords.size());
                break;
            }
            case 7:
                noMoreThan(3, "startup-event 7");
                break;
            default: {
                const std::string& text = word(3, name + " needs a value");
                auto value = parseUInt32(text);
                if (!value) fail(name + ": " + quoted(text) + " is not a decimal number from 0");
                e.value = *value;
                noMoreThan(4, "the value");
                break;
            }
        }
        return e;
    }

    int32_t reason(const std::string& what) const {
        const std::string& text = word(2, "engine " + what + " needs a number");
        auto value = parseInt32(text);
        if (!value) fail("engine " + what + ": " + quoted(text) + " is not a decimal number");
        noMoreThan(3, "the number");
        return *value;
    }

    bool yesNo(const std::string& what) const {
        const std::string& text = word(2, "engine " + what + " needs yes or no");
        auto value = parseYesNo(text);
        if (!value) fail("engine " + what + ": " + quoted(text) + " is neither yes nor no");
        noMoreThan(3, "yes or no");
        return *value;
    }

    Action parseEngine(std::string& display) const {
        const std::string& what =
            word(1,
                 "engine needs a stimulus: power, status, status-complete, console, event, "
                 "fail, connection-error, drop-tuif, scanner, reachable, login-code, "
                 "clock-skew, startup-event, tuif-connecting, tuif-disconnected");
        display = "engine " + join(mWords, 1, mWords.size());
        engine::Action action;
        if (what == "power") {
            const std::string& level =
                word(2, "engine power needs sleep, lowpower, energysaver, standby, wait or N");
            static const std::pair<const char*, uint16_t> kNames[] = {
                {"sleep", 0}, {"lowpower", 1}, {"energysaver", 2}, {"standby", 3}, {"wait", 4}};
            std::optional<uint16_t> value;
            for (const auto& [name, v] : kNames) {
                if (level == name) value = v;
            }
            if (!value) value = parseUInt16(level);
            if (!value) {
                fail("engine power: " + quoted(level) +
                     " is none of sleep, lowpower, energysaver, standby, wait or a number from 0 to 65535");
            }
            noMoreThan(3, "the power level");
            action = engine::Power{*value};
        } else if (what == "status" || what == "status-complete") {
            const std::string& text = word(2, "engine " + what + " needs a number from 0 to 65535");
            auto value = parseUInt16(text);
            if (!value) fail("engine " + what + ": " + quoted(text) + " is not a number from 0 to 65535");
            noMoreThan(3, "the number");
            if (what == "status") {
                action = engine::Status{*value};
            } else {
                action = engine::StatusComplete{*value};
            }
        } else if (what == "console") {
            action = engine::Console{consoleText()};
            display = "engine console " + std::string(consoleRest());
        } else if (what == "event") {
            const std::string& suidText = word(2, "engine event needs a SUID like 0x0241");
            auto suid = parseHexSuid(suidText);
            if (!suid) fail("engine event: " + quoted(suidText) + " is not a 0x-prefixed hex SUID");
            engine::RawEvent event{*suid, {}};
            if (mWords.size() > 3) {
                auto bytes = parseHexBytes(mWords[3]);
                if (!bytes) fail("engine event: " + quoted(mWords[3]) + " is not hex digits, two per byte");
                event.bytes = *bytes;
            }
            noMoreThan(4, "the payload (write it as one run of hex digits)");
            action = event;
        } else if (what == "fail") {
            action = parseFail();
        } else if (what == "connection-error") {
            noMoreThan(2, "connection-error");
            action = engine::ConnectionError{};
        } else if (what == "drop-tuif") {
            noMoreThan(2, "drop-tuif");
            action = engine::DropTuif{};
        } else if (what == "scanner") {
            action = engine::Scanner{yesNo("scanner")};
        } else if (what == "reachable") {
            action = engine::Reachable{yesNo("reachable")};
        } else if (what == "login-code") {
            // The code is a secret even when made up: it is neither shown nor
            // repeated in an error text.
            if (mWords.size() < 3)
                fail("engine login-code needs a code, or 'settings' for the settings' code");
            if (mWords.size() > 3) fail("engine login-code takes one word");
            bool fromSettings = mWords[2] == "settings";
            display = fromSettings ? "engine login-code settings" : "engine login-code (hidden)";
            action = engine::LoginCode{fromSettings ? std::string() : mWords[2]};
        } else if (what == "clock-skew") {
            const std::string& text = word(2, "engine clock-skew needs a number of minutes");
            auto minutes = parseInt32(text);
            if (!minutes || *minutes < -100000 || *minutes > 100000) {
                fail("engine clock-skew: " + quoted(text) + " is not a number of minutes");
            }
            noMoreThan(3, "the minutes");
            action = engine::ClockSkew{*minutes};
        } else if (what == "startup-event") {
            action = parseStartupEvent();
        } else if (what == "tuif-connecting") {
            action = engine::TuifConnecting{reason("tuif-connecting")};
        } else if (what == "tuif-disconnected") {
            action = engine::TuifDisconnected{reason("tuif-disconnected")};
        } else {
            fail(
                "unknown engine stimulus " + quoted(what) +
                " (known: power, status, status-complete, console, event, fail, connection-error, drop-tuif, "
                "scanner, reachable, login-code, clock-skew, startup-event, tuif-connecting, "
                "tuif-disconnected)");
        }
        return EngineCommand{action};
    }

    std::string_view mRaw;
    const std::string& mFile;
    int mLine;
    std::vector<std::string> mWords;
};

}  // namespace

ScenarioError::ScenarioError(std::string file, int line, std::string message)
    : std::runtime_error(echoed(file) + ":" + std::to_string(line) + ": " + message),
      mFile(std::move(file)),
      mLine(line),
      mMessage(std::move(message)) {}

const char* engine::toString(Step step) {
    switch (step) {
        case Step::Admin:
            return "admin";
        case Step::Print:
            return "print";
        case Step::Trans:
            return "trans";
        case Step::Scan:
            return "scan";
        case Step::Events:
            return "events";
    }
    return "?";
}

std::optional<Command> parseLine(std::string_view line, const std::string& fileName, int lineNumber) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return LineParser(line, fileName, lineNumber).parse();
}

Scenario parseScenario(std::string_view text, const std::string& fileName) {
    Scenario scenario;
    scenario.fileName = fileName;
    int lineNumber = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++lineNumber;
        if (auto command = parseLine(text.substr(start, end - start), fileName, lineNumber)) {
            scenario.commands.push_back(std::move(*command));
        }
        start = end + 1;
    }
    return scenario;
}

std::optional<Duration> parseDuration(std::string_view text) {
    int64_t unit = 0;
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        unit = 1000;
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        unit = 1'000'000;
        text.remove_suffix(1);
    } else {
        return std::nullopt;
    }
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (whole.empty() || (dot != std::string_view::npos && fraction.empty())) return std::nullopt;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    if (whole.size() > 12) return std::nullopt;
    int64_t micros = *parseDecimal(whole) * unit;
    // Digits below a microsecond are dropped.
    int64_t scale = unit / 10;
    for (char c : fraction) {
        if (scale == 0) break;
        micros += (c - '0') * scale;
        scale /= 10;
    }
    if (micros > kMaxDurationUs) return std::nullopt;
    return Duration(micros);
}

std::string formatDuration(Duration duration) {
    int64_t us = duration.count();
    auto decimal = [](int64_t value, int64_t unit, const char* suffix) {
        std::string text = std::to_string(value / unit);
        int64_t rest = value % unit;
        if (rest != 0) {
            std::string digits = std::to_string(rest + unit).substr(1);  // leading zeros kept
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            text += "." + digits;
        }
        return text + suffix;
    };
    if (us < 1'000'000 && us != 0) return decimal(us, 1000, "ms");
    return decimal(us, 1'000'000, "s");
}

std::string formatPattern(const EventPattern& pattern) {
    std::string text = std::string(toString(pattern.client)) + " " + pattern.event;
    for (const auto& arg : pattern.args) text += " " + arg;
    return text;
}

}  // namespace sim::scenario
