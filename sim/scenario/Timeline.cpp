/*
 * Turns commands, client events and notes into text lines and writes them to one stream, also
 * handing their parts to an observer when one is set. Except for plain text, a line is built by
 * appendLine in the shared buffer mLine, written by writeLocked, then copied into a TimelineEntry,
 * all under one hold of mMutex. So the stream and the observer get the lines in the same order,
 * and no two threads mix their text. formatLine gives the same layout without the lock and without
 * writing.
 */
#include "Timeline.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "Catalogue.h"
#include "Echo.h"

namespace sim::scenario {

Timeline::Timeline(std::ostream& out, std::function<Duration()> now) : mOut(out), mNow(std::move(now)) {}

double Timeline::seconds(Duration at) {
    return std::chrono::duration<double>(at).count();
}

// Name and arguments are joined by single blanks. Only the printer's onPowerStateChanged gets a
// name in brackets, and only when its whole first argument is a number: "3" does, "3x" stays as it
// is.
std::string Timeline::describe(const Event& event) {
    std::string text = event.name;
    for (const auto& arg : event.args) text += " " + arg;
    if (event.client == Client::Printer && event.name == "onPowerStateChanged" && !event.args.empty()) {
        int value = 0;
        const std::string& arg = event.args[0];
        auto [ptr, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
        if (ec == std::errc() && ptr == arg.data() + arg.size()) {
            text += " (" + std::string(powerValueName(value)) + ")";
        }
    }
    return text;
}

std::string Timeline::formatLine(std::string_view side, std::string_view arrow, std::string_view text) const {
    return formatLine(now(), side, arrow, text);
}

void Timeline::appendSeconds(std::string& out, Duration at) {
    // "%7.3fs" of the time in seconds, from the whole milliseconds: the
    // microseconds round to the nearest one as printf rounds them; exactly
    // half way, and before the start, printf itself decides.
    const auto us = at.count();
    // The part below one millisecond: 512600 leaves 600 and rounds up to 513 ms, 512400 stays at
    // 512. A time before the start goes to printf, as the digit arithmetic below works for
    // positive values only.
    const auto rest = us % 1000;
    if (us < 0 || rest == 500) {
        char time[32];
        std::snprintf(time, sizeof time, "%7.3fs", seconds(at));
        out += time;
        return;
    }
    // Rounding comes before the split into seconds and fraction, so a carry reaches the seconds:
    // 999600 becomes 1000 ms and prints as 1.000.
    const auto ms = us / 1000 + (rest > 500 ? 1 : 0);
    char whole[24];
    const auto [end, ec] = std::to_chars(whole, whole + sizeof whole, ms / 1000);
    // The 4 stands for the point and three decimals. "0" gives a length of 5, so two blanks fill
    // it up to seven.
    const std::size_t length = static_cast<std::size_t>(end - whole) + 4;
    if (length < 7) out.append(7 - length, ' ');
    out.append(whole, end);
    const auto fraction = static_cast<int>(ms % 1000);
    out += '.';
    out += static_cast<char>('0' + fraction / 100);
    out += static_cast<char>('0' + fraction / 10 % 10);
    out += static_cast<char>('0' + fraction % 10);
    out += 's';
}

std::string Timeline::formatLine(Duration at, std::string_view side, std::string_view arrow,
                                 std::string_view text) const {
    std::string line;
    appendLine(line, at, side, arrow, text);
    return line;
}

void Timeline::appendLine(std::string& line, Duration at, std::string_view side, std::string_view arrow,
                          std::string_view text) {
    line.reserve(line.size() + 24 + arrow.size() + text.size());
    appendSeconds(line, at);
    line += "  ";
    line += side;
    // "controller" has exactly ten characters and needs no padding; shorter sides are filled up so
    // that the arrows line up.
    if (side.size() < 10) line.append(10 - side.size(), ' ');
    line += "  ";
    line += arrow;
    if (!text.empty()) {
        line += ' ';
        // Most texts are printable ASCII already, which the echo leaves as
        // it is.
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
        });
        if (plain) {
            line += text;
        } else {
            line += echoed(text, std::string::npos);
        }
    }
}

void Timeline::line(Duration at, std::string_view side, std::string_view arrow, std::string_view text) {
    std::lock_guard lock(mMutex);
    mLine.clear();
    appendLine(mLine, at, side, arrow, text);
    writeLocked(mLine, arrow);
    // The record of a run reads the line's parts; without one, none is made.
    if (!mObserver) return;
    TimelineEntry entry;
    entry.at = scenarioSeconds(at);
    entry.side = side;
    entry.arrow = arrow;
    entry.text = text;
    // The observer runs with mMutex held, which gives it one call at a time. It must not call back
    // into a method that takes the lock, such as line or plain: the mutex is not recursive.
    mObserver->onLine(entry);
}

// The time is read before the lock is taken, so a line that has to wait for another thread keeps
// the time at which its command was given.
void Timeline::command(std::string_view side, std::string_view text) {
    const Duration at = now();
    std::lock_guard lock(mMutex);
    mLine.clear();
    appendLine(mLine, at, side, "->", text);
    writeLocked(mLine, "->");
    if (!mObserver) return;
    TimelineEntry entry;
    entry.at = scenarioSeconds(at);
    entry.side = side;
    entry.arrow = "->";
    entry.text = text;
    entry.scripted = true;
    mObserver->onLine(entry);
}

// Uses the event's own time, not the clock's present one, so a line written late still shows when
// the event happened.
void Timeline::event(const Event& event) {
    const std::string_view side = toString(event.client);
    std::string text = describe(event);
    std::lock_guard lock(mMutex);
    mLine.clear();
    appendLine(mLine, event.at, side, "<-", text);
    writeLocked(mLine, "<-");
    if (!mObserver) return;
    TimelineEntry entry;
    entry.at = scenarioSeconds(event.at);
    entry.side = side;
    entry.arrow = "<-";
    entry.text = std::move(text);
    entry.client = event.client;
    entry.event = event.name;
    entry.args = event.args;
    mObserver->onLine(entry);
}

void Timeline::setObserver(TimelineObserver* observer) {
    std::lock_guard lock(mMutex);
    mObserver = observer;
}

void Timeline::plain(std::string_view text) {
    write(std::string(text));
}

void Timeline::write(const std::string& line) {
    std::lock_guard lock(mMutex);
    mOut << line << '\n';
    mOut.flush();
}

void Timeline::setColour(bool colour) {
    std::lock_guard lock(mMutex);
    mColour = colour;
}

void Timeline::writeLocked(const std::string& line, std::string_view arrow) {
    // On a terminal: a held expectation green, a failed one or a host's
    // alarm red, the host's notes dim.
    const char* colour = nullptr;
    if (mColour) {
        if (arrow == "ok") colour = "\x1b[32m";
        if (arrow == "!!") colour = "\x1b[31m";
        if (arrow == "--") colour = "\x1b[2m";
    }
    if (colour) {
        mOut << colour << line << "\x1b[0m\n";
    } else {
        mOut.write(line.data(), static_cast<std::streamsize>(line.size())).put('\n');
    }
    mOut.flush();
}

}  // namespace sim::scenario
