/* Shared-memory port map: program id and instance -> loopback port. */
#ifndef HVX_ASF_PORTMAP_H
#define HVX_ASF_PORTMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HVX_ASF_PM_BASE_ID 5000000u
#define HVX_ASF_PM_SLOTS 29
#define HVX_ASF_PM_ENTRIES 4
#define HVX_ASF_PM_SLOT_LEN 52
#define HVX_ASF_PM_SIZE 1508
#define HVX_ASF_PM_PROTO_UDP 17
#define HVX_ASF_PM_PROTO_TCP 6
#define HVX_ASF_PM_INSTANCE 1001

#define HVX_ASF_PID_VEM 5000002u
#define HVX_ASF_PID_ZAQ 5000003u
#define HVX_ASF_PID_EVNOT 5000009u

/* Every field is a big-endian u32 in shared memory: read and write it with
 * hvxAsfGet32/hvxAsfPut32, never directly. */
typedef struct tHvxAsfPortMapEntry {
    uint8_t instance[4];
    uint8_t udpPort[4];
    uint8_t tcpPort[4];
} tHvxAsfPortMapEntry;

typedef struct tHvxAsfPortMapSlot {
    uint8_t count[4];
    tHvxAsfPortMapEntry entry[HVX_ASF_PM_ENTRIES];
} tHvxAsfPortMapSlot;

typedef struct tHvxAsfPortMap {
    tHvxAsfPortMapSlot slot[HVX_ASF_PM_SLOTS];
} tHvxAsfPortMap;

tHvxAsfPortMap *hvxAsfAttachPortMapAddr(void);
void hvxAsfDetachPortMapAddr(tHvxAsfPortMap *map);
int hvxAsfPmSet(uint32_t programId, uint32_t instance, int protocol, uint32_t port);
int hvxAsfPmUnSet(uint32_t programId, uint32_t instance, int protocol);
/* The port published for the program, or -1: errno ENOENT when the map
 * holds none (the program is not running), else why the map was not read. */
int hvxAsfPmGetPort(const char *host, uint32_t programId, uint32_t instance, int protocol);
int hvxAsfPmDump(void);

#ifdef __cplusplus
}
#endif

#endif
