// One fuzz target over every parser of outside bytes: the first byte picks it
// (its low two bits; bit 2 has RADIUS answers re-signed). Seeds: fuzz_seeds/,
// written by make_fuzz_seeds.py.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "hvxEap.h"
#include "hvxEapol.h"
#include "hvxRad.h"
#include "hvxSsmCrypto.h"
#include "hvxSsmIe.h"

namespace {

tHvxAsfPacket *packetOf(const uint8_t *data, size_t size, int headroom)
{
    tHvxAsfPacket *p = nullptr;
    // No room behind the bytes beyond what the allocator rounds up to.
    if (hvxAsfPacketAllocateExplicit(&p, (uint32_t)size + (uint32_t)headroom + (size + headroom == 0),
                                     (uint32_t)headroom) != 0)
        return nullptr;
    hvxAsfPacketAppendBytes(p, data, (int)size);
    return p;
}

void fuzzEapol(const uint8_t *data, size_t size)
{
    tHvxAsfPacket *p = packetOf(data, size, 0);
    if (!p) return;
    uint8_t *dst, *src, *type;
    if (hvxEapolParse(p, &dst, &src, &type) >= 0) {
        hvxEapolHdrStr(dst);
        int descType;
        void *rec = nullptr;
        if (hvxEapolParseKey(p, &descType, &rec) == 0) {
            static const uint8_t kck[16] = {1};
            hvxEapolKeyCheckMic(p, descType == EAPOL_KEY_DESC_RC4 ? 1 : 254, rec, kck, 16);
            hvxEapolKeyLogDesc(descType, rec);
            hvxEapolKeyFreeDesc(descType, rec);
        }
    }
    hvxAsfPacketFree(p);
}

void fuzzEap(const uint8_t *data, size_t size)
{
    tHvxAsfPacket *p = packetOf(data, size, 0);
    if (!p) return;
    uint8_t *hdr, *id;
    if (hvxEapParse(p, &hdr, &id) >= 0) hvxEapHdrStr(hdr);
    hvxAsfPacketFree(p);
}

void fuzzIe(const uint8_t *data, size_t size)
{
    if (size > 255) size = 255;
    tHvxSsmIeInfo info;
    hvxSsmIntParseIe((int)size, data, &info);
    hvxSsmIeStr(data, (int)size);
    hvxSsmCheckStaSecurity(0xC0180060, 0, (uint8_t)size, data, 0);
    hvxSsmCheckStaSecurity(0x80080040, 0, (uint8_t)size, data, 1);
    uint8_t out[64];
    hvxSsmGenRsnSuiteForBp(data, (int)size, 3, 1, out);
}

// A fixed Request Authenticator, so that seeds can carry answers signed for
// the request below and MS-MPPE keys encrypted for it.
int fixedRandom(unsigned char *buf, size_t len)
{
    memset(buf, 0x11, len);
    return 0;
}

// Signs the answer as its server would, so that the parts behind the
// authenticator checks (key decryption) are reached with any content.
void sign(tHvxRadMsg *resp, const tHvxRadMsg *req, const uint8_t *secret, int secretLen)
{
    memcpy(resp->authenticator, req->authenticator, HVX_RAD_AUTH_LEN);
    if (resp->msgAuth) {
        memset(resp->msgAuth + 2, 0, HVX_RAD_AUTH_LEN);
        hvxSsmHmacMd5(resp->data, resp->length, secret, (size_t)secretLen, resp->msgAuth + 2);
    }
    uint8_t digest[HVX_RAD_AUTH_LEN];
    hvxSsmMd5(resp->data, resp->length, secret, (size_t)secretLen, digest);
    memcpy(resp->authenticator, digest, HVX_RAD_AUTH_LEN);
}

void fuzzRadius(const uint8_t *data, size_t size, bool resign)
{
    static tHvxRadMsg *req = nullptr;
    if (!req) {
        hvxSsmSetRandomSource(fixedRandom);
        hvxRadCreateRequest(&req, 1, 0);
        hvxRadAddAttr(req, 79, 5, "\x02\x00\x00\x05\x01");
        hvxRadProtectRequest(req, (const uint8_t *)"secret", 6);
    }
    tHvxAsfPacket *p = packetOf(data, size, 0);
    if (!p) return;
    tHvxRadMsg *resp = nullptr;
    if (hvxRadCreateResponse(&resp, p) != 0) {
        hvxAsfPacketFree(p);
        return;
    }
    // Keep the Identifier equal so the checks behind it are reached.
    *resp->identifier = *req->identifier;
    if (resign) sign(resp, req, (const uint8_t *)"secret", 6);
    if (hvxRadVerifyResponse(resp, req, (const uint8_t *)"secret", 6) == 0) {
        tHvxAsfPacket *sendKey, *recvKey;
        hvxRadGetMsMppeKeys(resp, &sendKey, &recvKey);
    }
    const uint8_t *v;
    for (int t : {1, 24, 26, 79}) hvxRadGetAttr(resp, t, &v);
    int types[5], lengths[5];
    const uint8_t *values[5];
    hvxRadGetVendorAttrs(resp, 311, types, lengths, values);
    hvxRadFree(resp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    switch (data[0] % 4) {
    case 0: fuzzEapol(data + 1, size - 1); break;
    case 1: fuzzEap(data + 1, size - 1); break;
    case 2: fuzzIe(data + 1, size - 1); break;
    default: fuzzRadius(data + 1, size - 1, (data[0] & 4) != 0); break;
    }
    return 0;
}
