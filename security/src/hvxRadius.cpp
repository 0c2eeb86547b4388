// RADIUS messages: requests built in place, responses indexed once and
// checked against their request and the shared secret.
#include "hvxRad.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hvxAsfMisc.h"
#include "hvxSsmCrypto.h"
#include "ssmLog.h"

namespace {

// Null until hvxRadInitRequestTable() succeeds. Until then isPending() finds nothing and
// insertRequestInTable() returns -4. Keys are pointers to the requests themselves, so an entry
// must leave the table before its request is freed.
tHvxAsfHashTable *radiusRequestTable = nullptr;
uint8_t gIdCounter = 255; // so that the first Identifier is 0

// The pointers aim into m->data, so they must be set again if the packet's buffer ever moves. The
// header is code at 0, Identifier at 1, length at 2 and 3, then the authenticator from 4 up to the
// attributes.
void initMsgPointers(tHvxRadMsg *m)
{
    m->code = m->data;
    m->identifier = m->data + 1;
    m->lengthField = m->data + 2;
    m->authenticator = m->data + 4;
    m->attrs = m->data + HVX_RAD_HDR_LEN;
}

// For packets that hold key or password bytes: the contents are wiped before the memory goes back.
// Null is accepted, so callers need not test optional packets.
void clearAndFreePacket(tHvxAsfPacket *p)
{
    if (!p) return;
    if (p->buffer) OPENSSL_cleanse(p->buffer, (size_t)p->size);
    hvxAsfPacketFree(p);
}

// Clearing the pointer lets this run again on the same message, as it does when hvxRadFree()
// follows hidePassword().
void freePassword(tHvxRadMsg *m)
{
    clearAndFreePacket(m->stagedPassword);
    m->stagedPassword = nullptr;
}

// While attributes are added only m->length grows; the length field in the header is stale until
// this runs. It has to run before any digest that covers the header.
void writeLength(tHvxRadMsg *m)
{
    hvxAsfPut16(m->lengthField, m->length);
}

// Orders keys by Identifier alone, so two different requests with the same Identifier count as
// equal, and a response can serve as the key that finds its request.
int cmpRequest(const void *nodeKey, const void *key)
{
    int a = *((const tHvxRadMsg *)nodeKey)->identifier;
    int b = *((const tHvxRadMsg *)key)->identifier;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Must depend on nothing but the Identifier, as cmpRequest() does; otherwise equal keys could land
// in different buckets and look-ups would miss.
uint32_t hashRequest(const void *key, uint32_t buckets)
{
    return (uint32_t)*((const tHvxRadMsg *)key)->identifier % buckets;
}

// A look-up key that carries only an Identifier.
struct IdKey {
    uint8_t id;
    tHvxRadMsg msg;
    explicit IdKey(uint8_t i) : id(i), msg()
    {
        // Points into this same object: a copied IdKey would still refer to the id of the one it
        // was copied from. The other fields stay zero, which is enough because hashing and
        // comparing read only the Identifier.
        msg.identifier = &id;
    }
};

bool isPending(uint8_t id)
{
    if (!radiusRequestTable) return false;
    IdKey k(id);
    void *v;
    return hvxAsfHashTableLookup(radiusRequestTable, &k.msg, &v) == 0;
}

// Whether m itself (not merely a request with its Identifier) is a key of
// the pending table.
bool isTableKey(const tHvxRadMsg *m)
{
    // Compares addresses along the bucket's chain, because a table look-up would also match
    // another request that merely shares the Identifier. A bucket's first node is embedded in the
    // array, and a null key there marks the bucket as empty.
    if (!radiusRequestTable || !m->identifier) return false;
    tHvxAsfHashTable *t = radiusRequestTable;
    const tHvxAsfHashNode *n = &t->buckets[hashRequest(m, t->bucketCount) % t->bucketCount];
    if (!n->key) return false;
    for (; n; n = n->next)
        if (n->key == m) return true;
    return false;
}

int isIllegalAttr(int type)
{
    // Every type that fits the type byte may be sent.
    return type < 1 || type > 255;
}

// RFC 2865 section 5.2: c(i) = p(i) XOR MD5(secret + c(i-1)), c(0) = Request Authenticator.
int hidePassword(tHvxRadMsg *m, const uint8_t *secret, int secretLength)
{
    uint8_t *plain;
    int len = hvxAsfPacketGetBytes(m->stagedPassword, &plain);
    // The 2 is the attribute header. storePassword() tested the size when the password was staged,
    // but attributes added since may have used up the room. The staged password is dropped on this
    // path too.
    if (len + 2 + m->length > HVX_RAD_MAX_PKT_LEN) {
        freePassword(m);
        return -1;
    }
    uint8_t hidden[HVX_RAD_MAX_PASSWD_LEN + 16];
    // The first block is masked with the Request Authenticator, so that must already hold its
    // final value. Each later block uses the hidden block before it: a 20-byte password, padded to
    // 32, takes two rounds, the second one keyed by hidden[0..15]. The padding done in
    // storePassword() is what lets the loop read whole blocks.
    const uint8_t *prev = m->authenticator;
    for (int off = 0; off < len; off += 16) {
        uint8_t b[16];
        hvxSsmMd5(secret, (size_t)secretLength, prev, 16, b);
        for (int i = 0; i < 16; i++) hidden[off + i] = plain[off + i] ^ b[i];
        prev = hidden + off;
    }
    int rc = appendAttr(m, HVX_RAD_ATTR_USER_PASSWORD, len, hidden);
    freePassword(m);
    OPENSSL_cleanse(hidden, sizeof hidden);
    return rc;
}

// Visits the sub-attributes of every Vendor-Specific attribute of vendorId
// in message order; keep() says whether it took one (1), passed it (0) or
// cannot take more (negative). The number taken, -2054 for none, or -3 when
// the sub-attributes do not end exactly at their attribute's end or keep()
// refused.
template <typename Keep> int walkVendorAttrs(const tHvxRadMsg *msg, uint32_t vendorId, Keep keep)
{
    int count = 0;
    for (int i = 0; i < msg->attrCount; i++) {
        const uint8_t *a = msg->attrs + msg->attrOffsets[i];
        // a[1] counts the type and length bytes too, so vlen is the value alone: 4 bytes of vendor
        // number, then the sub-attributes.
        int vlen = a[1] - 2;
        // A value too short for a Vendor-Id cannot be anybody's.
        if (a[0] != HVX_RAD_ATTR_VENDOR_SPECIFIC || vlen < 4) continue;
        if (hvxAsfGet32(a + 2) != vendorId) continue;
        int pos = 4;
        while (pos < vlen) {
            // A lone trailing byte has no length byte to read, so subLen becomes 0 and the
            // attribute counts as malformed. With vlen 10, a sub-attribute at 4 of length 6 ends
            // exactly at 10 and is accepted; length 7 would reach 11 and is refused. Rejecting
            // lengths below 2 also guarantees that pos advances.
            int subLen = pos + 2 <= vlen ? a[2 + pos + 1] : 0;
            int taken = subLen < 2 || pos + subLen > vlen ? -1 : keep(a[2 + pos], subLen - 2, a + 2 + pos + 2);
            if (taken < 0) {
                SSM_LOGF(4, "hvxRadGetVendorAttrs",
                         "Malformed Vendor-Specific attribute of vendor %u", vendorId);
                return -3;
            }
            count += taken;
            pos += subLen;
        }
    }
    return count ? count : HVX_RAD_RC_ATTR_NOT_FOUND;
}

// RFC 2548 sections 2.4.2 and 2.4.3.
int extractMsMppeKey(const uint8_t *secret, int secretLength, const uint8_t reqAuth[16], int type,
                     int count, const int *types, const int *lengths, const uint8_t *const *values,
                     tHvxAsfPacket **slot)
{
    if (type != HVX_RAD_MS_MPPE_SEND_KEY && type != HVX_RAD_MS_MPPE_RECV_KEY) {
        SSM_LOG(4, "Got request for parsing unknown MS-MPPE-Key type %d!", type);
        return -3;
    }
    SSM_LOG(6, "Extracting MS-MPPE %s (%d) from RADIUS message",
            type == HVX_RAD_MS_MPPE_RECV_KEY ? "Recv Key" : "Send Key", type);
    int idx = -1;
    for (int i = 0; i < count; i++)
        if (types[i] == type) {
            idx = i;
            break;
        }
    if (idx < 0) {
        SSM_LOG(7, "Did not find MS-MPPE key type %d in RADIUS message", type);
        return -1;
    }
    // The value opens with a 2-byte salt, and the rest must be one or more whole 16-byte blocks.
    // The longest value that fits an attribute leaves fewer than 256 bytes here, so plain is large
    // enough.
    int len = lengths[idx] - 2;
    if (len <= 0 || len < 16 || len % 16) {
        SSM_LOG(4, "Illegal MS-MPPE key length: len=%d, numBlocks=%d, len mod %d=%d", len,
                len / 16, 16, len % 16);
        return -3;
    }
    const uint8_t *salt = values[idx];
    const uint8_t *c = values[idx] + 2;
    uint8_t plain[256];
    uint8_t authSalt[18];
    memcpy(authSalt, reqAuth, 16);
    memcpy(authSalt + 16, salt, 2);
    // The first mask is MD5 over the secret, the Request Authenticator and the salt, 18 bytes
    // after the secret; each later mask covers the secret and the previous 16 encrypted bytes. The
    // chain runs over the ciphertext c, not over the decrypted output.
    const uint8_t *prevData = authSalt;
    size_t prevLen = sizeof authSalt;
    for (int off = 0; off < len; off += 16) {
        uint8_t b[16];
        hvxSsmMd5(secret, (size_t)secretLength, prevData, prevLen, b);
        for (int i = 0; i < 16; i++) plain[off + i] = c[off + i] ^ b[i];
        prevData = c + off;
        prevLen = 16;
    }
    // The first decrypted byte is the key's length, the key follows, and padding fills the last
    // block. Padding must be shorter than a block, so for len 48 only 32 to 47 is accepted: a
    // 32-byte key takes 33 bytes and is padded to 48. A wrong secret usually shows up here as an
    // impossible length.
    int n = plain[0];
    SSM_LOG(7, "Total encrypted data len: %d, decrypted key len: %d", len, n);
    if (n < len - 16 || n > len - 1) {
        SSM_LOG(4, "Discarded illegal MS_MPPE_KEY of len %d", n);
        OPENSSL_cleanse(plain, sizeof plain);
        return -3;
    }
    tHvxAsfPacket *p = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&p, (uint32_t)len, 0);
    if (rc == 0) rc = hvxAsfPacketAppendBytes(p, plain + 1, n);
    OPENSSL_cleanse(plain, sizeof plain);
    if (rc != 0) {
        clearAndFreePacket(p);
        return rc;
    }
    // The old key is released only once its replacement is complete, so a failure above leaves the
    // slot as it was.
    clearAndFreePacket(*slot);
    *slot = p;
    return 0;
}

int extractMsMppeKeys(tHvxRadMsg *response, const tHvxRadMsg *request, const uint8_t *secret,
                      int secretLength)
{
    // The two keys, first of each, among whatever else the server sends
    // under its Microsoft attributes (encryption policy and types, domain...).
    int types[2], lengths[2];
    const uint8_t *values[2];
    int kept = 0;
    // Index 0 stands for the send key, 1 for the receive key. Taking each type once keeps kept at
    // 2 or below, which is what bounds the three arrays; repeats are passed over.
    bool seen[2] = {false, false};
    int count = walkVendorAttrs(response, HVX_RAD_VENDOR_MICROSOFT, [&](int type, int length, const uint8_t *value) {
        if (type != HVX_RAD_MS_MPPE_SEND_KEY && type != HVX_RAD_MS_MPPE_RECV_KEY) return 0;
        bool &once = seen[type == HVX_RAD_MS_MPPE_RECV_KEY];
        if (once) return 0;
        once = true;
        types[kept] = type;
        lengths[kept] = length;
        values[kept] = value;
        kept++;
        return 1;
    });
    // Covers both no key at all and a malformed Microsoft attribute. In the second case keys
    // already collected are not used either, since the walk returns -3 instead of a count.
    if (count <= 0) return count;
    int rc = extractMsMppeKey(secret, secretLength, request->authenticator,
                              HVX_RAD_MS_MPPE_SEND_KEY, count, types, lengths, values,
                              &response->msMppeSendKey);
    if (rc == 0)
        rc = extractMsMppeKey(secret, secretLength, request->authenticator,
                              HVX_RAD_MS_MPPE_RECV_KEY, count, types, lengths, values,
                              &response->msMppeRecvKey);
    if (rc != 0) {
        // Keys come as a pair: never hand on one without the other.
        clearAndFreePacket(response->msMppeSendKey);
        response->msMppeSendKey = nullptr;
        clearAndFreePacket(response->msMppeRecvKey);
        response->msMppeRecvKey = nullptr;
    }
    return rc;
}

// Needs a zeroed message whose pointers are set: it counts attrCount up from 0 and takes a
// non-null msgAuth as a repeat. It checks structure only; whether the answer is genuine is decided
// later by hvxRadVerifyResponse().
int parseResponse(tHvxRadMsg *m, int received)
{
    if (received < HVX_RAD_HDR_LEN) {
        SSM_LOG(4, "Refusing RADIUS message of %d bytes: shorter than its header", received);
        return -3;
    }
    int code = *m->code;
    if (code != HVX_RAD_CODE_ACCESS_ACCEPT && code != HVX_RAD_CODE_ACCESS_REJECT &&
        code != HVX_RAD_CODE_ACCOUNTING_RESPONSE && code != HVX_RAD_CODE_ACCESS_CHALLENGE) {
        SSM_LOG(4, "Refusing RADIUS message with code %d", code);
        return -3;
    }
    int len = hvxAsfGet16(m->lengthField);
    if (len < HVX_RAD_HDR_LEN || len > HVX_RAD_MAX_PKT_LEN) {
        SSM_LOG(4, "Refusing RADIUS message ID %d: length %d outside 20 to 4096", *m->identifier,
                len);
        return -3;
    }
    // Fewer bytes than announced is an error, but more is accepted: m->length takes the announced
    // value, and both the walk below and the digests stop there.
    if (len > received) {
        SSM_LOG(4, "Refusing RADIUS message ID %d: length %d but %d bytes arrived", *m->identifier,
                len, received);
        return -3;
    }
    m->length = (uint16_t)len;
    int off = HVX_RAD_HDR_LEN, walked = 0;
    while (off < len) {
        // The bound holds every attribute, the Message-Authenticator included.
        if (walked++ == HVX_RAD_MAX_ATTRS) {
            SSM_LOG(4, "Refusing RADIUS message ID %d: more than %d attributes", *m->identifier,
                    HVX_RAD_MAX_ATTRS);
            return -3;
        }
        // Both header bytes must lie inside the message before either is read.
        if (off + 2 > len) {
            SSM_LOG(4, "Refusing RADIUS message ID %d: attribute header at %d runs past the end",
                    *m->identifier, off);
            return -3;
        }
        int type = m->data[off], alen = m->data[off + 1];
        SSM_LOG(7, "AttrType: %d", type);
        // The length includes its own two header bytes. A length of 0 would leave off unchanged
        // and the walk would stay on the same attribute.
        if (alen < 2) {
            SSM_LOG(4, "Refusing RADIUS message ID %d: attribute %d has length %d",
                    *m->identifier, type, alen);
            return -3;
        }
        if (off + alen > len) {
            SSM_LOG(4, "Refusing RADIUS message ID %d: attribute %d of length %d runs past the end",
                    *m->identifier, type, alen);
            return -3;
        }
        if (type == HVX_RAD_ATTR_MESSAGE_AUTHENTICATOR) {
            // RFC 3579 fixes no position: it is checked wherever it stands.
            if (alen != 2 + HVX_RAD_AUTH_LEN) {
                SSM_LOG(4, "Refusing RADIUS message ID %d: Message-Authenticator of length %d",
                        *m->identifier, alen);
                return -3;
            }
            if (m->msgAuth) {
                SSM_LOG(4, "Refusing RADIUS message ID %d: Message-Authenticator repeated",
                        *m->identifier);
                return -3;
            }
            // Points at the attribute's header, so the digest starts 2 bytes further on. In a
            // request, hvxRadProtectRequest() sets msgAuth to the digest itself.
            m->msgAuth = m->data + off;
        } else {
            // Offsets count from m->attrs, not from m->data, so the first attribute has offset 0.
            // The Message-Authenticator is left out, and hvxRadGetAttr() therefore reports it as
            // not found.
            m->attrOffsets[m->attrCount++] = (uint16_t)(off - HVX_RAD_HDR_LEN);
        }
        off += alen;
    }
    // An EAP packet too long for one attribute arrives split over several, so the pieces are
    // joined in message order.
    int copied = 0;
    for (int i = 0; i < m->attrCount; i++) {
        const uint8_t *a = m->attrs + m->attrOffsets[i];
        if (a[0] != HVX_RAD_ATTR_EAP_MESSAGE) continue;
        int n = a[1] - 2;
        // Bytes beyond the buffer are dropped here rather than refused. If the EAP packet needed
        // them, its own length exceeds copied and the test below refuses the message.
        if (n > HVX_RAD_MAX_EAP_LEN - copied) n = HVX_RAD_MAX_EAP_LEN - copied;
        memcpy(m->eap + copied, a + 2, (size_t)n);
        copied += n;
        m->hasEapMessage = 1;
    }
    if (m->hasEapMessage) {
        // Bytes 2 and 3 of the EAP header hold the packet's total length. Fewer than 4 joined
        // bytes yield 0 and are refused, which includes an empty EAP-Message. Joined bytes past
        // eapLen are ignored.
        int eapLen = copied >= 4 ? hvxAsfGet16(m->eap + 2) : 0;
        if (eapLen < 4 || eapLen > copied) {
            SSM_LOG(4, "Refusing RADIUS message ID %d: EAP length %d with %d bytes of EAP-Message",
                    *m->identifier, eapLen, copied);
            return -3;
        }
        m->eapLength = (uint16_t)eapLen;
    }
    return 0;
}

} // namespace

