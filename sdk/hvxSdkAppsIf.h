/* The SDK configuration library: get/set operations over the radio manager's
 * defaults (/var/vemDefaults) and the authentication agent's configuration
 * (/var/1x.conf), live queries to the radio manager, commit and reset.
 * Every operation returns a tHvxSdkRc; records are owned by the caller. */
#ifndef HVX_SDK_APPS_IF_H
#define HVX_SDK_APPS_IF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declared by tag only, because isAnyRadiusServerConfigured and numCfgRadiusServers just pass a
   pointer. An includer therefore needs no dictionary header unless it looks inside the struct, and
   C code has to keep the word struct, as no typedef is given here. */
struct tHvxAsfDict;

/* ---- Result codes: the one table of codes, enumerators and texts. ---- */
typedef int tHvxSdkRc;

/* A table macro: the caller passes a macro of three arguments, and each row becomes one use of it
   with code, enumerator and text. Codes must stay gapless and in ascending order, because the
   array of texts is indexed by code. A new row with a text cannot simply follow 115, since 116 and
   117 are already taken by the second table. */
#define HVX_SDK_RC_TABLE(X)                                                                                        \
    X(0, HVX_SDK_RC_SUCCESS, "Not defined")                                                                        \
    X(1, HVX_SDK_RC_ERROR, "Error")                                                                                \
    X(2, HVX_SDK_RC_NULL_POINTER, "NULL pointer")                                                                  \
    X(3, HVX_SDK_RC_INVALID_RADIO_ID, "Invalid radio ID")                                                          \
    X(4, HVX_SDK_RC_INVALID_ACK_MODE, "Invalid ack mode")                                                          \
    X(5, HVX_SDK_RC_INVALID_AUTO_ADAPT_TYPE, "Invalid auto adaptation type")                                       \
    X(6, HVX_SDK_RC_INVALID_RATE_STRING, "Invalid rate string")                                                    \
    X(7, HVX_SDK_RC_CONFIG_FILE_READ_ERROR, "Error in reading configuration file")                                 \
    X(8, HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR, "Error in writing configuration file")                                \
    X(9, HVX_SDK_RC_INVALID_BEACON_PERIOD, "Invalid beacon period value")                                          \
    X(10, HVX_SDK_RC_INVALID_DTIM_PERIOD, "Invalid DTIM period value")                                             \
    X(11, HVX_SDK_RC_INVALID_FRAG_THRESHOLD, "Invalid fragment threshold value")                                   \
    X(12, HVX_SDK_RC_INVALID_RTS_THRESHOLD, "Invalid RTS threshold value")                                         \
    X(13, HVX_SDK_RC_INVALID_SHORT_RETRY_LIMIT, "Invalid short retry limit")                                       \
    X(14, HVX_SDK_RC_INVALID_LONG_RETRY_LIMIT, "Invalid long retry limit")                                         \
    X(15, HVX_SDK_RC_INVALID_MULTI_DOMAIN_ENABLED, "Invalid multi domain enabled value")                           \
    X(16, HVX_SDK_RC_INVALID_COUNTRY_CODE, "Invalid country code")                                                 \
    X(17, HVX_SDK_RC_INVALID_PREAMBLE_TYPE, "Invalid preamble type")                                               \
    X(18, HVX_SDK_RC_INVALID_24GHZ_MODE, "Invalid 2.4Ghz mode")                                                    \
    X(19, HVX_SDK_RC_INVALID_CHANNEL_NUMBER, "Invalid channel number")                                             \
    X(20, HVX_SDK_RC_INVALID_AUTO_SEL_MODE, "Invalid auto select channel mode")                                    \
    X(21, HVX_SDK_RC_INVALID_DOT11_MODE, "Invalid 802.11 mode")                                                    \
    X(22, HVX_SDK_RC_INVALID_RATE_SET_STRING, "Invalid rate set string")                                           \
    X(23, HVX_SDK_RC_INVALID_SSID_LENGTH, "Invalid SSID length")                                                   \
    X(24, HVX_SDK_RC_INVALID_NUM_ARGS, "Invalid number of input arguments")                                        \
    X(25, HVX_SDK_RC_DICT_WRITE_ERROR, "Error in writing to dictionary")                                           \
    X(26, HVX_SDK_RC_DICT_READ_ERROR, "Error in reading from dictionary")                                          \
    X(27, HVX_SDK_RC_INVALID_OPEN_SEC_MODE, "Invalid open security mode")                                          \
    X(28, HVX_SDK_RC_INVALID_SEC_AUTH_TYPE, "Invalid security authentication type")                                \
    X(29, HVX_SDK_RC_INVALID_SEC_ENC_TYPE, "Invalid security encryption type")                                     \
    X(30, HVX_SDK_RC_INVALID_SEC_WPA_MODE, "Invalid security WPA mode")                                            \
    X(31, HVX_SDK_RC_INVALID_SEC_RAW_PSK_KEY, "Invalid security raw PSK key")                                      \
    X(32, HVX_SDK_RC_OPEN_SEC_MODE_ENABLED, "Open security mode must not be enabled")                              \
    X(33, HVX_SDK_RC_WPA_MODE_NOT_ENABLED, "WPA mode is not enabled")                                              \
    X(34, HVX_SDK_RC_INVALID_WEP_KEY_LEN, "Invalid WEP key length")                                                \
    X(35, HVX_SDK_RC_WEP_DEFAULT_KEY_ID_RANGE, "Default WEP key ID out of range")                                  \
    X(36, HVX_SDK_RC_WEP_KEY_NON_HEX, "Non-hex characters in WEP key")                                             \
    X(37, HVX_SDK_RC_WEP_DEFAULT_KEY_MISSING, "Default WEP key is not provided")                                   \
    X(38, HVX_SDK_RC_INVALID_BOOLEAN, "Invalid boolean value")                                                     \
    X(39, HVX_SDK_RC_INVALID_WEP_KEY_STR_LEN, "Invalid WEP key string length")                                     \
    X(40, HVX_SDK_RC_INVALID_ARGS, "Invalid arguments")                                                            \
    X(41, HVX_SDK_RC_INVALID_PASS_PHRASE, "Invalid pass-phrase")                                                   \
    X(42, HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR, "Error in reading element from configuration file")                \
    X(43, HVX_SDK_RC_INVALID_SESSION_TIMEOUT, "Invalid session timeout value")                                     \
    X(44, HVX_SDK_RC_INVALID_GROUP_KEY_TIMEOUT, "Invalid group key timeout value")                                 \
    X(45, HVX_SDK_RC_WPA_ENABLED, "WPA must not be enabled")                                                       \
    X(46, HVX_SDK_RC_WEP_ENABLED, "WEP must not be enabled")                                                       \
    X(47, HVX_SDK_RC_INVALID_ADMIN_STATUS, "Invalid radio administrative status")                                  \
    X(48, HVX_SDK_RC_VEM_REQUEST_FAILED, "Failed to send request to radio mgt module(VEM)")                        \
    X(49, HVX_SDK_RC_INVALID_WME_ENABLE, "Invalid WME enable value")                                               \
    X(50, HVX_SDK_RC_INVALID_NWK_DENSITY, "Invalid network density type")                                          \
    X(51, HVX_SDK_RC_INVALID_DOT11G_PRTN, "Invalid 802.11g protection state")                                      \
    X(52, HVX_SDK_RC_INVALID_DOT11_QOS, "Invalid 802.11 QoS state")                                                \
    X(53, HVX_SDK_RC_INVALID_DOT11_STD_EXT, "Invalid 802.11 standard extension state")                             \
    X(54, HVX_SDK_RC_INVALID_CHANNEL_SET_BAND, "Invalid channel set band type")                                    \
    X(55, HVX_SDK_RC_INVALID_BG_SCANNING, "Invalid background scanning enable state")                              \
    X(56, HVX_SDK_RC_INVALID_STA_ACCEPT_CRITERIA, "Invalid 802.11b station admission criteria")                    \
    X(57, HVX_SDK_RC_AA_REQUEST_FAILED, "Failed to send request to authorization agent module(AA)")                \
    X(58, HVX_SDK_RC_CONFIG_FILE_COPY_FAILED, "Failed to copy configuration file")                                 \
    X(59, HVX_SDK_RC_STD_EXT_NOT_ENABLED, "802.11 standard extensions must be enabled")                            \
    X(60, HVX_SDK_RC_24GHZ_MODE_IS_11B_ONLY, "802.11 2.4Ghz mode must not be 802.11b only")                        \
    X(61, HVX_SDK_RC_PERIODIC_DFS_ENABLED, "Periodic DFS must not be enabled")                                     \
    X(62, HVX_SDK_RC_FIXED_RATE_IS_11B, "Fixed rate must not be set to 802.11b rates")                             \
    X(63, HVX_SDK_RC_FIXED_RATE_IS_11AG, "Fixed rate must not be set to 802.11a/g rates")                          \
    X(64, HVX_SDK_RC_CHANNEL_14_JAPAN_11G, "Channel 14 invalid in 802.11g mode for Japan")                         \
    X(65, HVX_SDK_RC_NO_ACK_WITH_AUTO_ADAPT, "Ack mode cannot be set to NO_ACK when auto adaptation is ON")        \
    X(66, HVX_SDK_RC_ACK_MODE_NEEDS_QOS, "Ack mode must be set to IMM_ACK when 802.11 QoS is disabled")            \
    X(67, HVX_SDK_RC_11B_RATE_IN_5GHZ, "802.11b rates are invalid in 5Ghz band")                                   \
    X(68, HVX_SDK_RC_11B_ONLY_NEEDS_11B_RATE, "802.11b rates ONLY in 802.11b ONLY mode")                           \
    X(69, HVX_SDK_RC_INVALID_CHANNEL_FOR_11B_RATE, "Invalid channel for 802.11b fixed rates")                      \
    X(70, HVX_SDK_RC_BG_SCANNING_NOT_ENABLED, "Background scanning must be enabled")                               \
    X(71, HVX_SDK_RC_11B_ONLY_REJECTS_11B_STA, "802.11b ONLY mode: must not reject 802.11b stations")              \
    X(72, HVX_SDK_RC_PSK_NOT_SET, "PSK is not set")                                                                \
    X(73, HVX_SDK_RC_AUTH_TYPE_NOT_SET, "Auth Type is not set")                                                    \
    X(74, HVX_SDK_RC_ENC_TYPE_NOT_SET, "Encryption type not set")                                                  \
    X(75, HVX_SDK_RC_MIXED_IE_MODE_NOT_SET, "Mixed IE mode not set")                                               \
    X(76, HVX_SDK_RC_INVALID_RADIO_PERSONA, "Invalid radio persona")                                               \
    X(77, HVX_SDK_RC_INVALID_NUM_BSSIDS, "Invalid number of BSSIDs")                                               \
    X(78, HVX_SDK_RC_INVALID_BSSID_STRING, "Invalid BSSID string")                                                 \
    X(79, HVX_SDK_RC_INVALID_SSID_STRING, "Invalid SSID string")                                                   \
    X(80, HVX_SDK_RC_NO_SECURITY_MODE, "No security mode set")                                                     \
    X(81, HVX_SDK_RC_NO_RADIUS_SERVERS, "No RADIUS servers configured")                                            \
    X(82, HVX_SDK_RC_INVALID_RADIUS_TIMEOUT, "Invalid RADIUS timeout value")                                       \
    X(83, HVX_SDK_RC_INVALID_RADIUS_DEADTIME, "Invalid RADIUS deadtime value")                                     \
    X(84, HVX_SDK_RC_INVALID_NUM_RADIUS_SERVERS, "Invalid number of RADIUS servers")                               \
    X(85, HVX_SDK_RC_INVALID_RADIUS_SERVER_NAME_LEN, "Invalid RADIUS server name length")                          \
    X(86, HVX_SDK_RC_INVALID_RADIUS_SECRET_LEN, "Invalid RADIUS server secret length")                             \
    X(87, HVX_SDK_RC_INVALID_CHANNEL_REG_DOMAIN, "Invalid channel in regulatory domain(country info)")             \
    X(88, HVX_SDK_RC_INVALID_MAC_ACL_COUNT, "Invalid MAC-ACL list count")                                          \
    X(89, HVX_SDK_RC_INVALID_MAC_ACL_MODE, "Invalid MAC-ACL mode")                                                 \
    X(90, HVX_SDK_RC_MAC_ACL_INCOMPLETE, "MAC-ACL incomplete; please set MAC-ACL correctly")                       \
    X(91, HVX_SDK_RC_MEMORY_ALLOC_FAILED, "System Error: Memory allocation failed")                                \
    X(92, HVX_SDK_RC_INVALID_CHANNEL_BG_PRODUCT, "Invalid channel for b/g only radio product")                     \
    X(93, HVX_SDK_RC_INVALID_BAND_BG_PRODUCT, "Invalid band for b/g only radio product")                           \
    X(94, HVX_SDK_RC_INVALID_PERSONA_BG_PRODUCT, "Invalid persona for b/g only radio product")                     \
    X(95, HVX_SDK_RC_INVALID_SPECTRUM_MGMT, "Invalid spectrum management setting")                                 \
    X(96, HVX_SDK_RC_INVALID_RADAR_DETECT, "Invalid radar detection setting")                                      \
    X(97, HVX_SDK_RC_INVALID_PROP_RATE_ADJUST, "Invalid proprietary rate adjustment setting")                      \
    X(98, HVX_SDK_RC_INVALID_PROP_RATE_ADJUST_PERIOD, "Invalid proprietary rate adjustment period limit")          \
    X(99, HVX_SDK_RC_INVALID_NON_HVX_SINGLE_ANT, "Invalid non-Halvix single antenna transmit setting")             \
    X(100, HVX_SDK_RC_INVALID_BCAST_RATE_AG,                                                                       \
      "Invalid broadcast rate for 11A or pure 11G specified!\nThe valid rates are - \nFor 802.11A/G: 1, 2, "       \
      "5(for 5.5), 6, 9, 11, 12, 18, 24, 36, 48, 54 \nFor Enhanced Rate: 42, 72, 84, 96, 108, 126, 144, 168, "    \
      "192, 216, 240")                                                                                             \
    X(101, HVX_SDK_RC_INVALID_BCAST_RATE_G,                                                                        \
      "Invalid broadcast rate for mixed 11B/G specified!\nThe valid rates are - \nFor 802.11B/G: 1, 2, "           \
      "5(for 5.5), 6, 9, 11, 12, 18, 24, 36, 48, 54 \nFor Enhanced Rate: 42, 72, 84, 96, 108, 126, 144, 168, "    \
      "192, 216, 240")                                                                                             \
    X(102, HVX_SDK_RC_INVALID_BCAST_RATE_B,                                                                        \
      "Invalid broadcast rate for pure 11B specified!\nThe valid rates are -\nFor 802.11B: - 1, 2, 5(for 5.5) or " \
      "11")                                                                                                        \
    X(103, HVX_SDK_RC_INVALID_EDCA_PROFILE,                                                                        \
      "Invalid EDCA Profile specified!\nThe valid options are - 1 for WMM and 0 for Halvix")                       \
    X(104, HVX_SDK_RC_INVALID_QOS_MODE,                                                                            \
      "Invalid QoS Mode specified!\nThe valid options are: 0-Disabled, 1-Auto, 2-WMM Standard or 3-Enhanced")      \
    X(105, HVX_SDK_RC_UNKNOWN_QOS_MODE,                                                                            \
      "Unknown QoS Mode detected!\nThe valid options are: 0-Disabled, 1-Auto, 2-WMM Standard or 3-Enhanced")       \
    X(106, HVX_SDK_RC_INVALID_DYNAMIC_PROFILE,                                                                     \
      "Invalid dynamic profile selected!\nThe valid options are: 0 - Halvix, 1 - WMM, 2..255 - Dynamic profile "   \
      "selection OFF")                                                                                             \
    X(107, HVX_SDK_RC_WME_NOT_ENABLED, "WME/WMM must be enabled")                                                  \
    X(108, HVX_SDK_RC_DOT11_QOS_NOT_ENABLED, "802.11 QoS must be enabled")                                         \
    X(109, HVX_SDK_RC_INVALID_CONCATENATION_MODE, "Invalid Concatenation Mode selected")                           \
    X(110, HVX_SDK_RC_INVALID_COMPRESSION_MODE, "Invalid Compression Mode selected")                               \
    X(111, HVX_SDK_RC_INVALID_CHANNEL_BONDING_MODE, "Invalid Channel Bonding Mode selected")                       \
    X(112, HVX_SDK_RC_INVALID_REVERSE_FCS, "Invalid Reverse FCS setting")                                          \
    X(113, HVX_SDK_RC_INVALID_SECONDARY_CHANNEL, "Invalid Secondary Channel Number")                               \
    X(114, HVX_SDK_RC_WEP_WITH_CONCATENATION, "Cannot enable WEP security when CONCATENATION is also enabled")     \
    X(115, HVX_SDK_RC_CONCATENATION_WITH_WEP, "Cannot enable CONCATENATION when WEP security is also enabled")

