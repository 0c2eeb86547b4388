// EAPOL frames (Ethernet header included) and the EAPOL-Key descriptors:
// type 1 (IEEE 802.1X RC4), 2 (RSN) and 254 (WPA).
#ifndef HVX_EAPOL_H
#define HVX_EAPOL_H

#include <cstdint>

#include "hvxAsfPacket.h"

#define EAPOL_ETHERTYPE 0x888E
// The 14-byte Ethernet header plus version, packet type and the two-byte body length.
#define EAPOL_HDR_LEN 18

#define EAPOL_TYPE_EAP 0
#define EAPOL_TYPE_START 1
#define EAPOL_TYPE_LOGOFF 2
#define EAPOL_TYPE_KEY 3
#define EAPOL_TYPE_ALERT 4

#define EAPOL_KEY_DESC_RC4 1
#define EAPOL_KEY_DESC_RSN 2
#define EAPOL_KEY_DESC_WPA 254

// Frame offsets of the MIC (RSN/WPA) and signature (RC4) fields.
#define EAPOL_RSN_MIC_OFFSET 95
// The 16-byte MIC at 95 ends at 111, and the two-byte key data length fills the gap up to 113.
#define EAPOL_RSN_KEY_DATA_OFFSET 113
// Header 18, descriptor type 1, key length 2, replay counter 8, IV 16 and key index 1 add up to
// 46; the 16-byte signature then puts the key at 62.
#define EAPOL_RC4_SIG_OFFSET 46
#define EAPOL_RC4_KEY_OFFSET 62

// Built from bytes only, so it has no padding and matches the 18 bytes on the wire. Multi-byte
// fields are in network order, and bodyLength leaves out this header.
struct tHvxEapolHdr {
    uint8_t dst[6];
    uint8_t src[6];
    uint8_t etherType[2];
    uint8_t version;
    uint8_t packetType;
    uint8_t bodyLength[2];
};

// A decoded record, not an overlay for the frame: the fields from version to encKeyData are
// separate ints here but share the two-byte Key Information field on the wire.
struct tHvxEapolRsnKeyDesc {
    int version;
    int keyType;
    int keyIndex;
    int install;
    int keyAck;
    int keyMic;
    int secure;
    int error;
    int request;
    int encKeyData;
    uint16_t keyLength;
    uint8_t replayCounter[8];
    uint8_t keyNonce[32];
    uint8_t keyIv[16];
    uint8_t keyRsc[8];
    uint8_t keyId[8];
    uint8_t mic[16];
    uint16_t keyDataLength;
    uint8_t *keyData;
};

// Also a decoded record; unicast and keyIndex travel together in one byte of the frame, with
// unicast as its top bit.
struct tHvxEapolRc4KeyDesc {
    uint16_t keyLength;
    uint8_t replayCounter[8];
    uint8_t keyIv[16];
    int unicast;
    uint8_t keyIndex;
    uint8_t signature[16];
    uint8_t *key;
    // Bytes held in key for a received record (0 for a record built to
    // send, which holds keyLength bytes).
    uint16_t keyBytesHeld;
};

int writeEapolHeader(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6],
                     uint8_t packetType);
int hvxEapolWriteEapPacket(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6]);
int hvxEapolWriteStart(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6]);
// record is untyped, so descType must agree with it: the RC4 descriptor goes with
// tHvxEapolRc4KeyDesc, RSN and WPA with tHvxEapolRsnKeyDesc. A mismatch compiles without
// complaint.
int hvxEapolWriteKey(tHvxAsfPacket *packet, const uint8_t dst[6], const uint8_t src[6],
                     int descType, void *record, const uint8_t *micKey, int micKeyLen);
int writeRsnKeyDesc(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *record, int descType);
int writeKeyInfo(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *record);
int writeLegacyRc4KeyDesc(tHvxAsfPacket *packet, const tHvxEapolRc4KeyDesc *record);
int writeRsnKeyMic(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *record,
                   const uint8_t *micKey, int micKeyLen);
int writeLegacyRc4KeyMic(tHvxAsfPacket *packet, const tHvxEapolRc4KeyDesc *record,
                         const uint8_t *key, int keyLen);

int hvxEapolParse(tHvxAsfPacket *packet, uint8_t **dst, uint8_t **src, uint8_t **packetType);
int hvxEapolParseKey(tHvxAsfPacket *packet, int *descType, void **record);
int parseRsnKeyDesc(tHvxAsfPacket *packet, tHvxEapolRsnKeyDesc **record);
int parseLegacyRc4KeyDesc(tHvxAsfPacket *packet, tHvxEapolRc4KeyDesc **record);
int parseKeyInfo(tHvxAsfPacket *packet, tHvxEapolRsnKeyDesc *record);
int hvxEapolKeyCheckMic(tHvxAsfPacket *packet, int layout, const void *record,
                        const uint8_t *key, int keyLen);
int checkRsnKeyMic(tHvxAsfPacket *packet, const tHvxEapolRsnKeyDesc *record,
                   const uint8_t *key, int keyLen);
int checkLegacyRc4KeyMic(tHvxAsfPacket *packet, const tHvxEapolRc4KeyDesc *record,
                         const uint8_t *key, int keyLen);
// Needs the descType that hvxEapolParseKey reported, since the void pointer no longer tells which
// record it is.
int hvxEapolKeyFreeDesc(int descType, void *record);

const char *hvxEapolTypeStr(int packetType);
const char *hvxEapolHdrStr(const uint8_t *frame);
int hvxEapolKeyLogDesc(int descType, const void *record);

#endif
