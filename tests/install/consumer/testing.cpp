// Uses the installed test controls: the capture sink keeps a fatal report that
// the diagnostic service was given.

#include <cstdio>

#include <dml/dus.h>
#include <dml/dus_testing.h>

int main() {
    dml::testing::CaptureSink sink;
    dus_sds_log("consumer.cpp", 1, "main", "consumer", dus_sds_fatal(1, 11504, "lost %s", "the engine"));
    if (!sink.hasFatal("lost the engine")) {
        std::printf("the capture sink did not keep the report\n");
        return 1;
    }
    std::printf("consumer_testing: built against the installed test controls\n");
    return 0;
}
