// EAPOL header and EAPOL-Key descriptors: build, parse, MIC, log text.
#include "hvxEapol.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hvxAsfLog.h"
#include "hvxAsfUtils.h"
#include "hvxSsmCrypto.h"
#include "ssmLog.h"

namespace {

// The MIC of descriptor version 1 is HMAC-MD5, of version 2 HMAC-SHA1 cut to 16 bytes.
int computeMic(int version, const uint8_t *data, int len, const uint8_t *key, int keyLen,
               uint8_t mic[16])
{
    // Sized for SHA-1, the longer digest; MD5 fills just the 16 bytes that are copied out.
    uint8_t digest[20];
    if (version == 1) hvxSsmHmacMd5(data, (size_t)len, key, (size_t)keyLen, digest);
    else if (version == 2) hvxSsmHmacSha1(data, (size_t)len, key, (size_t)keyLen, digest);
    else return -3;
    memcpy(mic, digest, 16);
    return 0;
}

// Zeroes the 16-byte field at offset and computes the MIC over the frame
// from the EAPOL header on; the field is left zero.
int micOverFrame(tHvxAsfPacket *packet, int offset, int version, const uint8_t *key, int keyLen,
                 uint8_t mic[16])
{
    uint8_t *frame;
    int len = hvxAsfPacketGetBytes(packet, &frame);
    // The whole field must lie inside the frame before it is overwritten.
    if (len < offset + 16) return -6;
    memset(frame + offset, 0, 16);
    // The 14 bytes skipped are the Ethernet header: two 6-byte addresses and the EtherType. The
    // MIC runs to the end of the packet, so padding must have been trimmed before a check.
    return computeMic(version, frame + 14, len - 14, key, keyLen, mic);
}

// hvxAsfHexStr's buffer is shared; copy a text before composing a second one.
void hexInto(char *out, size_t outLen, const uint8_t *b, uint32_t len)
{
    snprintf(out, outLen, "%s", hvxAsfHexStr(b, len));
}

} // namespace

// Wraps what the packet already holds. The fields are prepended in reverse, so the frame reads
// destination, source, EtherType, version, type, body length. An RSN descriptor without key data
// is 95 bytes: its length field says 95 and the frame becomes 113 bytes.
int writeEapolHeader(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6],
                     uint8_t packetType)
{
    if (!packet || !dst || !src) return -4;
    if (hvxAsfPacketCheckHeadroom(packet, EAPOL_HDR_LEN) != 0) return -1;
    // Taken before the first prepend, because the length field counts the body alone and not the
    // header in front of it.
    int body = hvxAsfPacketGetLen(packet);
    if (body > 0xFFFF) return -3;
    int rc;
    if ((rc = hvxAsfPacketPrepend16(packet, (uint16_t)body)) != 0) return rc;
    if ((rc = hvxAsfPacketPrepend8(packet, packetType)) != 0) return rc;
    // The EAPOL protocol version. hvxEapolParse does not look at this byte in received frames.
    if ((rc = hvxAsfPacketPrepend8(packet, 1)) != 0) return rc;
    if ((rc = hvxAsfPacketPrepend16(packet, EAPOL_ETHERTYPE)) != 0) return rc;
    if ((rc = hvxAsfPacketPrependBytes(packet, src, 6)) != 0) return rc;
    return hvxAsfPacketPrependBytes(packet, dst, 6);
}

int hvxEapolWriteEapPacket(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6])
{
    return writeEapolHeader(packet, dst, src, EAPOL_TYPE_EAP);
}

// A Start frame has no body, so the packet should come in empty; whatever it holds would be
// counted and sent as one.
int hvxEapolWriteStart(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6])
{
    return writeEapolHeader(packet, dst, src, EAPOL_TYPE_START);
}

// Packs the record into the 16-bit key information word: version in bits 0 to 2, key type in bit
// 3, key index in bits 4 and 5, flags from bit 6 up. Version 2 with keyType 1 and keyAck set gives
// 2 + 8 + 0x80 = 0x008A.
int writeKeyInfo(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *r)
{
    if (!packet || !r) return -4;
    uint16_t info = (uint16_t)((r->version & 7) | ((r->keyType & 1) << 3) | ((r->keyIndex << 4) & 0x30));
    // The position in this list is the bit number less 6, so install is bit 6 and encKeyData bit
    // 12. parseKeyInfo has the same list; the two must stay in the same order.
    const int flags[] = {r->install, r->keyAck, r->keyMic, r->secure, r->error, r->request,
                         r->encKeyData};
    for (int i = 0; i < 7; i++)
        if (flags[i]) info |= (uint16_t)(1u << (6 + i));
    return hvxAsfPacketAppend16(packet, info);
}

