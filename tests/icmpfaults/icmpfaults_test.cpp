// The ICMP echo helper's verdict, read as the engine probe reads it, against
// the system's `ping -c1 -W1` for 127.0.0.0/8 addresses: one that answers,
// one whose echoes a firewall rule drops, one whose echoes an OUTPUT rule
// rejects. The rules live in a chain of this test's own, hooked into OUTPUT
// for exactly the addresses 127.77.0.2 and 127.77.0.3; a run first removes
// what a crashed run may have left, and always removes its own. Where
// iptables cannot be used (not root, no netfilter) those two cases are
// skipped with the reason. Only loopback traffic is ever sent.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "icmpapi.h"

extern char** environ;

namespace {

constexpr const char* kChain = "EPC_ICMPFAULTS";
constexpr const char* kAnswering = "127.0.0.1";
constexpr const char* kDropped = "127.77.0.2";
constexpr const char* kRejected = "127.77.0.3";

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

int iptables(std::vector<std::string> args) {
    args.insert(args.begin(), {"iptables", "-w"});
    return run(std::move(args));
}

// The system's verdict: ping exits 0 when an answer came.
bool systemPingAnswers(const char* address) {
    return run({"ping", "-n", "-q", "-c1", "-W1", address}) == 0;
}

// The helper's verdict as the engine probe reads it: one echo from 127.0.0.1,
// an answer unless no reply came or its status says unreachable or timed out.
bool helperAnswers(const char* address, DWORD timeoutMs = 1000) {
    IPAddr source = 0;
    IPAddr destination = 0;
    if (inet_pton(AF_INET, "127.0.0.1", &source) != 1 || inet_pton(AF_INET, address, &destination) != 1) {
        return false;
    }
    HANDLE handle = IcmpCreateFile();
    if (handle == INVALID_HANDLE_VALUE) return false;
    char request[] = "Data Buffer";
    std::vector<uint8_t> reply(68);
    const DWORD replies =
        IcmpSendEcho2Ex(handle, nullptr, nullptr, nullptr, source, destination, request, sizeof request,
                        nullptr, reply.data(), static_cast<DWORD>(reply.size()), timeoutMs);
    bool answered = false;
    if (replies > 0) {
        ICMP_ECHO_REPLY record;
        std::memcpy(&record, reply.data(), sizeof record);
        answered = record.Status != IP_DEST_NET_UNREACHABLE && record.Status != IP_DEST_HOST_UNREACHABLE &&
                   record.Status != IP_REQ_TIMED_OUT;
    }
    IcmpCloseHandle(handle);
    return answered;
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

// The test's chain and its hook in OUTPUT; removes whatever is there of them.
void removeRules() {
    while (iptables({"-D", "OUTPUT", "-d", "127.77.0.0/16", "-j", kChain}) == 0) {
    }
    iptables({"-F", kChain});
    iptables({"-X", kChain});
}

class FirewalledAddresses : public ::testing::Test {
  protected:
    void SetUp() override {
        if (run({"ping", "-V"}) != 0) GTEST_SKIP() << "the system's ping (iputils-ping) cannot be run";
        if (geteuid() != 0) GTEST_SKIP() << "iptables needs root; the firewall cases are skipped";
        if (iptables({"-L", "OUTPUT", "-n"}) != 0) {
            GTEST_SKIP() << "iptables cannot be used here (no netfilter?); the firewall cases are skipped";
        }
        removeRules();
        mInstalled = iptables({"-N", kChain}) == 0 &&
                     iptables({"-A", kChain, "-d", kDropped, "-p", "icmp", "-j", "DROP"}) == 0 &&
                     iptables({"-A", kChain, "-d", kRejected, "-p", "icmp", "-j", "REJECT", "--reject-with",
                               "icmp-host-unreachable"}) == 0 &&
                     iptables({"-I", "OUTPUT", "-d", "127.77.0.0/16", "-j", kChain}) == 0;
        if (!mInstalled) {
            removeRules();
            GTEST_SKIP() << "the firewall rules could not be added; the firewall cases are skipped";
        }
    }
    void TearDown() override { removeRules(); }

    bool mInstalled = false;
};

TEST(IcmpFaults, AnAnsweringAddressAnswersLikePing) {
    if (run({"ping", "-V"}) != 0) GTEST_SKIP() << "the system's ping (iputils-ping) cannot be run";
    EXPECT_TRUE(systemPingAnswers(kAnswering));
    EXPECT_EQ(helperAnswers(kAnswering), systemPingAnswers(kAnswering));
}

TEST_F(FirewalledAddresses, DroppedAndRejectedEchoesFailLikePing) {
    struct Case {
        const char* what;
        const char* address;
    };
    for (const Case& c : {Case{"dropped", kDropped}, Case{"rejected", kRejected}}) {
        SCOPED_TRACE(c.what);
        const bool system = systemPingAnswers(c.address);
        EXPECT_FALSE(system);
        EXPECT_EQ(helperAnswers(c.address), system);
    }
}

TEST(IcmpFaults, ProbesLeaveTheDescriptorsAsTheyWere) {
    // One probe first, so that whatever the helper opens once is open.
    helperAnswers(kAnswering);
    const int before = openDescriptors();
    for (int i = 0; i < 1000; ++i) helperAnswers(kAnswering, 100);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
