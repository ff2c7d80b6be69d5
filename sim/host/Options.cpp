/*
 * Turns the command line into an Options value, or throws OptionsError with a message for the
 * user, and holds the help texts. parseOptions reads the arguments once: a row of the option table
 * says how many values an option takes and stores them through the small parsers, while other
 * words are set aside. The first of those words is the command, so options may stand before it,
 * and whether they belong to it is checked after the reading. Rules between options, such as clock
 * against seed, come last and ask clockOf for the clock that applies.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <tuple>

#include "Echo.h"
#include "Parser.h"
#include "TimeScale.h"

namespace sim::host {

namespace {

using sim::scenario::echoed;

// The largest --steps; it fits an int, so the cast in the option's row loses nothing.
constexpr std::uint64_t kMaxSteps = 100000;

// compare cuts the range to the length of the text, so a text shorter than the prefix is merely
// unequal: "--" does not start with "--x", and nothing is thrown.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string quoted(const std::string& text) {
    return "'" + echoed(text) + "'";
}

// Used by both the --time-scale error and the help text, so a change of the two limits shows in
// both without editing either.
std::string scaleRange() {
    char text[64];
    std::snprintf(text, sizeof text, "from %g to %g", sim::scenario::kMinTimeScale,
                  sim::scenario::kMaxTimeScale);
    return text;
}

// Throws unless the whole text is one number that validTimeScale accepts. from_chars ignores the
// locale and skips no leading space or plus sign, so " 2" and "+2" are errors on every machine
// alike.
double parseScale(const std::string& text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use: "2x" reads as 2 with ptr at
    // the x, and the comparison with the end is what refuses it. It also reads words such as
    // "inf", so the range is left to validTimeScale.
    if (ec != std::errc() || ptr != text.data() + text.size() || !sim::scenario::validTimeScale(value)) {
        throw OptionsError("--time-scale: " + quoted(text) + " is not a number " + scaleRange());
    }
    return value;
}

ClockKind parseClock(const std::string& text) {
    if (text == "virtual") return ClockKind::Virtual;
    if (text == "real") return ClockKind::Real;
    throw OptionsError("--clock: '" + text + "' is not virtual or real");
}

// The full 64-bit range is allowed. For an unsigned type from_chars takes no minus sign, so "-1"
// is an error instead of wrapping to the largest seed, and 18446744073709551616 is reported as out
// of range through ec.
std::uint64_t parseSeed(const std::string& text) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        throw OptionsError("--seed: '" + text + "' is not a whole number from 0 to 18446744073709551615");
    }
    return value;
}

// A whole number of the option from min to max; a sign, a fraction or a
// number beyond max is an error naming the option.
std::uint64_t parseCount(const std::string& option, const std::string& text, std::uint64_t min,
                         std::uint64_t max) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits leaves value at 0 and sets ec, so ec has to be tested as well: with
    // min 0 the range test alone would let it through as 0.
    if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max) {
        throw OptionsError(option + ": " + quoted(text) + " is not a whole number from " +
                           std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

// "500ms", "90s", "1.5m", "2h": a wall-clock duration above zero, given back
// in the scenario language's form ("5400s"), which the explorer reads.
std::string parseBudget(const std::string& text) {
    // Seconds per unit. "ms" has to stay before "s": the first row that fits decides, and "500ms"
    // ends in both.
    const std::pair<const char*, double> units[] = {{"ms", 1e-3}, {"s", 1}, {"m", 60}, {"h", 3600}};
    auto bad = [&] {
        return OptionsError("--budget: " + quoted(text) + " is not a duration (like 500ms, 90s, 5m or 2h)");
    };
    for (const auto& [unit, scale] : units) {
        const std::string suffix = unit;
        // At least one character must stand before the unit. A bare "s" therefore fits no row and
        // falls through to the last throw, and number is never empty when front() is called on it
        // below.
        if (text.size() <= suffix.size() ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string number = text.substr(0, text.size() - suffix.size());
        // "5ms" also ends in "s": the longer unit is tried first.
        if (suffix == "s" && !number.empty() && number.back() == 'm') continue;
        // Digits and dots are let through and nothing else, which keeps out signs and the
        // exponents that from_chars would read: "1e3s" is an error. A fraction needs its leading
        // digit, "0.5m" and not ".5m".
        if (number.find_first_not_of("0123456789.") != std::string::npos || number.front() == '.')
            throw bad();
        double value = 0;
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // Two dots pass the character test above but not this one: "1.2.3" is read up to the
        // second dot, so ptr is not at the end.
        if (ec != std::errc() || ptr != number.data() + number.size()) throw bad();
        const double seconds = value * scale;
        // Both limits are inclusive: "1ms" is exactly 0.001 and passes, "0.5ms" gives 0.0005 and
        // does not. The upper limit also keeps the microseconds below, at most 1e13, far inside 64
        // bits.
        if (!(seconds >= 0.001) || seconds > 1e7) {
            throw OptionsError("--budget: " + quoted(text) + " is not from 1ms to 10000000s");
        }
        // Rounded rather than cut, so a product that falls a hair below a whole microsecond does
        // not lose one. "1.5m" goes 1.5 * 60 = 90 seconds, then 90000000 microseconds, and
        // formatDuration writes the text that is kept.
        auto us = std::chrono::microseconds(static_cast<std::int64_t>(std::llround(seconds * 1e6)));
        return sim::scenario::formatDuration(us);
    }
    // Reached when no unit fits, as for "90" without a unit, a bare "ms" or an unknown letter at
    // the end.
    throw bad();
}

// "all", or "pct:D" with a depth of 1 to 16.
std::string parseSchedules(const std::string& text) {
    if (text == "all") return text;
    if (startsWith(text, "pct:")) {
        // Called for its check alone: the number is dropped and the text is handed on as typed.
        // "pct:" with nothing after it fails here too, since from_chars finds no digits in the
        // empty rest.
        parseCount("--schedules pct", text.substr(4), 1, 16);
        return text;
    }
    throw OptionsError("--schedules: " + quoted(text) + " is neither all nor pct:DEPTH");
}

int parseLevel(const std::string& text) {
    // Whole texts are compared, so "01" and "+1" are errors, and the subtraction can give nothing
    // but 0, 1 or 2.
    if (text == "0" || text == "1" || text == "2") return text[0] - '0';
    throw OptionsError("--trace-level: " + quoted(text) + " is not 0, 1 or 2");
}

// "I/N": shard I of N, I from 0 to N-1 (a Kubernetes Indexed Job's
// JOB_COMPLETION_INDEX).
std::pair<std::uint64_t, std::uint64_t> parseShard(const std::string& text) {
    const auto slash = text.find('/');
    // Built before the checks because both throws below use it.
    const std::string bad = "--shard: " + quoted(text) + " is not I/N with N from 1 and I from 0 to N-1";
    if (slash == std::string::npos) throw OptionsError(bad);
    std::uint64_t index = 0, count = 0;
    const char* end = text.data() + text.size();
    // The slash is the end of the first range and the start of the second, so an empty side, as in
    // "/3" or "2/", leaves from_chars without digits and sets its ec.
    auto a = std::from_chars(text.data(), text.data() + slash, index);
    auto b = std::from_chars(text.data() + slash + 1, end, count);
    // Each number must fill its side completely: in "1/3/5" the second one stops at the second
    // slash and is refused. The index counts from 0, so "2/3" is the last of three shards, "3/3"
    // is an error and "0/1" is the whole range.
    if (a.ec != std::errc() || a.ptr != text.data() + slash || b.ec != std::errc() || b.ptr != end ||
        count == 0 || index >= count)
        throw OptionsError(bad);
    return {index, count};
}

ReportKind parseReportKind(const std::string& text) {
    if (text == "junit") return ReportKind::Junit;
    if (text == "json") return ReportKind::Json;
    throw OptionsError("--report: " + quoted(text) + " is neither junit nor json");
}

// The commands that take options, by name, as the command line and the
// errors name them.
struct CommandName {
    Command command;
    const char* name;
};

constexpr CommandName kCommandNames[] = {
    {Command::Run, "run"},     {Command::Shell, "shell"}, {Command::Explore, "explore"},
    {Command::Merge, "merge"}, {Command::List, "list"},
};

const char* nameOf(Command command) {
    for (const auto& entry : kCommandNames) {
        if (entry.command == command) return entry.name;
    }
    // Help and Version have no entry in the table above, so for them the program's own name is
    // given.
    return "epc-host";
}

// The options, one row each: the values it takes, the commands that take it
// and what it sets. A value may follow the name as "--name=value" (the first
// value) or as the next argument. An option given to a command that is not
// in its row is an error naming both.
struct OptionRow {
    // With its leading dashes, as findOption compares it and the errors show it.
    const char* name;
    // How many values parseOptions collects before it calls apply; 0 marks a switch, for which
    // "--name=value" is an error.
    int values;
    // Looked at only once the command is known. notTakenError lists them in this order, so the
    // order is what the user reads.
    std::vector<Command> commands;
    // Gets exactly as many strings as the row's values says, none of them empty, so v[0] and v[1]
    // may be used without a check. It runs while the arguments are still being read: it must not
    // rely on the command or on later options, and for most options a repeated one overwrites the
    // earlier.
    std::function<void(Options&, const std::vector<std::string>&)> apply;
};

const std::vector<OptionRow>& optionTable() {
    using enum Command;
    // Built at the first call and kept until the program ends, so the row pointers that findOption
    // returns and parseOptions collects stay valid. A new option needs a row here and, by hand,
    // its line in helpText.
    static const std::vector<OptionRow> kRows = {
        {"--module", 1, {Run, Shell, Explore}, [](Options& o, const auto& v) { o.module = v[0]; }},
        {"--settings", 1, {Run, Shell, Explore}, [](Options& o, const auto& v) { o.settings = v[0]; }},
        {"--trace-level",
         1,
         {Run, Shell},
         [](Options& o, const auto& v) {
             o.traceLevel = parseLevel(v[0]);
             // Remembers that a level was typed, which the number alone cannot tell.
             o.traceLevelGiven = true;
         }},
        {"--log", 1, {Run, Shell}, [](Options& o, const auto& v) { o.log = v[0]; }},
        {"--keep-records", 0, {Run, Shell}, [](Options& o, const auto&) { o.keepRecords = true; }},
        {"--time-scale", 1, {Run, Shell}, [](Options& o, const auto& v) { o.timeScale = parseScale(v[0]); }},
        {"--report",
         2,
         {Run},
         [](Options& o, const auto& v) {
             // Appends where the other rows overwrite: "--report junit a.xml --report json b.json"
             // leaves two entries in the order typed.
             o.reports.push_back({parseReportKind(v[0]), v[1]});
         }},
        {"--svg", 1, {Run}, [](Options& o, const auto& v) { o.svg = v[0]; }},
        {"--clock", 1, {Run, Shell, Explore}, [](Options& o, const auto& v) { o.clock = parseClock(v[0]); }},
        {"--seed", 1, {Run, Shell, Explore}, [](Options& o, const auto& v) { o.seed = parseSeed(v[0]); }},
        {"--schedules", 1, {Run}, [](Options& o, const auto& v) { o.schedules = parseSchedules(v[0]); }},
        {"--bound",
         1,
         {Run},
         [](Options& o, const auto& v) { o.bound = static_cast<int>(parseCount("--bound", v[0], 0, 16)); }},
        {"--chaos", 0, {Explore}, [](Options& o, const auto&) { o.chaos = true; }},
        {"--runs",
         1,
         {Explore},
         [](Options& o, const auto& v) {
             // A typed 0 is refused here, which matters later: parseOptions computes runs - 1 on
             // an unsigned number, and 0 would wrap to the largest one.
             o.runs = parseCount("--runs", v[0], 1, std::numeric_limits<std::uint64_t>::max());
         }},
        {"--steps",
         1,
         {Explore},
         [](Options& o, const auto& v) {
             o.steps = static_cast<int>(parseCount("--steps", v[0], 1, kMaxSteps));
         }},
        {"--budget", 1, {Explore}, [](Options& o, const auto& v) { o.budget = parseBudget(v[0]); }},
        {"--out", 1, {Explore}, [](Options& o, const auto& v) { o.outDir = v[0]; }},
        {"--regressions", 0, {Explore}, [](Options& o, const auto&) { o.regressions = true; }},
        {"--guided", 0, {Explore}, [](Options& o, const auto&) { o.guided = true; }},
        {"--corpus", 1, {Explore}, [](Options& o, const auto& v) { o.corpus = v[0]; }},
        {"--jobs",
         1,
         {Explore},
         [](Options& o, const auto& v) { o.jobs = parseCount("--jobs", v[0], 1, 1024); }},
        {"--shard",
         1,
         {Explore},
         [](Options& o, const auto& v) { std::tie(o.shardIndex, o.shardCount) = parseShard(v[0]); }},
        {"--summary", 1, {Explore, Merge}, [](Options& o, const auto& v) { o.summary = v[0]; }},
        {"--no-unload", 0, {Run, Shell, Explore}, [](Options& o, const auto&) { o.unload = false; }},
        {"--quiet", 0, {Run, Explore}, [](Options& o, const auto&) { o.quiet = true; }},
        {"--no-history", 0, {Shell}, [](Options& o, const auto&) { o.history = false; }},
    };
    return kRows;
}

// The name must match in full, so "--sum" does not find "--summary". Null means no such option,
// which parseOptions turns into an error.
const OptionRow* findOption(const std::string& name) {
    for (const auto& row : optionTable()) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// "--report is an option of run, not of explore"; "--log is an option of run
// and shell, not of list".
std::string notTakenError(const OptionRow& row, Command command) {
    std::string takers;
    for (size_t i = 0; i < row.commands.size(); ++i) {
        // The last name is joined with "and", those between with a comma. For three commands, i =
        // 1 gives ", " since 2 is not 3, and i = 2 gives " and ", so the list reads "run, shell
        // and explore".
        if (i > 0) takers += i + 1 == row.commands.size() ? " and " : ", ";
        takers += nameOf(row.commands[i]);
    }
    return std::string(row.name) + " is an option of " + takers + ", not of " + nameOf(command) +
           " (see epc-host " + nameOf(command) + " --help)";
}

}  // namespace

// Expects the arguments without the program's name, since the first plain word is taken as the
// command. Throws OptionsError at the first thing wrong. The steps depend on their order: read
// everything, settle version and help, pick the command, then check the options against it and
// against one another.
Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> words;
    // The rows of the options typed, in their order. They wait here because the command may come
    // later: in "--log x list" the mistake shows only when "list" has been read.
    std::vector<const OptionRow*> given;
    bool help = false;
    bool version = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Noted and not acted on at once, so the rest of the line is still read and an unknown
        // option after --help or --version remains an error.
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        // "--" ends the options: what follows are words, a file named "--x" too.
        if (arg == "--") {
            words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // "-" alone is a word; "-q" is no option of this host, and no file
        // either: a file of that name follows "--".
        if (arg.size() > 1 && arg[0] == '-' && !startsWith(arg, "--")) {
            throw OptionsError("unknown option " + quoted(arg) + " (see epc-host --help)");
        }
        if (!startsWith(arg, "--")) {
            words.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::vector<std::string> values;
        // Only the first "=" splits, so a value may hold more of them: "--settings=a=b" is the
        // option "--settings" with the value "a=b".
        if (auto eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            values.push_back(arg.substr(eq + 1));
        }
        const OptionRow* row = findOption(name);
        if (!row) throw OptionsError("unknown option " + quoted(name) + " (see epc-host --help)");
        // Without this test a switch written as "--quiet=no" would be switched on and its value
        // lost.
        if (row->values == 0 && !values.empty()) throw OptionsError(name + " takes no value");
        // Takes what "=" did not supply: "--report=junit a.xml" starts with one value and reads
        // one more, "--report junit a.xml" reads both. The next argument is taken whatever it
        // looks like, so "--log -" gives "-" and "--log --help" gives a file named "--help".
        while (static_cast<int>(values.size()) < row->values) {
            if (i + 1 >= args.size()) throw OptionsError(name + " needs a value");
            values.push_back(args[++i]);
        }
        // Catches "--log=" and an empty argument alike, before apply stores the empty text as if
        // it were a file name.
        for (const auto& value : values) {
            if (value.empty()) throw OptionsError(name + " needs a value");
        }
        row->apply(options, values);
        given.push_back(row);
    }

    // Version wins over --help and over a command, and it returns before the checks below, so no
    // command is needed beside it.
    if (version) {
        options.command = Command::Version;
        return options;
    }
    // Nothing but options was typed. With --help that is a request for the general help; otherwise
    // the missing command is the error, whatever options were given.
    if (words.empty()) {
        if (!help) {
            throw OptionsError(
                "a command is needed: run [SCENARIO...], shell or list [DIR] (see epc-host --help)");
        }
        options.command = Command::Help;
        return options;
    }
    const std::string& command = words[0];
    if (command == "run") {
        // The list may stay empty: run without a file is allowed and means the built-in scenario,
        // as the help says.
        options.scenarios.assign(words.begin() + 1, words.end());
        options.command = Command::Run;
    } else if (command == "shell") {
        if (words.size() > 1)
            throw OptionsError("shell takes no file, " + quoted(words[1]) + " is one too many");
        options.command = Command::Shell;
    } else if (command == "explore") {
        if (words.size() > 1)
            throw OptionsError("explore takes no file, " + quoted(words[1]) + " is one too many");
        options.command = Command::Explore;
        // Looks at the clock that was typed, since without --clock explore is on the virtual one.
        // With the --chaos check further down this makes the two a pair: neither the real clock
        // nor --chaos is accepted for explore without the other.
        if (options.clock == ClockKind::Real && !options.chaos)
            throw OptionsError("explore runs on the real clock only with --chaos");
    } else if (command == "merge") {
        // With --help the missing summaries are excused, so that "merge --help" reaches the help
        // branch below instead of ending in this error.
        if (words.size() < 2 && !help) throw OptionsError("merge needs the summaries to add up");
        options.summaries.assign(words.begin() + 1, words.end());
        options.command = Command::Merge;
    } else if (command == "list") {
        if (words.size() > 2)
            throw OptionsError("list takes one folder, " + quoted(words[2]) + " is one too many");
        if (words.size() == 2) options.listDir = words[1];
        options.command = Command::List;
    } else if (command == "help") {
        // "help explore" and "explore --help" end with the same helpFor. The name is not checked
        // here, because helpText answers one it does not know with the general text.
        help = true;
        if (words.size() > 1) options.helpFor = words[1];
    } else {
        throw OptionsError("unknown command " + quoted(command) +
                           " (run, shell, explore, merge or list; see epc-host --help)");
    }
    // Help returns before the options are held against the command, so "list --log x --help" shows
    // the help of list and does not complain about --log.
    if (help) {
        // A bare "help" leaves helpFor empty, which gives the general text; "help run --help"
        // keeps "run", because a name already set is not replaced.
        if (options.helpFor.empty() && command != "help") options.helpFor = command;
        options.command = Command::Help;
        return options;
    }
    // The reading is finished, so the exceptions below see --schedules and --chaos wherever they
    // stood on the line. The first option, in the order typed, that does not belong is the one
    // reported.
    for (const OptionRow* row : given) {
        // run --schedules takes explore's count, budget and folder for its
        // schedules; explore --chaos takes run's time scale for its threads.
        const std::string name = row->name;
        // The exception hangs on --schedules: "run --schedules all --runs 5" passes, while "run
        // --runs 5" goes on to the error below, because the row of --runs names explore alone.
        if (options.command == Command::Run && options.schedules &&
            (name == "--runs" || name == "--budget" || name == "--out"))
            continue;
        if (options.command == Command::Explore && options.chaos && name == "--time-scale") continue;
        if (std::find(row->commands.begin(), row->commands.end(), options.command) == row->commands.end())
            throw OptionsError(notTakenError(*row, options.command));
    }
    // Explore's seeds are seed .. seed+runs-1; they do not wrap round.
    if (options.command == Command::Explore &&
        options.runs - 1 > std::numeric_limits<std::uint64_t>::max() - options.seed.value_or(1)) {
        // The last seed is seed + runs - 1, a sum that could itself overflow, so the condition
        // compares runs - 1 with the room left above the seed. From 18446744073709551615 one run
        // passes (0 is not above 0) and two do not (1 is above 0). Without --seed the count starts
        // at 1.
        throw OptionsError("--seed " + std::to_string(options.seed.value_or(1)) + " --runs " +
                           std::to_string(options.runs) + ": the seeds would go past 18446744073709551615");
    }
    // clockOf gives explore the virtual clock unless another is typed, so "explore --chaos"
    // without "--clock real" is an error and not a silent change of clock.
    if (options.chaos && (options.command != Command::Explore || clockOf(options) != ClockKind::Real)) {
        throw OptionsError("--chaos is an option of explore --clock real");
    }
    if (options.schedules && options.command != Command::Run) {
        throw OptionsError("--schedules is an option of run");
    }
    // The default clock of run is virtual, so "run --schedules all" passes and adding "--clock
    // real" ends here.
    if (options.schedules && clockOf(options) != ClockKind::Virtual) {
        throw OptionsError(
            "--schedules needs the virtual clock: it orders the deterministic platform's queues");
    }
    // With --chaos a seed is allowed on the real clock, where it picks the delays. For shell the
    // default clock is real, so "shell --seed 3" ends here and "shell --clock virtual --seed 3"
    // passes.
    if (options.seed && clockOf(options) != ClockKind::Virtual && !options.chaos) {
        throw OptionsError(
            "--seed needs the virtual clock: a seed orders the deterministic platform's queues");
    }
    return options;
}

// Gives the names in table order, from the rows alone: --help, --version and "--" have no row and
// are not among them, nor are the options that run takes only together with --schedules. A command
// that no row names gives an empty list.
std::vector<std::string> optionsOf(Command command) {
    std::vector<std::string> names;
    for (const auto& row : optionTable()) {
        if (std::find(row.commands.begin(), row.commands.end(), command) != row.commands.end())
            names.push_back(row.name);
    }
    return names;
}

// A typed clock wins; otherwise the command decides, real for shell and virtual for the rest. The
// command must therefore be set already, and parseOptions asks only after it has picked one.
ClockKind clockOf(const Options& options) {
    if (options.clock) return *options.clock;
    if (options.command == Command::Explore) return ClockKind::Virtual;
    return options.command == Command::Shell ? ClockKind::Real : ClockKind::Virtual;
}

// Gives the text for one command, or the general one for an empty or unknown name. The texts are
// written by hand and not made from the option table, so a changed option, default or limit has to
// be changed here as well; the time-scale range is the exception.
std::string helpText(const std::string& command) {
    // Shared by the texts of run and shell and by the general one. explore, merge and list do not
    // show it, so an option of theirs must also appear in their own usage.
    const std::string options =
        "Options:\n"
        "  --module PATH        the module plug-in to load (default: Epc_Tavik2.ProtocolsR742MNP.so\n"
        "                       beside epc-host, or in its installed library folder)\n"
        "  --settings FILE      the model settings, \"name = value\" lines (default: example.settings\n"
        "                       beside epc-host, or in its installed data folder); the simulated\n"
        "                       engine checks the login against them\n"
        "  --trace-level 0|1|2  the module's diagnostic records kept: 0 reports only, 1 major steps\n"
        "                       and failures, 2 details as well (default: 1)\n"
        "  --log FILE|-         run, shell: where the diagnostic records go; '-' is the standard\n"
        "                       error (default: a private folder that is removed after a passing\n"
        "                       run and named when the run fails)\n"
        "  --keep-records       run, shell: keep the private records folder after a passing run too\n"
        "  --clock virtual|real virtual: the deterministic platform, time passes at once where\n"
        "                       the scenario waits, every run the same (default for run);\n"
        "                       real: threads and the wall clock (default for shell)\n"
        "  --seed N             virtual clock: pick the next work item by a seeded random choice\n"
        "                       among the active objects' queues (one seed, one interleaving)\n"
        "  --schedules all|pct:D run: every schedule of the scenario within --bound K departures\n"
        "                       from the posting order (default K: 2), or PCT of depth D over\n"
        "                       --runs runs; a violation is written to --out DIR with its\n"
        "                       '# schedule:' line, which run replays\n"
        "  --time-scale N       real clock: the platform's time, the engine's delays and the\n"
        "                       scenario's durations pass N times faster, N " +
        scaleRange() +
        " (default: 1)\n"
        "  --report junit|json FILE  run: write a JUnit (one testsuite per scenario, one testcase per\n"
        "                       expectation) or JSON (timeline and expectations) report; may be given\n"
        "                       once for each kind; '-' is the standard output\n"
        "  --svg FILE           run: draw the run as a picture (SVG); with several scenarios, one\n"
        "                       picture each, named after FILE and the scenario; '-' is the\n"
        "                       standard output (the timeline then goes to the standard error)\n"
        "  --quiet              the summary only: no timeline (run), no progress (explore)\n"
        "  --no-unload          leave the module loaded at the end (for leak checks)\n"
        "  --no-history         shell: keep no history file (default: EPC_HOST_HISTORY, else\n"
        "                       $XDG_STATE_HOME/epc-host/history, else\n"
        "                       ~/.local/state/epc-host/history)\n"
        "  --version            print the version and exit\n"
        "  --                   the end of the options: what follows are scenario files\n"
        "Each option belongs to the commands named in its line or its usage: given to another\n"
        "command, it is an error (exit 2).\n"
        "On a terminal the held expectations are green and the failed ones red, unless NO_COLOR\n"
        "is set or TERM is dumb.\n";
    // Used by run and by the general text. The other commands that state their exit status spell
    // it out themselves, since 3 has a meaning for explore and merge, so a change here does not
    // reach them.
    static const char* const kStatus =
        "Exit status: 0 every expectation held, 1 one did not (it is named), 2 bad options, a bad\n"
        "or unreadable scenario (\"FILE:LINE: what is wrong\"), bad settings, a module that cannot\n"
        "be loaded, or output that cannot be written. With several scenarios, the worst of them.\n";
    // Shown by run alone; the columns and arrows explained here have to follow the timeline as it
    // is printed.
    static const char* const kLegend =
        "Timeline: one line per event, \"TIME  SIDE  ARROW TEXT\", TIME in scenario seconds\n"
        "(platform time: virtual, or the wall clock times --time-scale).\n"
        "  SIDE   controller, printer: the module's two client modules; connector: its error\n"
        "         reporter; engine: the simulated engine; host: epc-host itself; expect: the\n"
        "         scenario's expectations\n"
        "  ->     a scripted line: a call of the module, an engine stimulus, a host step\n"
        "  <-     an answer: an event the module gave a client, what the engine did\n"
        "  ok     an expectation held (with its scenario line)\n"
        "  !!     an expectation failed, followed by what that client did receive, or the host\n"
        "         saw something amiss\n"
        "  --     a note of the host\n";
    if (command == "run") {
        // kLegend is wrapped in a std::string because two character pointers cannot be added; from
        // there on the whole sum is a string.
        return "Usage: epc-host run [SCENARIO...] [OPTIONS]\n"
               "\n"
               "Loads the module, connects it to the simulated R742MNP engine, plays the scenario\n"
               "file (the built-in default scenario when none is given) and prints its timeline.\n"
               "Then disconnects and unloads the module and prints a one-line summary. Several\n"
               "files are run one after the other, each from loading to unloading, and a summary\n"
               "line per file follows.\n"
               "\n" +
               std::string(kLegend) + "\n" + options + "\n" + kStatus;
    }
    // Returns without the shared option block, so the defaults named here, such as 100 runs of 100
    // steps from seed 1, stand in the text by hand.
    if (command == "explore") {
        return std::string(
            "Usage: epc-host explore [--seed N] [--runs K] [--steps M] [--budget DURATION] [--out DIR]\n"
            "                        [--regressions] [--guided [--corpus DIR]] [--jobs J] [--shard I/S]\n"
            "                        [--summary FILE] [--quiet] [--module PATH] [--settings FILE]\n"
            "                        [--no-unload]\n"
            "\n"
            "Generates K random scenarios of M steps (default 100 of 100) from the whole command and\n"
            "stimulus vocabulary, for the seeds N to N+K-1 (default N: 1), and runs each on the\n"
            "virtual clock under the seeded scheduler, checking the module's promises after every\n"
            "step. A run that breaks one is shrunk and written to DIR (default explore-out) as a\n"
            "scenario that carries its run (seed, clock, steps, trace level, settings), so that\n"
            "'epc-host run FILE' replays it. Before the first seed, the scenarios found earlier in DIR,\n"
            "and with --regressions those of scenarios/regressions, are replayed with their seeds; one\n"
            "that passes now is said so and kept.\n"
            "--budget (500ms, 90s, 5m, 2h) ends the exploration early. Seeds shard: machines that\n"
            "take ranges of their own add up. Each run draws its own subset of the vocabulary and\n"
            "its own weights (swarm). --guided draws most runs by mutating the scenarios that\n"
            "reached something new, kept in the folder --corpus DIR (default DIR/corpus); the\n"
            "summary counts the rows reached and names those never reached. While it runs, the\n"
            "progress goes to the standard error: a bar on a terminal, else a line every 10\n"
            "seconds; --quiet leaves it out. The module and the settings are checked once, before\n"
            "the first run: one that cannot be loaded or read is an error (exit 2).\n"
            "--jobs J runs the seeds in J worker processes side by side (default: the processors);\n"
            "the findings, the files and the summary are those of --jobs 1. --shard I/S takes every\n"
            "S-th seed of the range from its I-th (I from 0 to S-1), --summary FILE writes the result\n"
            "as JSON, and 'epc-host merge' adds shards' summaries up to that of the whole range.\n"
            "\n"
            "--clock real --chaos runs the scenarios on real threads and the real time service at\n"
            "--time-scale (default 100), with seeded short delays at posting, at the start of a work\n"
            "item and around the module's calls into the time service; a finding is the scenario\n"
            "and its delay seed, and may need several replays to show again.\n"
            "\n"
            "Exit status: 0 no violation, 1 one or more, 2 bad options, 3 the budget ran out\n"
            "before every seed was explored.\n");
    }
    if (command == "merge") {
        return "Usage: epc-host merge SUMMARY... [--summary FILE]\n"
               "\n"
               "Adds up the summaries that 'epc-host explore --summary' wrote for shards of one\n"
               "exploration (--shard, or ranges of seeds of their own): their runs, steps and\n"
               "violations add up, their states and rows are united. Prints the summary of the whole\n"
               "as explore does, and writes it to FILE with --summary. A seed explored twice is an\n"
               "error.\n"
               "\n"
               "Exit status: 0 no violation, 1 one or more, 2 bad options or a bad summary, 3 seeds\n"
               "that a budget left unexplored.\n";
    }
    if (command == "shell") {
        return "Usage: epc-host shell [OPTIONS]\n"
               "\n"
               "Loads the module as run does, then reads scenario commands from the standard input,\n"
               "one a line, and prints the events as they arrive. 'help' lists the commands,\n"
               "'help OPERATION' explains an operation or event, 'quit' or the end of the input\n"
               "ends the shell. On a terminal, lines can be edited and earlier ones recalled.\n"
               "\n" +
               options + "\n" + "Exit status: 0 every expectation held, 1 one did not, 2 bad options.\n";
    }
    if (command == "list") {
        return "Usage: epc-host list [DIR]\n"
               "\n"
               "Lists the scenarios (*.scn) of the folder, or the shipped ones, with the first line\n"
               "of their leading comment.\n";
    }
    // Reached for an empty name and for one without a text of its own, so "help nonsense" shows
    // this general help and is not an error.
    return "Usage: epc-host [OPTIONS] run [SCENARIO...]\n"
           "       epc-host [OPTIONS] shell\n"
           "       epc-host explore [--seed N] [--runs K] [--steps M] [--budget DURATION] [--out DIR]\n"
           "       epc-host merge SUMMARY... [--summary FILE]\n"
           "       epc-host list [DIR]\n"
           "       epc-host --version | run --help | shell --help | explore --help | merge --help\n"
           "\n"
           "The controller host of the EPC Tavik2 engine-protocol module (R742MNP): it loads the\n"
           "module plug-in, acts as its controller-state and printer-state clients and runs it\n"
           "against a simulated engine.\n"
           "\n"
           "Commands:\n"
           "  run [SCENARIO...]  play scenario files, or the built-in default scenario\n"
           "  shell              type scenario commands and watch the events\n"
           "  explore            run seeded random scenarios and check the module's promises\n"
           "  merge SUMMARY...   add up the summaries of explorations' shards\n"
           "  list [DIR]         the shipped scenarios (or those of DIR) with what they show\n"
           "\n" +
           options + "\n" + kStatus;
}

}  // namespace sim::host