// RSN and WPA descriptors share this layout and differ in the first byte alone. The fields go out
// in wire order, so the order of the appends is the format. The MIC can't be computed yet, as it
// also covers the EAPOL header that hvxEapolWriteKey adds afterwards.
int writeRsnKeyDesc(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *r, int descType)
{
    if (!packet || !r) return -4;
    // A length without data would promise the receiver bytes that can't be supplied.
    if (r->keyDataLength && !r->keyData) return -3;
    static const uint8_t zeroMic[16] = {};
    int rc;
    if ((rc = hvxAsfPacketAppend8(packet, (uint8_t)descType)) != 0) return rc;
    if ((rc = writeKeyInfo(packet, r)) != 0) return rc;
    if ((rc = hvxAsfPacketAppend16(packet, r->keyLength)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->replayCounter, 8)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->keyNonce, 32)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->keyIv, 16)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->keyRsc, 8)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->keyId, 8)) != 0) return rc;
    // Holds the place for writeRsnKeyMic. The field starts 77 bytes into the descriptor, which is
    // byte 95 of the finished frame, and EAPOL_RSN_MIC_OFFSET has to match that.
    if ((rc = hvxAsfPacketAppendBytes(packet, zeroMic, 16)) != 0) return rc;
    if ((rc = hvxAsfPacketAppend16(packet, r->keyDataLength)) != 0) return rc;
    if (r->keyDataLength) return hvxAsfPacketAppendBytes(packet, r->keyData, r->keyDataLength);
    return 0;
}

int writeLegacyRc4KeyDesc(tHvxAsfPacket *packet, const tHvxEapolRc4KeyDesc *r)
{
    if (!packet || !r) return -4;
    // Key bytes may be absent from a unicast descriptor only. keyLength is still written then, so
    // the receiver learns the length without getting the key.
    if (!r->key && !r->unicast) {
        SSM_LOG(4, "Cannot send legacy RC4 key descriptor with NULL broadcast key!");
        return -3;
    }
    static const uint8_t zeroSig[16] = {};
    int rc;
    if ((rc = hvxAsfPacketAppend8(packet, EAPOL_KEY_DESC_RC4)) != 0) return rc;
    if ((rc = hvxAsfPacketAppend16(packet, r->keyLength)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->replayCounter, 8)) != 0) return rc;
    if ((rc = hvxAsfPacketAppendBytes(packet, r->keyIv, 16)) != 0) return rc;
    // The top bit marks a unicast key and the low seven bits hold the index: unicast with index 3
    // is 0x83.
    uint8_t index = (uint8_t)((r->unicast ? 0x80 : 0) | (r->keyIndex & 0x7F));
    if ((rc = hvxAsfPacketAppend8(packet, index)) != 0) return rc;
    // Zero until writeLegacyRc4KeyMic fills it in, once the EAPOL header is in front. It begins at
    // byte 28 of the descriptor, byte 46 of the frame.
    if ((rc = hvxAsfPacketAppendBytes(packet, zeroSig, 16)) != 0) return rc;
    if (r->key && r->keyLength) return hvxAsfPacketAppendBytes(packet, r->key, r->keyLength);
    return 0;
}

