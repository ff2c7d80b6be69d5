// Writes epc-host-scenario(5) to the standard output: the build makes the
// page with it, from the vocabulary's table, so that the page cannot drift
// from the language the parser reads.
//   epc-host-scenario-manpage "January 2027"

#include <cstdio>
#include <iostream>

#include "ScenarioManual.h"

int main(int argc, char** argv) {
    std::cout << sim::host::scenarioManPage(argc > 1 ? argv[1] : "2027");
    std::cout.flush();
    return std::cout.good() && std::fflush(stdout) == 0 ? 0 : 1;
}
