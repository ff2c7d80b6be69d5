#include "Timeline.h"

#include <charconv>
#include <cstdio>

#include "Catalogue.h"
#include "Echo.h"
#include "TimeScale.h"

namespace sim::scenario {

Timeline::Timeline(std::ostream& out, Clock::time_point start, double timeScale)
    : mOut(out), mStart(start), mScale(timeScale > 0 ? timeScale : 1.0) {}

double Timeline::scenarioSeconds(Clock::time_point at) const {
    return std::chrono::duration<double>(at - mStart).count() * mScale;
}

Clock::duration Timeline::realDuration(Duration platform) const {
    return realDurationOf(platform, mScale);
}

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

std::string Timeline::formatLine(Clock::time_point at, std::string_view side, std::string_view arrow,
                                 std::string_view text) const {
    char time[32];
    std::snprintf(time, sizeof time, "%7.3fs", scenarioSeconds(at));
    std::string sideText(side);
    if (sideText.size() < 10) sideText.resize(10, ' ');
    std::string line = std::string(time) + "  " + sideText + "  " + std::string(arrow);
    if (!text.empty()) line += " " + echoed(text, std::string::npos);
    return line;
}

void Timeline::line(Clock::time_point at, std::string_view side, std::string_view arrow,
                    std::string_view text) {
    TimelineEntry entry;
    entry.at = scenarioSeconds(at);
    entry.side = side;
    entry.arrow = arrow;
    entry.text = text;
    write(formatLine(at, side, arrow, text), entry);
}

void Timeline::command(std::string_view side, std::string_view text) {
    line(Clock::now(), side, "->", text);
}

void Timeline::event(const Event& event) {
    TimelineEntry entry;
    entry.at = scenarioSeconds(event.at);
    entry.side = toString(event.client);
    entry.arrow = "<-";
    entry.text = describe(event);
    entry.client = event.client;
    entry.event = event.name;
    entry.args = event.args;
    write(formatLine(event.at, entry.side, "<-", entry.text), entry);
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

void Timeline::write(const std::string& line, const TimelineEntry& entry) {
    std::lock_guard lock(mMutex);
    mOut << line << '\n';
    mOut.flush();
    if (mObserver) mObserver->onLine(entry);
}

}  // namespace sim::scenario