// Splits a value that exceeds one attribute into several of the same type. The caller must have
// made sure of room for the value plus 2 bytes for each piece; a length of 0 writes nothing.
int writeAttrChunks(uint8_t *destination, int type, int length, const uint8_t *value)
{
    int written = 0;
    while (length > 0) {
        int n = length > HVX_RAD_MAX_ATTR_VALUE ? HVX_RAD_MAX_ATTR_VALUE : length;
        destination[written] = (uint8_t)type;
        destination[written + 1] = (uint8_t)(n + 2);
        memcpy(destination + written + 2, value, (size_t)n);
        written += n + 2;
        value += n;
        length -= n;
    }
    return written;
}

int appendAttr(tHvxRadMsg *m, int type, int length, const uint8_t *value)
{
    // Rounds up to the number of attributes needed. With a limit of 253 bytes per value, 300 bytes
    // give (300 + 252) / 253 = 2 pieces of 253 and 47, so the message grows by 304. Nothing is
    // written when that total does not fit.
    int pieces = (length + HVX_RAD_MAX_ATTR_VALUE - 1) / HVX_RAD_MAX_ATTR_VALUE;
    if (length + 2 * pieces + m->length > HVX_RAD_MAX_PKT_LEN) return HVX_RAD_RC_PKT_TOO_LONG;
    m->length = (uint16_t)(m->length + writeAttrChunks(m->data + m->length, type, length, value));
    // Remembered because hvxRadVerifyResponse() then insists on a Message-Authenticator in the
    // answer, even if the answer itself has no EAP.
    if (type == HVX_RAD_ATTR_EAP_MESSAGE) m->hasEapMessage = 1;
    return 0;
}