/* The two codes without a text close the table. */
#define HVX_SDK_RC_TABLE_NO_TEXT(X)                                                                                \
    X(116, HVX_SDK_RC_INVALID_RETRY_THRESHOLD0, "")                                                                \
    X(117, HVX_SDK_RC_INVALID_RETRY_THRESHOLD1, "")

/* Turns a row into one enumerator and drops the text, so row 3 becomes HVX_SDK_RC_INVALID_RADIO_ID
   = (3) with a comma. The comma belongs to the macro because the rows stand side by side with no
   separator, and that also lets the second table follow the first directly. */
#define HVX_SDK_RC_ENUMERATOR(code, name, text) name = (code),
/* Both tables expand here into one unnamed enum running from 0 to 117. The functions return
   tHvxSdkRc, a plain int, so the compiler does not check that a returned number is one of these. A
   repeated name stops the build, but a repeated code does not. */
enum { HVX_SDK_RC_TABLE(HVX_SDK_RC_ENUMERATOR) HVX_SDK_RC_TABLE_NO_TEXT(HVX_SDK_RC_ENUMERATOR) };
#undef HVX_SDK_RC_ENUMERATOR

/* Codes 0 to 115 make 116 entries. The number is kept by hand beside the table, so it has to grow
   with the rows that carry a text. An array definition with too many initialisers fails to
   compile, while one with too few leaves null pointers at its end without any error. */
