// RSN (48) and WPA (221) information elements and the secMode word.
#include "hvxSsmIe.h"

#include <cstdio>
#include <cstring>

#include "hvxAsfUtils.h"
#include "ssmLog.h"

namespace {

// Packs a network's security policy into the 32-bit secMode word and converts between that word
// and the 802.11 RSN and WPA elements. Setters fill the word, the generators turn its bits into
// element bytes, and parseIe turns received bytes into a tHvxSsmIeInfo, which checkStaRsnIe
// compares with the word to accept or refuse a station. Cipher and auth numbers serve both as bit
// positions and as indexes into the name tables, so reordering one means changing the others.
// Several text helpers return static buffers, so their text has to be used before the next call to
// the same helper.
const uint8_t kRsnOui[3] = {0x00, 0x0F, 0xAC};
const uint8_t kWpaOui[3] = {0x00, 0x50, 0xF2};

// Indexed by cipher number, which is also the cipher's bit in secMode. Entries 1 and 3 share one
// suite type in an element, as do 2 and 4.
const char *const kCipherNames[] = {"none", "wep-40", "wep-104", "wpa-wep-40", "wpa-wep-104",
                                    "tkip", "aes"};
// Indexed by auth number. The matching secMode bit is 16 plus the index, so rsn-psk at index 3 is
// bit 19.
const char *const kAuthNames[] = {"open", "sh-key", "leg-eap", "rsn-psk", "rsn-eap"};

// Bounded reader over the element's bytes: every read checks what is left.
struct Reader {
    // p is the next unread byte and left counts the bytes from there on, so both must always move
    // by the same amount.
    const uint8_t *p;
    int left;
    int get8(uint8_t *v)
    {
        if (left < 1) return -6;
        *v = *p++;
        left--;
        return 0;
    }
    // Hands out a pointer into the element, not a copy, so the result lives only as long as the
    // caller's bytes. A short read moves neither p nor left.
    int pull(int n, const uint8_t **out)
    {
        if (left < n) return -6;
        *out = p;
        p += n;
        left -= n;
        return 0;
    }
};

// A negative length becomes 0, because the cast alone would turn -1 into about four billion.
const char *hexOf(const uint8_t *b, int len)
{
    return hvxAsfHexStr(b, (uint32_t)(len > 0 ? len : 0));
}

} // namespace

int hvxSsmSecModeClear(uint32_t *secMode)
{
    if (!secMode) return -4;
    *secMode = 0;
    return 0;
}

// The top two bits act as a set: 1 is WPA, 2 is WPA2 and 3 is both. Mode 2 stores 0x80000000 and
// keeps the lower 30 bits. Zero is refused here, so going back to "no element" takes
// hvxSsmSecModeClear.
int hvxSsmSecModeSetMixedIeMode(uint32_t *secMode, int mode)
{
    if (!secMode) return -4;
    if (mode < 1 || mode > 3) return -3;
    *secMode = (*secMode & 0x3FFFFFFFu) | ((uint32_t)mode << 30);
    return 0;
}

// v is a code and not a count: hvxSsmWpaModeStr shows it as 1 << v, so 0 to 3 read as 1, 2, 4 and
// 8. It lives in bits 28 and 29, and hvxSsmGenWpa2SuiteList copies it into the capabilities.
int hvxSsmSecModeSetRsnCapTcIds(uint32_t *secMode, int v)
{
    if (!secMode) return -4;
    if (v < 0 || v > 3) return -3;
    *secMode = (*secMode & ~(3u << 28)) | ((uint32_t)v << 28);
    return 0;
}

// Auth bits occupy 16 to 20. Each call changes one bit, so allowing several types takes several
// calls; index 4 touches 0x00100000.
int hvxSsmSecModeSetAuthType(uint32_t *secMode, int index, int allow)
{
    if (!secMode) return -4;
    if (index < 0 || index > 4) return -3;
    if (allow) *secMode |= 1u << (16 + index);
    else *secMode &= ~(1u << (16 + index));
    return 0;
}

// Cipher bits occupy 0 to 6, so aes at index 6 is 0x40. As with auth types, other bits keep their
// value.
int hvxSsmSecModeSetCipher(uint32_t *secMode, int index, int allow)
{
    if (!secMode) return -4;
    if (index < 0 || index > 6) return -3;
    if (allow) *secMode |= 1u << index;
    else *secMode &= ~(1u << index);
    return 0;
}

