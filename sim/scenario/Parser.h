#pragma once

// The scenario language's parser: one command a line, '#' starts a comment,
// durations like 500ms, 2s, 1.5s. A bad line is a ScenarioError whose text
// is "FILE:LINE: what is wrong"; it never repeats a secret argument.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Scenario.h"

namespace sim::scenario {

class ScenarioError : public std::runtime_error {
  public:
    ScenarioError(std::string file, int line, std::string message);

    const std::string& file() const { return mFile; }
    int line() const { return mLine; }
    const std::string& message() const { return mMessage; }

  private:
    std::string mFile;
    int mLine;
    std::string mMessage;
};

// The whole text of a scenario file, named fileName in error texts.
Scenario parseScenario(std::string_view text, const std::string& fileName);

// One line (the shell's input); nothing for an empty or comment line.
std::optional<Command> parseLine(std::string_view line, const std::string& fileName, int lineNumber);

// "500ms", "2s", "1.5s", "0.25ms"; nothing when the text is none of these.
std::optional<Duration> parseDuration(std::string_view text);

// The shortest of "5s", "500ms", "1.5s", "0.25ms" for the duration.
std::string formatDuration(Duration duration);

// The text of a pattern as the timeline writes events: "printer onPowerStateChanged 3".
std::string formatPattern(const EventPattern& pattern);

}  // namespace sim::scenario