#define HVX_SDK_RC_NUM_TEXTS 116
/* Texts of the codes 0 to 115 (116 and 117 have none). */
extern const char *const hvxSdkRcStr[HVX_SDK_RC_NUM_TEXTS];
/* The text of a code: its table entry for 1 to 115, "" for any other value. */
const char *hvxSdkRcText(tHvxSdkRc rc);

/* Port-map identities of the daemons the library asks. */
extern const uint32_t port;     /* 5000002, the radio manager vem */
/* A commit that fails towards this daemon is reported as 57, and one that fails towards the radio
   manager as 48, so the result tells a caller which of the two port identities was concerned. */
extern const uint32_t authPort; /* 5000003, the authentication agent zaq */
/* Being shared, it cannot tell the daemons apart; only port and authPort do that. Note that these
   three are global names without a prefix, so a local variable called port hides the constant. */
extern const uint32_t vers;     /* 1001, the instance of both */

/* Answer window of the requests, 20000 ms. Tests shorten it with this call or
 * the environment variable HVX_SDK_ANSWER_MS; 0 or less restores 20000. */
void hvxSdkSetAnswerWindowMs(int ms);

/* ---- Records ---- */
typedef struct tHvxSdkRadioValue {
    uint32_t radioId;
    /* The meaning and range depend on the function the record is passed to: the QoS mode takes 0
       to 3, while the broadcast rates take a rate in Mbps. The field is unsigned, so a negative
       number stored here arrives as a very large one. */
    uint32_t value;
} tHvxSdkRadioValue;

