/*
 * Turns scenario text into commands and header settings, and converts durations from and to text.
 * parseScenario cuts the text into lines and offers each to the header readers and then to
 * parseLine, which builds a LineParser for that one line. The LineParser splits the line into
 * words, picks a handler by the first word and checks names and arguments against the catalogue or
 * the vocabulary. The first bad line ends the parse with a ScenarioError, so a caller gets a whole
 * Scenario or none.
 */
#include "Parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>

#include "Catalogue.h"
#include "Echo.h"
#include "Vocabulary.h"

namespace sim::scenario {

namespace {

// The longest duration a line may give: longer waits are typing errors.
constexpr int64_t kMaxDurationUs = int64_t{10'000'000} * 1'000'000;  // 10^7 s

// Space and tab only: a carriage return counts as part of a word, which is why parseLine removes
// one at the line's end.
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
        // 'a #b' is cut to 'a ', while 'a#b' stays whole because its '#' follows a letter.
        if (line[i] == '#' && (i == 0 || isBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

// Joins the words from `from` up to but not including `to` with single spaces, so the input's own
// spacing is lost. A `to` past the end is cut to the number of words.
std::string join(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to && i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        text += words[i];
    }
    return text;
}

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

// Also the words an entry of the vocabulary reads its arguments from.
class LineParser : public LineWords {
  public:
    // Keeps a view of the line and a reference to the file name, so both must outlive the parser;
    // parseLine uses it as a temporary within one call.
    LineParser(std::string_view raw, const std::string& file, int line)
        : mRaw(raw), mFile(file), mLine(line) {}

    // Returns nothing for a blank or comment line. mWords is filled first, since the handlers and
    // the LineWords methods read the line through it. Handlers report errors by throwing, so
    // reaching the last return means the line was accepted.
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

    // LineWords
    [[noreturn]] void fail(const std::string& message) const { throw ScenarioError(mFile, mLine, message); }
    // The virtual form of fail, for code that sees just LineWords. fail itself carries
    // [[noreturn]], which tells the compiler that the code after a failed check is not reached.
    void raise(const std::string& message) const override { fail(message); }

    const std::string& word(size_t i, const std::string& missing) const override {
        if (i >= mWords.size()) fail(missing);
        return mWords[i];
    }
    // The same with the failure's text made only when the word is missing.
    template <class Missing>
    const std::string& wordOr(size_t i, Missing missing) const {
        if (i >= mWords.size()) fail(missing());
        return mWords[i];
    }

    void noMoreThan(size_t count, const std::string& what) const override {
        if (mWords.size() > count) fail("unexpected " + quoted(mWords[count]) + " after " + what);
    }

    size_t size() const override { return mWords.size(); }
    std::string joinFrom(size_t from) const override { return join(mWords, from, mWords.size()); }
    // Qualified, as a plain call would find this member again and recurse without end.
    std::string quoted(std::string_view text) const override { return sim::scenario::quoted(text); }

    // The raw text after word 1, trimmed.
    std::string_view rawRest() const override {
        // Starts from the raw line, not from mWords, so runs of blanks and a '#' survive: 'engine
        // X  a  b #1' gives 'a  b #1'. Each of the two turns drops leading blanks and then one
        // word.
        std::string_view rest = mRaw;
        for (int skip = 0; skip < 2; ++skip) {
            while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
            while (!rest.empty() && !isBlank(rest.front())) rest.remove_prefix(1);
        }
        while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
        return rest;
    }

  private:
    // The connector can be named in an expect line but has no command of its own in parse.
    static std::optional<Client> clientOf(std::string_view name) {
        if (name == "controller") return Client::Controller;
        if (name == "printer") return Client::Printer;
        if (name == "connector") return Client::Connector;
        return std::nullopt;
    }

    // Checks one argument against its kind and gives its canonical text.
    std::string argument(const std::string& text, ArgKind kind, std::string_view owner) const {
        // A number is written anew from its parsed value, so that different accepted spellings of
        // one value end in the same text; a pattern holds its arguments as text. Bool and Text
        // keep the word as it was typed.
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
        // Walks the kinds and the words side by side. With the kinds Int32, Text and the words 3,
        // a, b, the 3 is checked as a number, then Text takes 'a b' and sets i to end, so no word
        // is left over. Running out of words just ends the loop; `exact` decides below whether
        // that is an error.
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
        // args.size() is the index of the first kind that got no word. An expectation passes
        // `exact` as false, so it may give the leading arguments and leave the rest open.
        if (exact && args.size() < signature.args.size()) {
            fail(std::string(signature.name) + " needs " + kindName(signature.args[args.size()]));
        }
        return args;
    }

    // Serves controller and printer, the two clients parse passes in; the dereference of
    // operationGroup's result relies on the client having a group. The arguments start at word 2,
    // after the client and the operation.
    Call parseCall(Client client) const {
        const char* side = toString(client);
        Group group = *operationGroup(client);
        const std::string& name =
            wordOr(1, [&] { return std::string(side) + " needs an operation: " + entryNames(group); });
        const Entry* entry = findEntry(group, name);
        if (!entry) {
            fail("unknown " + std::string(side) + " operation " + quoted(name) +
                 " (known: " + entryNames(group) + ")");
        }
        Call call;
        call.client = client;
        call.operation = name;
        call.args = arguments(entry->signature(), 2, mWords.size(), true);
        // The signature checks the argument's kind but not its value, so the two accepted words
        // are tested here. The size comes first, which keeps args[0] from being read in an empty
        // list.
        if (name == "setClient" &&
            (call.args.size() != 1 || (call.args[0] != "same" && call.args[0] != "new")))
            fail("setClient takes same (the client in force) or new (a new client)");
        return call;
    }

    Duration duration(size_t i, const std::string& what) const {
        const std::string& text =
            wordOr(i, [&] { return what + " needs a duration like 500ms, 2s or 1.5s"; });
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
        // An optional 'no' moves the client and what follows it one word on, so `at` is the
        // client's index: 1 in 'expect printer ...', 2 in 'expect no printer ...'.
        bool negated = mWords.size() > 1 && mWords[1] == "no";
        size_t at = negated ? 2 : 1;
        const std::string& clientName = word(at, "expect needs a client: controller, printer or connector");
        auto client = clientOf(clientName);
        if (!client)
            fail("expect: unknown client " + quoted(clientName) + " (controller, printer or connector)");
        const std::string& name = wordOr(at + 1, [&] {
            return "expect needs an event of " + clientName + ": " + namesOf(events(*client));
        });
        const Signature* signature = findEvent(*client, name);
        if (!signature) {
            fail("unknown " + clientName + " event " + quoted(name) + " (known: " + namesOf(events(*client)) +
                 ")");
        }

        // The time limit is taken off the end before the arguments are read, or its two words
        // would count as arguments. 'expect printer onPowerStateChanged 3 within 2s' has 6 words:
        // words 4 and 5 give the limit, `end` becomes 4, and word 3 is the one argument. Without
        // 'within' the default wait stands.
        size_t end = mWords.size();
        Duration limit = kDefaultExpectWait;
        const char* keyword = negated ? "for" : "within";
        if (end >= at + 3 && mWords[end - 2] == keyword) {
            limit = duration(end - 1, keyword);
            end -= 2;
        } else if (mWords.back() == keyword) {
            duration(end, keyword);  // reports the missing duration
        } else if (negated) {
            // A negated expectation has no default length, so the line must say how long to watch.
            fail("expect no needs 'for DURATION' at the end");
        }

        EventPattern pattern;
        pattern.client = *client;
        pattern.event = name;
        pattern.args = arguments(*signature, at + 2, end, false);
        // Built from the checked arguments, so numbers appear in canonical form and the time limit
        // is left out.
        display = std::string(negated ? "expect no " : "expect ") + formatPattern(pattern);
        if (negated) return ExpectNo{pattern, limit};
        return Expect{pattern, limit};
    }

    ConfigPlugAndPlay parseConfig() const {
        const std::string& what =
            wordOr(1, [] { return "config needs a setting: " + entryNames(Group::Config); });
        const Entry* entry = findEntry(Group::Config, what);
        if (!entry)
            fail("unknown config setting " + quoted(what) + " (known: " + entryNames(Group::Config) + ")");
        return entry->config(*this);
    }

    // The vocabulary entry reads its own words through LineWords, so this method just finds the
    // entry and prepares the display text that is passed on to it.
    Action parseEngine(std::string& display) const {
        const std::string& what =
            wordOr(1, [] { return "engine needs a stimulus: " + entryNames(Group::Engine); });
        display = "engine " + join(mWords, 1, mWords.size());
        const Entry* entry = findEntry(Group::Engine, what);
        if (!entry) {
            fail("unknown engine stimulus " + quoted(what) + " (known: " + entryNames(Group::Engine) + ")");
        }
        return EngineCommand{entry->stimulus(*this, display)};
    }

    std::string_view mRaw;
    const std::string& mFile;
    int mLine;
    std::vector<std::string> mWords;
};

}  // namespace

// The base class is initialised before the members, so what() is built from `file` and `message`
// before they are moved from. The file name is escaped there but the message is not, so callers
// escape the input they quote in it.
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
    // Lines are cut at '\n', so a file with CRLF line ends leaves a '\r' here, which would
    // otherwise stick to the last word.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return LineParser(line, fileName, lineNumber).parse();
}

namespace {

// A header comment of the file, "# KEY: VALUE": the value, trimmed; nothing
// for any other line.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view key) {
    // For '# seed: 42' and the key 'seed', the '#' and the blanks go, then the key and the ':'
    // directly after it, and '42' is left. Requiring that ':' keeps 'settings' from matching
    // 'settings-digest'. A header without a value gives an empty view, not nothing, so the caller
    // can refuse it.
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '#') return std::nullopt;
    line.remove_prefix(first + 1);
    // When just blanks are left, find_first_not_of gives npos, and min turns that into removing
    // the whole rest.
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != ":") return std::nullopt;
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::uint64_t seedOf(std::string_view value, const std::string& fileName, int lineNumber) {
    std::uint64_t seed = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
    // from_chars stops without an error at the first character it cannot use, so '12x' is caught
    // by comparing ptr with the end. A minus sign or a value too large for 64 bits shows in ec.
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
        throw ScenarioError(
            fileName, lineNumber,
            "seed: '" + echoed(value) + "' is not a whole number from 0 to 18446744073709551615");
    }
    return seed;
}

