/*
 * Runs typed scenario commands against a Host and answers help. The stream overload of runShell
 * wraps getline in a reader and passes it to the other overload, whose loop parses, executes and
 * counts until the reader gives nothing or the word is quit or exit. PipedLines::next has the
 * shape of such a reader: it waits on the input and on a wake pipe together, which is how stop()
 * can end it from another thread.
 */
#include "Shell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <utility>

#include "Echo.h"
#include "OperationHelp.h"
#include "Parser.h"
#include "Vocabulary.h"

namespace sim::host {

namespace {

// The commands of the vocabulary's table, then the scenario's and the shell's own.
std::string fullHelp() {
    return "Commands, one a line ('#' starts a comment; durations like 500ms, 2s, 1.5s):\n" +
           sim::scenario::helpText() +
           "The scenario's own:\n"
           "  wait DURATION\n"
           "  expect controller|printer|connector EVENT [ARGS] [within DURATION]\n"
           "  expect no controller|printer|connector EVENT [ARGS] for DURATION\n"
           "The shell's own:\n"
           "  help [NAME]   all commands, or the command, operation, stimulus, setting or event NAME\n"
           "  quit          leave through the module's closing phases (also Ctrl-D, or Ctrl-C twice)\n"
           "Tab completes a word; Ctrl-C drops the line typed or cancels the wait under way.\n";
}

// The shell's and the scenario's own words, and the groups of the table.
std::optional<std::string> ownHelp(const std::string& topic) {
    using sim::scenario::Group;
    if (topic == "wait") {
        return "wait DURATION\n  lets platform time pass (500ms, 2s, 1.5s); Ctrl-C cancels it in the shell\n";
    }
    if (topic == "expect") {
        return "expect controller|printer|connector EVENT [ARGS] [within DURATION]\n"
               "  waits (default 5s) for that event of the client; it and every earlier event of that\n"
               "  client are consumed. Ctrl-C cancels the wait in the shell.\n"
               "expect no controller|printer|connector EVENT [ARGS] for DURATION\n"
               "  fails if such an event, not consumed yet, comes within the duration\n"
               "'help EVENT' explains an event and its arguments.\n";
    }
    if (topic == "quit" || topic == "exit") {
        return "quit\n  leaves the shell through the module's closing phases (disconnect, terminate,\n"
               "  unload), as Ctrl-D and a second Ctrl-C on an empty line do\n";
    }
    if (topic == "help") {
        return "help [NAME]\n  all commands, or the command, operation, stimulus, setting or event NAME\n";
    }
    std::optional<Group> group;
    if (topic == "controller") group = Group::Controller;
    if (topic == "printer") group = Group::Printer;
    if (topic == "engine") group = Group::Engine;
    if (topic == "config") group = Group::Config;
    if (!group) return std::nullopt;
    // Only the engine's entries are called stimuli; the other three groups list operations.
    std::string text = topic + " " + (*group == Group::Engine ? "STIMULUS" : "OPERATION") + " [ARGS]:\n";
    for (const auto* entry : sim::scenario::entries(*group)) {
        std::string usage = entry->usage();
        // Summaries line up at one column: a usage of 30 characters gets 14 spaces. One of 44 or
        // more gets a single space, since the subtraction would wrap around.
        text += "  " + usage + std::string(usage.size() < 44 ? 44 - usage.size() : 1, ' ') +
                std::string(entry->summary) + "\n";
    }
    return text;
}

// A wait a person may want to cancel: a wait or expectation longer than a second.
std::optional<sim::scenario::Duration> longWait(const sim::scenario::Command& command) {
    using namespace std::chrono_literals;
    // Stays zero for commands of other kinds, which therefore count as no wait. A wait of exactly
    // 1s is not long either; 1500ms is.
    sim::scenario::Duration d{};
    if (const auto* wait = std::get_if<sim::scenario::Wait>(&command.action)) d = wait->duration;
    if (const auto* expect = std::get_if<sim::scenario::Expect>(&command.action)) d = expect->within;
    if (const auto* no = std::get_if<sim::scenario::ExpectNo>(&command.action)) d = no->period;
    if (d > 1s) return d;
    return std::nullopt;
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

}  // namespace

// The first source that knows the topic wins, so a word of ownHelp hides an entry or event of the
// same name. The topic is echoed only in the last answer, where it is unknown text.
std::string shellHelp(const std::string& topic) {
    if (topic.empty()) return fullHelp();
    if (auto text = ownHelp(topic)) return *text;
    if (auto text = sim::scenario::helpText(topic)) return *text;
    // Events have no entry of their own: their help comes from the catalogue.
    if (auto text = operationHelp(topic)) return *text;
    return "help: no command, operation or event is named '" + sim::scenario::echoed(topic) +
           "' ('help' lists the commands)\n";
}

ShellOutcome runShell(Host& host, std::istream& in, bool prompt) {
    // Capturing by reference is sound here because the loop ends before this function returns.
    return runShell(host, [&]() -> std::optional<std::string> {
        // The prompt has no newline, so it is flushed before getline blocks.
        if (prompt) std::cout << "epc> " << std::flush;
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        return line;
    });
}

ShellOutcome runShell(Host& host, const std::function<std::optional<std::string>()>& nextLine) {
    auto& timeline = host.timeline();
    auto& runner = host.runner();
    runner.setFileName("<stdin>");
    timeline.plain("epc-host shell: type scenario commands, 'help' lists them, 'quit' ends");
    int lineNumber = 0;
    int failed = 0;
    int badLines = 0;
    for (;;) {
        auto next = nextLine();
        if (!next) break;
        const std::string& line = *next;
        // Counted before help, blank and bad lines are told apart, so that an error's number is
        // the line's place in the input.
        ++lineNumber;
        std::string word = trimmed(line);
        if (word == "quit" || word == "exit") break;
        // The space in "help " keeps a word such as "helper" for the parser. For plain "help" the
        // text after position 4 is empty, which asks for the full list.
        if (word == "help" || word.rfind("help ", 0) == 0) {
            std::string text = shellHelp(trimmed(word.substr(4)));
            // The other texts given to plain in this loop have no final newline, so the help text
            // drops its own.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            timeline.plain(text);
            continue;
        }
        try {
            auto command = sim::scenario::parseLine(line, "<stdin>", lineNumber);
            if (!command) continue;
            // A Ctrl-C from before this line cancels nothing of it.
            host.clock().clearCancel();
            // Announced before execute, which does not return until the wait is over.
            if (auto d = longWait(*command)) {
                timeline.plain("-- waiting up to " + sim::scenario::formatDuration(*d) + "; Ctrl-C cancels");
            }
            auto failure = runner.execute(*command);
            // Tested before the failure: an expectation cut short by Ctrl-C may also come back as
            // failed, and must not be counted as one.
            if (host.clock().waitCancelled()) {
                timeline.plain("-- cancelled");
                host.clock().clearCancel();
            } else if (failure) {
                ++failed;
                timeline.plain("FAIL: " + *failure);
            }
        } catch (const sim::scenario::ScenarioError& error) {
            // Bad lines are reported apart and leave the status alone; only failed expectations
            // make it 1.
            ++badLines;
            timeline.plain(error.what());
        }
    }
    ShellOutcome outcome;
    outcome.badLines = badLines;
    if (failed == 0) {
        outcome.summary = sim::scenario::Runner::passSummary(runner.held());
    } else {
        outcome.status = 1;
        outcome.summary = "FAIL: " + std::to_string(failed) +
                          (failed == 1 ? " expectation" : " expectations") + " did not hold, " +
                          std::to_string(runner.held()) + " held";
    }
    return outcome;
}

PipedLines::PipedLines(int fd) : mFd(fd) {
    // Without a pipe both ends are -1, and next() then polls the input alone. O_NONBLOCK keeps
    // repeated stop() calls from blocking on a full pipe.
    if (pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) mWake[0] = mWake[1] = -1;
}

// Closes only the wake pipe; mFd stays open and remains the caller's to close.
PipedLines::~PipedLines() {
    if (mWake[0] >= 0) close(mWake[0]);
    if (mWake[1] >= 0) close(mWake[1]);
}

// The byte is never read back, so the wake end stays readable and later polls in next() see the
// stop as well.
void PipedLines::stop() {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(mWake[1], &byte, 1);
}

std::optional<std::string> PipedLines::next() {
    for (;;) {
        // Whole lines already buffered go out without a poll, so one read can serve several calls.
        if (auto end = mBuffer.find('\n'); end != std::string::npos) {
            std::string line = mBuffer.substr(0, end);
            mBuffer.erase(0, end + 1);
            return line;
        }
        if (mEnd) {
            if (mBuffer.empty()) return std::nullopt;
            // The input ended without a newline: the rest is handed out as a last line, and the
            // emptied buffer makes the next call return nothing.
            return std::exchange(mBuffer, std::string());
        }
        pollfd fds[2] = {{mFd, POLLIN, 0}, {mWake[0], POLLIN, 0}};
        int n = poll(fds, mWake[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        // The wake end is looked at before the input is read, so a stop wins when both are ready.
        // The input's own flags need no test: at a hang-up the read below returns what is left,
        // then 0.
        if (n < 0 || (mWake[0] >= 0 && (fds[1].revents & POLLIN))) return std::nullopt;
        char chunk[4096];
        ssize_t got = read(mFd, chunk, sizeof chunk);
        // EAGAIN goes back to poll, which allows for an input descriptor in non-blocking mode.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A read error is treated as the end of the input.
        if (got <= 0) {
            mEnd = true;
            continue;
        }
        mBuffer.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace sim::host
