// The port a daemon published in the port map, for what starts the daemons
// one after another: the next may start only once the one before can be
// reached.
#pragma once

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdint>

#include "hvxAsfPortMap.h"

namespace hvxpeer {

// The program's UDP port (instance 1001), -1 while none is published. The
// map is read only once it is a daemon's own (this user's alone, of the
// map's size): the framework's lookup makes the map when it is missing and
// takes the key from another user's segment, which would race the daemon
// for it, and a test that set such a segment up for the daemon to replace.
inline int publishedPort(uint32_t programId)
{
    int id = shmget(ftok("/dev/null", 'l'), 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    uid_t me = geteuid();
    if (ds.shm_perm.uid != me || ds.shm_perm.cuid != me || (ds.shm_perm.mode & 077) != 0 ||
        ds.shm_segsz != HVX_ASF_PM_SIZE)
        return -1;
    return hvxAsfPmGetPort("127.0.0.1", programId, HVX_ASF_PM_INSTANCE, HVX_ASF_PM_PROTO_UDP);
}

} // namespace hvxpeer