/* Sizes the radio lists, among them the array parameter of hvxSdkGetRadioInfo. In C and C++ that
   parameter is only a pointer and its bound is not checked, so the caller must really provide two
   records. */
#define HVX_SDK_MAX_RADIOS 2
/* With the usual four-byte alignment a station entry takes 24 bytes, so a full station list is 256
   * 24 + 4 = 6148 bytes. Keep that in mind before placing one on a small thread stack. */
#define HVX_SDK_MAX_STATIONS 256
/* Same limit as VEM_NM_RAD_INFO_MAX_CHAN, the bound of the wire record, but defined separately.
   Change both together: vemNmRadInfoGet accepts up to 59 channels and rejects 60, and a smaller
   array here could not hold every list it accepts. */
#define HVX_SDK_MAX_CHANNELS 59
/* Size of the text in both statistics records, a terminator included when the text is used as a
   string. Each record is therefore over 15 KB. */
#define HVX_SDK_STATS_TEXT_LEN 15140

/* After numRadios the fields have the names, types and order of tVemNmRadInfo. The leading count
   shifts all offsets, so copy field by field, never as one block, and never straight from the
   wire, where the integers are big-endian and unpadded. */
typedef struct tHvxSdkRadioInfo {
    /* Take the bound for a walk over the array from info[0].numRadios; the field in info[1]
       carries no count. */
    uint32_t numRadios; /* set in the first record only */
    /* Print it with a precision, such as %.3s, or copy it into four bytes and add the terminator.
       Handing it to strlen or strcmp would read on into the fields behind it. */
    char countryCode[3]; /* not terminated */
    uint16_t productId;
    uint16_t boardRevId;
    uint16_t boardMajorRevId;
    uint16_t boardMinorRevId;
    /* Kept apart from numStas, which is a separate 16-bit value in the same record; neither is
       derived from the other when the wire record is read. */
    uint32_t totalStaAssociated;
    /* Signed on purpose: on the wire it is one byte, and 0xC4 (196) has to be read as 196 - 256 =
       -60. Going through an unsigned type would turn a weak signal into a large positive number. */
    int8_t operChanRssi;
    uint16_t numStas;
    uint16_t channelUtilizations;
    uint32_t extAntFlag;
    uint8_t numTxChain;
    uint8_t numRxChain;
    /* Zero has a meaning here, so a record that was merely cleared looks like a 2.4 GHz-only
       product. Check the result code of the query before acting on this field. */
    uint8_t productBands; /* 0: a 2.4 GHz-only (802.11b/g) product */
    uint8_t chnBondAllowed;
    /* Bounds the use of channels: entries at and beyond this index are not part of the list, as
       the wire carries only numChan of them. */
    uint8_t numChan;
    /* One byte per channel, whereas the check functions take a uint32_t. Widening is harmless, but
       a channel given as uint32_t must be compared before it is narrowed: 257 would become 1. */
    uint8_t channels[HVX_SDK_MAX_CHANNELS];
} tHvxSdkRadioInfo;

/* The allowed channels split by band, each array with its own count. One list filled by
   readChannelList can serve several checks, as the functions that test a channel take it as const
   and leave it unchanged. */
typedef struct tHvxSdkRegChanList {
    /* Signed and 16 bits wide, unlike the uint32_t radio number of the settings records, so a
       direct comparison mixes signed and unsigned values. */
    int16_t radioId;
    uint8_t numChan24;
    uint8_t chan24[30];
    uint8_t numChan5;
    /* Holds 30 entries, although the radio information record can carry 59 channels in a single
       list. Code that sorts channels into this record has to check the limit of each band, not
       just the total. */
    uint8_t chan5[30];
    uint32_t regDomain;
} tHvxSdkRegChanList;