// The key and the record's keyMic flag have to agree. With neither, the frame goes out with a zero
// MIC field, as the first message of a handshake does; with one but not the other, the call fails,
// so the flag on the wire matches what the field holds.
int writeRsnKeyMic(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *r, const uint8_t *micKey,
                   int micKeyLen)
{
    if (!packet || !r) return -4;
    if (!micKey) {
        if (!r->keyMic) return 0;
        SSM_LOG(4, "micFlag is set but MIC key not provided!");
        return -3;
    }
    if (micKeyLen <= 0 || !r->keyMic) {
        SSM_LOG(4, "MIC key provided but micKeyLen or micFlag is not set!");
        return -3;
    }
    // writeKeyInfo packs whatever three bits the version has, but a MIC can be computed for
    // versions 1 and 2 alone.
    if (r->version != 1 && r->version != 2) return -3;
    uint8_t mic[16];
    int rc = micOverFrame(packet, EAPOL_RSN_MIC_OFFSET, r->version, micKey, micKeyLen, mic);
    if (rc) return rc;
    uint8_t *frame;
    hvxAsfPacketGetBytes(packet, &frame);
    // Stored only after the computation, which has to run over a zeroed field just as the
    // receiver's will.
    memcpy(frame + EAPOL_RSN_MIC_OFFSET, mic, 16);
    return 0;
}

// The signature is mandatory here: there is no flag in this descriptor to say that it is missing,
// so a missing key is an error and not a frame without a MIC.
int writeLegacyRc4KeyMic(tHvxAsfPacket *packet, const tHvxEapolRc4KeyDesc *r, const uint8_t *key,
                         int keyLen)
{
    if (!packet || !r) return -4;
    if (!key || keyLen <= 0) {
        SSM_LOG(4, "Illegal MIC key of len %d!", keyLen);
        return -3;
    }
    uint8_t mic[16];
    // This descriptor has no version field; 1 selects HMAC-MD5 in computeMic.
    int rc = micOverFrame(packet, EAPOL_RC4_SIG_OFFSET, 1, key, keyLen, mic);
    if (rc) return rc;
    uint8_t *frame;
    hvxAsfPacketGetBytes(packet, &frame);
    memcpy(frame + EAPOL_RC4_SIG_OFFSET, mic, 16);
    return 0;
}

// Builds a complete frame in a packet that should start empty. The order is fixed: descriptor,
// then header, whose length counts the descriptor, then MIC, which covers both. record is cast by
// descType, so the two must belong together. Errors from writing the descriptor come back
// unchanged, while those from the header or the MIC become -1.
int hvxEapolWriteKey(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6],
                     int descType, void *record, const uint8_t *micKey, int micKeyLen)
{
    if (!packet || !record) return -4;
    int rc;
    if (descType == EAPOL_KEY_DESC_RC4)
        rc = writeLegacyRc4KeyDesc(packet, (const tHvxEapolRc4KeyDesc *)record);
    else if (descType == EAPOL_KEY_DESC_RSN || descType == EAPOL_KEY_DESC_WPA)
        rc = writeRsnKeyDesc(packet, (const tHvxEapolRsnKeyDesc *)record, descType);
    else
        return -3;
    if (rc < 0) return rc;
    if (writeEapolHeader(packet, dst, src, EAPOL_TYPE_KEY) != 0) return -1;
    if (descType == EAPOL_KEY_DESC_RC4)
        rc = writeLegacyRc4KeyMic(packet, (const tHvxEapolRc4KeyDesc *)record, micKey, micKeyLen);
    else
        rc = writeRsnKeyMic(packet, (const tHvxEapolRsnKeyDesc *)record, micKey, micKeyLen);
    return rc == 0 ? 0 : -1;
}

// Returns the body length and points the three outputs into the packet, which must outlive them.
// They are set before the body length is checked, so they mean something only when the result is
// not negative.
int hvxEapolParse(tHvxAsfPacket *packet, uint8_t **dst, uint8_t **src, uint8_t **packetType)
{
    if (!packet || !dst || !src || !packetType) return -4;
    uint8_t *frame;
    int len = hvxAsfPacketGetBytes(packet, &frame);
    if (len < EAPOL_HDR_LEN) {
        SSM_LOG(6, "Refusing EAPOL frame of len %d: shorter than its header", len);
        return -3;
    }
    if (hvxAsfLogGetLevel() >= 7)
        SSM_LOG(7, "Parsing EAPOL packet of len %d: \n%s", len, hvxAsfPacketHexStr(packet));
    if ((frame[12] << 8 | frame[13]) != EAPOL_ETHERTYPE) return -3;
    *dst = frame;
    *src = frame + 6;
    *packetType = frame + 15;
    int body = frame[16] << 8 | frame[17];
    int present = len - EAPOL_HDR_LEN;
    if (body > present) {
        SSM_LOG(6, "Refusing EAPOL frame: body length %d exceeds the %d bytes present", body,
                present);
        return -3;
    }
    // Short Ethernet frames arrive padded: 60 bytes with a body length of 5 have 42 present, so 37
    // are cut. Without this the padding would be taken into the MIC and be read as key bytes by
    // parseLegacyRc4KeyDesc.
    if (body < present) hvxAsfPacketTrimTail(packet, present - body);
    return body;
}

