#include "LineEditor.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Completion.h"

namespace sim::host {

namespace {

// The line the callback interface completed; set by the handler, read by
// readLine on the same thread.
struct Completed {
    bool done = false;
    bool end = false;
    std::string line;
};
Completed gCompleted;

// Tab completion from the vocabulary: the candidates for the word at the
// cursor, handed out one by one as libedit asks.
std::vector<std::string> gMatches;

// State 0 starts a new search over the text up to the cursor; later states walk the stored result.
// With two matches, states 0 and 1 give copies and state 2 gives null, which ends the list.
// libedit releases each copy with free, hence strdup.
char* nextMatch(const char*, int state) {
    if (state == 0) gMatches = completions(std::string_view(rl_line_buffer, static_cast<size_t>(rl_point)));
    if (static_cast<size_t>(state) >= gMatches.size()) return nullptr;
    return strdup(gMatches[static_cast<size_t>(state)].c_str());
}

char** complete(const char* text, int, int) {
    // Only the vocabulary's words: no file names.
    rl_attempted_completion_over = 1;
    return rl_completion_matches(text, nextMatch);
}

constexpr off_t kMaxHistoryBytes = 1024 * 1024;
constexpr size_t kHistoryLines = 1000;

// libedit passes null at the end of the input. Otherwise the malloc'ed line belongs to this
// handler, so it is copied before it is freed.
void onLine(char* line) {
    gCompleted.done = true;
    gCompleted.end = line == nullptr;
    if (line) {
        gCompleted.line = line;
        std::free(line);
    }
}

}  // namespace

LineEditor::LineEditor(std::string prompt, std::optional<std::string> history)
    : mPrompt(std::move(prompt)), mHistoryPath(std::move(history)), mBuffer(*this), mStream(&mBuffer) {
    // Non-blocking at both ends: showQueued can drain until read fails, and a full pipe cannot
    // stall print or interrupt while they hold mMutex. Without a pipe both ends are -1, and print
    // writes directly even during a read.
    if (pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) mWake[0] = mWake[1] = -1;
    rl_initialize();
    rl_attempted_completion_function = complete;
    loadHistory();
}

LineEditor::~LineEditor() {
    if (mWake[0] >= 0) close(mWake[0]);
    if (mWake[1] >= 0) close(mWake[1]);
    if (mHistory >= 0) close(mHistory);
    rl_attempted_completion_function = nullptr;
}

// The earlier sessions' lines, the last kHistoryLines of them; the file is
// cut to those when it has grown to twice as many. A file that is not the
// user's own regular file (a link, a pipe, too big) is left alone and no
// history is kept.
void LineEditor::loadHistory() {
    if (!mHistoryPath || mHistoryPath->empty()) return;
    const std::string& path = *mHistoryPath;
    int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                  0600);
    if (fd < 0) return;
    struct stat info {};
    // Checked on the open descriptor, not the path, so the answers concern the very file that is
    // read and appended to below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        info.st_size > kMaxHistoryBytes) {
        close(fd);
        return;
    }
    // Only the user reads what was typed.
    if ((info.st_mode & 0777) != 0600) fchmod(fd, 0600);
    std::string text(static_cast<size_t>(info.st_size), '\0');
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // With 1500 lines, first is 500 and the file stays as it is; with 2500, first is 1500 and the
    // file is rewritten with the 1000 kept lines.
    size_t first = lines.size() > kHistoryLines ? lines.size() - kHistoryLines : 0;
    for (size_t i = first; i < lines.size(); ++i) add_history(lines[i].c_str());
    if (lines.size() >= 2 * kHistoryLines) {
        std::string kept;
        for (size_t i = first; i < lines.size(); ++i) kept += lines[i] + "\n";
        if (ftruncate(fd, 0) == 0) {
            [[maybe_unused]] ssize_t ignored = write(fd, kept.data(), kept.size());
        }
    }
    mHistory = fd;
}

void LineEditor::remember(const std::string& line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    // The login code is a secret: a line that sets it is not kept.
    if (line.find("login-code") != std::string::npos) return;
    add_history(line.c_str());
    if (mHistory < 0) return;
    std::string text = line + "\n";
    [[maybe_unused]] ssize_t ignored = write(mHistory, text.data(), text.size());
}

