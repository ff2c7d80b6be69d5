/*
 * One pipe carries both messages to the watch's thread, the signal's and the destructor's, told
 * apart by the byte, so the thread needs nothing but a blocking read.
 */
#include "Interrupts.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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
    // No SA_RESTART: a blocking read of piped input ends, and the shell leaves.
    action.sa_flags = 0;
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

}  // namespace sim::host
