#include "ExploreWorkers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace sim::host {

namespace {

// A frame larger than this is no message of the explorer's.
constexpr std::uint32_t kMaxFrame = 256u << 20;

}  // namespace

FrameWriter& FrameWriter::number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) mBytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return *this;
}

FrameWriter& FrameWriter::text(const std::string& value) {
    number(value.size());
    mBytes += value;
    return *this;
}

std::uint64_t FrameReader::number() {
    if (mBytes.size() - mAt < 8) {
        mBad = true;
        mAt = mBytes.size();
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(static_cast<unsigned char>(mBytes[mAt + i])) << (8 * i);
    mAt += 8;
    return value;
}

std::string FrameReader::text() {
    const std::uint64_t size = number();
    if (mBad || size > mBytes.size() - mAt) {
        mBad = true;
        mAt = mBytes.size();
        return {};
    }
    std::string value = mBytes.substr(mAt, size);
    mAt += size;
    return value;
}

std::string frameBytes(const FrameWriter& frame) {
    const std::string& bytes = frame.bytes();
    const auto size = static_cast<std::uint32_t>(bytes.size());
    std::string all(4, '\0');
    for (int i = 0; i < 4; ++i) all[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return all + bytes;
}

bool writeSome(int fd, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        pending.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

bool writeFrame(int fd, const FrameWriter& frame) {
    const std::string all = frameBytes(frame);
    std::size_t done = 0;
    while (done < all.size()) {
        ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool FrameInput::fill() {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(mFd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        mBuffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

std::optional<std::string> FrameInput::next() {
    if (mBuffer.size() < 4) return std::nullopt;
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= std::uint32_t(static_cast<unsigned char>(mBuffer[i])) << (8 * i);
    // A frame that cannot be one ends the input as its end would.
    if (size > kMaxFrame) {
        mBuffer.clear();
        return std::string();
    }
    if (mBuffer.size() - 4 < size) return std::nullopt;
    std::string frame = mBuffer.substr(4, size);
    mBuffer.erase(0, 4 + static_cast<std::size_t>(size));
    return frame;
}

std::optional<std::string> FrameInput::wait() {
    for (;;) {
        if (auto frame = next()) return frame;
        if (!fill()) return std::nullopt;
    }
}

std::optional<WorkerProcess> startWorker(const std::function<int(int, int)>& body,
                                         const std::vector<int>& closeInChild) {
    int tasks[2], results[2];
    if (::pipe(tasks) != 0) return std::nullopt;
    if (::pipe(results) != 0) {
        ::close(tasks[0]);
        ::close(tasks[1]);
        return std::nullopt;
    }
    // What the explorer buffered is written once, by itself.
    std::cout.flush();
    std::cerr.flush();
    const pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {tasks[0], tasks[1], results[0], results[1]}) ::close(fd);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(tasks[1]);
        ::close(results[0]);
        for (int fd : closeInChild) ::close(fd);
        // exit, not _exit: the leak checker and the coverage counters of a
        // sanitizer or coverage build see the worker's end.
        std::exit(body(tasks[0], results[1]));
    }
    ::close(tasks[0]);
    ::close(results[1]);
    // The explorer never waits on a worker's pipe: it writes what the pipe
    // takes and keeps the rest, so that a worker that is writing its answers
    // and an explorer that is writing tasks never wait on each other.
    ::fcntl(tasks[1], F_SETFL, ::fcntl(tasks[1], F_GETFL) | O_NONBLOCK);
    return WorkerProcess{pid, tasks[1], results[0]};
}

std::string exitText(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return "signal " + std::to_string(WTERMSIG(waitStatus));
    if (WIFEXITED(waitStatus)) return "status " + std::to_string(WEXITSTATUS(waitStatus));
    return "an unknown state";
}

unsigned processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace sim::host
