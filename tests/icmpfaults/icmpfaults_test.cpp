// The ICMP echo helper's verdict, read as the engine probe reads it, against
// the system's `ping -c1 -W1`: for the machine's loopback, which answers, and
// in a network namespace of the test's own for an address that answers,
// addresses whose echoes a firewall drops or rejects on their way out (the
// send itself fails) or on their way in (as a remote firewall would: no
// answer, or "host unreachable"), and one without a route. The rules and the missing route are the
// namespace's alone; the machine's iptables rules are compared before, during
// and after. Where no namespace can be made (not root, no unshare) or
// iptables cannot be used, those cases are skipped with the reason. Traffic
// goes only to the machine's loopback or stays inside the test's namespace.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "icmpapi.h"
#include "icmpapi/testing/NetworkNamespace.h"

extern char** environ;

namespace {

constexpr const char* kAnswering = "127.0.0.1";
constexpr const char* kDroppedOut = "127.77.0.2";
constexpr const char* kRejectedOut = "127.77.0.3";
constexpr const char* kDroppedIn = "127.77.0.4";
constexpr const char* kRejectedIn = "127.77.0.5";
// TEST-NET-1: the test's namespace has no route but the loopback's.
constexpr const char* kNoRoute = "192.0.2.1";

// Runs a program with its arguments (no shell), output discarded; its exit
// status, or -1 when it could not be run.
int run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A program's standard output (no shell), empty when it could not be run or
// failed.
std::string output(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    if (spawned != 0) return {};
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return text;
}

int iptables(std::vector<std::string> args) {
    args.insert(args.begin(), {"iptables", "-w"});
    return run(std::move(args));
}

// The system's verdict: ping exits 0 when an answer came.
bool systemPingAnswers(const char* address) {
    return run({"ping", "-n", "-q", "-c1", "-W1", address}) == 0;
}

// The helper's record of one echo from 127.0.0.1, or nothing when it gave
// none.
std::optional<ICMP_ECHO_REPLY> helperEcho(const char* address, DWORD timeoutMs = 1000) {
    IPAddr source = 0;
    IPAddr destination = 0;
    if (inet_pton(AF_INET, "127.0.0.1", &source) != 1 || inet_pton(AF_INET, address, &destination) != 1) {
        return std::nullopt;
    }
    HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    char request[] = "Data Buffer";
    std::vector<uint8_t> reply(68);
    const DWORD replies =
        IcmpSendEcho2Ex(handle, nullptr, nullptr, nullptr, source, destination, request, sizeof request,
                        nullptr, reply.data(), static_cast<DWORD>(reply.size()), timeoutMs);
    std::optional<ICMP_ECHO_REPLY> record;
    if (replies > 0) {
        record.emplace();
        std::memcpy(&*record, reply.data(), sizeof *record);
    }
    IcmpCloseHandle(handle);
    return record;
}

// The helper's verdict as the engine probe reads it: an answer unless no
// reply came or its status says unreachable or timed out.
bool answers(const std::optional<ICMP_ECHO_REPLY>& record) {
    return record && record->Status != IP_DEST_NET_UNREACHABLE &&
           record->Status != IP_DEST_HOST_UNREACHABLE && record->Status != IP_REQ_TIMED_OUT;
}

bool helperAnswers(const char* address, DWORD timeoutMs = 1000) {
    return answers(helperEcho(address, timeoutMs));
}

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(dir);
    }
    return count - 1;  // the folder's own
}

// The machine's rules as iptables-save prints them, without what changes by
// itself: the comment lines with their dates and the chains' packet and byte
// counters. Empty when iptables-save cannot be run.
std::string machineRules() {
    const std::string text = output({"iptables-save"});
    std::string rules;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == ':') {
            const auto counters = line.rfind(" [");
            if (counters != std::string::npos) line.erase(counters);
        }
        rules += line + '\n';
    }
    return rules;
}