// Holds the password back in clear, since hiding it takes the Request Authenticator and the
// secret, which are known only in hvxRadProtectRequest(). Longer passwords are cut to the maximum,
// and staging a second one replaces the first.
int storePassword(tHvxRadMsg *m, const uint8_t *value, int length)
{
    if (length > HVX_RAD_MAX_PASSWD_LEN) length = HVX_RAD_MAX_PASSWD_LEN;
    // Pads with zeros to whole 16-byte blocks: 20 bytes get 12 more, while 16 get none.
    int pad = length % 16 ? 16 - length % 16 : 0;
    if (length + pad + m->length > HVX_RAD_MAX_PKT_LEN) return HVX_RAD_RC_PKT_TOO_LONG;
    tHvxAsfPacket *p = nullptr;
    int rc = hvxAsfPacketAllocateExplicit(&p, (uint32_t)(length + pad), 0);
    if (rc != 0) {
        SSM_LOG(2, "Could not allocate storage for radius password because %s", strerror(errno));
        return rc;
    }
    static const uint8_t zeros[16] = {};
    hvxAsfPacketAppendBytes(p, value, length);
    if (pad) hvxAsfPacketAppendBytes(p, zeros, pad);
    freePassword(m);
    m->stagedPassword = p;
    return 0;
}

