/* Process and file helpers shared by the dynamic-DNS programs. */
#ifndef HVX_DDNS_SHUTILS_H
#define HVX_DDNS_SHUTILS_H

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs argv[0] (searched along a fixed PATH) as a shell would. path: ">file"
 * truncates, ">>file" appends, any other text is a file written from its
 * start; NULL keeps standard output. timeout: seconds before SIGALRM, 0 none.
 * ppid given: the child's id is stored there and 0 returned at once; else the
 * child's exit code, or its raw wait status when a signal ended it. */
int _eval(char *const argv[], const char *path, int timeout, pid_t *ppid);

/* The command's standard output as a new text (free it), or NULL. */
char *_backtick(char *const argv[]);

/* The descriptor's whole content as a new NUL-terminated text (free it), or
 * NULL; the descriptor is closed. */
char *fd2str(int fd);

/* The file's whole content as with fd2str, or NULL. */
char *file2str(const char *path);

/* Waits until fd is readable, at most timeout seconds (0 or less: no limit).
 * > 0 ready, 0 time limit reached, -1 error. */
int waitfor(int fd, int timeout);

/* Sends SIGTERM to the process named in a pid file. 0 sent; -1 not sent
 * (no usable process id in the file, or kill failed); the error number when
 * the file cannot be opened or read. */
int kill_pidfile(const char *pidfile);

/* The process id a pid file's first line starts with (decimal, 0x hex or
 * 0 octal, blanks after it): 1 and *pid when it is a plain positive id,
 * 0 for anything else. */
int ddnsPidFromLine(const char *line, pid_t *pid);

/* Transfer nitems items, resuming after interrupted system calls; the number
 * of whole items transferred. */
size_t safe_fread(void *ptr, size_t size, size_t nitems, FILE *stream);
size_t safe_fwrite(const void *ptr, size_t size, size_t nitems, FILE *stream);

/* The fixed path under HVX_ROOT, as the framework's other programs see it. */
int ddnsRootPath(const char *path, char *out, size_t outLen);

/* 1 when the last component of argv0 contains name. */
int ddnsCalledAs(const char *argv0, const char *name);

#ifdef __cplusplus
}
#endif

#endif
