/* Loaded into scripts/run-inside's shell (LD_PRELOAD) by a script test:
 * once the file named by HVX_WORD_AT_REAP exists, the next time the shell
 * collects a child, the word INT (Ctrl-C, as hvx-ns --words hands it on) is
 * written to the run's words (HVX_NS_WORDS) at that instant, between the
 * kernel handing the shell the child's status and the shell keeping it: a
 * moment a loaded machine meets now and then and a test cannot wait for.
 * The variables it takes are taken out of the environment at load, so that
 * nothing the shell starts loads this (the sanitizer build's programs could
 * not). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static char arm_file[4096];
static int words = -1;
static volatile sig_atomic_t fired;

__attribute__((constructor)) static void take_environment(void)
{
	const char *p = getenv("HVX_WORD_AT_REAP");
	const char *w = getenv("HVX_NS_WORDS");

	if (p && strlen(p) < sizeof arm_file)
		strcpy(arm_file, p);
	if (w)
		words = atoi(w);
	unsetenv("HVX_WORD_AT_REAP");
	unsetenv("LD_PRELOAD");
}

/* Async-signal-safe: the shell also collects children in its SIGCHLD
 * handler. */
pid_t waitpid(pid_t pid, int *status, int options)
{
	static pid_t (*real)(pid_t, int *, int);
	pid_t got;

	if (!real)
		real = (pid_t (*)(pid_t, int *, int))dlsym(RTLD_NEXT, "waitpid");
	got = real(pid, status, options);
	if (got > 0 && !fired && words >= 0 && arm_file[0] && access(arm_file, F_OK) == 0) {
		fired = 1;
		if (write(words, "INT\n", 4) != 4)
			fired = 2;
	}
	return got;
}
