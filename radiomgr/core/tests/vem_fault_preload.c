/* Preloaded into vem by its start-up test: as soon as vem's SIGILL handler
 * is in place, a thread of its own executes an illegal instruction, as a
 * fault in the daemon's code would. Every other signal stays with vem's
 * own threads.
 *
 * With VEM_FAULT_HOLD naming a FIFO, vem's handler runs inside one of this
 * library's: once vem's handler has returned, that one makes the file
 * "$VEM_FAULT_HOLD.held" and holds the faulting thread until a byte can be
 * read from the FIFO. The daemon's other threads go on meanwhile, however
 * late the fault would otherwise have ended it. */
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static const char *holdPath;
static char heldPath[PATH_MAX];
static struct sigaction vemAction;

static int handlerInstalled(void)
{
	struct sigaction sa;

	if (sigaction(SIGILL, NULL, &sa) != 0)
		return 0;
	return (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
}

static void heldHandler(int sig, siginfo_t *info, void *context)
{
	char byte;
	int fd, held;

	if (vemAction.sa_flags & SA_SIGINFO)
		vemAction.sa_sigaction(sig, info, context);
	else
		vemAction.sa_handler(sig);
	/* Open for writing too, before the file says so: a byte written at
	 * once, with no reader yet, stays in the FIFO. */
	fd = open(holdPath, O_RDWR | O_CLOEXEC);
	held = open(heldPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	if (held >= 0)
		close(held);
	if (fd >= 0) {
		while (read(fd, &byte, 1) < 0)
			;
		close(fd);
	}
}

/* vem's handler, called from one of this library's. */
static void wrapHandler(void)
{
	struct sigaction held;

	if (sigaction(SIGILL, NULL, &vemAction) != 0)
		return;
	held = vemAction;
	held.sa_flags |= SA_SIGINFO;
	held.sa_sigaction = heldHandler;
	sigaction(SIGILL, &held, NULL);
}

static void *fault(void *unused)
{
	(void)unused;
	while (!handlerInstalled())
		usleep(10000);
	if (holdPath)
		wrapHandler();
	__builtin_trap();
	return NULL;
}

__attribute__((constructor)) static void startFault(void)
{
	sigset_t all, old;
	pthread_t t;

	holdPath = getenv("VEM_FAULT_HOLD");
	if (holdPath && snprintf(heldPath, sizeof heldPath, "%s.held", holdPath) >= (int)sizeof heldPath)
		return;
	sigfillset(&all);
	sigdelset(&all, SIGILL);
	pthread_sigmask(SIG_BLOCK, &all, &old);
	if (pthread_create(&t, NULL, fault, NULL) == 0)
		pthread_detach(t);
	pthread_sigmask(SIG_SETMASK, &old, NULL);
}