// An index out of range counts as not allowed. checkStaRsnIe relies on this: the parser's -1 for
// an unknown suite ends in a refusal instead of a negative shift.
int hvxSsmIsAuthTypeAllowed(uint32_t secMode, int index)
{
    if (index < 0 || index > 4) return 0;
    return (secMode >> (16 + index)) & 1;
}

int hvxSsmIsCipherAllowed(uint32_t secMode, int index)
{
    if (index < 0 || index > 6) return 0;
    return (secMode >> index) & 1;
}

// Group frames must be readable by all stations, so the lowest allowed cipher index wins. With
// tkip and aes allowed (0x60) the loop stops at 5, tkip. Index 0, none, is passed over, and AES is
// the answer when nothing else is set.
int hvxSsmGetGroupCipher(uint32_t secMode)
{
    for (int i = 1; i <= 6; i++)
        if (hvxSsmIsCipherAllowed(secMode, i)) return i;
    return HVX_SSM_CIPHER_AES;
}

const char *hvxSsmAuthTypeStr(int index)
{
    return index >= 0 && index <= 4 ? kAuthNames[index] : "(unknown)";
}

const char *hvxSsmCipherStr(int index)
{
    return index >= 0 && index <= 6 ? kCipherNames[index] : "(unknown)";
}

// Modes 2 and 3 return the static buffer, so hvxSsmSecModeStr copies the text into its own at
// once.
const char *hvxSsmWpaModeStr(uint32_t secMode)
{
    static char buf[48];
    unsigned version = secMode >> 30;
    unsigned tcids = 1u << ((secMode >> 28) & 3);
    switch (version) {
    case 1: return "wpa";
    case 2: snprintf(buf, sizeof buf, "wpa2, tcids=%u ", tcids); return buf;
    case 3: snprintf(buf, sizeof buf, "wpa+wpa2, tcids=%u ", tcids); return buf;
    default: return "(unknown)";
    }
}

// Shows the upper 16 bits with mode and auth names, then the low byte with cipher names, highest
// index first; n is the running write position. For 0x80080040 the halves are 0x8008 with wpa2 and
// rsn-psk, and 0x0040 with aes.
const char *hvxSsmSecModeStr(uint32_t secMode)
{
    static char buf[192];
    int n = snprintf(buf, sizeof buf, "[0x%.4lx{%s ", (unsigned long)(secMode >> 16),
                     hvxSsmWpaModeStr(secMode));
    for (int i = 4; i >= 0; i--)
        if (hvxSsmIsAuthTypeAllowed(secMode, i))
            n += snprintf(buf + n, sizeof buf - n, "%s ", kAuthNames[i]);
    n += snprintf(buf + n, sizeof buf - n, "}/0x%.4lx{", (unsigned long)(secMode & 0xFF));
    for (int i = 6; i >= 0; i--)
        if (hvxSsmIsCipherAllowed(secMode, i))
            n += snprintf(buf + n, sizeof buf - n, "%s ", kCipherNames[i]);
    snprintf(buf + n, sizeof buf - n, "}]");
    return buf;
}

// Writes each name followed by a space. A name that is refused for lack of room is logged and
// skipped, the loop goes on to the next one, and the result is still 0.
int hvxSsmIntGetSuitesStrs(char *buffer, int size, int count, const int *indexes,
                           const char *(*nameOf)(int))
{
    if (!buffer || size <= 0 || !nameOf || (count > 0 && !indexes)) return -4;
    buffer[0] = 0;
    int remaining = size;
    for (int i = 0; i < count; i++) {
        const char *name = nameOf(indexes[i]);
        int len = (int)strlen(name);
        if (remaining - len < 2) {
            SSM_LOG(6, "Cannot add string %s to %s due to buffer size restriction!", name,
                    buffer);
            continue;
        }
        remaining -= len;
        // strncat's limit leaves out the terminating zero that it adds itself, hence the extra -1.
        strncat(buffer, name, (size_t)(size - (int)strlen(buffer) - 1));
        strncat(buffer, " ", (size_t)(size - (int)strlen(buffer) - 1));
    }
    return 0;
}

// Ciphers and auth types have a static buffer each, so one log call can show both lists, as
// parseIe does. An oversized count yields an error text and the array is not read.
const char *getCipherListStr(int count, const int *ciphers)
{
    static char buf[120];
    if (count > HVX_SSM_MAX_SUITES) {
        snprintf(buf, sizeof buf, "ERR: Cipher Suite count %d is larger than %d", count,
                 HVX_SSM_MAX_SUITES);
        return buf;
    }
    hvxSsmIntGetSuitesStrs(buf, sizeof buf, count, ciphers, hvxSsmCipherStr);
    return buf;
}

