#pragma once

// Trace and fatal-report helpers over the diagnostic service. A trace checks
// its level before anything is formatted; every fatal report carries severity
// 1 and code 11504. The function name recorded is the caller's qualified name,
// or, inside a posted lambda, the name of the method that posted it.

#include <cstddef>
#include <string>
#include <string_view>

#include "dml/dus.h"

namespace zarn::proglibs::trace {

// Qualified name of a function from its __PRETTY_FUNCTION__ text: the return
// type, the parameter list and any lambda suffix are cut off. The trace macros
// keep it per call site, so it is computed once.
std::string qualifiedName(const char* prettyFunction);

// Text that came from the engine or from the settings, made safe for a record:
// printable ASCII and well-formed UTF-8 stay as they are; a NUL is written
// \0, a tab, carriage return and line feed \t, \r and \n, and every other
// control byte (C1 controls included) or byte that is no UTF-8 \xNN. Nothing
// after a NUL is lost and no byte reaches a terminal as a command. After
// `limit` characters the text is cut with "...". Only the record gets the
// escaped form; the code that acts on the text keeps the raw bytes.
std::string escaped(std::string_view text, std::size_t limit = std::string_view::npos);

constexpr int kFatalSeverity = 1;
constexpr int kFatalCode = 11504;

}  // namespace zarn::proglibs::trace

#define ZARN_TRACE_FUNCTION                                                             \
    ([](const char* pretty) {                                                           \
        static const std::string name = ::zarn::proglibs::trace::qualifiedName(pretty); \
        return name.c_str();                                                            \
    }(__PRETTY_FUNCTION__))

// A trace of the given level under a component.
#define ZARN_TRACE(component, level, ...)                                                              \
    do {                                                                                               \
        if (trace_enabled(level)) {                                                                    \
            dus_trc_log(__FILE__, __LINE__, ZARN_TRACE_FUNCTION, component, dus_trc_msg(__VA_ARGS__)); \
        }                                                                                              \
    } while (0)

// A fatal report (severity 1, code 11504) under a component; the caller goes on.
#define ZARN_FATAL(component, ...)                                                                          \
    dus_sds_log(__FILE__, __LINE__, ZARN_TRACE_FUNCTION, component,                                         \
                dus_sds_fatal(::zarn::proglibs::trace::kFatalSeverity, ::zarn::proglibs::trace::kFatalCode, \
                              __VA_ARGS__))

// The engine-protocol module's own component.
#define EPC_COMPONENT "EPC_TAVIK2"
#define EPC_TRACE(level, ...) ZARN_TRACE(EPC_COMPONENT, level, __VA_ARGS__)
#define EPC_FATAL(...) ZARN_FATAL(EPC_COMPONENT, __VA_ARGS__)
