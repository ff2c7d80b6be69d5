// The worlds the explorer sets its runs in: drawn from a number, the same
// number gives the same world, and every world keeps the project's limits
// (addresses inside 127.0.0.0/8 and distinct, a token within its 36 bytes
// but in a small share of worlds at the edge of the buffer or past it)
// while it varies what the module depends on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "Clients.h"
#include "World.h"

namespace {

using sim::host::drawWorld;
using sim::host::World;

bool loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 && address != "127.0.0.1";
}

// The local time of the moment in the world's zone.
std::tm localIn(const World& world, std::time_t when) {
    setenv("TZ", world.timeZone.c_str(), 1);
    tzset();
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

TEST(World, KeepsTheLimitsAndVaries) {
    std::set<std::string> zones, boundaries;
    std::set<int> levels, names, codes;
    int local = 0;
    for (std::uint64_t number = 1; number <= 400; ++number) {
        SCOPED_TRACE(number);
        const World world = drawWorld(number);
        EXPECT_TRUE(loopback(world.engineAddress)) << world.engineAddress;
        EXPECT_TRUE(loopback(world.controllerAddress)) << world.controllerAddress;
        EXPECT_NE(world.engineAddress, world.controllerAddress);
        const std::size_t token = world.loginName.size() + 1 + (world.loginDevice.size() + 7) / 8 * 8;
        EXPECT_EQ(token, sim::host::tokenLength(world));
        // Past the buffer only at its edge (one byte) or far past it.
        if (token > 36) {
            EXPECT_TRUE(token == 37 || token > 45) << token;
        }
        EXPECT_LE(world.loginName.size(), 32u);
        EXPECT_LE(world.loginDevice.size(), 32u);
        EXPECT_GE(world.loginName.size(), 1u);
        EXPECT_EQ(world.loginName.find('+'), std::string::npos);
        EXPECT_GE(world.loginDevice.size(), 8u);
        EXPECT_GE(world.loginCode.size(), 6u);
        EXPECT_LE(world.loginCode.size(), 32u);
        codes.insert(static_cast<int>(world.loginCode.size()));
        local += world.engineLocal ? 1 : 0;
        zones.insert(world.timeZone);
        boundaries.insert(world.boundary);
        levels.insert(world.traceLevel);
        names.insert(static_cast<int>(world.loginName.size()));
    }
    EXPECT_GT(local, 100);
    EXPECT_LT(local, 300);
    EXPECT_GE(zones.size(), 8u);
    EXPECT_EQ(boundaries.size(), 5u);
    EXPECT_EQ(levels, (std::set<int>{0, 1, 2}));
    EXPECT_GE(names.size(), 10u);
    // Codes longer than 16 characters too: the key takes up to 32 of them.
    EXPECT_TRUE(codes.count(6));
    EXPECT_GE(*codes.rbegin(), 30);
    EXPECT_GE(codes.size(), 20u);
    unsetenv("TZ");
    tzset();
}

// Now and then a world's identity sits at the edge of the admin step's
// 36-byte buffer: a token of exactly 36 bytes, one of 37 and one far longer
// each come up in a small share of the worlds, and the timeline says so.
TEST(World, NowAndThenATokenAtTheEdgeOfTheBuffer) {
    int exactly = 0, onePast = 0, farPast = 0;
    const int worlds = 2000;
    for (std::uint64_t number = 1; number <= worlds; ++number) {
        const World world = drawWorld(number);
        const std::size_t token = sim::host::tokenLength(world);
        exactly += token == 36;
        onePast += token == 37;
        farPast += token > 45;
        const bool said = sim::host::describe(world).find("past the 36-byte buffer") != std::string::npos;
        EXPECT_EQ(said, token > 36) << number;
    }
    EXPECT_GE(onePast, 10);
    EXPECT_GE(farPast, 10);
    EXPECT_GE(exactly, 10);
    EXPECT_LE(onePast + farPast, worlds / 10);
}

TEST(World, TheSameNumberGivesTheSameWorld) {
    const World a = drawWorld(77), b = drawWorld(77), c = drawWorld(78);
    EXPECT_EQ(a.engineAddress, b.engineAddress);
    EXPECT_EQ(a.loginDevice, b.loginDevice);
    EXPECT_EQ(a.timeZone, b.timeZone);
    EXPECT_EQ(a.startLocal.tm_sec, b.startLocal.tm_sec);
    EXPECT_NE(a.loginDevice, c.loginDevice);
}

// The clock starts at most 90 s before its boundary, in its own zone: a
// login token built then and one built 90 s later fall on both sides of it.
TEST(World, TheClockCrossesItsBoundaryWithinAMinuteAndAHalf) {
    for (std::uint64_t number = 1; number <= 200; ++number) {
        SCOPED_TRACE(number);
        World world = drawWorld(number);
        setenv("TZ", world.timeZone.c_str(), 1);
        tzset();
        const std::time_t start = std::mktime(&world.startLocal);
        const std::tm before = localIn(world, start);
        const std::tm after = localIn(world, start + 91);
        if (world.boundary == "minute") {
            EXPECT_NE(before.tm_min, after.tm_min);
        } else if (world.boundary == "hour") {
            // Where summer time ends the hour's number comes again: the
            // minutes start over all the same.
            EXPECT_TRUE(before.tm_hour != after.tm_hour || after.tm_min < before.tm_min);
        } else if (world.boundary == "day") {
            EXPECT_NE(before.tm_mday, after.tm_mday);
        } else if (world.boundary == "month") {
            EXPECT_NE(before.tm_mon, after.tm_mon);
        } else {
            EXPECT_EQ(after.tm_year, before.tm_year + 1);
        }
    }
    unsetenv("TZ");
    tzset();
}

// A second setClient with a new client: the module reports it and stores the
// new one in the same work item, so once that report is on record an event
// that still reaches the client it replaced went to the wrong one; before it,
// the event was a relay already on its way.
TEST(World, AClientIsReplacedOnceTheReportOfItsSuccessorIsOnRecord) {
    std::size_t reports = 0;
    sim::host::ClientLineage lineage;
    lineage.watch([&reports] { return reports; });
    lineage.settingAgain(false);  // the same client again: its report is owed too
    lineage.settingAgain(true);   // generation 1
    ++lineage.current;
    EXPECT_FALSE(lineage.successorStored(0));
    ++reports;  // the report of the "same" call
    EXPECT_FALSE(lineage.successorStored(0));
    ++reports;  // the report of the new client's call: it is stored
    EXPECT_TRUE(lineage.successorStored(0));
    EXPECT_FALSE(lineage.successorStored(1));

    sim::host::ClientLineage unwatched;
    unwatched.settingAgain(true);
    EXPECT_FALSE(unwatched.successorStored(0));
}

}  // namespace

TEST(World, TheCodeIsNeverInTheWorldsOwnNumber) {
    // The timeline's world line gives the number: these worlds once drew a
    // code equal to it, which the run's secret check then found there.
    std::vector<std::uint64_t> numbers = {378664ULL, 457978ULL, 603997ULL, 1660890ULL};
    for (std::uint64_t number = 1; number <= 20000; ++number) numbers.push_back(number);
    for (std::uint64_t number : numbers) {
        const World world = drawWorld(number);
        EXPECT_EQ(std::to_string(number).find(world.loginCode), std::string::npos) << number;
        EXPECT_GE(world.loginCode.size(), 6u) << number;
    }
}
