#pragma once

// The one table of the benchmarks: each benchmark reports its figures for the
// project and its baseline under a row's id; the table computes the ratio so
// that above 1 always means the project is better, and says whether the goal
// is met.

#include <ostream>
#include <string>

namespace bench {

// True for the smoke run: every benchmark runs once, briefly; no figure of it
// means anything.
bool smoke();
void setSmoke(bool smoke);

// The figures of a row; the last report of a row wins. A row without a
// baseline gives any value there.
void report(const std::string& id, double project, double baseline = 0);

// Prints the rows reported so far; false when a reported row misses its goal.
bool printTable(std::ostream& out);

}  // namespace bench