// "none", or "POINT:OPTION" pairs apart by spaces, both whole numbers.
bool scheduleText(std::string_view value) {
    if (value == "none") return true;
    bool any = false;
    for (std::size_t at = 0; at < value.size();) {
        if (value[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = std::min(value.find(' ', at), value.size());
        std::string_view pair = value.substr(at, end - at);
        auto colon = pair.find(':');
        if (colon == 0 || colon == std::string_view::npos || colon + 1 == pair.size()) return false;
        // Skips the first colon alone, so '1:2:3' fails on the second one. The numbers are checked
        // for digits, not for their size.
        for (std::size_t i = 0; i < pair.size(); ++i) {
            if (i != colon && (pair[i] < '0' || pair[i] > '9')) return false;
        }
        any = true;
        at = end;
    }
    return any;
}

}  // namespace

// Headers may stand on any line, before or after commands. A header line starts with '#', so
// parseLine finds no command in it, and each line can go through both readers.
Scenario parseScenario(std::string_view text, const std::string& fileName) {
    Scenario scenario;
    scenario.fileName = fileName;
    int lineNumber = 0;
    int seedAt = 0, clockAt = 0, levelAt = 0, stepsAt = 0, moduleAt = 0, settingsAt = 0, digestAt = 0,
        hostAt = 0, scheduleAt = 0, worldAt = 0;
    // Refuses a second header of the same kind and remembers the line of the first. Zero means not
    // seen yet, which works because lineNumber is at least 1 whenever this runs.
    auto once = [&](int& at, const char* what) {
        if (at) {
            throw ScenarioError(
                fileName, lineNumber,
                std::string("the ") + what + " is given again (first on line " + std::to_string(at) + ")");
        }
        at = lineNumber;
    };
    size_t start = 0;
    // With <=, what follows a final '\n' counts as one more, empty line. For 'a\n' the turns start
    // at 0 and 2, and a start of 3 ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++lineNumber;
        const std::string_view line = text.substr(start, end - start);
        if (auto seed = headerValue(line, "seed")) {
            once(seedAt, "seed");
            scenario.seed = seedOf(*seed, fileName, lineNumber);
        }
        if (auto schedule = headerValue(line, "schedule")) {
            once(scheduleAt, "schedule");
            if (!scheduleText(*schedule)) {
                throw ScenarioError(fileName, lineNumber,
                                    "schedule: '" + echoed(*schedule) +
                                        "' is not 'none' or POINT:OPTION pairs (\"12:1 40:2\")");
            }
            scenario.schedule = std::string(*schedule);
        }
        if (auto world = headerValue(line, "world")) {
            once(worldAt, "world");
            scenario.world = seedOf(*world, fileName, lineNumber);
        }
        if (auto clock = headerValue(line, "clock")) {
            once(clockAt, "clock");
            if (*clock != "virtual" && *clock != "real") {
                throw ScenarioError(fileName, lineNumber,
                                    "clock: '" + echoed(*clock) + "' is not virtual or real");
            }
            scenario.clock = std::string(*clock);
        }
        if (auto level = headerValue(line, "trace-level")) {
            once(levelAt, "trace level");
            if (*level != "0" && *level != "1" && *level != "2") {
                throw ScenarioError(fileName, lineNumber,
                                    "trace-level: '" + echoed(*level) + "' is not 0, 1 or 2");
            }
            scenario.traceLevel = (*level)[0] - '0';
        }
        if (auto steps = headerValue(line, "steps")) {
            once(stepsAt, "number of steps");
            int value = 0;
            auto [ptr, ec] = std::from_chars(steps->data(), steps->data() + steps->size(), value);
            if (steps->empty() || ec != std::errc() || ptr != steps->data() + steps->size() || value < 1 ||
                value > 100000) {
                throw ScenarioError(fileName, lineNumber,
                                    "steps: '" + echoed(*steps) + "' is not a whole number from 1 to 100000");
            }
            scenario.steps = value;
        }
        // Reads the headers that hold free text: stored as given, refused when empty. Its name
        // hides the `text` parameter for the rest of the loop body, so the scenario's text cannot
        // be reached by that name below.
        auto text = [&](const char* key, int& at, const char* what, std::optional<std::string>& into) {
            if (auto value = headerValue(line, key)) {
                once(at, what);
                if (value->empty())
                    throw ScenarioError(fileName, lineNumber, std::string(key) + ": no value");
                into = std::string(*value);
            }
        };
        text("module", moduleAt, "module", scenario.module);
        text("settings", settingsAt, "settings file", scenario.settings);
        text("settings-digest", digestAt, "settings digest", scenario.settingsDigest);
        text("host", hostAt, "host version", scenario.host);
        if (auto command = parseLine(line, fileName, lineNumber)) {
            scenario.commands.push_back(std::move(*command));
        }
        start = end + 1;
    }
    return scenario;
}