const char *getAuthListStr(int count, const int *types)
{
    static char buf[120];
    if (count > HVX_SSM_MAX_SUITES) {
        snprintf(buf, sizeof buf, "ERR: Auth Suite count %d is larger than %d", count,
                 HVX_SSM_MAX_SUITES);
        return buf;
    }
    hvxSsmIntGetSuitesStrs(buf, sizeof buf, count, types, hvxSsmAuthTypeStr);
    return buf;
}

// Loses information: wep-40 and wpa-wep-40 both become type 1, wep-104 and wpa-wep-104 both become
// 5. Converting back with suiteTypeToCipher gives the wpa form, which checkStaRsnIe allows for
// when it compares group ciphers.
int cipherToSuiteType(int index)
{
    static const int kTypes[] = {0, 1, 5, 1, 5, 2, 4};
    return index >= 0 && index <= 6 ? kTypes[index] : -3;
}

// An unlisted type such as 3 gives -1, and the parser stores that instead of rejecting the
// element, so one unknown suite does not hide the known ones beside it.
int suiteTypeToCipher(int type)
{
    switch (type) {
    case 0: return HVX_SSM_CIPHER_NONE;
    case 1: return HVX_SSM_CIPHER_WPA_WEP40;
    case 2: return HVX_SSM_CIPHER_TKIP;
    case 4: return HVX_SSM_CIPHER_AES;
    case 5: return HVX_SSM_CIPHER_WPA_WEP104;
    default: return -1;
    }
}

// RSN and WPA elements use the same numbers here, 1 for 802.1X and 2 for a pre-shared key, so the
// result does not tell which kind of element it came from; elementId does.
int akmSuiteToAuthType(int type)
{
    switch (type) {
    case 1: return HVX_SSM_AUTH_RSN_EAP;
    case 2: return HVX_SSM_AUTH_RSN_PSK;
    default: return -1;
    }
}

int suiteTypesToCiphers(int count, const uint8_t *types, int *out)
{
    for (int i = 0; i < count; i++) out[i] = suiteTypeToCipher(types[i]);
    return 0;
}

int akmSuitesToAuthTypes(int count, const uint8_t *types, int *out)
{
    for (int i = 0; i < count; i++) out[i] = akmSuiteToAuthType(types[i]);
    return 0;
}

// ---- generation ----

namespace {

// Returns the position after the four bytes written, so that calls can be chained.
uint8_t *putSelector(uint8_t *p, const uint8_t oui[3], int type)
{
    memcpy(p, oui, 3);
    p[3] = (uint8_t)type;
    return p + 4;
}

// Only the low byte carries n, which is enough because the generators here write counts of at most
// 4.
uint8_t *putCount(uint8_t *p, int n)
{
    p[0] = (uint8_t)n; // counts are little-endian
    p[1] = 0;
    return p + 2;
}

} // namespace

// Starts at out + 2 because the length byte is known only at the end. One pairwise cipher and one
// auth type give 22 bytes in total. There is no size argument: the caller must provide room for 30
// bytes, the case with two of each.
int hvxSsmGenWpa2SuiteList(uint32_t secMode, uint8_t *out)
{
    if (!out) return 0;
    uint8_t *p = out + 2;
    *p++ = 1;
    *p++ = 0;
    p = putSelector(p, kRsnOui, cipherToSuiteType(hvxSsmGetGroupCipher(secMode)));
    // Each count must equal the number of selectors written after it, or a receiver misreads
    // everything behind it. A new pairwise cipher therefore has to be added to the sum and to the
    // writes below.
    int n = hvxSsmIsCipherAllowed(secMode, HVX_SSM_CIPHER_TKIP) +
            hvxSsmIsCipherAllowed(secMode, HVX_SSM_CIPHER_AES);
    p = putCount(p, n);
    if (hvxSsmIsCipherAllowed(secMode, HVX_SSM_CIPHER_TKIP)) p = putSelector(p, kRsnOui, 2);
    if (hvxSsmIsCipherAllowed(secMode, HVX_SSM_CIPHER_AES)) p = putSelector(p, kRsnOui, 4);
    int m = hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_EAP) +
            hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_PSK);
    p = putCount(p, m);
    if (hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_EAP)) p = putSelector(p, kRsnOui, 1);
    if (hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_PSK)) p = putSelector(p, kRsnOui, 2);
    // The capabilities word is little-endian like every field of the element:
    // stations read the PTKSA and GTKSA replay counters from its low byte.
    unsigned v = (secMode >> 28) & 3;
    // One code fills two fields, bits 2-3 and bits 4-5: v = 3 gives 0x0C | 0x30 = 0x3C, sent as 3C
    // 00.
    uint16_t cap = (uint16_t)((v << 2) | (v << 4));
    *p++ = (uint8_t)cap;
    *p++ = (uint8_t)(cap >> 8);
    int len = (int)(p - out);
    out[0] = HVX_SSM_IE_RSN;
    // The length byte counts only what follows it, so a 22-byte element carries 20.
    out[1] = (uint8_t)(len - 2);
    SSM_LOG(7, "IE for secMode=%s: %s", hvxSsmSecModeStr(secMode), hvxSsmIeStr(out, len));
    return len;
}