typedef struct tHvxSdkRadioParam {
    uint32_t ifIndex;
    /* Room for 16 characters and a terminator. */
    char ifcName[17];
    uint32_t opStatus;
    uint32_t adminStatus;
    uint32_t freq;
    uint32_t secondaryFreq;
    /* An 802.11 SSID has at most 32 bytes, which leaves one for the terminator. The standard also
       permits zero bytes inside an SSID, and read as a C string such a name ends at the first of
       them. */
    char ssid[33];
    uint32_t persona;
    /* Six bytes written as two hex digits each with five separators give 12 + 5 = 17 characters,
       plus the terminator. */
    char bssid[18];
} tHvxSdkRadioParam;

typedef struct tHvxSdkRadioParamList {
    tHvxSdkRadioParam radio[HVX_SDK_MAX_RADIOS];
    /* Number of used entries, counted from radio[0]. It comes after the array, so its offset
       changes with HVX_SDK_MAX_RADIOS, and callers must be rebuilt when that limit changes. */
    uint32_t numRadios;
} tHvxSdkRadioParamList;

/* The address is text here, while sendDisAssocReq and tHvxSdkStaStats want six raw bytes. To act
   on a listed station, parse macAddr first; a cast would pass the ASCII codes of its digits. */
typedef struct tHvxSdkStationParam {
    uint32_t ifIndex;
    char macAddr[18];
} tHvxSdkStationParam;

typedef struct tHvxSdkStationParamList {
    tHvxSdkStationParam sta[HVX_SDK_MAX_STATIONS];
    uint32_t numStations;
} tHvxSdkStationParamList;

/* Used in both directions: hvxSdkGetRadioStats has no other parameter, so the caller names the
   radio in radioId before the call and finds the answer in text. Single values are picked out of
   such a text with getStatsFieldValue. */
typedef struct tHvxSdkRadioStats {
    uint16_t radioId;
    char text[HVX_SDK_STATS_TEXT_LEN];
} tHvxSdkRadioStats;

/* As with the radio statistics, the record is the only parameter of its query, so radioId and
   staMacAddr have to be set before the call. The address is in raw byte form, not the text form of
   the station list. */
typedef struct tHvxSdkStaStats {
    uint16_t radioId;
    uint8_t staMacAddr[6];
    char text[HVX_SDK_STATS_TEXT_LEN];
} tHvxSdkStaStats;

/* Signed fields, so a negative number reaches the setter as it is and does not turn into a huge
   timeout. Codes 43 and 44 tell which of the two values was refused. */
typedef struct tHvxSdkSecTimeouts {
    int32_t sessionTimeout;
    int32_t groupKeyTimeout;
} tHvxSdkSecTimeouts;

typedef struct tHvxSdkRadiusServer {
    /* Holds 63 characters and a terminator. Code 85 stands for a name of the wrong length and 86
       for a secret of the wrong length, so the two can be told apart. */
    char serverName[64];
    uint32_t port;
    char secret[66];
} tHvxSdkRadiusServer;

/* One entry of a MAC access list buffer: 17 address characters followed by a
 * blank or a terminator. */
typedef struct tHvxSdkMacAclEntry {
    /* The struct has only char members and hence no padding, so an array of entries is also one
       continuous text: entry 2 starts at offset 36. Where the last byte is a blank, the entry is
       not a C string and must be read by length, as with %.17s. */
    char macAddr[18];
} tHvxSdkMacAclEntry;
/* A full list takes 256 * 18 = 4608 bytes. */
#define HVX_SDK_MAX_MAC_ACL 256

/* The acknowledgement mode and auto adaptation travel together because they restrict each other:
   code 65 stands for NO_ACK combined with auto adaptation. Code 66 adds a condition from outside
   the record, as disabled 802.11 QoS demands IMM_ACK. */
typedef struct tHvxSdkRateParam {
    uint32_t radioId;
    uint32_t ackMode;
    uint32_t autoAdaptType;
    /* Four characters and a terminator. The rate is text, not a number, which allows a value such
       as 5.5. */
    char rate[5];
} tHvxSdkRateParam;

typedef struct tHvxSdkBeaconParam {
    uint32_t radioId;
    uint32_t beaconPeriod;
    uint32_t dtimPeriod;
} tHvxSdkBeaconParam;

typedef struct tHvxSdkDot11MacParam {
    uint32_t radioId;
    uint32_t fragThreshold;
    uint32_t rtsThreshold;
    uint32_t shortRetryLimit;
    uint32_t longRetryLimit;
    /* The codes for the two retry thresholds, 116 and 117, have no text, and hvxSdkRcText returns
       an empty string for them. A caller that reports errors should print the number as well. */
    uint32_t retryThreshold0;
    uint32_t retryThreshold1;
} tHvxSdkDot11MacParam;

typedef struct tHvxSdkChannelParam {
    uint32_t radioId;
    uint32_t channel;
    uint32_t secondaryChannel;
    uint32_t autoSelMode;
    /* The one signed field of the record; the others are unsigned. Take care when comparing it
       with them, since a negative period would be converted to a large unsigned number. */
    int32_t chanSelPeriod;
} tHvxSdkChannelParam;

typedef struct tHvxSdkBasicRateSetParam {
    uint32_t radioId;
    /* Tells which standard rateSet belongs to, and so which of the two kinds of check fits:
       isDot11bBasicRateSetValid for 1, isDot11agBasicRateSetValid for 0 and 2. */
    uint32_t mode; /* 0 802.11a, 1 802.11b, 2 802.11g */
    /* The setter receives this record as const, while the rate-set checks cut their argument up in
       place. The string therefore has to be copied before it goes to one of them. */
    char rateSet[64];
} tHvxSdkBasicRateSetParam;

/* The getter returns all three sets at once, so there is no mode field and this record cannot be
   handed back to the setter. To write a set again, copy it into a tHvxSdkBasicRateSetParam with
   the matching mode: dot11gRateSet goes with 2. */
