#pragma once

// The world a simulated run is set in, drawn per run from a number so that a
// finding replays: the engine local or remote, the engine's and the
// controller's addresses on the engine link (distinct, always inside
// 127.0.0.0/8), the login identity (within the token's 36 bytes, a code of
// 6 to 32 characters; one world in sixteen at the buffer's edge: a token of
// exactly 36 bytes, of 37, or far longer), the engine's versions, the controller's time zone and
// the moment its clock starts (just before a new minute, hour, day, month or
// year, in that zone), and the trace level. A scenario file names it with "# world: N"; the
// identity is never written, only the number it is drawn from.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace sim::host {

struct World {
    std::uint64_t number = 0;
    bool engineLocal = true;
    std::string engineAddress;
    std::string controllerAddress;
    std::string loginName;
    std::string loginCode;    // a secret of the run
    std::string loginDevice;  // a secret of the run
    std::int32_t firmwareVersion = 0;
    std::int32_t bootromVersion = 0;
    std::string timeZone;  // a POSIX TZ text ("CET-1CEST,M3.5.0,M10.5.0/3")
    // The local moment the clock starts at, as a calendar time in that zone
    // (normalised by mktime once the zone is in force), and the boundary it
    // crosses soon after.
    std::tm startLocal{};
    std::string boundary;  // "minute", "hour", "day", "month", "year"
    int traceLevel = 2;
};

World drawWorld(std::uint64_t number);

// The admin login token's length for the world's identity: the name, "+" and
// the device text in whole 8-byte blocks, each cut to 32 characters.
std::size_t tokenLength(const World& world);

// What a timeline or a summary may show of it: no secret ("world 7: engine
// remote 127.0.0.2, controller 127.0.0.3, login name of 4, device text of 19,
// TZ ..., clock 2026-12-31 23:59:20 before a new year, trace level 1").
std::string describe(const World& world);

// The scenario file's header line that replays it: "# world: N\n".
std::string worldHeader(std::uint64_t number);

}  // namespace sim::host
