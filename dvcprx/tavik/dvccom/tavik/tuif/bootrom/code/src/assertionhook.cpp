// The handler of the Boost libraries' internal assertions (the regular
// expressions' "0 != m_pimpl.get()", the shared pointers' "px != 0"). It
// reaches the diagnostic service by loading it by name at run time, so that it
// works even when it runs before or outside the module's own set-up; if the
// service cannot be found it stays silent. Either way the failing code goes on.

#include <boost/assert.hpp>

#include "dml/dus.h"
#include "zarn/lang/Os.h"
#include "zarn/proglibs/trace.h"

namespace {

using SdsFatal = dus_report_t (*)(int severity, int code, const char* format, ...);
using SdsLog = void (*)(const char* file, int line, const char* function, const char* component,
                        dus_report_t report);

// Loaded once and never unloaded: the handler may run again at any time.
void* diagnosticLibrary() {
    static void* library = zarn::lang::os::loadLibrary("libdml.dus.so");
    return library;
}

// The report carries the expression and an empty text, with or without a
// message from the assertion.
void reportAssertion(const char* expr, const char* function, const char* file, long line) {
    void* library = diagnosticLibrary();
    if (!library) {
        return;
    }
    auto log = reinterpret_cast<SdsLog>(zarn::lang::os::findSymbol(library, "dus_sds_log"));
    auto fatal = reinterpret_cast<SdsFatal>(zarn::lang::os::findSymbol(library, "dus_sds_fatal"));
    if (!log || !fatal) {
        return;
    }
    log(file ? file : "", static_cast<int>(line), function ? function : "", "BOOST",
        fatal(zarn::proglibs::trace::kFatalSeverity, zarn::proglibs::trace::kFatalCode,
              "assertion (%s) failed: %s", expr ? expr : "", ""));
}

}  // namespace

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    reportAssertion(expr, function, file, line);
}

void assertion_failed_msg(char const* expr, char const*, char const* function, char const* file, long line) {
    reportAssertion(expr, function, file, line);
}

}  // namespace boost