// The reverse of writeKeyInfo. Versions other than 1 and 2 are refused here because computeMic has
// no algorithm for them.
int parseKeyInfo(tHvxAsfPacket *packet, tHvxEapolRsnKeyDesc *r)
{
    uint16_t info;
    int rc = hvxAsfPacketGet16(packet, &info);
    if (rc) return rc;
    r->version = info & 7;
    if (r->version != 1 && r->version != 2) {
        SSM_LOG(6, "Refusing EAPOL-Key descriptor version %d", r->version);
        return -3;
    }
    r->keyType = (info >> 3) & 1;
    r->keyIndex = (info >> 4) & 3;
    int *flags[] = {&r->install, &r->keyAck, &r->keyMic, &r->secure, &r->error, &r->request,
                    &r->encKeyData};
    for (int i = 0; i < 7; i++) *flags[i] = (info >> (6 + i)) & 1;
    return 0;
}

// Reads the descriptor from the front of the packet, consuming it. On success the caller owns the
// record and releases it with hvxEapolKeyFreeDesc; on failure all is freed here and *out is left
// as it was.
int parseRsnKeyDesc(tHvxAsfPacket *packet, tHvxEapolRsnKeyDesc **out)
{
    uint8_t type;
    int rc = hvxAsfPacketGet8(packet, &type);
    if (rc) return rc;
    // Zeroed memory leaves keyData null, so the cleanup at fail can free it even when no key data
    // was allocated.
    auto *r = (tHvxEapolRsnKeyDesc *)calloc(1, sizeof(tHvxEapolRsnKeyDesc));
    if (!r) {
        SSM_LOG(3, "Could not malloc EAPOL-Key Descriptor for RSN");
        return -2;
    }
    uint8_t *p;
    // The fixed-size fields in wire order, matching the appends in writeRsnKeyDesc. The table
    // stands ahead of the first goto because C++ does not allow a jump past an initialised
    // variable.
    struct Field {
        uint8_t *dst;
        int n;
    } fields[] = {{r->replayCounter, 8}, {r->keyNonce, 32}, {r->keyIv, 16},
                  {r->keyRsc, 8},        {r->keyId, 8},     {r->mic, 16}};
    if ((rc = parseKeyInfo(packet, r)) != 0) goto fail;
    if ((rc = hvxAsfPacketGet16(packet, &r->keyLength)) != 0) goto fail;
    for (auto &f : fields) {
        if ((rc = hvxAsfPacketPullBytes(packet, f.n, &p)) != 0) goto fail;
        memcpy(f.dst, p, (size_t)f.n);
    }
    if ((rc = hvxAsfPacketGet16(packet, &r->keyDataLength)) != 0) goto fail;
    if (r->keyDataLength) {
        // The length comes from the sender, so the pull has to succeed before that many bytes are
        // allocated and copied.
        if ((rc = hvxAsfPacketPullBytes(packet, r->keyDataLength, &p)) != 0) {
            SSM_LOG(6, "Refusing EAPOL-Key frame: key data length %d runs past its end",
                    r->keyDataLength);
            goto fail;
        }
        r->keyData = (uint8_t *)malloc(r->keyDataLength);
        if (!r->keyData) {
            SSM_LOG(3, "Could not allocate RSN key bytes!");
            rc = -2;
            goto fail;
        }
        // The record gets its own copy and does not depend on the packet's lifetime.
        memcpy(r->keyData, p, r->keyDataLength);
    }
    *out = r;
    return 0;
fail:
    free(r->keyData);
    free(r);
    return rc;
}

