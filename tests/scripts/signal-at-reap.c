/* Loaded into a shell (LD_PRELOAD) by the script tests: when the shell
 * collects one of the processes whose ids stand in the file named by
 * HVX_SIGNAL_AT_REAP, the shell gets SIGINT at that instant, between the
 * kernel handing it the child's status and the shell keeping it.  This is
 * a terminal's Ctrl-C reaching the shell just as it collects a daemon the
 * same Ctrl-C ended, which a loaded machine does now and then and a test
 * cannot wait for.
 * The file is read at each collection, so a test can name the processes
 * once they run; it holds decimal ids, one per line.  The variables are
 * taken out of the environment at load, so that nothing the shell starts
 * loads this (the sanitizer build's programs could not). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static char pid_file[4096];
static volatile sig_atomic_t fired;

__attribute__((constructor)) static void take_environment(void)
{
	const char *p = getenv("HVX_SIGNAL_AT_REAP");

	if (p && strlen(p) < sizeof pid_file)
		strcpy(pid_file, p);
	unsetenv("HVX_SIGNAL_AT_REAP");
	unsetenv("LD_PRELOAD");
}

/* Async-signal-safe: the shell also collects children in its SIGCHLD
 * handler. */
static int listed(pid_t pid)
{
	char buf[512];
	ssize_t n;
	int fd = open(pid_file, O_RDONLY | O_CLOEXEC);
	long v = -1;

	if (fd < 0)
		return 0;
	n = read(fd, buf, sizeof buf);
	close(fd);
	for (ssize_t i = 0; i < n; i++) {
		if (buf[i] >= '0' && buf[i] <= '9') {
			v = (v < 0 ? 0 : v * 10) + (buf[i] - '0');
			if (v > 1L << 30)
				return 0;
			continue;
		}
		if (v == pid)
			return 1;
		v = -1;
	}
	return v == pid;
}

pid_t waitpid(pid_t pid, int *status, int options)
{
	static pid_t (*real)(pid_t, int *, int);
	pid_t got;

	if (!real)
		real = (pid_t (*)(pid_t, int *, int))dlsym(RTLD_NEXT, "waitpid");
	got = real(pid, status, options);
	if (got > 0 && !fired && pid_file[0] && listed(got)) {
		fired = 1;
		raise(SIGINT);
	}
	return got;
}
