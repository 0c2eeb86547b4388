/* The local MAC access list read from /var/1x.conf. */
#ifndef HVX_VEM_LOCAL_MAC_ACL_H
#define HVX_VEM_LOCAL_MAC_ACL_H

#include <stdint.h>

#include "hvxAsfDict.h"

#define HVX_SSM_STATIC_CONF_FILE "/var/1x.conf"

#ifdef __cplusplus
extern "C" {
#endif

int hvxSsmInitStaticConf(const char *path);
int getLocalMacAclSettings(tHvxAsfDict *dict);
int readLocalMacAcls(tHvxAsfDict *dict, int count);
int hvxSsmLookupLocalMacAcl(const uint8_t mac[6]);
/* Current mode and entry count (tests and logs). */
int hvxSsmLocalMacAclMode(void);
int hvxSsmLocalMacAclCount(void);
void hvxSsmFreeLocalMacAcl(void);

#ifdef __cplusplus
}
#endif

#endif
