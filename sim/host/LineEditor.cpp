#include "LineEditor.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

void onLine(char* line) {
    gCompleted.done = true;
    gCompleted.end = line == nullptr;
    if (line) {
        gCompleted.line = line;
        std::free(line);
    }
}

}  // namespace

LineEditor::LineEditor(std::string prompt) : mPrompt(std::move(prompt)), mBuffer(*this), mStream(&mBuffer) {
    if (pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) mWake[0] = mWake[1] = -1;
    rl_initialize();
}

LineEditor::~LineEditor() {
    if (mWake[0] >= 0) close(mWake[0]);
    if (mWake[1] >= 0) close(mWake[1]);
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
        if (mWake[0] >= 0 && (fds[1].revents & POLLIN)) showQueued();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rl_callback_read_char();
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
    if (gCompleted.line.find_first_not_of(" \t") != std::string::npos) add_history(gCompleted.line.c_str());
    return gCompleted.line;
}

LineEditor::LineBuffer::int_type LineEditor::LineBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
}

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