// On success the caller owns the message and releases it with hvxRadFree(). The authenticator is
// not set here; for an Access-Request, hvxRadProtectRequest() draws it.
int hvxRadCreateRequest(tHvxRadMsg **out, uint8_t code, uint8_t identifier)
{
    if (!out) return -4;
    auto *m = (tHvxRadMsg *)calloc(1, sizeof(tHvxRadMsg));
    if (!m) {
        SSM_LOG(2, "Could not allocate radius req because %s", strerror(errno));
        return -2;
    }
    int rc = hvxAsfPacketAllocateExplicit(&m->packet, HVX_RAD_MAX_PKT_LEN, 0);
    // Claims the full maximum at once, so attributes can be written straight into the buffer and
    // it never has to grow under the pointers that initMsgPointers() sets. m->length, not the
    // packet's size, tells how much is in use.
    if (rc == 0) rc = hvxAsfPacketExtendTail(m->packet, HVX_RAD_MAX_PKT_LEN);
    if (rc != 0) {
        SSM_LOG(4, "Could not allocate radius req packet because %s", strerror(errno));
        if (m->packet) hvxAsfPacketFree(m->packet);
        free(m);
        return rc;
    }
    hvxAsfPacketGetBytes(m->packet, &m->data);
    initMsgPointers(m);
    *m->code = code;
    *m->identifier = identifier;
    m->length = HVX_RAD_HDR_LEN;
    m->isRequest = 1;
    *out = m;
    return 0;
}