typedef struct tHvxSdkBasicRateSets {
    uint32_t radioId;
    char dot11aRateSet[64];
    char dot11bRateSet[64];
    char dot11gRateSet[64];
} tHvxSdkBasicRateSets;

/* One aifsn serves all three standards, while the contention window limits and the TXOP limit
   exist once for each of 802.11a, b and g. Changing aifsn for one standard changes it for the
   others too. */
typedef struct tHvxSdkEdcaParams {
    uint32_t radioId;
    char name[255];
    uint8_t aifsn;
    uint16_t cwMin11a;
    uint16_t cwMax11a;
    /* Only eight bits wide, unlike the contention windows beside it: 256 stored here would become
       0, so check larger input before assigning. */
    uint8_t txopLimit11a;
    uint16_t cwMin11b;
    uint16_t cwMax11b;
    uint8_t txopLimit11b;
    uint16_t cwMin11g;
    uint16_t cwMax11g;
    uint8_t txopLimit11g;
} tHvxSdkEdcaParams;

/* There is no radioId, so the setting cannot be addressed to one radio, unlike most of the other
   records. */
typedef struct tHvxSdkWorldMode {
    uint32_t multiDomainEnabled;
    /* Three bytes hold two letters and a terminator, or three characters without one. Limit any
       printing or copying to the size of the array. */
    char countryCode[3];
} tHvxSdkWorldMode;

/* All fields are signed, which lets the RSSI bounds hold negative values such as -60 directly.
   Like the world mode record, this one names no radio. */
typedef struct tHvxSdkDfsParams {
    int32_t cbSwitch;
    int32_t rssiWeight;
    int32_t countWeight;
    int32_t minRssi;
    int32_t maxRssi;
    int32_t minCount;
    int32_t maxCount;
} tHvxSdkDfsParams;

/* ---- Value checks and conversions ---- */
#define HVX_SDK_NUM_COUNTRIES 235
/* Walk it with HVX_SDK_NUM_COUNTRIES as the bound; the declaration promises no closing null
   pointer. */
extern const char *const hvxSdkCountryStrings[HVX_SDK_NUM_COUNTRIES];

/* The int-returning checks from here on do not give a tHvxSdkRc. Do not pass their results to
   hvxSdkRcText or compare them with HVX_SDK_RC_SUCCESS, whose value 0 means the opposite of a yes. */
int isChannelNumValid(uint32_t channel);
int isChanNum11b(uint32_t channel);
int isRateStringValid(const char *rate);
int isRateString11b(const char *rate);
/* No size is passed for out, here or in the other string conversions, so the caller alone must see
   that the buffer is large enough. Nothing is returned either, so check the rate string
   beforehand. */
void convertExtToIntRateStr(char *out, const char *rate);
void convertIntToExtRateStr(char *out, const char *code);
int isFixedRateCode11b(int code);
int isFixedRateCode11ag(int code);
/* The rate-set functions split their list in place: pass a copy. */
int isDot11agBasicRateSetValid(char *list);
int isDot11bBasicRateSetValid(char *list);
/* Checking and then converting one list takes two copies, because the check has already cut up the
   first. A string literal must not be passed as list, since it is written to. */
void convertExtDot11agBasicRateSetStr(char *out, char *list);
void convertExtDot11bBasicRateSetStr(char *out, char *list);
void convertIntBasicRateSetStr(char *out, char *codes);
int isRawPskKeyStrValid(const char *key);
int isPskKeyStrValid(const char *key);
/* The odd one among the key checks: it returns a result code, so 0 means a good key, and a failure
   can say what is wrong, for instance code 36 for characters that are not hex. */
tHvxSdkRc validateWepKeyStr(uint32_t keyLen, const char *key);
void convertExtWepKeyStr(char *out, const char *key);
/* Unlike its counterpart, this one takes a key that is not const. Pass a copy if the stored form
   is still needed afterwards. */
void convertIntWepKeyStr(char *out, char *key);
int isCountryCodeValid(const char *code);

/* ---- Radio information and regulatory domains ---- */
tHvxSdkRc hvxSdkGetRadioInfo(tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS]);
tHvxSdkRc getSingleRadioInfo(uint32_t radio, tHvxSdkRadioInfo *out);
/* Three characters fill out completely and leave no room for a terminator, so treat the result
   like countryCode in the radio information record. */
tHvxSdkRc getRadioCountryCode(uint32_t radio, char out[3]);
/* Widens the one-byte productBands to 16 bits, so the variable passed must be a uint16_t. A
   pointer to the record's own field would be too small. */
tHvxSdkRc getRadioProductBands(uint32_t radio, uint16_t *out);
/* Gives no result code, so a caller that must tell a failed query from an answer about the bands
   should use getRadioProductBands. The restrictions for such products are reported as codes 92 to
   94. */
int isBgRadioProductBand(uint32_t radio);
tHvxSdkRc readChannelList(tHvxSdkRegChanList *list);
/* Works on a list read earlier and sends no query of its own through its parameters, so the answer
   is only as fresh as the last readChannelList. */
int validChannelRegDomain(const tHvxSdkRegChanList *list, uint32_t channel, uint32_t band);
int is24GhzChanValidCfgRegDomain(const tHvxSdkRegChanList *list, uint32_t channel);
int is5GhzChanValidCfgRegDomain(const tHvxSdkRegChanList *list, uint32_t channel);
int isChanValidCfgRegDomain(const tHvxSdkRegChanList *list, uint32_t channel);

/* ---- Management queries to the radio manager ---- */
tHvxSdkRc hvxSdkGetRadioParam(tHvxSdkRadioParamList *list);
tHvxSdkRc hvxSdkGetStationParam(tHvxSdkStationParamList *list);
tHvxSdkRc hvxSdkGetRadioStats(tHvxSdkRadioStats *stats);
tHvxSdkRc hvxSdkGetStaStats(tHvxSdkStaStats *stats);
tHvxSdkRc sendDisAssocReq(const uint8_t mac[6]);
/* Both arguments are 16 bits wide, while the settings records hold 32-bit values. Check the range
   before the call: a radioId of 65536 would be narrowed to 0 and name another radio. */
