// RSN/WPA information elements and the security-mode word secMode.
#ifndef HVX_SSM_IE_H
#define HVX_SSM_IE_H

#include <cstdint>

// These are internal indexes, not the suite type bytes of an element; cipherToSuiteType and
// suiteTypeToCipher translate between the two.
enum tHvxSsmCipher {
    HVX_SSM_CIPHER_NONE = 0,
    HVX_SSM_CIPHER_WEP40 = 1,
    HVX_SSM_CIPHER_WEP104 = 2,
    HVX_SSM_CIPHER_WPA_WEP40 = 3,
    HVX_SSM_CIPHER_WPA_WEP104 = 4,
    HVX_SSM_CIPHER_TKIP = 5,
    HVX_SSM_CIPHER_AES = 6,
};

enum tHvxSsmAuthType {
    HVX_SSM_AUTH_OPEN = 0,
    HVX_SSM_AUTH_SH_KEY = 1,
    HVX_SSM_AUTH_LEG_EAP = 2,
    HVX_SSM_AUTH_RSN_PSK = 3,
    HVX_SSM_AUTH_RSN_EAP = 4,
};

#define HVX_SSM_IE_RSN 48
// 221 is the general vendor-specific element number in 802.11, so the id alone does not prove a
// WPA element; the OUI and type that follow must match too.
#define HVX_SSM_IE_WPA 221
#define HVX_SSM_MAX_SUITES 6
#define HVX_SSM_MAX_PMKIDS 6
#define HVX_SSM_PMKID_LEN 16
// Room for the RSN element followed by the WPA element.
#define HVX_SSM_MAX_AP_IE_LEN 70

// The arrays have fixed room for six entries each, so a count taken from a received element has to
// be held to these limits before it is used for filling or reading them.
struct tHvxSsmIeInfo {
    uint8_t elementId;
    int groupCipher;
    uint8_t pairwiseCount;
    int pairwiseCiphers[HVX_SSM_MAX_SUITES];
    uint8_t akmCount;
    int authTypes[HVX_SSM_MAX_SUITES];
    uint16_t capabilities;
    uint8_t pmkIdCount;
    uint8_t pmkIds[HVX_SSM_MAX_PMKIDS][HVX_SSM_PMKID_LEN];
};

// secMode builders and queries
int hvxSsmSecModeClear(uint32_t *secMode);
// Setters change the word through the pointer, while the queries below take it by value.
int hvxSsmSecModeSetMixedIeMode(uint32_t *secMode, int mode);
int hvxSsmSecModeSetRsnCapTcIds(uint32_t *secMode, int v);
int hvxSsmSecModeSetAuthType(uint32_t *secMode, int index, int allow);
int hvxSsmSecModeSetCipher(uint32_t *secMode, int index, int allow);
int hvxSsmIsAuthTypeAllowed(uint32_t secMode, int index);
int hvxSsmIsCipherAllowed(uint32_t secMode, int index);
int hvxSsmGetGroupCipher(uint32_t secMode);

// names and texts (composed texts live in static buffers)
const char *hvxSsmAuthTypeStr(int index);
const char *hvxSsmCipherStr(int index);
const char *hvxSsmWpaModeStr(uint32_t secMode);
// With a static buffer, a later call can overwrite an earlier result; copy the text before
// composing another, and do not share it between threads.
const char *hvxSsmSecModeStr(uint32_t secMode);
const char *hvxSsmIeStr(const uint8_t *element, int length);
// nameOf turns one index into its name, a signature that both hvxSsmCipherStr and
// hvxSsmAuthTypeStr fit.
int hvxSsmIntGetSuitesStrs(char *buffer, int size, int count, const int *indexes,
                           const char *(*nameOf)(int));
const char *getCipherListStr(int count, const int *ciphers);
const char *getAuthListStr(int count, const int *types);

// maps
int cipherToSuiteType(int index);
int suiteTypeToCipher(int type);
int akmSuiteToAuthType(int type);
int suiteTypesToCiphers(int count, const uint8_t *types, int *out);
int akmSuitesToAuthTypes(int count, const uint8_t *types, int *out);

// generators; out holds at least HVX_SSM_MAX_AP_IE_LEN bytes
int hvxSsmGenRsnSuiteList(uint32_t secMode, uint8_t *out);
// No size is passed for out, so the generator cannot detect a short buffer.
int hvxSsmGenWpa2SuiteList(uint32_t secMode, uint8_t *out);
int hvxSsmGenWpaSuiteList(uint32_t secMode, uint8_t *out);
int hvxSsmGenRsnSuiteForBp(const uint8_t *apElement, int apLength, int cipherMode, int psk,
                           uint8_t *out);

// parser and station checks
int hvxSsmIntParseIe(int length, const uint8_t *element, tHvxSsmIeInfo *info);
int hvxSsmIntParseIeNoPmkIds(int length, const uint8_t *element, tHvxSsmIeInfo *info);
// Returns single values where tHvxSsmIeInfo has lists, and pmkId has room for one 16-byte id even
// though pmkIdCount is a count.
int hvxSsmIntParseStaRsnIe(int length, const uint8_t *element, uint8_t *elementId,
                           int *groupCipher, int *pairwiseCipher, int *authType,
                           int *pmkIdCount, uint8_t pmkId[16]);
int hvxSsmCheckStaSecurity(uint32_t secMode, int authAlg, uint8_t elementLength,
                           const uint8_t *element, int bpInd);
int checkStaAuthAlg(uint32_t secMode, int authAlg);
int checkStaRsnIe(uint32_t secMode, uint8_t elementLength, const uint8_t *element, int bpInd);

#endif