// A User-Password is only staged and does not lengthen the message yet; every other type is
// appended at once.
int hvxRadAddAttr(tHvxRadMsg *msg, int type, int length, const void *value)
{
    if (!msg) return -4;
    if (!value || length <= 0 || isIllegalAttr(type)) return -3;
    // Only an unprotected request has room to grow.
    if (!msg->isRequest || msg->secret) return -3;
    if (type == HVX_RAD_ATTR_USER_PASSWORD)
        return storePassword(msg, (const uint8_t *)value, length);
    return appendAttr(msg, type, length, (const uint8_t *)value);
}

// The last step before sending, and the order inside is fixed: authenticator, hidden password,
// zeroed Message-Authenticator, length, HMAC. Codes other than Access-Request get only their
// length field written.
int hvxRadProtectRequest(tHvxRadMsg *msg, const uint8_t *secret, int secretLength)
{
    if (!msg) return -4;
    if (!msg->isRequest || msg->secret || secretLength < 0 || (!secret && secretLength > 0))
        return -3;
    if (*msg->code != HVX_RAD_CODE_ACCESS_REQUEST) {
        writeLength(msg);
        return 0;
    }
    // Must come before hidePassword(), which masks the first password block with these bytes.
    int rc = hvxSsmGetRandomBytes(msg->authenticator, HVX_RAD_AUTH_LEN);
    if (rc != 0) {
        SSM_LOG(4, "Could not generate random RADIUS request authenticator of len %d",
                HVX_RAD_AUTH_LEN);
        return rc;
    }
    if (msg->stagedPassword && (rc = hidePassword(msg, secret, secretLength)) != 0) return rc;
    static const uint8_t zeros[HVX_RAD_AUTH_LEN] = {};
    // The offset where the next attribute will start. The HMAC is computed with its 16 value bytes
    // at zero, then written over them at at + 2.
    int at = msg->length;
    if ((rc = hvxRadAddAttr(msg, HVX_RAD_ATTR_MESSAGE_AUTHENTICATOR, HVX_RAD_AUTH_LEN, zeros)) != 0)
        return rc;
    msg->msgAuth = msg->data + at + 2;
    // The HMAC covers the header, so the final length must be in place first.
    writeLength(msg);
    hvxSsmHmacMd5(msg->data, msg->length, secret, (size_t)secretLength, msg->msgAuth);
    // A stored secret also marks the request as protected, and from then on hvxRadAddAttr() and a
    // second call here return -3. At least one byte is allocated so that an empty secret still
    // gives a non-null mark. It is set after the Message-Authenticator is added, which would
    // otherwise be refused.
    msg->secret = (uint8_t *)malloc(secretLength ? (size_t)secretLength : 1);
    if (!msg->secret) return -2;
    if (secretLength) memcpy(msg->secret, secret, (size_t)secretLength);
    msg->secretLength = secretLength;
    return 0;
}

