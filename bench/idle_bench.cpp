// A connected module that receives nothing must stay quiet: the host runs as a
// child process against its simulated engine, connects the accessor and TUIF
// links, and then waits. Over the window, the module's threads (named "EPC
// ...") are read from /proc: context switches (each one a wake-up or a
// preemption) and CPU time.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benches.h"
#include "table.h"

extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;

struct ThreadTimes {
    long switches = 0;
    long cpuTicks = 0;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The module's threads of the process, by thread id.
std::map<int, ThreadTimes> moduleThreads(pid_t pid) {
    std::map<int, ThreadTimes> threads;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm = readFile(entry.path() / "comm");
        if (comm.rfind("EPC ", 0) != 0) continue;
        ThreadTimes times;
        std::istringstream status(readFile(entry.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                times.switches += std::atol(line.substr(line.find(':') + 1).c_str());
            }
        }
        // Fields 14 and 15 of stat, after the parenthesised name.
        std::string stat = readFile(entry.path() / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() > 12) times.cpuTicks = std::atol(f[11].c_str()) + std::atol(f[12].c_str());
        threads[std::atoi(entry.path().filename().c_str())] = times;
    }
    return threads;
}

void BM_IdleWakeups(benchmark::State& state) {
    const auto window = smoke() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(10000);
    fs::path dir = fs::temp_directory_path() / ("epc-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "idle.scn") << "controller connectAccessorDevice\n"
                                       "expect controller onAccessorConnected\n"
                                       "controller connectTuifDevice\n"
                                       "expect printer onPowerStateChanged 4\n"
                                       "wait 600s\n";
    double wakeupsPerSecond = 0;
    double cpuMsPerSecond = 0;
    for (auto _ : state) {
        std::string host = EPC_HOST_PATH;
        std::string log = (dir / "host.log").string();
        std::string scenario = (dir / "idle.scn").string();
        std::string out = (dir / "out.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // The real clock: the module on its own threads, as in the field.
        std::vector<std::string> args = {host, "--log", log, "run", scenario, "--clock", "real"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "epc-bench: cannot start %s\n", host.c_str());
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);

        // Connected once the printer heard the engine stand by; then a second
        // for the engine's last messages and the threads' watching to end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (readFile(out).find("onPowerStateChanged 4") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "epc-bench: the host did not connect:\n%s\n", readFile(out).c_str());
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(smoke() ? std::chrono::milliseconds(100) : std::chrono::seconds(1));

        auto before = moduleThreads(pid);
        std::this_thread::sleep_for(window);
        auto after = moduleThreads(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        // Without the module's threads there is nothing to measure, and a
        // quiet figure would mean nothing.
        if (before.empty() || after.empty()) {
            std::fprintf(stderr, "epc-bench: the host ran no thread of the module (\"EPC ...\")\n");
            std::abort();
        }

        long switches = 0;
        long ticks = 0;
        for (const auto& [tid, end] : after) {
            auto it = before.find(tid);
            ThreadTimes start = it == before.end() ? ThreadTimes{} : it->second;
            switches += end.switches - start.switches;
            ticks += end.cpuTicks - start.cpuTicks;
        }
        double seconds = std::chrono::duration<double>(window).count();
        wakeupsPerSecond = switches / seconds;
        cpuMsPerSecond = ticks * 1000.0 / sysconf(_SC_CLK_TCK) / seconds;
        state.counters["threads"] = static_cast<double>(after.size());
    }
    fs::remove_all(dir);
    state.counters["wakeups_per_s"] = wakeupsPerSecond;
    state.counters["cpu_ms_per_s"] = cpuMsPerSecond;
    report("idle_wakeups", wakeupsPerSecond);
    report("idle_cpu", cpuMsPerSecond);
}

}  // namespace

void registerIdleBenchmarks() {
    benchmark::RegisterBenchmark("IdleHost/ModuleThreads", BM_IdleWakeups)->Iterations(1)->UseRealTime();
}

}  // namespace bench