// Differs from the RSN form in two ways: the WPA OUI with type 1 precedes the version, where
// readOuiVersionNumber expects it, and no capabilities follow the auth list. With four ciphers and
// two auth types it needs 40 bytes.
int hvxSsmGenWpaSuiteList(uint32_t secMode, uint8_t *out)
{
    if (!out) return 0;
    uint8_t *p = putSelector(out + 2, kWpaOui, 1);
    *p++ = 1;
    *p++ = 0;
    p = putSelector(p, kWpaOui, cipherToSuiteType(hvxSsmGetGroupCipher(secMode)));
    // Pairs of cipher index and suite type, in ascending suite type. Plain wep-40 and wep-104 are
    // not listed, so they can appear as the group suite but not as a pairwise one.
    static const int kOrder[][2] = {{HVX_SSM_CIPHER_WPA_WEP40, 1},
                                    {HVX_SSM_CIPHER_TKIP, 2},
                                    {HVX_SSM_CIPHER_AES, 4},
                                    {HVX_SSM_CIPHER_WPA_WEP104, 5}};
    int n = 0;
    for (auto &o : kOrder) n += hvxSsmIsCipherAllowed(secMode, o[0]);
    p = putCount(p, n);
    for (auto &o : kOrder)
        if (hvxSsmIsCipherAllowed(secMode, o[0])) p = putSelector(p, kWpaOui, o[1]);
    int m = hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_EAP) +
            hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_PSK);
    p = putCount(p, m);
    if (hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_EAP)) p = putSelector(p, kWpaOui, 1);
    if (hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_RSN_PSK)) p = putSelector(p, kWpaOui, 2);
    int len = (int)(p - out);
    out[0] = HVX_SSM_IE_WPA;
    out[1] = (uint8_t)(len - 2);
    SSM_LOG(7, "IE for secMode=%s: %s", hvxSsmSecModeStr(secMode), hvxSsmIeStr(out, len));
    return len;
}

// Mode 3 puts the RSN element first and the WPA element right behind it, so out may need 30 + 40 =
// 70 bytes. Mode 0 writes nothing and returns 0.
int hvxSsmGenRsnSuiteList(uint32_t secMode, uint8_t *out)
{
    if (!out) return 0;
    int len = 0;
    switch (secMode >> 30) {
    case 1: len = hvxSsmGenWpaSuiteList(secMode, out); break;
    case 2: len = hvxSsmGenWpa2SuiteList(secMode, out); break;
    case 3:
        len = hvxSsmGenWpa2SuiteList(secMode, out);
        len += hvxSsmGenWpaSuiteList(secMode, out + len);
        break;
    default: break;
    }
    // Logged as plain hex because hvxSsmIeStr decodes a single element and would leave out the
    // second one of mode 3.
    SSM_LOG(7, "Generated AP side IE for secMode=%s: %s", hvxSsmSecModeStr(secMode),
            hexOf(out, len));
    return len;
}

