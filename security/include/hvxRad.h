// RADIUS client message layer (RFC 2865, RFC 3579 EAP, RFC 2548 MS-MPPE
// keys), the pending-request table and the blocking PAP check.
#ifndef HVX_RAD_H
#define HVX_RAD_H

#include <cstdint>

#include "hvxAsfHashTable.h"
#include "hvxAsfIpc.h"
#include "hvxAsfPacket.h"

#define HVX_RAD_HDR_LEN 20
#define HVX_RAD_MAX_PKT_LEN 4096
#define HVX_RAD_MAX_ATTR_VALUE 253
#define HVX_RAD_MAX_ATTRS 24
#define HVX_RAD_MAX_EAP_LEN 1500
#define HVX_RAD_MAX_PASSWD_LEN 128
#define HVX_RAD_MAX_VENDOR_ATTRS 5
#define HVX_RAD_AUTH_LEN 16
#define HVX_RAD_TABLE_BUCKETS 25

#define HVX_RAD_CODE_ACCESS_REQUEST 1
#define HVX_RAD_CODE_ACCESS_ACCEPT 2
#define HVX_RAD_CODE_ACCESS_REJECT 3
#define HVX_RAD_CODE_ACCOUNTING_RESPONSE 5
#define HVX_RAD_CODE_ACCESS_CHALLENGE 11

#define HVX_RAD_ATTR_USER_NAME 1
#define HVX_RAD_ATTR_USER_PASSWORD 2
#define HVX_RAD_ATTR_NAS_IP_ADDRESS 4
#define HVX_RAD_ATTR_SERVICE_TYPE 6
#define HVX_RAD_ATTR_STATE 24
#define HVX_RAD_ATTR_VENDOR_SPECIFIC 26
#define HVX_RAD_ATTR_NAS_IDENTIFIER 32
#define HVX_RAD_ATTR_EAP_MESSAGE 79
#define HVX_RAD_ATTR_MESSAGE_AUTHENTICATOR 80

#define HVX_RAD_VENDOR_MICROSOFT 311
#define HVX_RAD_MS_MPPE_SEND_KEY 16
#define HVX_RAD_MS_MPPE_RECV_KEY 17

#define HVX_RAD_RC_PKT_TOO_LONG (-2050)
#define HVX_RAD_RC_ID_MISMATCH (-2051)
#define HVX_RAD_RC_BAD_RESP_AUTH (-2052)
#define HVX_RAD_RC_BAD_MSG_AUTH (-2053)
#define HVX_RAD_RC_ATTR_NOT_FOUND (-2054)
#define HVX_RAD_RC_TIMEOUT (-2055)
#define HVX_RAD_RC_REJECTED (-2056)
// Every Identifier is taken by a pending request, or the one asked for is.
#define HVX_RAD_RC_ID_IN_USE (-2057)
// A correctly authenticated answer without the Message-Authenticator its
// receiver requires.
#define HVX_RAD_RC_NO_MSG_AUTH (-2058)

struct tHvxRadMsg {
    tHvxAsfPacket *packet;
    uint8_t *data;
    uint8_t *code;
    uint8_t *identifier;
    uint8_t *lengthField;
    uint8_t *authenticator;
    uint8_t *attrs;
    uint16_t length;
    // Request: the 16-byte value; response: the attribute (its type byte).
    uint8_t *msgAuth;
    tHvxAsfPacket *stagedPassword;
    uint8_t eap[HVX_RAD_MAX_EAP_LEN];
    uint16_t eapLength;
    uint16_t attrOffsets[HVX_RAD_MAX_ATTRS];
    uint16_t attrCount;
    tHvxAsfPacket *msMppeSendKey;
    tHvxAsfPacket *msMppeRecvKey;
    // The whole shared secret the request was protected with.
    uint8_t *secret;
    int secretLength;
    int isRequest;
    int hasEapMessage;
};

// building and sending a request
int hvxRadCreateRequest(tHvxRadMsg **out, uint8_t code, uint8_t identifier);
int hvxRadAddAttr(tHvxRadMsg *msg, int type, int length, const void *value);
int appendAttr(tHvxRadMsg *msg, int type, int length, const uint8_t *value);
int writeAttrChunks(uint8_t *destination, int type, int length, const uint8_t *value);
int storePassword(tHvxRadMsg *msg, const uint8_t *value, int length);
int hvxRadProtectRequest(tHvxRadMsg *msg, const uint8_t *secret, int secretLength);
int hvxRadGetMsg(tHvxRadMsg *msg, const uint8_t **bytes);
int hvxRadFree(tHvxRadMsg *msg);

// reading a received message; on success the record owns the packet
int hvxRadCreateResponse(tHvxRadMsg **out, tHvxAsfPacket *packet);
int hvxRadGetCode(const tHvxRadMsg *msg);
int hvxRadGetId(const tHvxRadMsg *msg);
int hvxRadGetAttr(const tHvxRadMsg *msg, int type, const uint8_t **value);
int hvxRadGetVendorAttrs(const tHvxRadMsg *msg, uint32_t vendorId, int types[5], int lengths[5],
                         const uint8_t *values[5]);
int hvxRadVerifyResponse(tHvxRadMsg *response, const tHvxRadMsg *request, const uint8_t *secret,
                         int secretLength);
int hvxRadGetMsMppeKeys(const tHvxRadMsg *msg, tHvxAsfPacket **sendKey, tHvxAsfPacket **recvKey);

// Vendor-Specific values; the buffer is released with free()
int hvxRadCreateVendorAttr(uint8_t **out, uint32_t vendorId, int count, const int types[],
                           const int lengths[], const uint8_t *const values[]);

// pending requests, keyed by Identifier
struct tRadiusContext;
int hvxRadInitRequestTable(void);
tHvxAsfHashTable *hvxRadGetRequestTable(void);
// The next Identifier not held by a pending request, or HVX_RAD_RC_ID_IN_USE.
int hvxRadNextId(void);
// Refuses (HVX_RAD_RC_ID_IN_USE) an Identifier that is still pending.
int insertRequestInTable(tHvxRadMsg *request, uint8_t identifier, tRadiusContext *context);
// The pending record of a response's Identifier, or HVX_RAD_RC_ID_MISMATCH.
int hvxRadFindPendingRequest(const tHvxRadMsg *response, tRadiusContext **context);

// blocking PAP check
int hvxRadCheckPapPasswd(const char *userName, const char *password, const char *serverHost,
                         int port, const char *secret, int timeoutSeconds, int retries,
                         const char *nasIdentifier, tHvxRadMsg **response);
int hvxRadFormPapRequest(tHvxRadMsg **request, uint8_t identifier, const char *userName,
                         const char *password, const char *secret, const char *nasIdentifier,
                         const char *localAddressText);
int connectToRadiusServer(tHvxAsfIpc **handle, const char *serverHost, int port,
                          const char *localAddressText);
int hvxSsmSendRadiusRequest(tHvxAsfIpc *handle, tHvxRadMsg *request);
int waitForRadiusResponse(tHvxAsfIpc *handle, int timeoutSeconds, const tHvxRadMsg *request,
                          const char *secret, tHvxRadMsg **response);
int readRadiusResponse(tHvxAsfIpc *handle, const tHvxRadMsg *request, const char *secret,
                       tHvxRadMsg **response);
const char *hvxRadGetMgmtIpAddr(void);

#endif
