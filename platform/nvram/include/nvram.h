/* The device's NVRAM store: named text values that survive a restart.
 * Here each name is one file under $HVX_ROOT/nvram (/nvram without
 * HVX_ROOT) holding the value's bytes exactly. */
#ifndef HVX_PLATFORM_NVRAM_H
#define HVX_PLATFORM_NVRAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of name, or NULL when it has none (or the name is unusable).
 * The text belongs to the store; it stays valid and unchanged for the rest
 * of the process while this name is not set or unset. */
char *nvram_get(const char *name);

/* Copies value into the store. 0, or -1 (the name is unusable, or the
 * value could not be written). */
int nvram_set(const char *name, const char *value);

/* The name has no value afterwards. 0, or -1. */
int nvram_unset(const char *name);

/* Makes the current values persistent. 0, or -1. */
int nvram_commit(void);

/* One line "<tag>: <text>" in the platform log. */
void logmessage(const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* The store's directory (for the nvram tool and tests): $HVX_ROOT/nvram. */
const char *nvram_dir(void);

/* 1 when name can be a key: not empty, at most 255 bytes, no '/', and not
 * starting with '.' (so never ".", ".." or a temporary file). */
int nvram_name_ok(const char *name);

#ifdef __cplusplus
}
#endif

#endif
