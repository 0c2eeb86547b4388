// vem start-up: options, daemon start, signals, the node context, the
// netlink link and UDP server, the main loop, the reload and the stop.
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hvxVemDefaults.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemLocalMacAcl.h"
#include "hvxVemNlHandler.h"
#include "hvxVemSrvHandler.h"
#include "hvxVemStaContext.h"

namespace {

// The daemon's own process id, recorded once it runs (after the daemon start).
pid_t savedPid = 0;
volatile sig_atomic_t gReloadPending = 0;
// A stop asked for by a signal, kept for the node context that may not
// exist yet when the signal comes.
volatile sig_atomic_t gStopRequested = 0;
// The signal handlers wake the dispatcher's wait through this eventfd, so a
// stop or reload asked for just before the wait is not left waiting. No
// other process can reach it, as it could a socket.
int gWakeFd = -1;

const char kUsage[] =
    " \t\n-c - Console/Terminal print\t\n-d - Don't Demonize \t\n-v - Set verbose level [0 - EMERG ... 7 - DEBUG] \t";

// From a signal handler: write is async-signal-safe; the handler's errno is
// the interrupted code's.
void wake()
{
    if (gWakeFd >= 0) {
        int saved = errno;
        uint64_t one = 1;
        (void)!write(gWakeFd, &one, sizeof one);
        errno = saved;
    }
}

void onStop(int)
{
    gStopRequested = 1;
    if (gVemNode)
        gVemNode->stopFlag = 1;
    wake();
}

void onIll(int, siginfo_t *info, void *)
{
    VEM_LOG(3, "Got an Illegal instruction");
    // A real fault (si_code above 0, set by the kernel) ends the process by
    // the signal's default action: the instruction faults again on return,
    // and the signal raised here (one the kernel sent without a faulting
    // instruction) is taken then. The loop is neither stopped nor woken: it
    // could end the process with 0 before the signal does.
    if (info && info->si_code > 0) {
        signal(SIGILL, SIG_DFL);
        raise(SIGILL);
        return;
    }
    // A sender (kill, sigqueue, tgkill) asks for the orderly stop.
    onStop(0);
}

void onHup(int)
{
    if (getpid() == savedPid) {
        // The reload itself runs between two passes of the main loop.
        gReloadPending = 1;
        wake();
    } else {
        VEM_LOG(6, "Ignoring Pid %d", (int)getpid());
    }
}

// One read takes every wake-up since the last one.
void drainWake(void *ipc)
{
    uint64_t count;
    (void)!read(hvxAsfIpcGetSock(static_cast<tHvxAsfIpc *>(ipc)), &count, sizeof count);
}

void install(int sig, void (*handler)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// The same for a handler that needs to know where the signal came from.
void installInfo(int sig, void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

tHvxAsfIpc *openWake()
{
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    tHvxAsfIpc *ipc = hvxAsfIpcOpenFd(fd);
    if (!ipc) {
        close(fd);
        return nullptr;
    }
    gWakeFd = fd;
    hvxAsfIpcSetFd(ipc, drainWake, ipc);
    return ipc;
}

void freeNothing(void *) {}

// A burst of association indications or agent answers for many stations at
// once must not overflow the socket: raise its receive buffer (forced when
// the process may, else as far as the system allows).
void raiseRcvBuf(tHvxAsfIpc *ipc, int bytes)
{
    if (hvxAsfIpcSetSockOpt(ipc, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        hvxAsfIpcSetSockOpt(ipc, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void teardown(tHvxVemNodeContext *node, tHvxAsfIpc *wakeIpc)
{
    if (node->vemEventQ)
        hvxAsfEventQSignal(node->vemEventQ);
    if (node->srvIpc) {
        hvxAsfIpcUnSetFd(node->srvIpc);
        hvxAsfIpcClose(node->srvIpc);
        node->srvIpc = nullptr;
    }
    if (node->nlIpc) {
        hvxAsfIpcUnSetFd(node->nlIpc);
        hvxAsfIpcClose(node->nlIpc);
        node->nlIpc = nullptr;
    }
    if (wakeIpc) {
        gWakeFd = -1;
        hvxAsfIpcUnSetFd(wakeIpc);
        hvxAsfIpcClose(wakeIpc);
    }
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        tHvxVemRadContext *radio = node->radios[i];
        if (!radio)
            continue;
        tHvxVemEventArgs tmp;
        memset(&tmp, 0, sizeof tmp);
        tmp.node = node;
        tmp.ctx = radio;
        tmp.radioIdx = radio->radioId;
        tmp.aid = -1;
        cleanUpAllStaContexts(&tmp);
        tmp.ctx = radio;
        freeRadTimers(&tmp);
        if (radio->staHashTable)
            hvxAsfHashTableFree(radio->staHashTable, freeNothing);
        OPENSSL_cleanse(radio, sizeof *radio); // the broadcast key, the static WEP keys
        free(radio);
        node->radios[i] = nullptr;
    }
    freeNodeTimers(node);
    if (node->aaIpc) {
        hvxAsfIpcClose(node->aaIpc);
        node->aaIpc = nullptr;
    }
    vemCloseStatsClient(node);
    // Events still queued hold pool arguments that die with the node.
    if (node->vemEventQ) {
        hvxAsfEventQFree(node->vemEventQ);
        node->vemEventQ = nullptr;
    }
}

} // namespace

// A radio held down for want of settings, now read: announced as the
// driver's indication would have.
static void announceRadio(tHvxVemNodeContext *node, tHvxVemRadContext *radio)
{
    tHvxVemEventArgs *args = allocEventArgs(node);
    if (!args) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return;
    }
    args->ctx = radio;
    args->radioIdx = radio->radioId;
    VEM_LOG(5, "Radio (%d) settings read, radio up", radio->radioId);
    vemPostEvent(node, eNODE_RAD_UP, args);
}

void vemReloadConfig(tHvxVemNodeContext *node)
{
    if (!node)
        return;
    if (readNodeDefaults(node) != 0) {
        // A configuration that cannot be read leaves the running one in force.
        VEM_LOG(3, "Keeping the running configuration");
        return;
    }
    hvxSsmInitStaticConf(nullptr);
    for (int i = 0; i < node->numRadios && i < HVX_VEM_MAX_RADIOS; i++) {
        tHvxVemRadContext *radio = node->radios[i];
        if (!radio)
            continue;
        bool held = !radio->settingsRead;
        if (readRadDefaults(node, radio) == 0)
            radio->settingsRead = 1;
        radio->chlSelStartup = 1;
        if (held && radio->settingsRead)
            announceRadio(node, radio);
    }
    tHvxVemEventArgs tmp;
    memset(&tmp, 0, sizeof tmp);
    tmp.node = node;
    enrlFlgRsp(&tmp);
}

int vemMain(int argc, char **argv)
{
    hvxAsfLogInit("VEM", 3, 0);
    bool foreground = false;
    opterr = 0;
    int opt;
    while ((opt = getopt(argc, argv, "cdvh")) != -1) {
        switch (opt) {
        case 'c':
            hvxAsfLogSetConsole(1);
            break;
        case 'd':
            foreground = true;
            break;
        case 'v':
            if (optind < argc && argv[optind][0] != '-') {
                int level = atoi(argv[optind]);
                if (level < 0 || level > 7)
                    VEM_LOG(3, "Invalid Log Level %d, refused", level);
                else
                    hvxAsfLogSetLevel(level);
            }
            break;
        case 'h':
            printf("%s", kUsage);
            fflush(stdout);
            break;
        default:
            VEM_LOG(3, "Invalid Argument '%c'", opt);
            printf("%s", kUsage);
            fflush(stdout);
            break;
        }
    }
    if (!foreground)
        hvxAsfDaemonize();
    savedPid = getpid();
    install(SIGINT, onStop);
    install(SIGTERM, onStop);
    installInfo(SIGILL, onIll);
    install(SIGHUP, onHup);
    hvxAsfTimerInit(HVX_ASF_TIMER_SIGNAL);

    tHvxVemNodeContext *node = static_cast<tHvxVemNodeContext *>(calloc(1, sizeof(tHvxVemNodeContext)));
    if (!node) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        return 1;
    }
    if (initNodeContext(node) != 0) {
        free(node);
        hvxAsfLogClose();
        return 0;
    }
    gVemNode = node;
    if (gStopRequested) {
        // Stopped before the node context existed: nothing was opened yet.
        VEM_LOG(6, "Stopped during start-up");
        gVemNode = nullptr;
        OPENSSL_cleanse(node->wepKey, sizeof node->wepKey);
        free(node);
        hvxAsfLogClose();
        return 0;
    }
    hvxSsmInitStaticConf(nullptr);

    node->nlIpc = hvxAsfIpcOpen(HVX_ASF_IPC_NETLINK, SOCK_DGRAM, 0);
    if (!node->nlIpc) {
        VEM_LOG(3, "IPC Open failed");
        exit(4);
    }
    if (hvxAsfIpcConnect(node->nlIpc, "localhost", 0, -1) != 0) {
        VEM_LOG(3, "IPC Connect failed");
        exit(5);
    }
    raiseRcvBuf(node->nlIpc, 1 << 20);
    hvxAsfIpcSetFd(node->nlIpc, vemProcessNl, node);

    node->srvIpc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    if (!node->srvIpc) {
        VEM_LOG(3, "IPC Open failed");
        exit(2);
    }
    if (hvxAsfIpcListen(node->srvIpc, HVX_PROG_ID_VEM, HVX_PROG_INSTANCE) != 0) {
        VEM_LOG(3, "IPC Listen failed");
        exit(3);
    }
    raiseRcvBuf(node->srvIpc, 1 << 19);
    hvxAsfIpcFilterSenders(node->srvIpc, nullptr);
    hvxAsfIpcSetFd(node->srvIpc, vemSrvDispatch, node);

    node->vemEventQ = hvxAsfEventQCreate(vemProcessEvent);
    if (!node->vemEventQ) {
        VEM_LOG(3, "Error(%d):Malloc error", errno);
        exit(1);
    }
    tHvxAsfIpc *wakeIpc = openWake();

    sendDrvRegReq(node->nlIpc, CCD_ID_DRV);
    sendDrvRegReq(node->nlIpc, CCD_ID_MAC);
    hvxAsfIpcSetBlockingSelect();

    while (!node->stopFlag) {
        if (gReloadPending) {
            gReloadPending = 0;
            vemReloadConfig(node);
            hvxAsfEventQProcess(node->vemEventQ);
            continue;
        }
        if (hvxAsfIpcDispatch() != 0)
            VEM_LOG(3, "Select error");
        hvxAsfEventQProcess(node->vemEventQ);
    }

    teardown(node, wakeIpc);
    gVemNode = nullptr;
    OPENSSL_cleanse(node->wepKey, sizeof node->wepKey);
    free(node);
    hvxSsmFreeLocalMacAcl();
    hvxAsfLogClose();
    return 0;
}