// The firewall and routing cases run in a network namespace of the test's
// own, with its own loopback and its own rules: nothing is added to the
// machine's tables (the fixture compares the machine's iptables-save before,
// while the rules are in place and after), and two runs at once never meet.
// The parameter is the socket the helper and ping open there: the ICMP
// datagram socket where net.ipv4.ping_group_range lets every group open one,
// the raw socket where it lets none.
class FirewalledAddresses : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (run({"ping", "-V"}) != 0) GTEST_SKIP() << "the system's ping (iputils-ping) cannot be run";
        if (run({"iptables", "--version"}) != 0) GTEST_SKIP() << "iptables cannot be run";
        mMachineBefore = machineRules();
        mNamespace.emplace();
        if (!mNamespace->active()) {
            GTEST_SKIP() << "no network namespace of the test's own (" << mNamespace->why()
                         << "); the firewall cases are skipped";
        }
        const bool datagram = GetParam();
        ASSERT_TRUE(mNamespace->set("ipv4/ping_group_range", datagram ? "0 2147483647" : "1 0"))
            << mNamespace->why();
        if (iptables({"-L", "OUTPUT", "-n"}) != 0) {
            GTEST_SKIP() << "iptables cannot be used in the test's namespace (no netfilter?); the firewall "
                            "cases are skipped";
        }
        ASSERT_EQ(iptables({"-A", "OUTPUT", "-d", kDroppedOut, "-p", "icmp", "-j", "DROP"}), 0);
        ASSERT_EQ(iptables({"-A", "INPUT", "-d", kDroppedIn, "-p", "icmp", "-j", "DROP"}), 0);
        for (const auto& [chain, address] :
             {std::pair{"OUTPUT", kRejectedOut}, std::pair{"INPUT", kRejectedIn}}) {
            ASSERT_EQ(iptables({"-A", chain, "-d", address, "-p", "icmp", "--icmp-type", "echo-request", "-j",
                                "REJECT", "--reject-with", "icmp-host-unreachable"}),
                      0);
        }
        std::string during;
        ASSERT_TRUE(mNamespace->outside([&] { during = machineRules(); })) << mNamespace->why();
        EXPECT_EQ(during, mMachineBefore) << "the test's rules reached the machine's tables";
    }
    void TearDown() override {
        const bool inNamespace = mNamespace && mNamespace->active();
        mNamespace.reset();
        // The namespace and its rules are gone with it; the machine's are as
        // they were.
        if (inNamespace) {
            EXPECT_EQ(machineRules(), mMachineBefore)
                << "the machine's iptables rules changed during the test";
        }
    }

    std::string mMachineBefore;
    std::optional<icmpapi::testing::NetworkNamespace> mNamespace;
};

// Whether this user may open the helper's sockets at all; ping may still,
// through its file capability.
bool helperCanOpen() {
    HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) return false;
    IcmpCloseHandle(handle);
    return true;
}

TEST(IcmpFaults, AnAnsweringAddressAnswersLikePing) {
    if (run({"ping", "-V"}) != 0) GTEST_SKIP() << "the system's ping (iputils-ping) cannot be run";
    if (!helperCanOpen()) GTEST_SKIP() << "this user may open neither an ICMP datagram nor a raw socket";
    EXPECT_TRUE(systemPingAnswers(kAnswering));
    EXPECT_EQ(helperAnswers(kAnswering), systemPingAnswers(kAnswering));
}

TEST_P(FirewalledAddresses, DroppedRejectedAndUnroutedEchoesFailLikePing) {
    struct Case {
        const char* what;
        const char* address;
        bool pingAnswers;
        // The record's status; nothing where the send itself fails, as a
        // drop or a rejection on the way out makes it fail with EPERM.
        std::optional<uint32_t> status;
    };
    const Case cases[] = {
        {"answering", kAnswering, true, IP_SUCCESS},
        {"dropped on the way out", kDroppedOut, false, std::nullopt},
        {"dropped on the way in", kDroppedIn, false, IP_REQ_TIMED_OUT},
        {"rejected on the way out", kRejectedOut, false, std::nullopt},
        {"rejected on the way in", kRejectedIn, false, IP_DEST_HOST_UNREACHABLE},
        {"no route", kNoRoute, false, IP_DEST_NET_UNREACHABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool system = systemPingAnswers(c.address);
        EXPECT_EQ(system, c.pingAnswers);
        errno = 0;
        const auto record = helperEcho(c.address);
        const int error = errno;
        if (c.status) {
            ASSERT_TRUE(record) << "no record: " << std::strerror(error);
            EXPECT_EQ(record->Status, *c.status);
        } else {
            EXPECT_FALSE(record) << "status " << record->Status;
            EXPECT_EQ(error, EPERM) << std::strerror(error);
        }
        EXPECT_EQ(answers(record), system);
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, FirewalledAddresses, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Datagram" : "Raw"; });

TEST(IcmpFaults, ProbesLeaveTheDescriptorsAsTheyWere) {
    // One probe first, so that whatever the helper opens once is open.
    helperAnswers(kAnswering);
    const int before = openDescriptors();
    for (int i = 0; i < 1000; ++i) helperAnswers(kAnswering, 100);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
