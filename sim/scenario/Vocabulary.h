#pragma once

// The scenario language's vocabulary in one table: every operation of the
// module's two state interfaces, every stimulus of the simulated engine and
// the config setting is one entry. An entry knows its name, the kinds of its
// arguments, its help, how it is carried out, and how random arguments are
// drawn for it. The parser, the shell's help, the host's dispatch and the
// explorer all read this table, so a new command is added in one place.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Catalogue.h"
#include "Scenario.h"

namespace zarn::dvcprx::epc_tavik {
class IControllerStateProtocols;
class IPrinterStateProtocols;
}  // namespace zarn::dvcprx::epc_tavik

namespace sim::scenario {

// The random source of the draws. Its sequence is fixed by the C++ standard,
// so a seed gives the same draws on every platform and standard library.
using Random = std::mt19937_64;

// Uniform in [0, bound) for bound >= 1 (0 when bound is 0), by rejection:
// unlike the standard distributions, the same on every standard library.
uint64_t drawBelow(Random& random, uint64_t bound);
// Uniform in [low, high], both included; low <= high.
int64_t drawBetween(Random& random, int64_t low, int64_t high);
// One of the texts, uniformly; the list is not empty.
std::string drawOneOf(Random& random, const std::vector<std::string_view>& choices);

// Which line a command is written on: its first word.
enum class Group { Controller, Printer, Engine, Config };

// "controller", "printer", "engine", "config".
const char* toString(Group group);

// The group of a client's operations: Controller or Printer; nothing for the
// connector, which has none.
std::optional<Group> operationGroup(Client client);

// What one argument word is.
enum class WordKind {
    Int32,   // a decimal number
    UInt32,  // a decimal number from 0
    UInt16,  // a decimal number from 0 to 65535
    Bool,    // true or false
    YesNo,   // yes or no
    Choice,  // one of the forms its name lists ("sleep|lowpower|...|N", "result=N|error")
    Hex,     // hex digits ("0x0241", "03000000")
    Rest,    // the rest of the line, blanks included
};

// A whole decimal number, and one of int32, uint32 (no sign) or "true" and
// "false"; nullopt for anything else. The parser's argument checks and the
// table's entries read their words with these.
std::optional<int64_t> parseDecimal(std::string_view text);
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<uint32_t> parseUInt32(std::string_view text);
std::optional<bool> parseBool(std::string_view text);

struct Arg {
    std::string_view name;  // as the usage writes it: "TIMEOUT_MS", "STEP", "result=N|error"
    WordKind kind;
    bool optional = false;
};

// The words of one engine or config line, as the parser hands them to an
// entry: word 0 is the group ("engine"), word 1 the entry's name, the
// arguments follow. Errors go through fail(), which does not return; they
// name no secret argument.
class LineWords {
  public:
    virtual ~LineWords() = default;

    virtual size_t size() const = 0;
    // Word i; fails with `missing` when the line has fewer words.
    virtual const std::string& word(size_t i, const std::string& missing) const = 0;
    // Fails when the line has more than `count` words: "unexpected 'X' after WHAT".
    virtual void noMoreThan(size_t count, const std::string& what) const = 0;
    // Words from `from` to the end, joined by one blank.
    virtual std::string joinFrom(size_t from) const = 0;
    // The raw text after the entry's name, trimmed, '#' included: a console
    // line is not cut at a comment sign.
    virtual std::string_view rawRest() const = 0;
    // A word as an error text quotes it.
    virtual std::string quoted(std::string_view text) const = 0;
    // Throws the parser's error for the line.
    [[noreturn]] void fail(const std::string& message) const {
        raise(message);
        std::abort();  // raise() always throws
    }

  protected:
    virtual void raise(const std::string& message) const = 0;
};

using ControllerInvoke = void (*)(zarn::dvcprx::epc_tavik::IControllerStateProtocols& module,
                                  const std::vector<std::string>& args);
using PrinterInvoke = void (*)(zarn::dvcprx::epc_tavik::IPrinterStateProtocols& module,
                               const std::vector<std::string>& args);
// Reads the stimulus's words into the engine's action; `display` comes in as
// the line's words ("engine power sleep") and may be replaced (a secret
// masked, console text kept as written).
using StimulusParse = engine::Action (*)(const LineWords& words, std::string& display);
using ConfigParse = ConfigPlugAndPlay (*)(const LineWords& words);
// The argument words of one random command, as a scenario line writes them.
using Draw = std::vector<std::string> (*)(Random& random);

struct Entry {
    Group group = Group::Controller;
    std::string_view name;
    std::vector<Arg> args;
    std::string_view summary;  // one line of help

    // How it is carried out: exactly the one of its group is set.
    ControllerInvoke controller = nullptr;  // Group::Controller; args canonical, as the parser checked them
    PrinterInvoke printer = nullptr;        // Group::Printer
    StimulusParse stimulus = nullptr;       // Group::Engine
    ConfigParse config = nullptr;           // Group::Config

    Draw draw = nullptr;  // always set

    // "engine fail STEP result=N|error [times=N]"
    std::string usage() const;
    // The kinds for the parser's argument check of an operation or config
    // entry (Int32, UInt32, Bool, Rest as Text); other kinds are read by the
    // entry's own parse.
    Signature signature() const;
};

// Every entry: controller operations, then printer operations, each in the
// interface's order, then the engine stimuli, then the config setting.
// setClient hands the module one of the host's own clients: the host carries
// it out.
const std::vector<Entry>& vocabulary();

const Entry* findEntry(Group group, std::string_view name);
// The entries of one group, in table order.
std::vector<const Entry*> entries(Group group);
// "power, status, ..." for error texts.
std::string entryNames(Group group);

// One scenario line: "engine fail admin result=0 times=3".
std::string renderLine(const Entry& entry, const std::vector<std::string>& args);
// A random line of the entry: renderLine(entry, entry.draw(random)).
std::string drawLine(const Entry& entry, Random& random);

// Carries a parsed call to the module: false, with nothing called, when the
// call names no operation of its client.
bool invoke(const Call& call, zarn::dvcprx::epc_tavik::IControllerStateProtocols& controller,
            zarn::dvcprx::epc_tavik::IPrinterStateProtocols& printer);

// A wait worth drawing between random commands: around the echo times, the
// engine's delays and the 10 s connect retry ("0ms", "20ms", ..., "10.5s").
std::string drawWait(Random& random);

// Help: one line per entry ("  usage   summary"), grouped; and the help of one
// entry by name (any group), nothing for an unknown name.
std::string helpText();
std::optional<std::string> helpText(std::string_view name);

}  // namespace sim::scenario