// Names exactly one pairwise and one auth suite, as hvxSsmIntParseStaRsnIe requires of a station.
// The AP's element decides the kind and the group suite; cipherMode 2 selects TKIP and other
// nonzero values AES. The result takes 22 bytes for RSN and 26 for WPA, which adds its OUI
// selector.
int hvxSsmGenRsnSuiteForBp(const uint8_t *apElement, int apLength, int cipherMode, int psk,
                           uint8_t *out)
{
    if (!out) return 0;
    if (cipherMode == 0) {
        SSM_LOG(7, "Generated NULL BP side RSN IE because RSN is disabled!");
        return 0;
    }
    tHvxSsmIeInfo info;
    memset(&info, 0, sizeof info);
    int rc = hvxSsmIntParseIeNoPmkIds(apLength, apElement, &info);
    int pairwiseType = cipherMode == 2 ? 2 : 4;
    int id, groupType;
    if (rc != 0) {
        SSM_LOG(6, "Could not parse AP IE (retVal=%d)!", rc);
        // Without a readable AP element, assume its kind from the id byte and
        // a group cipher equal to the pairwise one.
        id = (apElement && apLength > 0 && apElement[0] == HVX_SSM_IE_WPA) ? HVX_SSM_IE_WPA
                                                                            : HVX_SSM_IE_RSN;
        groupType = pairwiseType;
    } else {
        id = info.elementId;
        groupType = cipherToSuiteType(info.groupCipher);
        // An AP group suite the parser did not know arrives as -1, and cipherToSuiteType turns it
        // into -3. Casting that into a selector would send a meaningless type, so the pairwise one
        // stands in.
        if (groupType < 0) groupType = pairwiseType;
    }
    const uint8_t *oui = id == HVX_SSM_IE_WPA ? kWpaOui : kRsnOui;
    uint8_t *p = out + 2;
    if (id == HVX_SSM_IE_WPA) p = putSelector(p, kWpaOui, 1);
    *p++ = 1;
    *p++ = 0;
    p = putSelector(p, oui, groupType);
    p = putCount(p, 1);
    p = putSelector(p, oui, pairwiseType);
    p = putCount(p, 1);
    p = putSelector(p, oui, psk ? 2 : 1);
    *p++ = 0;
    *p++ = 0;
    int len = (int)(p - out);
    out[0] = (uint8_t)id;
    out[1] = (uint8_t)(len - 2);
    SSM_LOG(7, "Generated BP side IE (%s): %s", psk ? "PSK" : "EAP", hexOf(out, len));
    return len;
}

// ---- parsing ----

