#pragma once

// Machine-readable reports of a run of one or more scenario files, and the
// run drawn as a picture. Each writer takes the runs' records and writes one
// file; false with the reason when the file cannot be written.

#include <string>
#include <vector>

#include "Report.h"

namespace sim::host {

using sim::scenario::RunRecord;

// JUnit XML: one testsuite per scenario, one testcase per expectation (a
// failed one with its failure text and what its client received), and a
// "run" testcase when the run failed outside its expectations.
std::string junitReport(const std::vector<const RunRecord*>& runs);

// JSON: per scenario its file, status, summary, timeline and expectations.
std::string jsonReport(const std::vector<const RunRecord*>& runs);

// SVG: lanes for the controller, the printer, the engine and the host, bands
// for the accessor link's, the TUIF link's and the engine's power state over
// time, the events as marks and the expectations green (held) or red.
std::string svgPicture(const RunRecord& run);

// Text for an XML attribute or element, in the JUnit report and the picture:
// every byte shown (the echo escapes control bytes, which XML 1.0 cannot
// carry), markup characters as entities.
std::string xmlText(const std::string& text);

// Writes the text to the file, replacing it.
bool writeReportFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace sim::host
