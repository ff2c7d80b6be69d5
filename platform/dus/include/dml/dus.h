#pragma once

// The diagnostic service: traces filtered by level, and system diagnostic
// reports (fatal and event reports) that are always sent.
//
// Messages and reports are formatted into a buffer of the calling thread and
// stay valid until that thread formats the next one. A message is bounded to
// DUS_MAX_MESSAGE characters; a format that fails or does not fit gives the
// text DUS_MALFORMED instead.

#ifdef __cplusplus
extern "C" {
#endif

#define DUS_MAX_MESSAGE 8191
#define DUS_MALFORMED "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>"

typedef const char* dus_msg_t;
typedef const struct dus_report* dus_report_t;

// Nonzero when traces of that level are wanted.
int trace_enabled(int level);

dus_msg_t dus_trc_msg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dus_trc_log(const char* file, int line, const char* function, const char* component, dus_msg_t msg);

dus_report_t dus_sds_fatal(int severity, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
dus_report_t dus_sds_event(int event, const char* text);
void dus_sds_log(const char* file, int line, const char* function, const char* component,
                 dus_report_t report);

void dus_syslog(const char* text);

#ifdef __cplusplus
}
#endif