namespace {

// One selector: the element's OUI, then the suite type.
int readSuiteEntry(Reader &r, const uint8_t oui[3], const char *what, const char *hex,
                   uint8_t *type)
{
    const uint8_t *o;
    if (r.pull(3, &o) != 0 || memcmp(o, oui, 3) != 0) {
        SSM_LOG(6, "Rejecting IE: Could not get %s OUI from %s", what, hex);
        return -1;
    }
    if (r.get8(type) != 0) {
        SSM_LOG(6, "Rejecting IE: Could not get %s from %s", what, hex);
        return -1;
    }
    return 0;
}

// Must run straight after the id byte, since the length is compared with what then remains: in a
// 22-byte buffer a length of 20 just fits and 21 is rejected.
int readAndCheckLength(Reader &r, const char *hex)
{
    uint8_t len;
    if (r.get8(&len) != 0 || len > r.left) {
        SSM_LOG(6, "Rejecting: Encoded length does not seem right in %s", hex);
        return -3;
    }
    // The element ends where its length byte says: bytes after it belong to
    // the next element and must not be read as optional fields of this one.
    r.left = len;
    return 0;
}

// Id 221 is shared by all vendor-specific elements, so only this OUI with type 1 shows that the
// element is WPA.
int readOuiVersionNumber(Reader &r, const char *hex)
{
    uint8_t type;
    if (readSuiteEntry(r, kWpaOui, "WPA", hex, &type) != 0) {
        SSM_LOG(6, "Rejecting IE: Could not read WPA OUI vers from %s", hex);
        return -1;
    }
    if (type != 1) {
        SSM_LOG(6, "Rejecting IE: WPA OUI vers is not 1 in %s", hex);
        return -3;
    }
    return 0;
}

int readVersionNumber(Reader &r, const char *hex)
{
    uint8_t b = 0;
    int rc = r.get8(&b);
    if (rc != 0 || b != 1) {
        SSM_LOG(6, "Rejecting: Encoded IE version does not seem right (retVal = %d, byte1=%d) in %s",
                rc, b, hex);
        return -3;
    }
    // Cleared so that a failed read logs 0 and not the byte read before it.
    b = 0;
    rc = r.get8(&b);
    if (rc != 0 || b != 0) {
        SSM_LOG(6, "Rejecting: Encoded IE version seems incorrect (retVal=%d, byte0=%d) in %s",
                rc, b, hex);
        return -3;
    }
    return 0;
}

// Covers an element that stops after its version: TKIP for WPA or AES for RSN, as both group and
// pairwise suite, with 802.1X authentication. The counts are set to 1 so that parseIe converts
// these entries like ones it has read.
void assignDefaultSuites(bool wpa, uint8_t *groupType, uint8_t *pwTypes, uint8_t *akmTypes,
                         tHvxSsmIeInfo *info)
{
    *groupType = pwTypes[0] = wpa ? 2 : 4;
    akmTypes[0] = 1;
    info->pairwiseCount = 1;
    info->akmCount = 1;
    info->capabilities = 0;
    if (wpa) SSM_LOG(7, "Assuming defaults for missing optional WPA IE fields");
    else SSM_LOG(7, "Assuming defaults for missing optional RSN IE fields");
}

// Reads a two-byte little-endian count whose high byte must be 0. The low byte may be at most 6,
// and the callers store that many entries in fixed arrays, so raising this limit means checking
// their sizes. Both messages must take the return code, the byte and the hex text, in that order.
int readCount(Reader &r, bool allowZero, const char *msg1, const char *msg0, const char *hex,
              uint8_t *count)
{
    uint8_t b = 0;
    int rc = r.get8(&b);
    if (rc != 0 || (!allowZero && b == 0) || b > 6) {
        SSM_LOGF(6, "readSuitesAndCapabilities", msg1, rc, b, hex);
        return -3;
    }
    *count = b;
    b = 0;
    rc = r.get8(&b);
    if (rc != 0 || b != 0) {
        SSM_LOGF(6, "readSuitesAndCapabilities", msg0, rc, b, hex);
        return -3;
    }
    return 0;
}

// With keep false the 16 bytes are still consumed, so a truncated list is rejected whether or not
// the caller wants the ids.
int readPmkIdEntry(Reader &r, const char *hex, uint8_t *pmkId, bool keep)
{
    const uint8_t *p;
    if (r.pull(HVX_SSM_PMKID_LEN, &p) != 0) {
        SSM_LOG(6, "Rejecting IE: Could not get PMKID from %s", hex);
        return -1;
    }
    if (keep) memcpy(pmkId, p, HVX_SSM_PMKID_LEN);
    return 0;
}

// Fields have no tags and are known only by position, so the reads must stay in this order.
// Everything up to the auth list is required once a group suite is present; capabilities and
// PMKIDs are optional.
int readSuitesAndCapabilities(Reader &r, const uint8_t oui[3], const char *hex,
                              uint8_t *groupType, uint8_t *pwTypes, uint8_t *akmTypes,
                              tHvxSsmIeInfo *info, bool withPmkIds)
{
    int rc = readSuiteEntry(r, oui, "group cipher", hex, groupType);
    if (rc) return rc;
    rc = readCount(r, false, "Rejecting IE: PW cipher count not right (retVal=%d, byte1=%d) in %s",
                   "Rejecting IE: PW cipher count seems incorrect (retVal=%d, byte0=%d) in %s",
                   hex, &info->pairwiseCount);
    if (rc) return rc;
    for (int i = 0; i < info->pairwiseCount; i++)
        if ((rc = readSuiteEntry(r, oui, "pairwise cipher", hex, &pwTypes[i])) != 0) return rc;
    rc = readCount(r, false, "Rejecting IE: Auth type count not right (retVal=%d, byte1=%d) in %s",
                   "Rejecting IE: Auth type count not right (retVal=%d, byte0=%d) in %s", hex,
                   &info->akmCount);
    if (rc) return rc;
    for (int i = 0; i < info->akmCount; i++)
        if ((rc = readSuiteEntry(r, oui, "auth-type", hex, &akmTypes[i])) != 0) return rc;
    info->capabilities = 0;
    // A single leftover byte cannot be a capabilities word and is ignored. The low byte comes
    // first, so 3C 00 becomes 0x003C.
    if (r.left >= 2) {
        uint8_t lo, hi;
        r.get8(&lo);
        r.get8(&hi);
        info->capabilities = (uint16_t)(hi << 8 | lo);
    }
    // 18 is the two-byte count plus one 16-byte PMKID. A shorter rest cannot hold an id, so it is
    // ignored and not treated as an error.
    if (r.left < 18) return 0;
    uint8_t count = 0;
    rc = readCount(r, true, "Rejecting IE: PMK SA ID count not right (retVal=%d, byte1=%d) in %s",
                   "Rejecting IE: PMK SA ID count not right (retVal=%d, byte0=%d) in %s", hex,
                   &count);
    if (rc) return rc;
    SSM_LOGF(7, "readSuitesAndCapabilities", "We have found %d PMKID(s) in the IE", count);
    for (int i = 0; i < count; i++)
        if ((rc = readPmkIdEntry(r, hex, info->pmkIds[i], withPmkIds)) != 0) return rc;
    info->pmkIdCount = withPmkIds ? count : 0;
    return 0;
}

// On failure info may already hold the element id or some counts, so callers use it only after a
// return of 0. A negative length is treated as 0 and then fails at the id byte.
int parseIe(int length, const uint8_t *element, tHvxSsmIeInfo *info, bool withPmkIds)
{
    if (!element || !info) return -4;
    info->pmkIdCount = 0;
    if (length < 0) length = 0;
    // The hex text is needed by most rejections; take a copy since the
    // framework's hex buffer is shared.
    static char hex[256 * 3 + 1];
    snprintf(hex, sizeof hex, "%s", hexOf(element, length));
    Reader r{element, length};
    uint8_t id = 0;
    int rc = r.get8(&id);
    if (rc != 0 || (id != HVX_SSM_IE_RSN && id != HVX_SSM_IE_WPA)) {
        SSM_LOGF(6, "hvxSsmIntParseIe", "Rejecting: Could not get IE id from %s (retVal=%d, id=%x)",
                 hex, rc, id);
        return -3;
    }
    info->elementId = id;
    if ((rc = readAndCheckLength(r, hex)) != 0) return rc;
    bool wpa = id == HVX_SSM_IE_WPA;
    if (wpa && (rc = readOuiVersionNumber(r, hex)) != 0) return rc;
    if ((rc = readVersionNumber(r, hex)) != 0) return rc;
    uint8_t groupType = 0, pwTypes[HVX_SSM_MAX_SUITES] = {}, akmTypes[HVX_SSM_MAX_SUITES] = {};
    if (r.left == 0) {
        assignDefaultSuites(wpa, &groupType, pwTypes, akmTypes, info);
    } else {
        rc = readSuitesAndCapabilities(r, wpa ? kWpaOui : kRsnOui, hex, &groupType, pwTypes,
                                       akmTypes, info, withPmkIds);
        if (rc) return rc;
    }
    info->groupCipher = suiteTypeToCipher(groupType);
    // Slots beyond the count get -1, because 0 would read as the valid numbers for none and open.
    // The same -1 marks a suite that was present but unknown.
    for (int i = 0; i < HVX_SSM_MAX_SUITES; i++) {
        info->pairwiseCiphers[i] = i < info->pairwiseCount ? suiteTypeToCipher(pwTypes[i]) : -1;
        info->authTypes[i] = i < info->akmCount ? akmSuiteToAuthType(akmTypes[i]) : -1;
    }
    SSM_LOGF(7, "hvxSsmIntParseIe",
             "Returning groupCipher=%s, pairwiseCiphers=%s, authTypes=%s, pmkIdCount=%d",
             hvxSsmCipherStr(info->groupCipher),
             getCipherListStr(info->pairwiseCount, info->pairwiseCiphers),
             getAuthListStr(info->akmCount, info->authTypes), info->pmkIdCount);
    return 0;
}

} // namespace

