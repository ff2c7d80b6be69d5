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

// Faults of the platform's services, as their test doubles inject them.
// The services a module connects to once, at its connect phase.
enum class Service { Accessor, Tuif, Fmvl, Transfer, SystemConfig, Ssm };
const char* toString(Service service);
// The service's Connect (or, with openSession, its openSession,
// createSession or getClient) gives nothing. The module connects its
// services once: wherever the line stands, the fault holds from the start.
struct ServiceFault {
    Service service = Service::Accessor;
    bool openSession = false;
};
// The next `times` IAccessorSession::getPort (or IAccessorPort::createMessage)
// calls give nothing.
struct NoPort {
    int32_t times = 1;
};
struct NoMessage {
    int32_t times = 1;
};
// The next reply owed on a device connection that is gone succeeds (late, after
// its attempt was given up) instead of failing.
struct LateSuccess {};
// The next reply reaches its result object twice.
struct DuplicateReply {};
// The accessor service hands the session's client notification 1 or 2.
struct Notification {
    int32_t number = 1;
};
// The next `times` IcmpCreateFile (or IcmpCloseHandle) calls fail with that
// system error.
struct IcmpFault {
    bool close = false;
    int32_t error = 0;
    int32_t times = 1;
};
// The next echo is answered with that ICMP status (success, timed out, network
// or host unreachable, or any number).
struct EchoStatus {
    uint32_t status = 0;
};
// The status of an echo whose send gets no reply at all: the helper returns
// no reply and an error.
inline constexpr uint32_t kEchoNoReply = 0xFFFFFFFFu;
// An engine event whose SUID no client registered for, delivered to the
// clients of a SUID they did register for.
struct UnknownEvent {
    uint32_t suid = 0;
    std::vector<uint8_t> bytes;
};
// The transfer service tells its status clients that it is disconnected.
struct TransferDisconnected {};
// The time service reports cancels late (held until on-time again) or on time.
struct CancelReports {
    bool late = true;
};
// The accessor service confirms a connect sequence twice (the next
// confirmation is handed over a second time), or confirms one nobody asked
// it to complete (unasked, at once).
struct Confirmation {
    bool twice = true;
};
// The next reply of that step is held by the accessor service: handed over,
// as a late success, 50 ms into the next device connection once its own is
// gone, else as usual after 12 s.
struct HoldReply {
    Step step = Step::Events;
};

using Action =
    std::variant<Power, Status, StatusComplete, Console, RawEvent, Fail, ConnectionError, DropTuif, Scanner,
                 Reachable, LoginCode, ClockSkew, StartupEvent, TuifConnecting, TuifDisconnected,
                 ServiceFault, NoPort, NoMessage, LateSuccess, DuplicateReply, Notification, IcmpFault,
                 EchoStatus, UnknownEvent, TransferDisconnected, CancelReports, Confirmation, HoldReply>;

// Whether the stimulus is a fault of the engine or of a service: a run with
// none of them has a fault-free engine, which accepts a correct login.
bool isFault(const Action& action);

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
    // "# schedule: 12:1 40:2" in the file: the departures from the posting
    // order, by choice point, that replay the schedule it was found with.
    std::optional<std::string> schedule;
    // "# world: N" in the file: the number the run's world is drawn from
    // (addresses, identity, time zone, clock start, trace level).
    std::optional<std::uint64_t> world;
    // "# clock: virtual|real": the clock the file is meant for.
    std::optional<std::string> clock;
    // The rest of what decided the run the file was found with, which a
    // replay takes where the command line gives nothing else:
    // "# trace-level: 0|1|2", "# steps: N" (the exploration's steps per run),
    // "# module: PATH", "# settings: PATH", "# settings-digest: sha256:HEX"
    // (of the settings without their secrets) and "# host: epc-host 0.3.0 ...".
    std::optional<int> traceLevel;
    std::optional<int> steps;
    std::optional<std::string> module;
    std::optional<std::string> settings;
    std::optional<std::string> settingsDigest;
    std::optional<std::string> host;
};

}  // namespace sim::scenario