tHvxSdkRc sendAdminSetReq(uint16_t radioId, uint16_t status);
/* The name comes first and the text second; both are const char pointers, so the compiler does not
   notice a swap. It reads the text of a statistics record that has already been fetched. */
long getStatsFieldValue(const char *name, const char *text);

/* ---- Commit and reset ---- */
tHvxSdkRc hvxSdkResetToDefaults(void);
/* The commits return 0 also when a daemon is not running (no port is
 * published for it, or no socket is bound on the one published), after a
 * log line: it reads the files when it starts. A commit that could not be
 * sent to a running daemon (no socket, or none that could be marked or
 * bound, the socket on its port not looked up or a user's, the drops so far
 * not read, a failed send) returns 48 (radio manager) or 57 (agent), with a
 * log line naming the step and its error. A sent commit waits (at most the
 * answer window each) until the daemon has shown that it took it (the radio
 * manager by answering a radio information request sent after it, the
 * agent by its socket holding none), and returns 48 or 57 when that was not
 * shown, or at once when a datagram that may have been ours was dropped
 * meanwhile (at loopback, or at the daemon's full queue). */
tHvxSdkRc hvxSdkCommitRadio(void);
/* Two daemons are involved, each with its own answer window. At the default of 20000 ms the call
   can thus block for about 40 seconds when both take the request but neither shows that it did. */
tHvxSdkRc hvxSdkCommitAll(void);
tHvxSdkRc sendRadCommitGlobalReq(uint16_t type);
tHvxSdkRc sendAuthCommitGlobalReq(uint16_t type);

/* ---- Security and identity settings (/var/1x.conf) ---- */
tHvxSdkRc hvxSdkSetSecModeOpen(uint32_t enable);
tHvxSdkRc hvxSdkGetSecModeOpen(uint32_t *enabled);
/* Open, WPA and WEP modes exclude one another: codes 32, 45 and 46 each name a mode that must not
   be on. When switching, turn the old mode off before enabling the new one. */
tHvxSdkRc hvxSdkSetSecModeWpa(uint32_t mode, uint32_t authType, uint32_t encType);
tHvxSdkRc hvxSdkGetSecModeWpa(uint32_t *mode, uint32_t *authType, uint32_t *encType);
tHvxSdkRc hvxSdkSetWpaPsk(const char *key);
/* The 65 characters are the longest form of the key, 64 hex digits for a 256-bit PSK, and a
   terminator. A pass-phrase is shorter, at most 63 characters under WPA. */
tHvxSdkRc hvxSdkGetWpaPsk(char *key, uint32_t *length); /* key: 65 characters */
/* All four keys go in by position, and defaultKeyId selects one of them; code 37 stands for a
   default key that was not given. A 104-bit key has 13 bytes or 26 hex digits, which with the
   terminator explains the 27 characters of the getter's buffers. WEP also conflicts with
   concatenation, see codes 114 and 115. */
tHvxSdkRc hvxSdkSetSecModeWep(uint32_t enable, uint32_t keyLen, uint32_t defaultKeyId, const char *key1,
                              const char *key2, const char *key3, const char *key4);
/* Key buffers: 27 characters each. */
tHvxSdkRc hvxSdkGetSecModeWep(uint32_t *enabled, uint32_t *keyLen, uint32_t *defaultKeyId, char *key1, char *key2,
                              char *key3, char *key4);
