/* The radio information record of the management protocol: the radio
 * manager answers eVEM_NM_RAD_INFO_REQ with one record per radio, back to
 * back after the message header, and the SDK library reads them. On the
 * wire a record is 29 bytes, multi-byte fields big-endian, followed by
 * numChan channel numbers of one byte each. */
#ifndef HVX_VEM_NM_RAD_INFO_H
#define HVX_VEM_NM_RAD_INFO_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hvxAsfMisc.h"

#define VEM_NM_RAD_INFO_HEAD_LEN 29 /* fixed part, before the channels */
#define VEM_NM_RAD_INFO_MAX_CHAN 59

typedef struct tVemNmRadInfo {
    char countryCode[3]; /* not terminated */
    uint16_t productId;
    uint16_t boardRevId;
    uint16_t boardMajorRevId;
    uint16_t boardMinorRevId;
    uint32_t totalStaAssociated;
    int8_t operChanRssi;
    uint16_t numStas;
    uint16_t channelUtilizations;
    uint32_t extAntFlag;
    uint8_t numTxChain;
    uint8_t numRxChain;
    uint8_t productBands; /* 0: a 2.4 GHz-only (802.11b/g) product */
    uint8_t chnBondAllowed;
    uint8_t numChan;
    uint8_t channels[VEM_NM_RAD_INFO_MAX_CHAN];
} tVemNmRadInfo;

/* Room one record may need on the wire. */
#define VEM_NM_RAD_INFO_MAX_LEN (VEM_NM_RAD_INFO_HEAD_LEN + VEM_NM_RAD_INFO_MAX_CHAN)

/* Writes the record at out, numChan capped at 59, and returns the end; the
 * caller gives room for VEM_NM_RAD_INFO_MAX_LEN bytes. */
static inline uint8_t *vemNmRadInfoPut(uint8_t *out, const tVemNmRadInfo *r)
{
    uint8_t n = r->numChan > VEM_NM_RAD_INFO_MAX_CHAN ? VEM_NM_RAD_INFO_MAX_CHAN : r->numChan;
    memcpy(out, r->countryCode, 3);
    out = hvxAsfPut16(out + 3, r->productId);
    out = hvxAsfPut16(out, r->boardRevId);
    out = hvxAsfPut16(out, r->boardMajorRevId);
    out = hvxAsfPut16(out, r->boardMinorRevId);
    out = hvxAsfPut32(out, r->totalStaAssociated);
    *out++ = (uint8_t)r->operChanRssi;
    out = hvxAsfPut16(out, r->numStas);
    out = hvxAsfPut16(out, r->channelUtilizations);
    out = hvxAsfPut32(out, r->extAntFlag);
    *out++ = r->numTxChain;
    *out++ = r->numRxChain;
    *out++ = r->productBands;
    *out++ = r->chnBondAllowed;
    *out++ = n;
    memcpy(out, r->channels, n);
    return out + n;
}

/* Results of vemNmRadInfoGet. */
#define VEM_NM_RAD_INFO_OK 0
#define VEM_NM_RAD_INFO_SHORT_HEAD (-1)    /* fewer bytes than the fixed part */
#define VEM_NM_RAD_INFO_BAD_NUM_CHAN (-2)  /* numChan of 60 or more */
#define VEM_NM_RAD_INFO_SHORT_CHANS (-3)   /* fewer bytes than numChan channels */

/* Reads one record from the avail bytes at in into r and sets *used to its
 * length; nothing is read beyond avail, and r is written only when the whole
 * record is there. */
static inline int vemNmRadInfoGet(const uint8_t *in, size_t avail, tVemNmRadInfo *r, size_t *used)
{
    uint8_t n;
    if (avail < VEM_NM_RAD_INFO_HEAD_LEN)
        return VEM_NM_RAD_INFO_SHORT_HEAD;
    n = in[28];
    if (n > VEM_NM_RAD_INFO_MAX_CHAN)
        return VEM_NM_RAD_INFO_BAD_NUM_CHAN;
    if (avail < (size_t)VEM_NM_RAD_INFO_HEAD_LEN + n)
        return VEM_NM_RAD_INFO_SHORT_CHANS;
    memcpy(r->countryCode, in, 3);
    r->productId = hvxAsfGet16(in + 3);
    r->boardRevId = hvxAsfGet16(in + 5);
    r->boardMajorRevId = hvxAsfGet16(in + 7);
    r->boardMinorRevId = hvxAsfGet16(in + 9);
    r->totalStaAssociated = hvxAsfGet32(in + 11);
    r->operChanRssi = (int8_t)in[15];
    r->numStas = hvxAsfGet16(in + 16);
    r->channelUtilizations = hvxAsfGet16(in + 18);
    r->extAntFlag = hvxAsfGet32(in + 20);
    r->numTxChain = in[24];
    r->numRxChain = in[25];
    r->productBands = in[26];
    r->chnBondAllowed = in[27];
    r->numChan = n;
    memcpy(r->channels, in + VEM_NM_RAD_INFO_HEAD_LEN, n);
    *used = (size_t)VEM_NM_RAD_INFO_HEAD_LEN + n;
    return VEM_NM_RAD_INFO_OK;
}

#endif
