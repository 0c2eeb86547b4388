/* Process-wide logger: system log under the program's identity, with an
 * optional copy of every line on standard error. */
#ifndef HVX_ASF_LOG_H
#define HVX_ASF_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the formatting buffer; at most HVX_ASF_LOG_BUF_LEN - 2 characters
 * of text survive formatting. */
#define HVX_ASF_LOG_BUF_LEN 1515

void hvxAsfLogInit(const char *identity, int level, int console);
/* Levels are syslog priorities 0..7; any other level is refused with a
 * line and the level in force stays. */
void hvxAsfLogSetLevel(int level);
void hvxAsfLogSetConsole(int on);
void hvxAsfLogClose(void);
int hvxAsfLogGetLevel(void);

/* 0 when written; -1 when not initialised, filtered by level, or no memory. */
int hvxAsfLogMsg(int level, const char *file, int line, const char *function, const char *format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;

/* A line that hostile input can repeat at will: written at most once per
 * window of the tick clock, the ones held back in between counted. */
typedef struct tHvxAsfLogLimit {
    int logged;
    unsigned long tick;
    uint32_t held;
} tHvxAsfLogLimit;

/* 1 when the line may be written now, with *held set to the count held back
 * since the previous one; 0 when it is held back (and counted). */
int hvxAsfLogLimitPass(tHvxAsfLogLimit *limit, unsigned seconds, uint32_t *held);

#ifdef __cplusplus
}
#endif

/* The two caller conventions: source unit and line, or function name. */
#define HVX_ASF_LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, (const char *)0, __VA_ARGS__)
#define HVX_ASF_LOGFN(level, ...) hvxAsfLogMsg((level), (const char *)0, 0, __func__, __VA_ARGS__)

#endif