tHvxSdkRc hvxSdkSetSecTimeouts(const tHvxSdkSecTimeouts *timeouts);
tHvxSdkRc hvxSdkGetSecTimeouts(tHvxSdkSecTimeouts *timeouts);
tHvxSdkRc hvxSdkSetMacAuth(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetMacAuth(tHvxSdkRadioValue *rv);
/* No length is passed, so the name must be terminated and cannot contain a zero byte. Code 23
   reports a bad length. */
tHvxSdkRc hvxSdkSetSsid(const char *ssid);
tHvxSdkRc hvxSdkGetSsid(char *ssid, uint32_t *length); /* ssid: 33 characters */

/* ---- RADIUS servers ---- */
#define HVX_SDK_RADIUS_DEADTIME 0xdeadbeefu
/* servers must point to at least numServers records. The getter has room for three, so that is the
   most that can be read back; a wrong number is reported as code 84. */
tHvxSdkRc hvxSdkSetRadiusConf(int32_t timeout, int32_t maxTries, uint32_t deadtime, uint32_t numServers,
                              const tHvxSdkRadiusServer *servers);
tHvxSdkRc hvxSdkGetRadiusConf(int32_t *timeout, int32_t *maxTries, uint32_t *deadtime, uint32_t *numServers,
                              tHvxSdkRadiusServer servers[3]);
int isAnyRadiusServerConfigured(struct tHvxAsfDict *dict, int count);
int numCfgRadiusServers(struct tHvxAsfDict *dict, int *count);

/* ---- MAC access list ---- */
tHvxSdkRc hvxSdkSetMacAclList(const uint32_t *mode, const int32_t *count, const tHvxSdkMacAclEntry *list);
/* No capacity is passed for list, so provide room for HVX_SDK_MAX_MAC_ACL entries whatever count
   is expected. Mode and count are pointers in the setter as well, but const there. */
tHvxSdkRc hvxSdkGetMacAclList(uint32_t *mode, int32_t *count, tHvxSdkMacAclEntry *list);

/* ---- Rate, beacon and 802.11 MAC parameters ---- */
tHvxSdkRc hvxSdkSetRateParam(const tHvxSdkRateParam *p);
/* The record is input and output at once: radioId has to be set before the call, since nothing
   else names the radio. The same holds for the beacon, 802.11 MAC and channel getters. */
tHvxSdkRc hvxSdkGetRateParam(tHvxSdkRateParam *p);
tHvxSdkRc hvxSdkSetBeaconParam(const tHvxSdkBeaconParam *p);
tHvxSdkRc hvxSdkGetBeaconParam(tHvxSdkBeaconParam *p);
tHvxSdkRc hvxSdkSetDot11MacParam(const tHvxSdkDot11MacParam *p);
tHvxSdkRc hvxSdkGetDot11MacParam(tHvxSdkDot11MacParam *p);

/* ---- Channel parameters and basic rate sets ---- */
tHvxSdkRc hvxSdkSetChannelParam(const tHvxSdkChannelParam *p);
tHvxSdkRc hvxSdkGetChannelParam(tHvxSdkChannelParam *p);
tHvxSdkRc hvxSdkSetBasicRateSetParam(const tHvxSdkBasicRateSetParam *p);
tHvxSdkRc hvxSdkGetBasicRateSetParam(tHvxSdkBasicRateSets *p);

/* ---- One-value radio settings ---- */
/* Each takes the one-value record: the setter reads radioId and value, the
 * getter reads radioId and fills value. */
/* Radio modes and standard extensions */
tHvxSdkRc hvxSdkSet24GhzMode(const tHvxSdkRadioValue *rv);
/* This mode decides which other settings are allowed. In 802.11b-only mode the fixed rate must be
   a b rate (code 68) and b stations must not be refused (code 71), so read it before changing
   either. */
tHvxSdkRc hvxSdkGet24GhzMode(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetDot11StdExt(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetDot11StdExt(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetStaAcceptCriteria(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetStaAcceptCriteria(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetChannelSet(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetChannelSet(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetRadioPersona(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetRadioPersona(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetDot11gPrtn(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetDot11gPrtn(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetPreambleType(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetPreambleType(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetRadioProprietaryExt(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetRadioProprietaryExt(tHvxSdkRadioValue *rv);
/* WME and 802.11 QoS */
tHvxSdkRc hvxSdkSetWme(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetWme(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetDot11Qos(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetDot11Qos(tHvxSdkRadioValue *rv);
/* Radio flags and administrative status */
tHvxSdkRc hvxSdkSetNwkDensity(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetNwkDensity(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetSuppressSsid(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetSuppressSsid(tHvxSdkRadioValue *rv);
/* Other settings can depend on this one: code 70 is returned where background scanning has to be
   on first, while a bad value for the setting itself gives 55. */
tHvxSdkRc hvxSdkSetBgScanning(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetBgScanning(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetEnhancedRates(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetEnhancedRates(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetMimo(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetMimo(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetAdminStatus(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetAdminStatus(tHvxSdkRadioValue *rv);
/* Advanced radio settings */
tHvxSdkRc hvxSdkSetProximity(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetProximity(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetSpectrumMgmt(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetSpectrumMgmt(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetRadarDetect(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetRadarDetect(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetPropRateAdjust(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetPropRateAdjust(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetPropRateAdjustPeriod(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetPropRateAdjustPeriod(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetNonHvxSingleAnt(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetNonHvxSingleAnt(tHvxSdkRadioValue *rv);
/* The value is a whole number of Mbps as the user writes it, so 5.5 is entered as 5. The accepted
   rates are listed in the text of code 100. */
tHvxSdkRc hvxSdkSetBroadcastRateAG(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetBroadcastRateAG(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetBroadcastRateG(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetBroadcastRateG(tHvxSdkRadioValue *rv);
/* Accepts far fewer rates than the two settings above: 1, 2, 5 (for 5.5) and 11. A rate such as 54
   that suits mixed b/g operation gives code 102 here. */
tHvxSdkRc hvxSdkSetBroadcastRateB(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetBroadcastRateB(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetEdcaProfile(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetEdcaProfile(tHvxSdkRadioValue *rv);
/* Refused with code 115 while WEP is on, just as enabling WEP is refused with 114 while this is
   on. Switch one off before turning on the other. */
tHvxSdkRc hvxSdkSetConcatenationMode(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetConcatenationMode(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetCompressionMode(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetCompressionMode(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetChannelBondingMode(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetChannelBondingMode(tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkSetReverseFcs(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetReverseFcs(tHvxSdkRadioValue *rv);
/* QoS mode, dynamic profile selection, DSCP mapping */
tHvxSdkRc hvxSdkSetQoSMode(const tHvxSdkRadioValue *rv);
/* An unknown mode found on reading has its own code, 105, so it can be told from 104, a bad value
   offered to the setter. */
tHvxSdkRc hvxSdkGetQoSMode(tHvxSdkRadioValue *rv);
/* Here 0 does not mean off: 0 and 1 each select a profile, and any value from 2 to 255 turns the
   dynamic selection off. */
tHvxSdkRc hvxSdkSetDynamicProfileSelect(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetDynamicProfileSelect(tHvxSdkRadioValue *rv);
/* The getter prints the state and fills nothing. */
tHvxSdkRc hvxSdkSetDscp2TcidEnable(const tHvxSdkRadioValue *rv);
tHvxSdkRc hvxSdkGetDscp2TcidEnable(tHvxSdkRadioValue *rv);

tHvxSdkRc hvxSdkSetEdcaParams(const tHvxSdkEdcaParams *p);
tHvxSdkRc hvxSdkGetEdcaParams(tHvxSdkEdcaParams *p);
tHvxSdkRc hvxSdkSetWorldMode(const tHvxSdkWorldMode *p);
tHvxSdkRc hvxSdkGetWorldMode(tHvxSdkWorldMode *p);

/* Returns nothing, so a rate outside the supported ones cannot be reported as a result code. The
   rate is unsigned and the code signed, and in convertIntToExtBroadcastRate it is the other way
   round, so the output of one needs a cast before it goes into the other. */
void convertExtToIntBroadcastRate(uint32_t rateMbps, int32_t *code);
void convertIntToExtBroadcastRate(uint32_t code, int32_t *rateMbps);

/* ---- DFS weights and version ---- */
tHvxSdkRc hvxSdkSetDfs(const tHvxSdkDfsParams *p);
/* Fills the whole record and needs no input from it, as the weights belong to no particular radio. */
tHvxSdkRc hvxSdkGetDfs(tHvxSdkDfsParams *p);
const char *hvxSdkGetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
