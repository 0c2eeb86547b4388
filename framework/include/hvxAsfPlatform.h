/* Where the framework meets the machine it runs on.
 * Unset, every seam behaves as on the device. */
#ifndef HVX_ASF_PLATFORM_H
#define HVX_ASF_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes $HVX_ROOT followed by path into out (path unchanged when HVX_ROOT
 * is unset or empty). 0, or -3 when it does not fit (out then holds ""). */
int hvxAsfRootPath(const char *path, char *out, size_t outLen);

/* Netlink port id that a netlink handle connects to: the number in
 * HVX_NL_PEER (decimal or 0x hex) when set and valid, else 0, the kernel. */
uint32_t hvxAsfNlPeerPortId(void);

#ifdef __cplusplus
}
#endif

#endif
