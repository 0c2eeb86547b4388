/* Preloaded into vem by its start-up test: as soon as vem's SIGILL handler
 * is in place, a thread of its own executes an illegal instruction, as a
 * fault in the daemon's code would. Every other signal stays with vem's
 * own threads. */
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <unistd.h>

static int handlerInstalled(void)
{
	struct sigaction sa;

	if (sigaction(SIGILL, NULL, &sa) != 0)
		return 0;
	return (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
}

static void *fault(void *unused)
{
	(void)unused;
	while (!handlerInstalled())
		usleep(10000);
	__builtin_trap();
	return NULL;
}

__attribute__((constructor)) static void startFault(void)
{
	sigset_t all, old;
	pthread_t t;

	sigfillset(&all);
	sigdelset(&all, SIGILL);
	pthread_sigmask(SIG_BLOCK, &all, &old);
	if (pthread_create(&t, NULL, fault, NULL) == 0)
		pthread_detach(t);
	pthread_sigmask(SIG_SETMASK, &old, NULL);
}
