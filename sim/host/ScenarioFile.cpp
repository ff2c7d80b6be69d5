#include "ScenarioFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Echo.h"
#include "Parser.h"

namespace sim::host {

namespace {

// Far beyond any scenario a person writes; a bigger file is not a scenario.
constexpr off_t kMaxScenarioBytes = 16 * 1024 * 1024;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw ScenarioFileError(sim::scenario::echoed(path) + ": cannot read the scenario: " + why);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor() {
        if (mFd >= 0) close(mFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }

  private:
    int mFd;
};

}  // namespace

sim::scenario::Scenario loadScenarioFile(const std::string& path) {
    // Non-blocking, so that a named pipe given by mistake does not hang the
    // opening; it is refused below as not a regular file.
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail(path, std::strerror(errno));
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) fail(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail(path, std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) fail(path, "not a regular file");
    if (info.st_size > kMaxScenarioBytes) fail(path, "larger than 16 MiB");

    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(path, std::strerror(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (static_cast<off_t>(text.size()) > kMaxScenarioBytes) fail(path, "larger than 16 MiB");
    }
    auto scenario = sim::scenario::parseScenario(text, path);
    if (scenario.commands.empty()) {
        throw ScenarioFileError(sim::scenario::echoed(path) + ": the scenario is empty: it has no command");
    }
    return scenario;
}

bool checksNothing(const sim::scenario::Scenario& scenario) {
    for (const auto& command : scenario.commands) {
        if (std::holds_alternative<sim::scenario::Expect>(command.action) ||
            std::holds_alternative<sim::scenario::ExpectNo>(command.action)) {
            return false;
        }
    }
    return true;
}

std::string seedHeader(std::uint64_t seed, const std::string& file) {
    return "# seed: " + std::to_string(seed) + "\n# Replay: epc-host run " + file + "\n";
}

}  // namespace sim::host
