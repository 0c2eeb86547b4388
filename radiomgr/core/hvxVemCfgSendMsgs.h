/* MAC configuration on netlink channel 19: the configuration image download
 * and the configuration set of tQbxCfgParam items. */
#ifndef HVX_VEM_CFG_SEND_MSGS_H
#define HVX_VEM_CFG_SEND_MSGS_H

#include <stdint.h>

#include "hvxVemCommon.h"
#include "hvxVemDefaults.h"

enum {
    QBX_CFG_DNLD_REQ = 0x1101,
    QBX_CFG_DNLD_CNF = 0x1102,
    QBX_CFG_SET_CNF = 0x1104,
    QBX_CFG_RAD_STATS_RSP = 0x1108,
    QBX_CFG_STA_STATS_RSP = 0x1109,
    QBX_CFG_DNLD_RSP = 0x1180,
    QBX_CFG_SET_REQ = 0x1182,
    QBX_CFG_RAD_STATS_REQ = 0x1186,
    QBX_CFG_STA_STATS_REQ = 0x1187,
};

/* Item ids (the security items are also written by the radio machine's
 * local security set-up, hence macros). */
#define QBX_CFG_WEP_DEFAULT_KEY_1 12
#define QBX_CFG_WEP_DEFAULT_KEYID 16
#define QBX_CFG_SHARED_AUTH_ENABLED 65
#define QBX_CFG_OPEN_AUTH_ENABLED 66
#define QBX_CFG_PRIVACY_ENABLED 69
enum {
    QBX_CFG_STA_ID = 0,
    QBX_CFG_BEACON_INTERVAL = 5,
    QBX_CFG_DTIM_PERIOD = 6,
    QBX_CFG_WEP_DEFAULT_KEY_2 = 13,
    QBX_CFG_WEP_DEFAULT_KEY_3 = 14,
    QBX_CFG_WEP_DEFAULT_KEY_4 = 15,
    QBX_CFG_RTS_THRESHOLD = 20,
    QBX_CFG_SHORT_RETRY_LIMIT = 21,
    QBX_CFG_LONG_RETRY_LIMIT = 22,
    QBX_CFG_FRAGMENTATION_THRESHOLD = 23,
    QBX_CFG_EXTENDED_OPERATIONAL_RATE_SET = 41,
    QBX_CFG_PROPRIETARY_OPERATIONAL_RATE_SET = 42,
    QBX_CFG_RATE_ADAPTATION_TYPE = 49,
    QBX_CFG_FIXED_RATE = 50,
    QBX_CFG_SHORT_PREAMBLE = 70,
    QBX_CFG_QOS_ENABLED = 72,
    QBX_CFG_HCF_ENABLED = 74,
    QBX_CFG_RSN_ENABLED = 75,
    QBX_CFG_11D_ENABLED = 90,
    QBX_CFG_COUNTRY_TRIPLETS_24G = 91,
    QBX_CFG_COUNTRY_TRIPLETS_5G = 92,
    QBX_CFG_NETWORK_DENSITY = 93,
    QBX_CFG_ED_THRESHOLD = 100,
    QBX_CFG_DEFER_THRESHOLD = 102,
    QBX_CFG_PROPRIETARY_HVX_FEATURES_ENABLED = 103,
    QBX_CFG_COUNTRY_CODE = 110,
    QBX_CFG_11H_ENABLED = 111,
    QBX_CFG_PROXIMITY = 115,
    QBX_CFG_11G_PROTECTION_ENABLED = 120,
    QBX_CFG_11G_SHORT_PREAMBLE_ENABLED = 121,
    QBX_CFG_11G_SHORT_SLOT_TIME_ENABLED = 122,
    QBX_CFG_ACK_POLICY = 129,
    QBX_CFG_WME_ENABLED = 132,
    QBX_CFG_EDCA_PROFILE = 146,
    QBX_CFG_EDCA_HVX_ACBK_LOCAL = 147, /* 147..162: the sixteen EDCA records in key order */
    QBX_CFG_RDET_FLAG = 171,
    QBX_CFG_LOCAL_POWER_CONSTRAINT = 182,
    QBX_CFG_BROADCAST_RATE_AG = 183,
    QBX_CFG_BROADCAST_RATE_G = 184,
    QBX_CFG_BROADCAST_RATE_B = 185,
    QBX_CFG_PROPRATEADJUST_ENABLED = 186,
    QBX_CFG_PROPRATEADJUST_PERIOD = 187,
    QBX_CFG_NONHVX_SINGLEANT_ENABLED = 189,
    QBX_CFG_ADMIT_POLICY = 190,
    QBX_CFG_ADMIT_BWFACTOR = 191,
    QBX_CFG_PACKET_CONCAT_MODE = 195,
    QBX_CFG_COMPRESSION_MODE = 204,
    QBX_CFG_REVERSE_FCS_ENABLE = 209,
    QBX_CFG_CHANNEL_BONDING_MODE = 212,
    QBX_CFG_DYNAMIC_THRESHOLD_ZERO = 227,
    QBX_CFG_DYNAMIC_THRESHOLD_ONE = 228,
    QBX_CFG_STANDARD_BLOCK_ACK_MODE = 232,
    QBX_CFG_DYNAMIC_PROFILE_SWITCHING = 250,
    QBX_CFG_MIMO_ENABLED = 259,
};

/* One configuration item as it travels: {u32 id; u32 length; value padded
 * to a multiple of 4}, big-endian. */
typedef struct tQbxCfgParam {
    uint32_t id;
    uint32_t length;
    uint8_t value[]; /* length bytes, then padding */
} tQbxCfgParam;

#define HVX_VEM_CFG_IMAGE_PATH "/var/qbxCfgAp.bin"
#define HVX_VEM_CFG_IMAGE_MAX 15120
#define HVX_VEM_SEC_CFG_MAX 511

/* Room of one item: the id and length words, the value padded to 4. */
#define HVX_VEM_CFG_ITEM(n) (8 + (((n) + 3) & ~3))
/* Integer items: 38 for every radio, 6 more for an AP. */
#define HVX_VEM_CFG_INT_ITEMS 44
/* The largest list sent: every item of the radio at its largest and the
 * agent's items as long as 0x0601 may carry them. */
#define HVX_VEM_CFG_SET_MAX                                                                                          \
    (HVX_VEM_CFG_INT_ITEMS * HVX_VEM_CFG_ITEM(4) + HVX_VEM_NUM_EDCA * HVX_VEM_CFG_ITEM(HVX_VEM_EDCA_LEN) +             \
     HVX_VEM_CFG_ITEM(6) /* address */ + HVX_VEM_CFG_ITEM(3) /* proprietary rates */ +                              \
     HVX_VEM_CFG_ITEM(8) /* extended rates */ + HVX_VEM_CFG_ITEM(3) /* country code */ +                            \
     2 * HVX_VEM_CFG_ITEM(3 * HVX_VEM_MAX_TRIPLETS) + HVX_VEM_SEC_CFG_MAX)

#ifdef __cplusplus
extern "C" {
#endif

void cfgDnldReq(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
void cfgDnldCnf(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
void cfgSetCnf(int radioIdx, tHvxVemNodeContext *node, const uint8_t *body, int bodyLen);
int sendCfgDnldRsp(tHvxVemEventArgs *args);
int sendCfgSetReq(tHvxVemEventArgs *args);
/* Builds the item list of the radio into out (at most cap bytes): its
 * length, or -1 when it does not fit. */
int vemBuildCfgSetList(tHvxVemNodeContext *node, tHvxVemRadContext *radio, uint8_t *out, int cap);

#ifdef __cplusplus
}
#endif

#endif
