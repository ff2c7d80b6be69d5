#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Echo.h"

namespace sim::host {

namespace {

std::string named(const std::string& path) {
    return "'" + sim::scenario::echoed(path) + "'";
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// The mode a new file gets from the user's umask, as a plain open would give.
mode_t newFileMode() {
    static const mode_t mode = [] {
        mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> outputRefusal(const std::string& path, const std::string& what) {
    if (path == "-") return std::nullopt;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return "cannot write " + named(path) + ": " + std::strerror(errno);
        // A new file: its folder must be there, or the run would be lost at its end.
        std::string folder = std::filesystem::path(path).parent_path().string();
        if (folder.empty()) folder = ".";
        if (stat(folder.c_str(), &info) != 0)
            return "cannot write " + named(path) + ": " + std::strerror(errno);
        if (!S_ISDIR(info.st_mode)) return "cannot write " + named(path) + ": " + std::strerror(ENOTDIR);
        return std::nullopt;
    }
    if (S_ISLNK(info.st_mode)) {
        return named(path) + " is a symbolic link; " + what + " is not written through it";
    }
    if (!S_ISREG(info.st_mode)) {
        return named(path) + " is " + kindOf(info.st_mode) + "; " + what + " goes to a regular file or '-'";
    }
    return std::nullopt;
}

bool writeOutputFile(const std::string& path, const std::string& text, const std::string& what,
                     std::string& error) {
    if (path == "-") {
        std::cout << text << std::flush;
        if (!std::cout) {
            error = "cannot write " + what + " to the standard output";
            return false;
        }
        return true;
    }
    if (auto refusal = outputRefusal(path, what)) {
        error = *refusal;
        return false;
    }
    // The new text goes to a file of its own beside the old one (created
    // exclusively, so never through a link); the rename then replaces the
    // name itself, whatever was planted there in between.
    std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + named(path) + ": " + std::strerror(errno);
        return false;
    }
    bool written = fchmod(fd, newFileMode()) == 0 && writeAll(fd, text);
    int writeError = errno;
    if (close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (written && rename(name.data(), path.c_str()) == 0) return true;
    if (written) writeError = errno;
    unlink(name.data());
    error = "cannot write " + named(path) + ": " + std::strerror(writeError);
    return false;
}

}  // namespace sim::host
