/* Bounded big-endian reads over a received body: every read checks the
 * bytes left first, and a failed read leaves the reader exhausted. */
#ifndef HVX_VEM_READER_H
#define HVX_VEM_READER_H

#include <stdint.h>
#include <string.h>

#include "hvxVemLimSendMsgs.h"

/* The reader keeps pointers into body and copies nothing, so body must outlive it. A len of zero
   or less gives an empty reader. */
static inline tHvxVemReader vemReader(const uint8_t *body, int len)
{
    tHvxVemReader r;
    r.pos = body;
    r.end = body + (len > 0 ? len : 0);
    return r;
}

static inline int vemLeft(const tHvxVemReader *r) { return (int)(r->end - r->pos); }

/* Jumping to the end makes later reads of one byte or more fail as well, so a chain of reads
   cannot resume halfway through a field. */
static inline int vemFail(tHvxVemReader *r)
{
    r->pos = r->end;
    return -1;
}

static inline int vemGet8(tHvxVemReader *r, uint8_t *v)
{
    if (vemLeft(r) < 1)
        return vemFail(r);
    *v = *r->pos++;
    return 0;
}

static inline int vemGet16(tHvxVemReader *r, uint16_t *v)
{
    if (vemLeft(r) < 2)
        return vemFail(r);
    *v = hvxAsfGet16(r->pos);
    r->pos += 2;
    return 0;
}

static inline int vemGet32(tHvxVemReader *r, uint32_t *v)
{
    if (vemLeft(r) < 4)
        return vemFail(r);
    *v = hvxAsfGet32(r->pos);
    r->pos += 4;
    return 0;
}

static inline int vemGetBytes(tHvxVemReader *r, void *out, int n)
{
    /* The sign is tested first because a negative n would turn into a huge size_t in memcpy. */
    if (n < 0 || vemLeft(r) < n)
        return vemFail(r);
    if (n)
        memcpy(out, r->pos, (size_t)n);
    r->pos += n;
    return 0;
}

#endif
