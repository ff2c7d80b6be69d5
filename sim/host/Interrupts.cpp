#include "Interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace sim::host {

namespace {

// Global because a signal handler gets no object, so only one watch may exist at a time.
int gPipe[2] = {-1, -1};
struct sigaction gFormer {};

constexpr char kInterrupt = 'i';
constexpr char kStop = 's';

void onSignal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    char byte = kInterrupt;
    [[maybe_unused]] ssize_t ignored = write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) : mOnInterrupt(std::move(onInterrupt)) {
    if (pipe2(gPipe, O_CLOEXEC) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    mThread = std::thread([this] {
        for (;;) {
            char byte = 0;
            ssize_t n = read(gPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || byte == kStop) return;
            mOnInterrupt();
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // The watch thread carries the interrupt to the shell, whose reads wait in
    // poll beside a wake-up pipe; a write under way when Ctrl-C comes goes on
    // instead of failing, so the shell's output is never cut by it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &gFormer);
}

InterruptWatch::~InterruptWatch() {
    if (gPipe[1] < 0) return;
    // SIGINT is handed back before the pipe closes, and the thread is joined before its read end
    // goes.
    sigaction(SIGINT, &gFormer, nullptr);
    char byte = kStop;
    [[maybe_unused]] ssize_t ignored = write(gPipe[1], &byte, 1);
    if (mThread.joinable()) mThread.join();
    close(gPipe[0]);
    close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

namespace {

// The paths, for the handler: fixed buffers, set before the handlers are
// installed and emptied before a new folder is named.
char gRecordFile[PATH_MAX];
char gRecordFolder[PATH_MAX];
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void removeAndEnd(int signal) {
    // unlink, rmdir, sigaction and raise are safe in a signal handler.
    if (gRecordFile[0]) unlink(gRecordFile);
    if (gRecordFolder[0]) rmdir(gRecordFolder);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

}  // namespace

void removeOnEndingSignals(const std::string& file, const std::string& folder) {
    static bool installed = false;
    gRecordFile[0] = gRecordFolder[0] = '\0';
    if (file.empty() || file.size() >= PATH_MAX || folder.size() >= PATH_MAX) return;
    std::memcpy(gRecordFolder, folder.c_str(), folder.size() + 1);
    std::memcpy(gRecordFile, file.c_str(), file.size() + 1);
    if (installed) return;
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kEndingSignals) {
        struct sigaction former {};
        // A signal the caller ignores (nohup, a shell's background job) stays ignored.
        if (sigaction(signal, nullptr, &former) == 0 && former.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace sim::host
