#pragma once

// A scenario for the controller host: what the scenario language's lines mean
// once parsed. Each command keeps its line number, so that a failed
// expectation names the line it came from, and the text the timeline prints
// for it (secret arguments masked).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim::scenario {

// Scenario time is platform time: with a time scale of N it passes N times
// faster than the wall clock.
using Duration = std::chrono::microseconds;

// How long an expectation waits when its line gives no "within".
inline constexpr Duration kDefaultExpectWait = std::chrono::seconds(5);

// The sides a scenario talks to and hears from. The two clients are the
// module's client modules; the connector's error reporter is heard only.
enum class Client { Controller, Printer, Connector };

const char* toString(Client client);

// A call of IControllerStateProtocols or IPrinterStateProtocols by its name,
// with its arguments as the scenario wrote them (decimal numbers).
struct Call {
    Client client = Client::Controller;
    std::string operation;
    std::vector<std::string> args;
};

struct Wait {
    Duration duration{};
};

// What an expectation looks for: an event of one client with that name and,
// where given, those leading arguments (in the timeline's form).
struct EventPattern {
    Client client = Client::Controller;
    std::string event;
    std::vector<std::string> args;
};

struct Expect {
    EventPattern pattern;
    Duration within = kDefaultExpectWait;
};

struct ExpectNo {
    EventPattern pattern;
    Duration period{};
};

// The state the system configuration gives for the plug-and-play commit.
struct ConfigPlugAndPlay {
    int32_t state = 0;
};

// Stimuli of the simulated engine.
namespace engine {

// The accessor steps of the connect sequence that a fault can hit.
enum class Step { Admin, Print, Trans, Scan, Events };
const char* toString(Step step);

struct Power {  // a YS_POWER report with that PowerLev
    uint16_t level = 0;
};
struct Status {  // a status message (SUID 0x0010)
    uint16_t value = 0;
};
struct StatusComplete {  // YS_STSCOMPLETE (SUID 0x0020)
    uint16_t value = 0;
};
struct Console {  // boot-ROM console output (SUID 0x5700)
    std::string text;
};
struct RawEvent {
    uint32_t suid = 0;
    std::vector<uint8_t> bytes;
};
// The next `times` attempts of the step fail: with that reply result, or with
// an error of the service when no result is given.
struct Fail {
    Step step = Step::Admin;
    std::optional<int32_t> result;
    int32_t times = 1;
};
struct ConnectionError {};
struct DropTuif {};
struct Scanner {
    bool present = true;
};
struct Reachable {
    bool reachable = true;
};
// The code the engine expects; empty means the one of the settings.
struct LoginCode {
    std::string code;
};
struct ClockSkew {
    int32_t minutes = 0;
};
// A start-up notification of the TUIF library, numbered 1 to 8; the fields
// used depend on the number (1, 8: flag; 2 to 5: value; 6: number and text).
struct StartupEvent {
    int32_t number = 1;
    bool flag = false;
    uint32_t value = 0;
    int32_t number6 = 0;
    std::string text;
};
struct TuifConnecting {
    int32_t reason = 0;
};
struct TuifDisconnected {
    int32_t reason = 0;
};

using Action =
    std::variant<Power, Status, StatusComplete, Console, RawEvent, Fail, ConnectionError, DropTuif, Scanner,
                 Reachable, LoginCode, ClockSkew, StartupEvent, TuifConnecting, TuifDisconnected>;

}  // namespace engine

struct EngineCommand {
    engine::Action action;
};

using Action = std::variant<Call, Wait, Expect, ExpectNo, ConfigPlugAndPlay, EngineCommand>;

struct Command {
    int line = 0;
    Action action;
    // What the timeline and the summary show: the line without comment and
    // with secrets masked ("engine login-code (hidden)").
    std::string display;
};

struct Scenario {
    std::string fileName;
    std::vector<Command> commands;
    // "# seed: N" in the file: the seeded scheduler's seed that replays the
    // interleaving the file was found with.
    std::optional<std::uint64_t> seed;
    // "# clock: virtual|real": the clock the file is meant for.
    std::optional<std::string> clock;
};

}  // namespace sim::scenario
