/* Small services: daemon start, hex and MAC text, the event-notifier
 * notice, memory helpers and the pristine-configuration flag. */
#ifndef HVX_ASF_UTILS_H
#define HVX_ASF_UTILS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HVX_ASF_HEX_MAX_BYTES 1500
#define HVX_ASF_PRISTINE_FLAG "/hvx/config/dynamic/pristine.conf"

void hvxAsfDaemonize(void);
const char *hvxAsfHexString(const uint8_t *bytes, uint32_t length, char separator);
const char *hvxAsfHexStr(const uint8_t *bytes, uint32_t length);
const char *hvxAsfColonHexStr(const uint8_t *bytes, uint32_t length);
/* Overwrites the whole shared hex text buffer; called once key material
 * was formatted into it. */
void hvxAsfHexClear(void);
int hvxAsfAscii2Hex(const char *text, uint8_t *bytes, int maximum);
int hvxAsfStr2MacAddr(const char *text, uint8_t mac[6]);
int hvxAsfHex2Bytes(const char *text, uint8_t *bytes, int maximum);
int hvxAsfStrLen(const char *text);
void *hvxAsfAllocZeroed(uint32_t count, uint32_t size);
void *hvxAsfMemCopy(void *destination, const void *source, uint32_t length);
int hvxAsfIsNotZeroOrAllOnes(uint32_t value);
int hvxAsfPristineFlagExists(void);
void hvxAsfRemovePristineFlag(void);
int hvxAsfCreatePristineFlag(void);
/* The file that path names once every symbolic link on its last component
 * is followed, so that a file can be replaced in its own directory and the
 * link kept. 0, or -3 (out then holds "") with errno ENAMETOOLONG when it
 * does not fit in out, ELOOP when the links do not end in a file, EACCES at
 * a link of another user's in a sticky directory open to everyone that is
 * not theirs (as open() refuses it where links are protected). */
int hvxAsfLinkTarget(const char *path, char *out, size_t outLen);
/* Gives a temporary file written beside target, once it is filled and
 * before it is renamed over target, target's owner and group when that owner
 * is root or the caller (as far as the caller may give them; the file stays
 * the caller's when target is another user's) and a mode: mode itself when
 * not -1, else target's, or 0666 less the umask when there is no target.
 * Until then the file keeps the 0600 it was made with, so no one else reads
 * it while it is filled. */
void hvxAsfTakeTargetOwnerAndMode(int fd, const char *target, int mode);
/* 0 sent; -18 no handle; -19 connect failed; -20 send failed. */
int hvxAsfSendEvNotMsg(uint16_t type, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
