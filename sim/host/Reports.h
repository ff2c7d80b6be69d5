#pragma once

// Machine-readable reports of a run of one or more scenario files, and the
// run drawn as a picture. Each writer takes the runs' records and gives the
// text of one file (OutputFile.h writes it).

#include <string>
#include <vector>

#include "Report.h"

namespace sim::host {

using sim::scenario::RunRecord;

// JUnit XML: one testsuite per scenario, one testcase per expectation (a
// failed one with its failure text and what its client received), and a
// "run" testcase when the run failed outside its expectations.
std::string junitReport(const std::vector<const RunRecord*>& runs);

// JSON, in the format docs/report.schema.json describes: the tool's version
// and, per scenario, its file, status, summary, seed, clock, the command that
// replays it, its timeline and every expectation with what it saw (those the
// run did not reach as "not reached").
inline constexpr int kJsonReportVersion = 1;
std::string jsonReport(const std::vector<const RunRecord*>& runs);

// SVG: lanes for the controller, the printer, the engine and the host, bands
// for the accessor link's, the TUIF link's and the engine's power state over
// time, the events as marks and the expectations green (held) or red.
std::string svgPicture(const RunRecord& run);

// Text for an XML attribute or element, in the JUnit report and the picture:
// every byte shown (the echo escapes control bytes, which XML 1.0 cannot
// carry), markup characters as entities.
std::string xmlText(const std::string& text);

}  // namespace sim::host