// Ownership and cleanup are as in parseRsnKeyDesc: the caller gets a record on success and nothing
// on failure.
int parseLegacyRc4KeyDesc(tHvxAsfPacket *packet, tHvxEapolRc4KeyDesc **out)
{
    uint8_t type;
    int rc = hvxAsfPacketGet8(packet, &type);
    if (rc) return rc;
    auto *r = (tHvxEapolRc4KeyDesc *)calloc(1, sizeof(tHvxEapolRc4KeyDesc));
    if (!r) {
        SSM_LOG(3, "Could not malloc EAPOL-Key Descriptor for legacy RC4!");
        return -2;
    }
    uint8_t *p;
    uint8_t index;
    int rest;
    if ((rc = hvxAsfPacketGet16(packet, &r->keyLength)) != 0) goto fail;
    if ((rc = hvxAsfPacketPullBytes(packet, 8, &p)) != 0) goto fail;
    memcpy(r->replayCounter, p, 8);
    if ((rc = hvxAsfPacketPullBytes(packet, 16, &p)) != 0) goto fail;
    memcpy(r->keyIv, p, 16);
    if ((rc = hvxAsfPacketGet8(packet, &index)) != 0) goto fail;
    r->unicast = index >> 7;
    r->keyIndex = index & 0x7F;
    if ((rc = hvxAsfPacketPullBytes(packet, 16, &p)) != 0) goto fail;
    memcpy(r->signature, p, 16);
    // The key is whatever follows the signature, however long keyLength says it is. With keyLength
    // 13 and nothing left, key stays null and keyBytesHeld 0; with 5 bytes left, keyBytesHeld is
    // 5. Code that reads the key must go by keyBytesHeld.
    rest = hvxAsfPacketGetLen(packet);
    if (rest > 0) {
        hvxAsfPacketPullBytes(packet, rest, &p);
        r->key = (uint8_t *)malloc((size_t)rest);
        if (!r->key) {
            SSM_LOG(3, "Could not allocate WEP RC4 key bytes!");
            rc = -2;
            goto fail;
        }
        memcpy(r->key, p, (size_t)rest);
        r->keyBytesHeld = (uint16_t)rest;
    }
    *out = r;
    return 0;
fail:
    free(r->key);
    free(r);
    return rc;
}

// Expects the whole frame, from the destination address on, already trimmed by hvxEapolParse. The
// first body byte picks the record type; descType and record are set on success only, and the
// caller frees the record with hvxEapolKeyFreeDesc.
int hvxEapolParseKey(tHvxAsfPacket *packet, int *descType, void **record)
{
    if (!packet) return -4;
    if (!descType || !record) return -4;
    int entryLen = hvxAsfPacketGetLen(packet);
    SSM_LOG(7, "Parsing EAPOL-Key frame of len %d", entryLen);
    // The extra byte guarantees that the descriptor type can be read once the header is cut off.
    if (entryLen < EAPOL_HDR_LEN + 1) {
        SSM_LOG(6, "Refusing EAPOL-Key frame of len %d: no descriptor", entryLen);
        return -3;
    }
    // Moves the start of the packet without losing the bytes, which the extension at the end
    // relies on. A 113-byte frame drops to 95 here, to 0 after an RSN parse without key data, and
    // is then extended by 113.
    hvxAsfPacketTrimHead(packet, EAPOL_HDR_LEN);
    uint8_t *body;
    hvxAsfPacketGetBytes(packet, &body);
    int rc;
    if (body[0] == EAPOL_KEY_DESC_RC4) {
        tHvxEapolRc4KeyDesc *r = nullptr;
        rc = parseLegacyRc4KeyDesc(packet, &r);
        if (rc == 0) {
            *descType = EAPOL_KEY_DESC_RC4;
            *record = r;
        }
    } else if (body[0] == EAPOL_KEY_DESC_RSN || body[0] == EAPOL_KEY_DESC_WPA) {
        int type = body[0];
        tHvxEapolRsnKeyDesc *r = nullptr;
        rc = parseRsnKeyDesc(packet, &r);
        if (rc == 0) {
            *descType = type == EAPOL_KEY_DESC_RSN ? EAPOL_KEY_DESC_RSN : EAPOL_KEY_DESC_WPA;
            *record = r;
        }
    } else {
        SSM_LOG(6, "Received unknown EAPOL-Key descriptor: %d", body[0]);
        rc = -3;
    }
    // Give the frame back whole, so its MIC can be checked in place.
    hvxAsfPacketExtendHead(packet, entryLen - hvxAsfPacketGetLen(packet));
    return rc;
}