// Returns the length in use and lends the bytes, which stay valid only until hvxRadFree().
int hvxRadGetMsg(tHvxRadMsg *msg, const uint8_t **bytes)
{
    if (!msg) return -4;
    if (bytes) *bytes = msg->data;
    return msg->length;
}

int hvxRadFree(tHvxRadMsg *msg)
{
    if (!msg) return -4;
    if (isTableKey(msg)) {
        // The table keys its entry by this record: left there, every later
        // look-up in its bucket would read freed memory.
        void *context;
        hvxAsfHashTableRemove(radiusRequestTable, msg, &context);
        SSM_LOG(3, "Freed RADIUS request ID %d while it was pending; its entry is dropped",
                *msg->identifier);
    }
    // A message without a packet is still released in full; the -4 only reports that the packet
    // was missing.
    int rc = msg->packet ? 0 : -4;
    if (msg->packet) hvxAsfPacketFree(msg->packet);
    clearAndFreePacket(msg->msMppeSendKey);
    clearAndFreePacket(msg->msMppeRecvKey);
    freePassword(msg);
    if (msg->secret) {
        OPENSSL_cleanse(msg->secret, (size_t)msg->secretLength);
        free(msg->secret);
    }
    OPENSSL_cleanse(msg->eap, sizeof msg->eap);
    free(msg);
    return rc;
}

// Takes over the packet on success, and hvxRadFree() then releases it. On failure only the message
// record is freed and the packet stays with the caller.
int hvxRadCreateResponse(tHvxRadMsg **out, tHvxAsfPacket *packet)
{
    if (!out || !packet) return -4;
    auto *m = (tHvxRadMsg *)calloc(1, sizeof(tHvxRadMsg));
    if (!m) return -2;
    m->packet = packet;
    int received = hvxAsfPacketGetBytes(packet, &m->data);
    initMsgPointers(m);
    if (parseResponse(m, received) != 0) {
        free(m);
        return -3;
    }
    *out = m;
    return 0;
}

int hvxRadGetCode(const tHvxRadMsg *msg)
{
    return msg ? *msg->code : -4;
}

int hvxRadGetId(const tHvxRadMsg *msg)
{
    return msg ? *msg->identifier : -4;
}

