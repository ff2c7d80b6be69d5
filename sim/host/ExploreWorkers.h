#pragma once

// The explorer's worker processes. The platform's stand-ins are process-wide
// instances, so runs side by side need processes of their own: each worker is
// a fork of the explorer, made before any run loaded anything, that takes
// tasks from a pipe and answers on another. The messages are frames: a
// 32-bit length, then numbers and texts.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim::host {

// A message being written.
class FrameWriter {
  public:
    explicit FrameWriter(char kind) { mBytes.push_back(kind); }
    FrameWriter& number(std::uint64_t value);
    FrameWriter& text(const std::string& value);
    const std::string& bytes() const { return mBytes; }

  private:
    std::string mBytes;
};

// A message being read; reading past its end gives zeros and empty texts
// and marks it bad.
class FrameReader {
  public:
    explicit FrameReader(std::string bytes) : mBytes(std::move(bytes)) {}
    char kind() const { return mBytes.empty() ? '\0' : mBytes[0]; }
    std::uint64_t number();
    std::string text();
    bool bad() const { return mBad; }

  private:
    std::string mBytes;
    std::size_t mAt = 1;
    bool mBad = false;
};

// Writes the whole frame; false when the other end is gone.
bool writeFrame(int fd, const FrameWriter& frame);
// The frame as it goes on the pipe.
std::string frameBytes(const FrameWriter& frame);
// Writes what the pipe takes now of `pending` (a non-blocking descriptor)
// and drops it from there; false when the other end is gone.
bool writeSome(int fd, std::string& pending);

// The frames arriving on a pipe.
class FrameInput {
  public:
    explicit FrameInput(int fd) : mFd(fd) {}
    // Reads what the pipe has (once; the caller polls). False at its end or
    // on an error.
    bool fill();
    // Blocks until a whole frame is there; nothing at the pipe's end.
    std::optional<std::string> wait();
    // A whole frame already read, if any.
    std::optional<std::string> next();

  private:
    int mFd;
    std::string mBuffer;
};

struct WorkerProcess {
    pid_t pid = -1;
    int tasks = -1;    // the explorer writes here
    int results = -1;  // and reads here
};

// Forks a worker that runs body(tasksFd, resultsFd) and exits with its
// status; the child first closes the given descriptors (the other workers'
// ends). Nothing when fork or pipe fails.
std::optional<WorkerProcess> startWorker(const std::function<int(int, int)>& body,
                                         const std::vector<int>& closeInChild);

// "status 23", "signal 6".
std::string exitText(int waitStatus);

// The processors this process may run on.
unsigned processorCount();

}  // namespace sim::host