// The received MIC is saved first, because micOverFrame zeroes it in the frame. It is not put
// back, so a frame can be checked once; a second check would compare against zeros. The record's
// mic still holds the received value.
int checkRsnKeyMic(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *r, const uint8_t *key,
                   int keyLen)
{
    if (!packet || !r) return -4;
    if (!r->keyMic) return -3;
    if (!key || keyLen <= 0) return -3;
    uint8_t *frame;
    int len = hvxAsfPacketGetBytes(packet, &frame);
    // The frame must reach past the fixed part of the descriptor, which includes the MIC field
    // about to be read.
    if (len < EAPOL_RSN_KEY_DATA_OFFSET) return -6;
    uint8_t saved[16], mic[16];
    memcpy(saved, frame + EAPOL_RSN_MIC_OFFSET, 16);
    int rc = micOverFrame(packet, EAPOL_RSN_MIC_OFFSET, r->version, key, keyLen, mic);
    if (rc) return rc;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing does not reveal
    // how much of a MIC was right.
    return CRYPTO_memcmp(saved, mic, 16) == 0 ? 0 : HVX_SSM_RC_MIC_FAILURE;
}

// Works like checkRsnKeyMic and also leaves the field zero, but the algorithm is fixed to HMAC-MD5
// and there is no MIC flag to consult.
int checkLegacyRc4KeyMic(tHvxAsfPacket *packet, const tHvxEapolRc4KeyDesc *r, const uint8_t *key,
                         int keyLen)
{
    if (!packet || !r) return -4;
    if (!key || keyLen <= 0) return -3;
    uint8_t *frame;
    int len = hvxAsfPacketGetBytes(packet, &frame);
    if (len < EAPOL_RC4_KEY_OFFSET) return -6;
    uint8_t saved[16], mic[16];
    memcpy(saved, frame + EAPOL_RC4_SIG_OFFSET, 16);
    int rc = micOverFrame(packet, EAPOL_RC4_SIG_OFFSET, 1, key, keyLen, mic);
    if (rc) return rc;
    return CRYPTO_memcmp(saved, mic, 16) == 0 ? 0 : HVX_SSM_RC_MIC_FAILURE;
}

// layout names the shape of the record, not the type byte of the frame: EAPOL_KEY_DESC_WPA stands
// for tHvxEapolRsnKeyDesc. Values other than that and EAPOL_KEY_DESC_RC4 return -3,
// EAPOL_KEY_DESC_RSN among them.
int hvxEapolKeyCheckMic(tHvxAsfPacket *packet, int layout, const void *record, const uint8_t *key,
                        int keyLen)
{
    if (!packet || !record) return -4;
    if (layout == EAPOL_KEY_DESC_WPA)
        return checkRsnKeyMic(packet, (const tHvxEapolRsnKeyDesc *)record, key, keyLen);
    if (layout == EAPOL_KEY_DESC_RC4)
        return checkLegacyRc4KeyMic(packet, (const tHvxEapolRc4KeyDesc *)record, key, keyLen);
    return -3;
}

// descType must be the one hvxEapolParseKey gave with the record, since it decides where the key
// pointer lies. For an unknown type that place can't be known, so the record alone is freed.
int hvxEapolKeyFreeDesc(int descType, void *record)
{
    if (!record) return -4;
    if (descType == EAPOL_KEY_DESC_RC4) {
        free(((tHvxEapolRc4KeyDesc *)record)->key);
    } else if (descType == EAPOL_KEY_DESC_RSN || descType == EAPOL_KEY_DESC_WPA) {
        free(((tHvxEapolRsnKeyDesc *)record)->keyData);
    } else {
        SSM_LOG(4, "Asked to free illegal type: %d", descType);
    }
    free(record);
    return 0;
}

const char *hvxEapolTypeStr(int packetType)
{
    static const char *const kNames[] = {"EAP", "START", "LOGOFF", "KEY", "ALERT"};
    return packetType >= 0 && packetType <= 4 ? kNames[packetType] : "UNKNOWN";
}

