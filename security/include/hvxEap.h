// EAP packets (RFC 2284/3748): the agent's own messages, parse, log text.
#ifndef HVX_EAP_H
#define HVX_EAP_H

#include <cstdint>

#include "hvxAsfPacket.h"

#define EAP_CODE_REQUEST 1
#define EAP_CODE_RESPONSE 2
#define EAP_CODE_SUCCESS 3
#define EAP_CODE_FAILURE 4

#define EAP_TYPE_IDENTITY 1
#define EAP_TYPE_NOTIFICATION 2
#define EAP_TYPE_NAK 3
#define EAP_TYPE_MD5 4
#define EAP_TYPE_TLS 13

// Covers code, identifier and length only; Success and Failure packets end here and carry no type
// byte.
#define EAP_HDR_LEN 4

// One byte longer than EAP_HDR_LEN because of type, so type may be read only in a Request or
// Response that is long enough. length is a big-endian byte pair that counts the whole EAP packet,
// header included; as bytes, it needs no alignment.
struct tHvxEapHdr {
    uint8_t code;
    uint8_t identifier;
    uint8_t length[2];
    uint8_t type;
};

int hvxEapWriteHeader(tHvxAsfPacket *packet, uint8_t code, uint8_t identifier);
int hvxEapWriteReqIdentity(tHvxAsfPacket *packet, uint8_t identifier, const uint8_t *data,
                           uint16_t dataLen);
int hvxEapWriteRespIdentity(tHvxAsfPacket *packet, uint8_t identifier, const uint8_t *data,
                            uint16_t dataLen);
int hvxEapWriteSuccess(tHvxAsfPacket *packet, uint8_t identifier);
int hvxEapWriteFailure(tHvxAsfPacket *packet, uint8_t identifier);

// Trims the packet to the EAP length; returns that length minus 4, or -3.
int hvxEapParse(tHvxAsfPacket *packet, uint8_t **header, uint8_t **identifier);

const char *hvxEapCodeStr(int code);
const char *hvxEapTypeStr(int type);
const char *hvxEapHdrStr(const uint8_t *eap);

#endif
