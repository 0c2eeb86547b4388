// zaq, the authentication agent: options, start-up and the one main loop
// that drives everything.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "hvxAsfUtils.h"
#include "zaqAgent.h"
#include "zaqStation.h"

tZaqOptions gZaqOptions;
// Written by the signal handler and read by the main loop, hence volatile.
volatile int gZaqSigHupPending;

// Only notes the signal. Reloading the configuration is not something a signal handler may do, so
// zaqMainLoopPass does it between events.
void sigHupHandler(int)
{
    gZaqSigHupPending = 1;
}

void printUsage(const char *argv0)
{
    const char *name = strrchr(argv0, '/');
    name = name ? name + 1 : argv0;
    printf("Usage: %s [-d] [-v <log level>] [-i <config file>]\n"
           "  -d              stay in the foreground and log to the console as well\n"
           "  -v <log level>  log level, 0 to 7 (default 4)\n"
           "  -i <file>       configuration file (default \"/var/1x.conf\")\n",
           name);
    // exit(-1) is seen by the parent as status 255. This holds for -h as well as for a refused
    // option.
    fflush(stdout);
    exit(-1);
}

namespace {

// A log level is one of syslog's priorities, 0 to 7, written as a number.
bool parseLogLevel(const char *text, int *level)
{
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // Refuses an empty string (no digits read), trailing text as in "6x", and numbers out of
    // range; a huge number comes back from strtol as LONG_MAX and fails the same test. *level is
    // written only on success.
    if (end == text || *end != '\0' || v < 0 || v > 7)
        return false;
    *level = (int)v;
    return true;
}

// Says which option was refused and why, then gives the usage text.
[[noreturn]] void refuseOption(const char *argv0, const char *format, const char *what)
{
    const char *name = strrchr(argv0, '/');
    fprintf(stderr, "%s: ", name ? name + 1 : argv0);
    fprintf(stderr, format, what);
    fputc('\n', stderr);
    fflush(stderr);
    printUsage(argv0);
    exit(-1); // printUsage ends the program; said again for the compiler
}

} // namespace

int initOptions(int argc, char **argv)
{
    gZaqOptions.configPath = nullptr;
    gZaqOptions.logLevel = 4;
    gZaqOptions.daemon = 1;
    gZaqOptions.console = 0;
    // getopt's own messages are switched off, since refuseOption gives the reason.
    opterr = 0;
    int c;
    // Becomes text such as "-v" once the letter is filled in; the last byte stays 0 and ends the
    // string.
    char opt[3] = {'-', 0, 0};
    // The leading colon makes getopt return ':' for a missing value, which keeps that case apart
    // from an unknown option.
    while ((c = getopt(argc, argv, ":i:v:dh")) != -1) {
        switch (c) {
        case 'i': gZaqOptions.configPath = optarg; break;
        case 'v':
            if (!parseLogLevel(optarg, &gZaqOptions.logLevel))
                refuseOption(argv[0], "log level \"%s\" refused: levels are 0 to 7", optarg);
            break;
        case 'd':
            gZaqOptions.daemon = 0;
            gZaqOptions.console = 1;
            break;
        case 'h': printUsage(argv[0]); break;
        case ':':
            opt[1] = (char)optopt;
            refuseOption(argv[0], "option %s needs a value", opt);
        default:
            opt[1] = (char)optopt;
            refuseOption(argv[0], "unknown option %s", opt);
        }
    }
    gZaqOptions.identity = "AA";
    return 0;
}

// One turn of the agent: take in messages, handle the events they caused, then let timers expire
// and handle what those posted, so that timer events need not wait for the next dispatch.
void zaqMainLoopPass(void)
{
    hvxAsfIpcDispatch();
    hvxAsfEventQProcess(gZaqEventQ);
    zaqClearDeletedTimersList();
    hvxAsfTimerExpire(0);
    hvxAsfEventQProcess(gZaqEventQ);
    if (gZaqSigHupPending) {
        // Cleared before the reset, so that a SIGHUP arriving during it sets the flag again and
        // leads to another reset.
        gZaqSigHupPending = 0;
        zaqResetConfig();
    }
}

namespace {

[[noreturn]] void failStep(const char *format, int rc)
{
    hvxAsfLogMsg(2, nullptr, 0, "main", format, rc);
    exit(-1);
}

} // namespace

int main(int argc, char **argv)
{
    memset(&gZaq, 0, sizeof gZaq);

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = sigHupHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Installed before anything else is started, because the default action of SIGHUP would end
    // the process; a signal during start-up is kept for the first pass.
    sigaction(SIGHUP, &sa, nullptr);

    int rc = initOptions(argc, argv);
    if (rc != 0) {
        printf("initOptions failed with error code: %d\n", rc);
        exit(-1);
    }
    hvxAsfLogInit(gZaqOptions.identity, gZaqOptions.logLevel, gZaqOptions.console);
    if (gZaqOptions.daemon)
        hvxAsfDaemonize();

    if ((rc = zaqInitUdpIpc()) != 0)
        failStep("zaqInitUdpIpc failed with error code: %d\n", rc);
    if ((rc = zaqInitConfig(gZaqOptions.configPath)) != 0)
        failStep("zaqInitConfig failed with error code: %d\n", rc);
    // Set after zaqInitConfig, so the level from the command line replaces whatever is there by
    // then.
    gZaq.logLevel = gZaqOptions.logLevel;
    if ((rc = zaqEventMgrInit()) != 0)
        failStep("zaqEventMgrInit failed with error code: %d\n", rc);
    if ((rc = zaqInitConnections()) != 0)
        failStep("zaqInitConnections failed with error code: %d\n", rc);
    if ((rc = zaqFsmMgrInit()) != 0)
        failStep("zaqFsmMgrInit failed with error code: %d\n", rc);

    for (;;)
        zaqMainLoopPass();
}