// The value points into the message, so it lives no longer than the message does. EAP is served
// from the joined copy, with length 0 and a null value when there is none, whereas other missing
// types give HVX_RAD_RC_ATTR_NOT_FOUND.
int hvxRadGetAttr(const tHvxRadMsg *msg, int type, const uint8_t **value)
{
    if (!msg || !value) return -4;
    *value = nullptr;
    if (type == HVX_RAD_ATTR_EAP_MESSAGE) {
        if (msg->eapLength) *value = msg->eap;
        return msg->eapLength;
    }
    // Searching backwards makes the last occurrence win when a type is repeated.
    for (int i = msg->attrCount - 1; i >= 0; i--) {
        const uint8_t *a = msg->attrs + msg->attrOffsets[i];
        if (a[0] == type) {
            *value = a + 2;
            return a[1] - 2;
        }
    }
    return HVX_RAD_RC_ATTR_NOT_FOUND;
}

// The arrays run in parallel and the values point into the message. More sub-attributes than
// HVX_RAD_MAX_VENDOR_ATTRS make the whole call return -3, although the arrays have been filled by
// then.
int hvxRadGetVendorAttrs(const tHvxRadMsg *msg, uint32_t vendorId, int types[5], int lengths[5],
                         const uint8_t *values[5])
{
    if (!msg || !types || !lengths || !values) return -4;
    int count = 0;
    return walkVendorAttrs(msg, vendorId, [&](int type, int length, const uint8_t *value) {
        if (count == HVX_RAD_MAX_VENDOR_ATTRS) return -1;
        types[count] = type;
        lengths[count] = length;
        values[count] = value;
        count++;
        return 1;
    });
}

// The request must still hold the authenticator it was sent with, since both digests depend on it.
// The response is altered while the digests are computed and restored before the results are
// judged.
int hvxRadVerifyResponse(tHvxRadMsg *response, const tHvxRadMsg *request, const uint8_t *secret,
                         int secretLength)
{
    if (!response) return -4;
    if (!request || !secret || secretLength < 0) return -3;
    int id = *response->identifier;
    if (id != *request->identifier) {
        SSM_LOG(4, "Refusing RADIUS answer ID %d: request has ID %d", id, *request->identifier);
        return HVX_RAD_RC_ID_MISMATCH;
    }
    uint8_t received[HVX_RAD_AUTH_LEN], digest[HVX_RAD_AUTH_LEN];
    memcpy(received, response->authenticator, HVX_RAD_AUTH_LEN);
    // The server computed its digests with the Request Authenticator in this field, so it stands
    // in for the received one until both checks are done.
    memcpy(response->authenticator, request->authenticator, HVX_RAD_AUTH_LEN);
    // Has to run before the Message-Authenticator is zeroed below, because this digest covers that
    // attribute with its value filled in.
    hvxSsmMd5(response->data, response->length, secret, (size_t)secretLength, digest);
    bool respOk = CRYPTO_memcmp(digest, received, HVX_RAD_AUTH_LEN) == 0;
    bool msgAuthOk = true;
    if (response->msgAuth) {
        // The HMAC was made with its own 16 bytes at zero, so they are saved, cleared for the
        // calculation and put back. CRYPTO_memcmp() takes the same time wherever the first
        // difference lies.
        uint8_t *value = response->msgAuth + 2, saved[HVX_RAD_AUTH_LEN];
        memcpy(saved, value, HVX_RAD_AUTH_LEN);
        memset(value, 0, HVX_RAD_AUTH_LEN);
        hvxSsmHmacMd5(response->data, response->length, secret, (size_t)secretLength, digest);
        msgAuthOk = CRYPTO_memcmp(digest, saved, HVX_RAD_AUTH_LEN) == 0;
        memcpy(value, saved, HVX_RAD_AUTH_LEN);
    }
    memcpy(response->authenticator, received, HVX_RAD_AUTH_LEN);
    if (!respOk) {
        SSM_LOG(4, "Refusing RADIUS answer ID %d: wrong Response Authenticator", id);
        return HVX_RAD_RC_BAD_RESP_AUTH;
    }
    if (!msgAuthOk) {
        SSM_LOG(4, "Refusing RADIUS answer ID %d: wrong Message-Authenticator", id);
        return HVX_RAD_RC_BAD_MSG_AUTH;
    }
    // RFC 3579: EAP answers must be signed, so EAP cannot be spoofed.
    if (!response->msgAuth && (request->hasEapMessage || response->hasEapMessage)) {
        SSM_LOG(4, "Refusing RADIUS answer ID %d: EAP without Message-Authenticator", id);
        return HVX_RAD_RC_BAD_MSG_AUTH;
    }
    // Reached only after every check has passed. Missing or unusable keys do not fail the
    // verification; hvxRadGetMsMppeKeys() then hands out null pointers for a freshly parsed
    // response.
    if (*response->code == HVX_RAD_CODE_ACCESS_ACCEPT)
        extractMsMppeKeys(response, request, secret, secretLength);
    return 0;
}

