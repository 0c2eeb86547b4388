// The system's key and the tag it gives each loopback datagram: a mark
// proves only a capability, which programs any user may run can hold; the
// tag proves a sender that could read a file only root can read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hvxAsfIpc.h"

namespace hvxasf {

constexpr size_t kTagLen = HVX_ASF_IPC_TAG_LEN;

// Reads the key, or makes it where none is yet, once per process. False
// after a line said once (errno set) where it can be neither read nor made.
bool ipcKeyReady();

// Forgets the key read, so that the next use reads or makes it again (and
// says again where it can do neither): for tests, which play several
// programs in one process.
void ipcKeyForget();

// The tag of a message sent from fromPort to toPort (host order). The key
// must be ready.
void ipcTag(uint16_t fromPort, uint16_t toPort, const uint8_t *msg, size_t len, uint8_t tag[kTagLen]);

// Whether tag is the message's, compared in constant time; false too where
// the key is not ready.
bool ipcTagRight(uint16_t fromPort, uint16_t toPort, const uint8_t *msg, size_t len, const uint8_t tag[kTagLen]);

// Where a load of the key may meet another program's: the directory found
// missing, before it is made; a file at the key's name judged not root's
// alone, before it is replaced.
enum class KeyPoint { NoDirectory, Judged };

// Called at each such point where set: for tests, which act there as
// another program would. Null in the product.
extern void (*ipcKeyTestPoint)(KeyPoint where);

} // namespace hvxasf