bool LineEditor::interrupt() {
    std::lock_guard lock(mMutex);
    if (!mReading || mWake[1] < 0) {
        mAfterInterrupt = true;
        return false;
    }
    mInterruptPending = true;
    char wake = 1;
    [[maybe_unused]] ssize_t ignored = write(mWake[1], &wake, 1);
    return true;
}

bool LineEditor::interrupted() {
    {
        std::lock_guard lock(mMutex);
        if (!mInterruptPending) return false;
        mInterruptPending = false;
    }
    // Nothing typed since the last Ctrl-C: this one leaves.
    if (mAfterInterrupt) return true;
    writeOut("^C (Ctrl-C again, Ctrl-D or 'quit' leaves)\n");
    mAfterInterrupt = true;
    // The line typed so far is dropped, as every line editor does. libedit
    // keeps the line when rl_replace_line is given an empty one; installing
    // the handler again starts a new, empty line and draws the prompt.
    rl_callback_handler_remove();
    rl_callback_handler_install(mPrompt.c_str(), onLine);
    return false;
}

void LineEditor::writeOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The direct write happens under mMutex, so readLine cannot set mReading and draw the prompt in
// the middle of it.
void LineEditor::print(const std::string& line) {
    std::lock_guard lock(mMutex);
    if (!mReading || mWake[1] < 0) {
        writeOut(line + "\n");
        return;
    }
    mQueued.push_back(line);
    char wake = 1;
    [[maybe_unused]] ssize_t ignored = write(mWake[1], &wake, 1);
}

// The queued lines above the prompt, then the prompt and the typed text again.
void LineEditor::showQueued() {
    char drain[64];
    // The pipe is emptied before the queue is taken. A line added in between leaves a byte that
    // causes one more, empty pass; in the other order its byte could be swallowed and the line
    // would wait for the next wake.
    while (read(mWake[0], drain, sizeof drain) > 0) {
    }
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mMutex);
        lines.swap(mQueued);
    }
    if (lines.empty()) return;
    std::string text = "\r\033[K";
    for (const auto& line : lines) text += line + "\n";
    writeOut(text);
    rl_on_new_line();
    rl_forced_update_display();
}

std::optional<std::string> LineEditor::readLine() {
    gCompleted = Completed{};
    {
        std::lock_guard lock(mMutex);
        for (const auto& line : mQueued) writeOut(line + "\n");
        mQueued.clear();
        mReading = true;
    }
    rl_callback_handler_install(mPrompt.c_str(), onLine);
    while (!gCompleted.done) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {mWake[0], POLLIN, 0}};
        int n = poll(fds, mWake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            gCompleted.done = gCompleted.end = true;
            break;
        }
        // Before the keys, because a key clears mAfterInterrupt and would turn a second Ctrl-C
        // into a first one.
        if (mWake[0] >= 0 && (fds[1].revents & POLLIN)) {
            showQueued();
            if (interrupted()) {
                gCompleted.done = gCompleted.end = true;
                break;
            }
        }
        // A hang-up or error also leads to a read, so that libedit meets the end of the input;
        // otherwise poll would keep returning at once.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            mAfterInterrupt = false;
            rl_callback_read_char();
        }
    }
    rl_callback_handler_remove();
    {
        std::lock_guard lock(mMutex);
        mReading = false;
        for (const auto& line : mQueued) writeOut(line + "\n");
        mQueued.clear();
    }
    if (gCompleted.end) {
        writeOut("\n");
        return std::nullopt;
    }
    mAfterInterrupt = false;
    remember(gCompleted.line);
    return gCompleted.line;
}

LineEditor::LineBuffer::int_type LineEditor::LineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

// Splits at newlines and keeps the remainder: "ab\ncd" prints "ab" and leaves "cd" in mPending
// until its newline comes. Printing waits until the buffer's own mutex is released, so that one is
// not held while the editor's is taken.
std::streamsize LineEditor::LineBuffer::xsputn(const char* text, std::streamsize count) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mMutex);
        for (std::streamsize i = 0; i < count; ++i) {
            if (text[i] == '\n') {
                lines.push_back(std::move(mPending));
                mPending.clear();
            } else {
                mPending += text[i];
            }
        }
    }
    for (const auto& line : lines) mEditor.print(line);
    return count;
}

}  // namespace sim::host