// Lends the two packets; the message keeps them and hvxRadFree() wipes them, so a caller that
// needs a key for longer must copy it.
int hvxRadGetMsMppeKeys(const tHvxRadMsg *msg, tHvxAsfPacket **sendKey, tHvxAsfPacket **recvKey)
{
    if (!msg) return -4;
    if (sendKey) *sendKey = msg->msMppeSendKey;
    if (recvKey) *recvKey = msg->msMppeRecvKey;
    return 0;
}

// Builds only the value of a Vendor-Specific attribute, for passing to hvxRadAddAttr(). The caller
// frees the buffer with free().
int hvxRadCreateVendorAttr(uint8_t **out, uint32_t vendorId, int count, const int types[],
                           const int lengths[], const uint8_t *const values[])
{
    if (!out || count < 0 || (count && (!types || !lengths || !values))) return -3;
    // Starts at 4 for the vendor number. Sub-attributes of 1 and 4 bytes bring it to 4 + 3 + 6 =
    // 13, which is also the return value.
    int total = 4;
    for (int i = 0; i < count; i++) {
        if (lengths[i] < 0 || (lengths[i] && !values[i])) return -3;
        total += lengths[i] + 2;
        if (total > HVX_RAD_MAX_ATTR_VALUE) return HVX_RAD_RC_PKT_TOO_LONG;
    }
    auto *buf = (uint8_t *)malloc((size_t)total);
    if (!buf) return -2;
    uint8_t *p = hvxAsfPut32(buf, vendorId);
    for (int i = 0; i < count; i++) {
        *p++ = (uint8_t)types[i];
        *p++ = (uint8_t)(lengths[i] + 2);
        if (lengths[i]) memcpy(p, values[i], (size_t)lengths[i]);
        p += lengths[i];
    }
    *out = buf;
    return total;
}

// Calling it again discards the pending entries and restarts the Identifiers at 0.
int hvxRadInitRequestTable(void)
{
    if (radiusRequestTable) {
        hvxAsfHashTableFree(radiusRequestTable, nullptr);
        radiusRequestTable = nullptr;
    }
    int rc = hvxAsfHashTableInit(&radiusRequestTable, HVX_RAD_TABLE_BUCKETS, cmpRequest,
                                 hashRequest);
    if (rc != 0) return rc;
    gIdCounter = 255;
    return 0;
}

tHvxAsfHashTable *hvxRadGetRequestTable(void)
{
    return radiusRequestTable;
}

// Only proposes an Identifier; nothing is reserved until insertRequestInTable() succeeds, so
// unless requests are inserted the numbers come round again.
int hvxRadNextId(void)
{
    // A pending request keeps its Identifier until its answer or its end.
    for (int tries = 0; tries < 256; tries++) {
        // The cast wraps 255 to 0, so 256 tries visit each Identifier exactly once, starting after
        // the last one given out.
        gIdCounter = (uint8_t)(gIdCounter + 1);
        if (!isPending(gIdCounter)) return gIdCounter;
    }
    SSM_LOG(4, "All 256 RADIUS Identifiers are held by pending requests");
    return HVX_RAD_RC_ID_IN_USE;
}

// The table stores the request's address as key, so the request must outlive its entry. The
// identifier passed in must equal the one inside the request, since that is what the table hashes.
int insertRequestInTable(tHvxRadMsg *request, uint8_t identifier, tRadiusContext *context)
{
    if (!request || !context) return -4;
    if (!radiusRequestTable) return -4;
    if (identifier != *request->identifier) return -3;
    if (isPending(identifier)) {
        // The older request still belongs to whoever waits for its answer.
        SSM_LOG(6, "Found older RADIUS message with same ID: %d", identifier);
        return HVX_RAD_RC_ID_IN_USE;
    }
    void *old = nullptr;
    int rc = hvxAsfHashTableInsert(radiusRequestTable, request, context, &old);
    if (rc != 0) {
        SSM_LOG(4, "Could not store request for ID %d in hashtable!", identifier);
        return rc;
    }
    return 0;
}

int hvxRadFindPendingRequest(const tHvxRadMsg *response, tRadiusContext **context)
{
    if (!response || !context) return -4;
    void *v = nullptr;
    // The response itself is the key, as hashing and comparing look only at its Identifier. A
    // match does not prove the answer genuine, and the entry stays in the table.
    if (!radiusRequestTable || hvxAsfHashTableLookup(radiusRequestTable, response, &v) != 0) {
        SSM_LOG(4, "Refusing RADIUS answer ID %d: no pending request has this ID",
                *response->identifier);
        return HVX_RAD_RC_ID_MISMATCH;
    }
    *context = (tRadiusContext *)v;
    return 0;
}