int hvxSsmIntParseIe(int length, const uint8_t *element, tHvxSsmIeInfo *info)
{
    return parseIe(length, element, info, true);
}

int hvxSsmIntParseIeNoPmkIds(int length, const uint8_t *element, tHvxSsmIeInfo *info)
{
    return parseIe(length, element, info, false);
}

// Runs the full parser, so describing an element also writes the parser's log lines. A parse
// failure comes back as text with the error code.
const char *hvxSsmIeStr(const uint8_t *element, int length)
{
    static char buf[400];
    tHvxSsmIeInfo info;
    memset(&info, 0, sizeof info);
    int rc = hvxSsmIntParseIe(length, element, &info);
    if (rc != 0) {
        snprintf(buf, sizeof buf, "BAD IE (retVal=%d)", rc);
        return buf;
    }
    char pw[120];
    snprintf(pw, sizeof pw, "%s", getCipherListStr(info.pairwiseCount, info.pairwiseCiphers));
    snprintf(buf, sizeof buf, "[%s] grp=%s, pw=%s, auth=%s, cap=%.2x%.2x, PMKSA IDs=%d",
             info.elementId == HVX_SSM_IE_WPA ? "WPA" : "RSN", hvxSsmCipherStr(info.groupCipher),
             pw, getAuthListStr(info.akmCount, info.authTypes), info.capabilities >> 8,
             info.capabilities & 0xFF, info.pmkIdCount);
    return buf;
}

