#include "World.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Vocabulary.h"

namespace sim::host {

namespace {

using sim::scenario::drawBelow;
using sim::scenario::drawBetween;
using sim::scenario::Random;

// Zones given as POSIX TZ texts, so that no zone database is needed: whole,
// half and three-quarter hour offsets, both sides of UTC, with and without
// summer time.
const char* const kZones[] = {"UTC0",
                              "EST5EDT,M3.2.0,M11.1.0",
                              "CET-1CEST,M3.5.0,M10.5.0/3",
                              "JST-9",
                              "IST-5:30",
                              "NPT-5:45",
                              "<-12>12",
                              "<+14>-14",
                              "AEST-10AEDT,M10.1.0,M4.1.0/3",
                              "<-0330>3:30"};

const char* const kBoundaries[] = {"minute", "hour", "day", "month", "year"};

// An address of the engine link inside 127.0.0.0/8, other than 127.0.0.1 and
// the one given.
std::string loopbackAddress(Random& random, const std::string& other) {
    for (;;) {
        std::string address = "127." + std::to_string(drawBelow(random, 256)) + "." +
                              std::to_string(drawBelow(random, 256)) + "." +
                              std::to_string(drawBetween(random, 1, 254));
        if (address != "127.0.0.1" && address != other) return address;
    }
}

std::string drawText(Random& random, std::size_t length, const char* alphabet) {
    const std::string letters = alphabet;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += letters[drawBelow(random, letters.size())];
    return text;
}

// Two binary-coded decimal bytes, now and then with a nibble above 9.
std::int32_t drawVersion(Random& random) {
    std::int32_t version = 0;
    for (int nibble = 0; nibble < 4; ++nibble) {
        const auto digit =
            drawBelow(random, 8) == 0 ? drawBetween(random, 10, 15) : drawBetween(random, 0, 9);
        version = version << 4 | static_cast<std::int32_t>(digit);
    }
    return version;
}

}  // namespace

World drawWorld(std::uint64_t number) {
    // A stream of its own, apart from the scenario's and the scheduler's.
    Random random(number ^ 0x5745524c44ULL);
    World world;
    world.number = number;
    world.engineLocal = drawBelow(random, 2) == 0;
    world.engineAddress = loopbackAddress(random, "");
    world.controllerAddress = loopbackAddress(random, world.engineAddress);

    // The token is the name, "+" and the device text in whole 8-byte blocks,
    // at most 36 bytes. The device text is at least 8 characters, so that a
    // record that shows it is told from one that merely shares a letter.
    const std::size_t device = static_cast<std::size_t>(drawBetween(random, 8, 32));
    const std::size_t padded = (device + 7) / 8 * 8;
    const std::size_t name =
        static_cast<std::size_t>(drawBetween(random, 1, static_cast<int64_t>(35 - padded)));
    world.loginName =
        drawText(random, name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.");
    world.loginDevice =
        drawText(random, device, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:/ ");
    // The world's number is in the timeline's world line: a code that its
    // digits hold would show there without the module ever writing it.
    const std::string shown = std::to_string(number);
    do {
        world.loginCode = drawText(random, 6, "0123456789");
    } while (shown.find(world.loginCode) != std::string::npos);
    world.firmwareVersion = drawVersion(random);
    world.bootromVersion = drawVersion(random);

    world.timeZone = kZones[drawBelow(random, std::size(kZones))];
    world.boundary = kBoundaries[drawBelow(random, std::size(kBoundaries))];
    // A local moment, moved to the boundary and then a little before it.
    std::tm& start = world.startLocal;
    start.tm_year = static_cast<int>(drawBetween(random, 2001, 2036)) - 1900;
    start.tm_mon = static_cast<int>(drawBelow(random, 12));
    start.tm_mday = static_cast<int>(drawBetween(random, 1, 28));
    start.tm_hour = static_cast<int>(drawBelow(random, 24));
    start.tm_min = static_cast<int>(drawBelow(random, 60));
    start.tm_sec = 0;
    start.tm_isdst = -1;
    if (world.boundary == "minute") {
        start.tm_min += 1;
    } else if (world.boundary == "hour") {
        start.tm_min = 0;
        start.tm_hour += 1;
    } else if (world.boundary == "day") {
        start.tm_min = 0;
        start.tm_hour = 0;
        start.tm_mday += 1;
    } else if (world.boundary == "month") {
        start.tm_min = start.tm_hour = 0;
        start.tm_mday = 1;
        start.tm_mon += 1;
    } else {
        start.tm_min = start.tm_hour = start.tm_mon = 0;
        start.tm_mday = 1;
        start.tm_year += 1;
    }
    // Up to a minute and a half before it: the retry pause and the scenario's
    // waits carry the clock across.
    start.tm_sec -= static_cast<int>(drawBetween(random, 1, 90));

    const auto level = drawBelow(random, 10);
    world.traceLevel = level < 6 ? 2 : level < 9 ? 1 : 0;
    // The key takes up to 32 characters of the code: the six digits now and
    // then, else 7 to 32 letters and digits, so that a code cut short of 32
    // shows as a refused login; never shorter than six, so that a record that
    // shows it is told from one that merely shares a few characters. Drawn
    // last, so that the rest of a world is what the same number gave before.
    if (drawBelow(random, 4) != 0) {
        do {
            world.loginCode = drawText(random, static_cast<std::size_t>(drawBetween(random, 7, 32)),
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
        } while (shown.find(world.loginCode) != std::string::npos);
    }
    // Now and then an identity at the edge of the admin step's 36-byte
    // buffer: a token of exactly 36 bytes, one of 37, or one far longer,
    // which the module cannot build and must log in without. Drawn after
    // everything else, so that the rest of a world stays what it was.
    if (drawBelow(random, 16) == 0) {
        const auto edge = drawBelow(random, 3);
        const std::size_t blocks = static_cast<std::size_t>(drawBetween(random, 1, 4));
        const std::size_t padded = blocks * 8;
        std::size_t name = 0;
        // The device text is at least 8 characters, as everywhere.
        std::size_t device =
            std::max<std::size_t>(8, padded - static_cast<std::size_t>(drawBelow(random, 8)));
        if (edge == 0) {
            name = 35 - padded;  // exactly the buffer
        } else if (edge == 1) {
            name = 36 - padded;  // one byte past it
        } else {
            name = static_cast<std::size_t>(drawBetween(random, 20, 32));  // far past it
            device = static_cast<std::size_t>(drawBetween(random, 25, 32));
        }
        world.loginName =
            drawText(random, name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.");
        world.loginDevice =
            drawText(random, device, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:/ ");
    }
    return world;
}

std::size_t tokenLength(const World& world) {
    const std::size_t name = std::min<std::size_t>(world.loginName.size(), 32);
    const std::size_t device = std::min<std::size_t>(world.loginDevice.size(), 32);
    return name + 1 + (device + 7) / 8 * 8;
}

std::string describe(const World& world) {
    char start[64];
    std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d", world.startLocal.tm_year + 1900,
                  world.startLocal.tm_mon + 1, world.startLocal.tm_mday, world.startLocal.tm_hour,
                  world.startLocal.tm_min, world.startLocal.tm_sec);
    return "world " + std::to_string(world.number) + ": engine " + (world.engineLocal ? "local" : "remote") +
           " " + world.engineAddress + ", controller " + world.controllerAddress + ", login name of " +
           std::to_string(world.loginName.size()) + ", device text of " +
           std::to_string(world.loginDevice.size()) +
           (tokenLength(world) > 36
                ? " (a token of " + std::to_string(tokenLength(world)) + " bytes, past the 36-byte buffer)"
                : std::string()) +
           ", TZ " + world.timeZone + ", clock " + start + " before a new " + world.boundary +
           ", trace level " + std::to_string(world.traceLevel);
}

std::string worldHeader(std::uint64_t number) {
    return "# world: " + std::to_string(number) + "\n";
}

}  // namespace sim::host