std::optional<Duration> parseDuration(std::string_view text) {
    int64_t unit = 0;
    // 'ms' is tested before 's', because '500ms' also ends in 's' and would leave '500m' as the
    // number. The unit is in microseconds.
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
    // Twelve digits times 1,000,000 stay below 10^18 and fit in 64 bits, so the product cannot
    // overflow before the limit is checked. Leading zeros count towards the twelve.
    if (whole.size() > 12) return std::nullopt;
    int64_t micros = *parseDecimal(whole) * unit;
    // Digits below a microsecond are dropped.
    int64_t scale = unit / 10;
    // '1.5s' is 1,000,000 plus 5 * 100,000, so 1,500,000; '0.25ms' is 0 plus 2 * 100 plus 5 * 10,
    // so 250.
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
            // Adding the unit puts a 1 in front, which substr drops again: for 1,050,000 us the
            // rest 50,000 becomes '1050000', then '050000', then '05', which gives '1.05s'.
            std::string digits = std::to_string(rest + unit).substr(1);  // leading zeros kept
            while (!digits.empty() && digits.back() == '0') digits.pop_back();
            text += "." + digits;
        }
        return text + suffix;
    };
    // Below a second the text is in ms, so 250 gives '0.25ms'; zero is left to the next line and
    // gives '0s'.
    if (us < 1'000'000 && us != 0) return decimal(us, 1000, "ms");
    return decimal(us, 1'000'000, "s");
}

// Arguments the pattern leaves open do not appear in the text.
std::string formatPattern(const EventPattern& pattern) {
    std::string text = std::string(toString(pattern.client)) + " " + pattern.event;
    for (const auto& arg : pattern.args) text += " " + arg;
    return text;
}

}  // namespace sim::scenario