// Reads the first 18 bytes, so the caller must have checked the frame's length. The text lives in
// a static buffer until the next call.
const char *hvxEapolHdrStr(const uint8_t *frame)
{
    static char buf[128];
    if (!frame) return "";
    char dst[24], src[24];
    hexInto(dst, sizeof dst, frame, 6);
    hexInto(src, sizeof src, frame + 6, 6);
    snprintf(buf, sizeof buf, "DST=%s, SRC=%s, TYPE=%s(%.2x) PAYLD LEN=%d", dst, src,
             hvxEapolTypeStr(frame[15]), frame[15], frame[16] << 8 | frame[17]);
    return buf;
}

// Key bytes and key data are logged at level 7 only; level 6 gets the fields that identify a
// message. Each message takes at most one hvxAsfHexStr text, because a second would overwrite the
// first.
int hvxEapolKeyLogDesc(int descType, const void *record)
{
    if (!record) return -4;
    if (descType == EAPOL_KEY_DESC_RC4) {
        auto *r = (const tHvxEapolRc4KeyDesc *)record;
        hvxAsfLogMsg(6, nullptr, 0, nullptr, "     Key-Desc type=RC4 (legacy) pw=%d, id=%d",
                     r->unicast, r->keyIndex);
        // A received record shows no more key bytes than it holds.
        uint32_t shown = r->keyBytesHeld && r->keyBytesHeld < r->keyLength ? r->keyBytesHeld
                                                                            : r->keyLength;
        // A keyBytesHeld of 0 with a key present means a record not filled by the parser, where
        // keyLength is the count to go by.
        hvxAsfLogMsg(7, nullptr, 0, nullptr, "    KeyLen=%d, key=%s", r->keyLength,
                     r->key ? hvxAsfHexStr(r->key, shown) : "null");
        hvxAsfLogMsg(6, nullptr, 0, nullptr, "     Key-Desc replayCtr=%s",
                     hvxAsfHexStr(r->replayCounter, 8));
        hvxAsfLogMsg(7, nullptr, 0, nullptr, "    KeyIv=%s", hvxAsfHexStr(r->keyIv, 16));
        return 0;
    }
    if (descType != EAPOL_KEY_DESC_RSN && descType != EAPOL_KEY_DESC_WPA) {
        SSM_LOG(4, "Unknown EAPOL key descriptor type: %d", descType);
        return -3;
    }
    auto *r = (const tHvxEapolRsnKeyDesc *)record;
    hvxAsfLogMsg(6, nullptr, 0, nullptr,
                 "     Key-Desc type=%s vers=%d, pw=%d, id=%d, ins=%d, ack=%d, mic=%d, sec=%d, "
                 "err=%d, req=%d",
                 descType == EAPOL_KEY_DESC_RSN ? "RSN" : "WPA", r->version, r->keyType,
                 r->keyIndex, r->install, r->keyAck, r->keyMic, r->secure, r->error, r->request);
    hvxAsfLogMsg(7, nullptr, 0, nullptr, "    KeyLen=%d, keyDataLen=%d, keyData=%s", r->keyLength,
                 r->keyDataLength, r->keyData ? hvxAsfHexStr(r->keyData, r->keyDataLength) : "");
    hvxAsfLogMsg(6, nullptr, 0, nullptr, "     Key-Desc replayCtr=%s",
                 hvxAsfHexStr(r->replayCounter, 8));
    // The first and last four of the 32 bytes are enough to tell the nonces of different messages
    // apart in a log.
    const uint8_t *n = r->keyNonce;
    hvxAsfLogMsg(6, nullptr, 0, nullptr,
                 "     Key-Desc keyNonce=%.2x:%.2x:%.2x:%.2x:...:%.2x:%.2x:%.2x:%.2x", n[0], n[1],
                 n[2], n[3], n[28], n[29], n[30], n[31]);
    hvxAsfLogMsg(7, nullptr, 0, nullptr, "    KeyIv=%s", hvxAsfHexStr(r->keyIv, 16));
    hvxAsfLogMsg(7, nullptr, 0, nullptr, "    KeyRecvSeqCtr=%s", hvxAsfHexStr(r->keyRsc, 8));
    if (descType == EAPOL_KEY_DESC_WPA)
        hvxAsfLogMsg(7, nullptr, 0, nullptr, "    KeyId=%s", hvxAsfHexStr(r->keyId, 8));
    return 0;
}
