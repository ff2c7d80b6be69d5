#pragma once

// Where the module's diagnostic records go for a run:
// - "--log FILE": that file, created if need be, appended to otherwise; a
//   symbolic link in its place is refused rather than followed, and so are a
//   named pipe, a socket and a folder (a device such as /dev/null is taken);
// - "--log -": the standard error;
// - no --log: a file in a fresh private folder (mkdtemp, mode 0700) of the
//   user's runtime folder ($XDG_RUNTIME_DIR) when there is one, else of the
//   temporary folder, created exclusively; it is removed with its folder when
//   the run passes or a signal ends the process (SIGINT, SIGTERM, SIGHUP,
//   SIGPIPE), and kept, with its path printed, when the run fails and the
//   file holds records (an empty one goes too) or when it is to be kept.

#include <optional>
#include <string>

namespace sim::host {

class RecordLog {
  public:
    // Opens the log and hands it to the diagnostic service; throws HostError
    // (status 2) when it cannot.
    // keep: the private folder is kept after a passing run too
    // (--keep-records).
    explicit RecordLog(const std::optional<std::string>& option, bool keep = false);
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    // The file, empty for the standard error.
    const std::string& path() const { return mPath; }
    bool isPrivate() const { return !mFolder.empty(); }

    // The end of the runs: a private log is removed when they passed (unless
    // it is to be kept) or when it holds no record; the path to name when it
    // is kept, else empty.
    std::string finish(bool failed);

    // True when some record could not be written (a full disk, a closed
    // pipe); the first call that finds it says so once on the standard error.
    bool reportWriteFailure();

  private:
    std::string mPath;
    std::string mFolder;  // the private folder, when the log is one
    bool mKeep = false;
    bool mFinished = false;
    bool mWriteFailureReported = false;
};

}  // namespace sim::host
