#include "RecordLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "Echo.h"
#include "Host.h"
#include "Interrupts.h"
#include "dml/dus_testing.h"

namespace sim::host {

namespace {

namespace dus = dml::testing::control;

const char* const kRecordFile = "records.log";

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
    throw HostError{2, what + " '" + sim::scenario::echoed(path) + "': " + std::strerror(error)};
}

// A file the caller named: created exclusively when it is not there, else
// opened for appending; never through a symbolic link. Non-blocking, so that
// a named pipe without a reader does not hang the host: it is refused.
int openNamed(const std::string& path) {
    const int common = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), common | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
        fd = open(path.c_str(), common | O_APPEND);
        if (fd >= 0 || errno != ENOENT) return fd;
        // Removed between the two: try again.
    }
    errno = EAGAIN;
    return -1;
}

// A pipe, a socket or a folder: the records would block or go nowhere.
[[noreturn]] void refuseKind(const std::string& path, mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                                        : "not a file";
    throw HostError{2, "--log: '" + sim::scenario::echoed(path) + "' is " + kind +
                           "; the records go to a regular file, a device such as /dev/null, or '-'"};
}

// The user's runtime folder ($XDG_RUNTIME_DIR: private, emptied when the
// user logs out) when it is set and a folder, else the temporary folder.
std::filesystem::path privateFolderPlace() {
    std::error_code ec;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) {
        return runtime;
    }
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    return temp;
}

}  // namespace

RecordLog::RecordLog(const std::optional<std::string>& option, bool keep) : mKeep(keep) {
    if (option && *option == "-") {
        dus::outputToStderr();
        return;
    }
    int fd = -1;
    if (option) {
        mPath = *option;
        fd = openNamed(mPath);
        if (fd < 0 && errno == ELOOP) {
            throw HostError{2, "--log: '" + sim::scenario::echoed(mPath) +
                                   "' is a symbolic link; the records are not written through it"};
        }
        struct stat info {};
        if (fd < 0 && errno == ENXIO && lstat(mPath.c_str(), &info) == 0) refuseKind(mPath, info.st_mode);
        if (fd < 0) fail("--log: cannot open", mPath, errno);
        if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
            int error = errno;
            close(fd);
            if (info.st_mode != 0) refuseKind(mPath, info.st_mode);
            fail("--log: cannot open", mPath, error);
        }
        // The records are written as they come, waiting where a device makes them.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        std::filesystem::path temp = privateFolderPlace();
        std::string pattern = (temp / "epc-host-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data()))
            fail("cannot make a private folder for the diagnostic records in", temp, errno);
        mFolder = name.data();
        mPath = mFolder + "/" + kRecordFile;
        fd = open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            int error = errno;
            rmdir(mFolder.c_str());
            mFolder.clear();
            fail("cannot create the diagnostic records file", mPath, error);
        }
    }
    if (!dus::outputToDescriptor(fd)) fail("cannot write the diagnostic records to", mPath, EBADF);
    // A run ended by a signal leaves no folder behind either.
    if (isPrivate()) removeOnEndingSignals(mPath, mFolder);
}

std::string RecordLog::finish(bool failed) {
    if (mFinished) return {};
    mFinished = true;
    if (!isPrivate()) return {};
    removeOnEndingSignals({}, {});
    // A run that ended before the module wrote anything (bad settings, a
    // module that does not load) leaves no empty folder behind.
    struct stat info {};
    const bool empty = lstat(mPath.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
    if ((failed || mKeep) && !empty) return mPath;
    // Nothing more is written to the file once it is gone.
    dus::outputToNothing();
    unlink(mPath.c_str());
    rmdir(mFolder.c_str());
    return {};
}

bool RecordLog::reportWriteFailure() {
    const int error = dus::outputError();
    if (error == 0) return false;
    if (!mWriteFailureReported) {
        mWriteFailureReported = true;
        std::cerr << "epc-host: the diagnostic records cannot be written to "
                  << (mPath.empty() ? std::string("the standard error")
                                    : "'" + sim::scenario::echoed(mPath) + "'")
                  << ": " << std::strerror(error) << '\n';
    }
    return true;
}

// A log not finished (the host gave up early) is a failed run's: kept when
// it holds records, and named.
RecordLog::~RecordLog() {
    if (mFinished) return;
    if (auto kept = finish(true); !kept.empty()) {
        std::cerr << "epc-host: the diagnostic records are kept in " << sim::scenario::echoed(kept) << '\n';
    }
}

}  // namespace sim::host