// A station states its choice, so more than one pairwise or auth suite is refused. Outputs are
// written only after all checks pass. pmkId may be null; it receives the first id only, while
// pmkIdCount reports all that were read.
int hvxSsmIntParseStaRsnIe(int length, const uint8_t *element, uint8_t *elementId,
                           int *groupCipher, int *pairwiseCipher, int *authType,
                           int *pmkIdCount, uint8_t pmkId[16])
{
    if (!elementId || !groupCipher || !pairwiseCipher || !authType || !pmkIdCount) return -4;
    tHvxSsmIeInfo info;
    memset(&info, 0, sizeof info);
    int rc = hvxSsmIntParseIe(length, element, &info);
    if (rc != 0) return rc;
    if (info.pairwiseCount != 1) {
        SSM_LOG(6, "Rejecting STA IE: #pairwise suites %d should be 1 in %s", info.pairwiseCount,
                hexOf(element, length));
        return -3;
    }
    if (info.akmCount != 1) {
        SSM_LOG(6, "Rejecting STA IE: #auth suites %d should be 1 in %s", info.akmCount,
                hexOf(element, length));
        return -3;
    }
    *elementId = info.elementId;
    *groupCipher = info.groupCipher;
    *pairwiseCipher = info.pairwiseCiphers[0];
    *authType = info.authTypes[0];
    *pmkIdCount = info.pmkIdCount;
    if (info.pmkIdCount && pmkId) memcpy(pmkId, info.pmkIds[0], HVX_SSM_PMKID_LEN);
    return 0;
}

// Algorithm 0 is open system, which leg-eap also accepts, and 1 is shared key; other values are
// refused.
int checkStaAuthAlg(uint32_t secMode, int authAlg)
{
    switch (authAlg) {
    case 0:
        return hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_OPEN) ||
               hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_LEG_EAP);
    case 1: return hvxSsmIsAuthTypeAllowed(secMode, HVX_SSM_AUTH_SH_KEY);
    default: return 0;
    }
}

// Returns 1 to accept and 0 to refuse. With bpInd set, the pairwise cipher must be AES and the
// auth type PSK or EAP whatever secMode allows; the group cipher is checked against secMode in
// both cases.
int checkStaRsnIe(uint32_t secMode, uint8_t elementLength, const uint8_t *element, int bpInd)
{
    uint8_t id = 0;
    int group = -1, pairwise = -1, auth = -1, pmkIdCount = 0;
    uint8_t pmkId[16];
    if (hvxSsmIntParseStaRsnIe(elementLength, element, &id, &group, &pairwise, &auth,
                               &pmkIdCount, pmkId) != 0)
        return 0;
    if (!bpInd) {
        if (!hvxSsmIsAuthTypeAllowed(secMode, auth)) return 0;
        if (!hvxSsmIsCipherAllowed(secMode, pairwise)) return 0;
        // Keeps a WPA-style WEP cipher that secMode allows from being used with an RSN element,
        // which hvxSsmGenWpa2SuiteList offers only with TKIP and AES.
        if (id == HVX_SSM_IE_RSN && pairwise != HVX_SSM_CIPHER_TKIP && pairwise != HVX_SSM_CIPHER_AES)
            return 0;
    } else {
        if (pairwise != HVX_SSM_CIPHER_AES) return 0;
        if (auth != HVX_SSM_AUTH_RSN_PSK && auth != HVX_SSM_AUTH_RSN_EAP) return 0;
    }
    int apGroup = hvxSsmGetGroupCipher(secMode);
    // A policy of wep-104 is announced as suite type 5, and the station's echo of it parses as
    // wpa-wep-104. Without the two extra cases such a station would be refused for repeating what
    // it was told.
    return group == apGroup ||
           (group == HVX_SSM_CIPHER_WPA_WEP104 && apGroup == HVX_SSM_CIPHER_WEP104) ||
           (group == HVX_SSM_CIPHER_WPA_WEP40 && apGroup == HVX_SSM_CIPHER_WEP40);
}

// With open system and an element present, the element alone decides and the open and leg-eap bits
// are not consulted. In all other cases the auth bits decide.
int hvxSsmCheckStaSecurity(uint32_t secMode, int authAlg, uint8_t elementLength,
                           const uint8_t *element, int bpInd)
{
    if (authAlg == 0 && elementLength != 0 && element)
        return checkStaRsnIe(secMode, elementLength, element, bpInd);
    return checkStaAuthAlg(secMode, authAlg);
}
