/*
 * Opens the path once and makes every check and read on that one descriptor, so the file judged is
 * the file read even if the path changes meanwhile.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::host {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor() {
        if (mFd >= 0) close(mFd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }

  private:
    int mFd;
};

}  // namespace

std::optional<std::string> readInputFile(const std::string& path, off_t maxBytes, const std::string& limit,
                                         std::string& why) {
    // Non-blocking, so that a named pipe is refused below, not waited on.
    Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    // errno belongs to whichever call failed: fstat is not tried after a failed open.
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    // A directory opens for reading without an error, so its reason has to be supplied here.
    if (S_ISDIR(info.st_mode)) {
        why = std::strerror(EISDIR);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    // The size is checked as the file is read too: it may grow meanwhile.
    while (info.st_size <= maxBytes && static_cast<off_t>(text.size()) <= maxBytes) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        // End of file is the one way to succeed: with maxBytes 10, ten bytes still lead to another
        // read, eleven end the loop.
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
    why = "larger than " + limit;
    return std::nullopt;
}

}  // namespace sim::host
