// EAP packets: builders, parse and log text.
#include "hvxEap.h"

#include <cstdio>

#include "hvxAsfLog.h"
#include "ssmLog.h"

// The body must already be in the packet, because the length field is what the packet holds plus
// this header: a type byte and a 3-byte name give 4 + 4 = 8. Fields are prepended back to front,
// so the code ends up first.
int hvxEapWriteHeader(tHvxAsfPacket *packet, uint8_t code, uint8_t identifier)
{
    if (!packet) return -4;
    if (code < EAP_CODE_REQUEST || code > EAP_CODE_FAILURE) return -3;
    int len = hvxAsfPacketGetLen(packet) + EAP_HDR_LEN;
    if (len > 0xFFFF) return -3;
    // One check for the whole header, so a packet without room fails before a byte of it is
    // written.
    if (hvxAsfPacketCheckHeadroom(packet, EAP_HDR_LEN) != 0) return -1;
    hvxAsfPacketPrepend16(packet, (uint16_t)len);
    hvxAsfPacketPrepend8(packet, identifier);
    return hvxAsfPacketPrepend8(packet, code);
}

namespace {

// Type and data are appended first, since the header's length counts them. After an error the
// bytes appended so far remain in the packet.
int writeTyped(tHvxAsfPacket *packet, uint8_t code, uint8_t identifier, uint8_t type,
               const uint8_t *data, uint16_t dataLen)
{
    if (!packet) return -4;
    int rc = hvxAsfPacketAppend8(packet, type);
    if (rc) return rc;
    if (data && dataLen && (rc = hvxAsfPacketAppendBytes(packet, data, dataLen)) != 0) return rc;
    return hvxEapWriteHeader(packet, code, identifier);
}

} // namespace

int hvxEapWriteReqIdentity(tHvxAsfPacket *packet, uint8_t identifier, const uint8_t *data,
                           uint16_t dataLen)
{
    return writeTyped(packet, EAP_CODE_REQUEST, identifier, EAP_TYPE_IDENTITY, data, dataLen);
}

int hvxEapWriteRespIdentity(tHvxAsfPacket *packet, uint8_t identifier, const uint8_t *data,
                            uint16_t dataLen)
{
    // A response has to name someone; a request may consist of the type byte alone.
    if (!data || !dataLen) return -3;
    return writeTyped(packet, EAP_CODE_RESPONSE, identifier, EAP_TYPE_IDENTITY, data, dataLen);
}

int hvxEapWriteSuccess(tHvxAsfPacket *packet, uint8_t identifier)
{
    return hvxEapWriteHeader(packet, EAP_CODE_SUCCESS, identifier);
}

int hvxEapWriteFailure(tHvxAsfPacket *packet, uint8_t identifier)
{
    return hvxEapWriteHeader(packet, EAP_CODE_FAILURE, identifier);
}

// Returns the payload length behind the header; the pointers point into the packet. They are set
// before the length checks, so use them only when the result is not negative.
int hvxEapParse(tHvxAsfPacket *packet, uint8_t **header, uint8_t **identifier)
{
    if (!packet || !header || !identifier) return -4;
    uint8_t *eap;
    int len = hvxAsfPacketGetBytes(packet, &eap);
    if (len < EAP_HDR_LEN) {
        SSM_LOG(6, "Refusing EAP packet of len %d: shorter than its header", len);
        return -3;
    }
    if (hvxAsfLogGetLevel() >= 7)
        SSM_LOG(7, "Parsing EAP Packet of len %d: \n%s", len, hvxAsfPacketHexStr(packet));
    *header = eap;
    *identifier = eap + 1;
    int eapLen = eap[2] << 8 | eap[3];
    if (eapLen > len) {
        SSM_LOG(6, "Refusing EAP packet: length %d exceeds the %d bytes present", eapLen, len);
        return -3;
    }
    if (eapLen < EAP_HDR_LEN) {
        SSM_LOG(6, "Refusing EAP packet: length %d is below its header", eapLen);
        return -3;
    }
    // Link padding goes here: 46 bytes held with an EAP length of 10 lose 36, and 6 is returned.
    if (eapLen < len) hvxAsfPacketTrimTail(packet, len - eapLen);
    return eapLen - EAP_HDR_LEN;
}

const char *hvxEapCodeStr(int code)
{
    static const char *const kNames[] = {"REQ", "RESP", "SUCCESS", "FAILURE"};
    return code >= 1 && code <= 4 ? kNames[code - 1] : "UNKNOWN";
}

const char *hvxEapTypeStr(int type)
{
    switch (type) {
    case EAP_TYPE_IDENTITY: return "IDENTITY";
    case EAP_TYPE_NOTIFICATION: return "NOTIF";
    case EAP_TYPE_NAK: return "NAK";
    case EAP_TYPE_MD5: return "MD5";
    case EAP_TYPE_TLS: return "TLS";
    default: return "UNKNOWN";
    }
}

// The caller hands a parsed packet: its EAP length is within the bytes held.
const char *hvxEapHdrStr(const uint8_t *eap)
{
    // The text lasts until the next call, which overwrites it.
    static char buf[96];
    if (!eap) return "";
    int len = eap[2] << 8 | eap[3];
    int n = snprintf(buf, sizeof buf, "EAP CODE=%s(%.2x) EAP ID=%d, TOTAL LEN=%d",
                     hvxEapCodeStr(eap[0]), eap[0], eap[1], len);
    // Success and Failure end after the header, so the type byte is read only when the length
    // covers it.
    if (len > EAP_HDR_LEN)
        snprintf(buf + n, sizeof buf - n, ", TYPE=%s(%.2x)", hvxEapTypeStr(eap[4]), eap[4]);
    return buf;
}
