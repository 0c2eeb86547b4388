// radio_apply: the NVRAM wireless settings through the SDK library.
#include "radio_apply.h"

#include "hvxAsfLog.h"
#include "nvram.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// A macro rather than a function, so that __LINE__ is the line of the failing step and not one
// shared line.
#define RA_LOG(...) hvxAsfLogMsg(3, "radio_apply", __LINE__, nullptr, __VA_ARGS__)

// A number from the start of an NVRAM text: optional blanks and sign, then
// digits; 0 without digits. Kept to 32 bits.
int nvNum(const char *text)
{
    // The cast through unsigned types keeps the low 32 bits instead of clamping: "4294967297"
    // comes out as 1. Range checks are left to the callers.
    long long v = std::strtoll(text, nullptr, 10);
    return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// The value of key, or nullptr (logged) when it is absent or empty.
const char *need(const char *key)
{
    const char *v = nvram_get(key);
    // A present but empty value counts as missing, while the text "0" passes. The caller picks the
    // negative code, since nullptr alone cannot say which key failed.
    if (v == nullptr || v[0] == '\0') {
        RA_LOG("nvram_safe_get(%s) empty !!", key);
        return nullptr;
    }
    return v;
}

// A value of at most max characters copied into a terminated field of
// max + 1 bytes: NVRAM texts are cut, never read past the field.
template <size_t N>
void firstChars(char (&field)[N], const char *text)
{
    field[0] = '\0';
    if (text != nullptr) {
        // strncpy writes no terminator when text fills the N - 1 characters, hence the line after
        // it. For a shorter text it fills the rest with zeros, so the whole array is defined and
        // can be copied as a block.
        std::strncpy(field, text, N - 1);
        field[N - 1] = '\0';
    }
}

// Wraps one number for radio 0 in the structure that the one-value setters share, so a step only
// names its setter.
tHvxSdkRc setValue(tHvxSdkRc (*setter)(const tHvxSdkRadioValue *), uint32_t value)
{
    tHvxSdkRadioValue rv{0, value};
    return setter(&rv);
}

// Step 2: the channel from the allowed list; -3 for a bad list.
int applyChannel()
{
    // Only the first and last numbers of the list are used, as the bounds: "1 2 3 4 5 6 7 8 9 10
    // 11" gives 1 to 11. The numbers between them are not looked at.
    const char *list = need("wl_chan_list");
    if (list == nullptr)
        return -3;
    const char *chanText = need("wl_channel");
    if (chanText == nullptr)
        return -4;
    int minChan = nvNum(list);
    if (minChan < 1 || minChan > 14) {
        RA_LOG("invaild min channel(%d) in wl_chan_list(%s)", minChan, list);
        return -3;
    }
    const char *lastBlank = std::strrchr(list, ' ');
    // The 14 only fills the log message: a list without a blank is refused by the next test. A
    // blank at the very end reads as 0 and is refused too.
    int maxChan = lastBlank != nullptr ? nvNum(lastBlank + 1) : 14;
    if (lastBlank == nullptr || maxChan < 1 || maxChan > 14) {
        RA_LOG("invaild max channel(%d) in wl_chan_list(%s)", maxChan, list);
        return -3;
    }
    int channel = nvNum(chanText);
    // Unlike a bad list, a channel outside the bounds does not stop the run: it is logged and
    // becomes 0, which is also what a text without digits reads as.
    if (channel != 0 && (channel < minChan || channel > maxChan)) {
        RA_LOG("invaild channel selection (%d) in wl_chan_list(%s)", channel, list);
        channel = 0;
    }
    // The secondary channel lies four above if the list reaches that far, else four below, else
    // stays 0. With bounds 1 to 11, channel 6 gets 10 and channel 9 gets 5, because 13 is past the
    // end.
    int secondary = 0;
    if (channel != 0) {
        if (channel + 4 <= maxChan)
            secondary = channel + 4;
        else if (channel - 4 >= minChan)
            secondary = channel - 4;
    }
    tHvxSdkChannelParam p{};
    p.radioId = 0;
    p.channel = static_cast<uint32_t>(channel);
    p.secondaryChannel = static_cast<uint32_t>(secondary);
    tHvxSdkRc rc = hvxSdkSetChannelParam(&p);
    if (rc != 0) {
        if (channel == 0)
            RA_LOG("hvxSdkSetChannelParam(%d, 0, 0, 0) failed(%d): %s", 0, rc, getHvxSdkRcStr(rc));
        else
            RA_LOG("hvxSdkSetChannelParam(%d, %d, %d) failed(%d): %s", 0, channel, secondary, rc,
                   getHvxSdkRcStr(rc));
    }
    return rc;
}

// Step 5: automatic or fixed rate, and the no-acknowledgement mode.
int applyRate()
{
    // Both keys must be present before anything is stored, even for the automatic rate, where the
    // value of wl_wme_no_ack is not used.
    const char *rateKey = need("wl_rate");
    if (rateKey == nullptr)
        return -7;
    const char *noAck = need("wl_wme_no_ack");
    if (noAck == nullptr)
        return -8;
    tHvxSdkRateParam p{};
    p.radioId = 0;
    // The text "0" selects automatic rate; p.rate then stays empty from the zero initialisation.
    if (std::strcmp(rateKey, "0") == 0) {
        p.autoAdaptType = 1;
        tHvxSdkRc rc = hvxSdkSetRateParam(&p);
        if (rc != 0)
            RA_LOG("hvxSdkSetRateParam(%d, 0, 1) failed(%d): %s", 0, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    // The division by 1000000 below drops fractions and would turn 5500000 into 5, so this rate
    // has its text written out. 54000000 goes through the division and becomes "54".
    if (std::strcmp(rateKey, "5500000") == 0) {
        std::snprintf(p.rate, sizeof p.rate, "5.5");
    } else {
        // Megabits a second in the library's four characters; more are cut.
        char mbps[12];
        std::snprintf(mbps, sizeof mbps, "%d", nvNum(rateKey) / 1000000);
        std::snprintf(p.rate, sizeof p.rate, "%.*s", (int)sizeof p.rate - 1, mbps);
    }
    tHvxSdkRc rc = hvxSdkSetRateParam(&p);
    if (rc != 0) {
        RA_LOG("hvxSdkSetRateParam(%d, 0, 0, %s) Fixed Rate(%s) failed(%d): %s", 0, p.rate, rateKey, rc,
               getHvxSdkRcStr(rc));
        return rc;
    }
    // The rate is already stored with ackMode 0 at this point. The same structure goes in a second
    // time, so the call that sets ackMode still carries the rate.
    if (std::strcmp(noAck, "1") == 0) {
        p.ackMode = 1;
        rc = hvxSdkSetRateParam(&p);
        if (rc != 0)
            RA_LOG("hvxSdkSetRateParam(%d, %s, 0, %s) Fixed Rate(%s) failed(%d): %s", 0, noAck, p.rate, rateKey, rc,
                   getHvxSdkRcStr(rc));
    }
    return rc;
}

// Stores the WEP settings in three calls: concatenation off, then the authentication type, then
// the keys. A failure returns at once, so the keys are not stored after a failed earlier call.
int applyWep(bool sharedOnly, const char *wepX)
{
    tHvxSdkRc rc = setValue(hvxSdkSetConcatenationMode, 0);
    if (rc != 0) {
        RA_LOG("hvxSdkSetConcatenationMode(%d, 0) failed(%d): %s", 0, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    // 2 goes with wl_auth_mode "shared", 0 with "open".
    uint32_t authType = sharedOnly ? 2 : 0;
    rc = setValue(hvxSdkSetMacAuth, authType);
    if (rc != 0) {
        RA_LOG("hvxSdkSetMacAuth(%d, %d) failed(%d): %s", 0, static_cast<int>(authType), rc, getHvxSdkRcStr(rc));
        return rc;
    }
    const char *keyId = need("wl_key");
    if (keyId == nullptr)
        return -19;
    char keys[4][27];
    // Points into keys, so keys must live until the setter has returned. An unset key is passed as
    // nullptr, not as an empty text.
    const char *given[4];
    for (int i = 0; i < 4; ++i) {
        // "wl_key4" is seven characters, so with its terminator it fills the eight bytes exactly;
        // a longer name needs a larger array.
        char name[8];
        std::snprintf(name, sizeof name, "wl_key%d", i + 1);
        // Read with nvram_get and not need, because an unused key slot is no error: only the key
        // number in wl_key is required.
        const char *v = nvram_get(name);
        firstChars(keys[i], v);
        given[i] = keys[i][0] != '\0' ? keys[i] : nullptr;
    }
    // Key length in bytes: 5 for "1", 13 for other values. In hexadecimal a 13-byte key takes 26
    // characters, which is what a row of keys holds beside its terminator.
    uint32_t keyLen = std::strcmp(wepX, "1") == 0 ? 5 : 13;
    rc = hvxSdkSetSecModeWep(1, keyLen, static_cast<uint32_t>(nvNum(keyId)), given[0], given[1], given[2], given[3]);
    if (rc != 0)
        RA_LOG("hvxSdkSetSecModeWep(1, %d, %s, %s, %s, %s, %s) failed(%d): %s", static_cast<int>(keyLen), keyId,
               keys[0], keys[1], keys[2], keys[3], rc, getHvxSdkRcStr(rc));
    return rc;
}

// Stores cipher and rekey time for both WPA forms, then splits: authType 1 takes a pre-shared key
// from wl_wpa_psk, and 0 takes a RADIUS server from three further keys.
int applyWpa(uint32_t authType)
{
    const char *crypto = need("wl_crypto");
    if (crypto == nullptr)
        return -24;
    // "aes" gives 0, "tkip+aes" gives 2, and any other text falls to 1 without an error.
    uint32_t encType = std::strcmp(crypto, "aes") == 0 ? 0 : std::strcmp(crypto, "tkip+aes") == 0 ? 2 : 1;
    tHvxSdkRc rc = hvxSdkSetSecModeWpa(3, authType, encType);
    if (rc != 0) {
        RA_LOG("hvxSdkSetSecModeWpa(%d, %d, %d) failed(%d): %s", 3, static_cast<int>(authType),
               static_cast<int>(encType), rc, getHvxSdkRcStr(rc));
        return rc;
    }
    const char *rekey = need("wl_wpa_gtk_rekey");
    if (rekey == nullptr)
        return -25;
    // Only the second timeout comes from NVRAM; the first is fixed at 28800.
    tHvxSdkSecTimeouts t{28800, nvNum(rekey)};
    rc = hvxSdkSetSecTimeouts(&t);
    if (rc != 0) {
        RA_LOG("hvxSdkSetSecTimeouts(28800, %s) failed(%d): %s", rekey, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    if (authType == 1) {
        const char *pskKey = need("wl_wpa_psk");
        if (pskKey == nullptr)
            return -29;
        // 64 characters and a terminator, enough for a 256-bit key written in hexadecimal; a
        // longer text is cut.
        char psk[65];
        firstChars(psk, pskKey);
        rc = hvxSdkSetWpaPsk(psk);
        if (rc != 0)
            RA_LOG("hvxSdkSetWpaPsk(%s) failed(%d): %s", psk, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    const char *addr = need("wl_radius_ipaddr");
    if (addr == nullptr)
        return -26;
    const char *portText = need("wl_radius_port");
    if (portText == nullptr)
        return -27;
    const char *secret = need("wl_radius_key");
    if (secret == nullptr)
        return -28;
    // Zeroed first, so members not set below go to the library as 0.
    tHvxSdkRadiusServer server{};
    firstChars(server.serverName, addr);
    server.port = static_cast<uint32_t>(nvNum(portText));
    char secretText[65];
    firstChars(secretText, secret);
    // Copies all 65 bytes, not just the text. This is defined because firstChars has filled the
    // bytes after a short secret with zeros. The member must stay at least as large as secretText.
    std::memcpy(server.secret, secretText, sizeof secretText);
    rc = hvxSdkSetRadiusConf(3600, 3, HVX_SDK_RADIUS_DEADTIME, 1, &server);
    if (rc != 0)
        RA_LOG("hvxSdkSetRadiusConf(%d, %d, 0x%x, %d, %s, %s, %s) failed(%d): %s", 3600, 3,
               HVX_SDK_RADIUS_DEADTIME, 1, addr, portText, secret, rc, getHvxSdkRcStr(rc));
    return rc;
}

// The list comes from calloc and so must be released with free, not delete. With this deleter the
// unique_ptr does so on each return path.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// Builds the access list as one text of MAC addresses separated by blanks and passes it to the
// library as an array of entries. This works because 17 characters plus a separator fill one
// 18-byte entry.
int applyMacList()
{
    const char *modeText = need("wl_macmode");
    if (modeText == nullptr)
        return -30;
    const char *countText = need("wl_macnum_x");
    if (countText == nullptr)
        return -31;
    int count = nvNum(countText);
    // The mode leaves 0 only for "allow" or "deny" together with a positive count. So past the
    // mode 0 branch count is at least 1, and size cannot be 0.
    uint32_t mode = 0;
    if (count > 0 && std::strcmp(modeText, "allow") == 0)
        mode = 1;
    else if (count > 0 && std::strcmp(modeText, "deny") == 0)
        mode = 2;
    if (mode == 0) {
        // The setter takes the count by address, so even an empty list needs a variable.
        int32_t zero = 0;
        tHvxSdkRc rc = hvxSdkSetMacAclList(&mode, &zero, nullptr);
        if (rc != 0)
            RA_LOG("hvxSdkSetMacAclList(%s, 0, NULL) failed(%d): %s", modeText, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    // The count comes from NVRAM: one beyond what the list can hold would
    // make count x 18 overflow and is refused before anything is allocated.
    if (count > HVX_SDK_MAX_MAC_ACL) {
        RA_LOG("Invalid MAC-ACL count(%d) in wl_macnum_x, failed(%d): %s", count, HVX_SDK_RC_INVALID_MAC_ACL_COUNT,
               getHvxSdkRcStr(HVX_SDK_RC_INVALID_MAC_ACL_COUNT));
        return HVX_SDK_RC_INVALID_MAC_ACL_COUNT;
    }
    size_t size = static_cast<size_t>(count) * sizeof(tHvxSdkMacAclEntry);
    std::unique_ptr<char, FreeDeleter> list(static_cast<char *>(std::calloc(1, size)));
    if (!list) {
        RA_LOG("System error: Memory allocation (%d * %d) failed(%d): %s", count, 18, HVX_SDK_RC_MEMORY_ALLOC_FAILED,
               getHvxSdkRcStr(HVX_SDK_RC_MEMORY_ALLOC_FAILED));
        return HVX_SDK_RC_MEMORY_ALLOC_FAILED;
    }
    size_t len = 0;
    for (int i = 0; i < count; ++i) {
        // A missing key leaves mac empty and the loop goes on; the length check after it catches
        // the gap.
        char mac[18];
        getNvramMacAddr("wl_maclist_x", i, mac);
        size_t macLen = std::strlen(mac);
        // Appending never passes the buffer: each entry takes at most 18
        // bytes with its blank, and the last one's terminator fits.
        if (i > 0)
            list.get()[len++] = ' ';
        std::memcpy(list.get() + len, mac, macLen);
        len += macLen;
        list.get()[len] = '\0';
    }
    // A full list uses all but the terminator: two entries take 36 bytes and 17 + 1 + 17 = 35
    // characters. No entry can exceed 17, so one short or missing address always makes the sum too
    // small.
    if (len != size - 1) {
        RA_LOG("Incomplete MAC-ACL list, failed(%d): %s", HVX_SDK_RC_MAC_ACL_INCOMPLETE,
               getHvxSdkRcStr(HVX_SDK_RC_MAC_ACL_INCOMPLETE));
        return HVX_SDK_RC_MAC_ACL_INCOMPLETE;
    }
    int32_t count32 = count;
    tHvxSdkRc rc =
        hvxSdkSetMacAclList(&mode, &count32, reinterpret_cast<const tHvxSdkMacAclEntry *>(list.get()));
    if (rc != 0)
        RA_LOG("hvxSdkSetMacAclList(%s, %s, %s) failed(%d): %s", modeText, countText, list.get(), rc,
               getHvxSdkRcStr(rc));
    return rc;
}

// One-value setter steps that take a number from one key.
struct NumberStep {
    const char *key;
    // Returned when the key is absent or empty. The values are negative, which keeps them apart
    // from the library's positive result codes.
    int missing;
    tHvxSdkRc (*setter)(const tHvxSdkRadioValue *);
    // The setter's name, used only in the failure log.
    const char *name;
};

int applyNumber(const NumberStep &s)
{
    const char *text = need(s.key);
    if (text == nullptr)
        return s.missing;
    tHvxSdkRc rc = setValue(s.setter, static_cast<uint32_t>(nvNum(text)));
    if (rc != 0)
        RA_LOG("%s(%d, %s) failed(%d): %s", s.name, 0, text, rc, getHvxSdkRcStr(rc));
    return rc;
}

} // namespace

const char *getHvxSdkRcStr(int rc)
{
    return hvxSdkRcText(rc);
}

// Puts a colon before each pair but the first: "001122334455" becomes "00:11:22:33:44:55", 17
// characters and a terminator, just filling out. A shorter value gives a shorter text, an absent
// key an empty one. The characters are not checked to be hexadecimal digits.
void getNvramMacAddr(const char *name, int index, char out[18])
{
    char key[64];
    if (index == -1)
        std::snprintf(key, sizeof key, "%s", name);
    else
        std::snprintf(key, sizeof key, "%s%d", name, index);
    out[0] = '\0';
    const char *v = nvram_get(key);
    if (v == nullptr)
        return;
    size_t n = strnlen(v, 12);
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && i % 2 == 0)
            out[o++] = ':';
        out[o++] = v[i];
    }
    out[o] = '\0';
}

// Runs the steps in a fixed order and returns at the first nonzero result, so a later step can
// rely on the earlier ones being stored. Steps that combine several keys read them all before
// calling their setter, so a missing key leaves that setter uncalled.
int do_radio_apply(void)
{
    int rc = applyNumber({"wl_ap_density", -2, hvxSdkSetNwkDensity, "hvxSdkSetNwkDensity"});
    if (rc != 0)
        return rc;
    if ((rc = applyChannel()) != 0)
        return rc;
    if ((rc = applyNumber({"wl_closed", -5, hvxSdkSetSuppressSsid, "hvxSdkSetSuppressSsid"})) != 0)
        return rc;

    // One key drives two setters, so it is read here rather than through applyNumber, which serves
    // a single setter.
    const char *wme = need("wl_wme");
    if (wme == nullptr)
        return -6;
    if ((rc = setValue(hvxSdkSetDot11Qos, static_cast<uint32_t>(nvNum(wme)))) != 0) {
        RA_LOG("hvxSdkSetDot11Qos(%d, %s) failed(%d): %s", 0, wme, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    if ((rc = setValue(hvxSdkSetWme, static_cast<uint32_t>(nvNum(wme)))) != 0) {
        RA_LOG("hvxSdkSetWme(%d, %s) failed(%d): %s", 0, wme, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    if ((rc = applyRate()) != 0)
        return rc;

    const char *frag = need("wl_frag");
    if (frag == nullptr)
        return -9;
    const char *rts = need("wl_rts");
    if (rts == nullptr)
        return -10;
    tHvxSdkDot11MacParam mac{};
    mac.fragThreshold = static_cast<uint32_t>(nvNum(frag));
    mac.rtsThreshold = static_cast<uint32_t>(nvNum(rts));
    // Both retry limits are fixed; only the two thresholds come from NVRAM.
    mac.shortRetryLimit = 6;
    mac.longRetryLimit = 6;
    if ((rc = hvxSdkSetDot11MacParam(&mac)) != 0) {
        RA_LOG("hvxSdkSetDot11MacParam(%d, %s, %s, 6, 6) failed(%d): %s", 0, frag, rts, rc, getHvxSdkRcStr(rc));
        return rc;
    }

    const char *bcn = need("wl_bcn");
    if (bcn == nullptr)
        return -11;
    const char *dtim = need("wl_dtim");
    if (dtim == nullptr)
        return -12;
    tHvxSdkBeaconParam beacon{0, static_cast<uint32_t>(nvNum(bcn)), static_cast<uint32_t>(nvNum(dtim))};
    if ((rc = hvxSdkSetBeaconParam(&beacon)) != 0) {
        RA_LOG("hvxSdkSetBeaconParam(%d, %s, %s) failed(%d): %s", 0, bcn, dtim, rc, getHvxSdkRcStr(rc));
        return rc;
    }

    const char *gmode = need("wl_gmode");
    if (gmode == nullptr)
        return -13;
    // Two switches come from one key. "0" gives accept 1 and mode24 0, "4" gives accept 0 and
    // mode24 1, and other values give 1 for both.
    int accept = std::strcmp(gmode, "4") == 0 ? 0 : 1;
    int mode24 = std::strcmp(gmode, "0") == 0 ? 0 : 1;
    if ((rc = setValue(hvxSdkSetStaAcceptCriteria, static_cast<uint32_t>(accept))) != 0) {
        RA_LOG("hvxSdkSetStaAcceptCriteria(%d, %d) failed(%d): %s", 0, accept, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    if ((rc = setValue(hvxSdkSet24GhzMode, static_cast<uint32_t>(mode24))) != 0) {
        RA_LOG("hvxSdkSet24GhzMode(%d, %d) failed(%d): %s", 0, mode24, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    if ((rc = applyNumber({"wl_gmode_protection_x", -14, hvxSdkSetDot11gPrtn, "hvxSdkSetDot11gPrtn"})) != 0)
        return rc;

    const char *rateset = need("wl_rateset");
    if (rateset == nullptr)
        return -15;
    // These defaults stand for any value other than "12" and "all". "12" cuts the first set to "1
    // 2" and empties the second; "all" keeps the first and extends the second up to 54.
    const char *bSet = "1 2 5.5 11";
    const char *gSet = "6 9 12 18 24";
    if (std::strcmp(rateset, "12") == 0) {
        bSet = "1 2";
        gSet = "";
    } else if (std::strcmp(rateset, "all") == 0) {
        gSet = "6 9 12 18 24 36 48 54";
    }
    tHvxSdkBasicRateSetParam brs{};
    brs.mode = 1;
    std::snprintf(brs.rateSet, sizeof brs.rateSet, "%s", bSet);
    if ((rc = hvxSdkSetBasicRateSetParam(&brs)) != 0) {
        RA_LOG("hvxSdkSetBasicRateSetParam(%d, 1, %s) failed(%d): %s", 0, bSet, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    // The structure is used again for the second set: mode 1 carried bSet, mode 2 carries gSet,
    // and snprintf replaces the earlier text.
    brs.mode = 2;
    std::snprintf(brs.rateSet, sizeof brs.rateSet, "%s", gSet);
    if ((rc = hvxSdkSetBasicRateSetParam(&brs)) != 0) {
        RA_LOG("hvxSdkSetBasicRateSetParam(%d, 2, %s) failed(%d): %s", 0, gSet, rc, getHvxSdkRcStr(rc));
        return rc;
    }

    const char *ssidKey = need("wl_ssid");
    if (ssidKey == nullptr)
        return -16;
    // An SSID has at most 32 bytes; the 33rd holds the terminator.
    char ssid[33];
    firstChars(ssid, ssidKey);
    if ((rc = hvxSdkSetSsid(ssid)) != 0) {
        RA_LOG("hvxSdkSetSsid(%s) failed(%d): %s", ssid, rc, getHvxSdkRcStr(rc));
        return rc;
    }

    tHvxSdkWorldMode world{};
    if ((rc = hvxSdkSetWorldMode(&world)) != 0) {
        RA_LOG("hvxSdkSetWorldMode(0) failed(%d): %s", rc, getHvxSdkRcStr(rc));
        return rc;
    }

    const char *authMode = need("wl_auth_mode");
    if (authMode == nullptr)
        return -17;
    const char *wepX = need("wl_wep_x");
    if (wepX == nullptr)
        return -18;
    bool open = std::strcmp(authMode, "open") == 0;
    bool openAccess = open && std::strcmp(wepX, "0") == 0;
    // Called for each security mode, with 1 only when wl_auth_mode is "open" and wl_wep_x is "0".
    // In the other cases it stores 0 before the WEP or WPA settings follow.
    if ((rc = hvxSdkSetSecModeOpen(openAccess ? 1 : 0)) != 0) {
        RA_LOG("hvxSdkSetSecModeOpen(%d) failed(%d): %s", openAccess ? 1 : 0, rc, getHvxSdkRcStr(rc));
        return rc;
    }
    // "open" with WEP and "shared" go to applyWep, "wpa" to applyWpa with a RADIUS server, and any
    // other mode to applyWpa with a pre-shared key. Plain open access matches no branch, and rc is
    // still 0 from the call above.
    if (open && !openAccess)
        rc = applyWep(false, wepX);
    else if (std::strcmp(authMode, "shared") == 0)
        rc = applyWep(true, wepX);
    else if (std::strcmp(authMode, "wpa") == 0)
        rc = applyWpa(0);
    else if (!open)
        rc = applyWpa(1);
    if (rc != 0)
        return rc;

    return applyMacList();
}

// Runs one command and collects its result in status. No branch returns early, so the log opened
// at the start is closed on each path. As a process exit status only the low eight bits survive on
// POSIX systems: -3 is seen as 253.
int radioApplyMain(int argc, char **argv)
{
    hvxAsfLogInit("RADIO_APPLY", 3, 0);
    int status = 0;
    if (argc != 2) {
        RA_LOG("argc(%d) != 2", argc);
        status = -1;
    } else if (std::strcmp(argv[1], "restore_to_def") == 0) {
        RA_LOG("Restore to default");
        status = hvxSdkResetToDefaults();
        if (status != 0)
            RA_LOG("hvxSdkResetToDefaults() failed(%d): %s", status, getHvxSdkRcStr(status));
    } else if (std::strcmp(argv[1], "apply_nvram") == 0) {
        RA_LOG("Apply nvram settings to config files");
        status = do_radio_apply();
        if (status != 0) {
            RA_LOG("do_radio_apply() failed(%d): %s", status, getHvxSdkRcStr(status));
        } else {
            // Reached only when all steps succeeded, so a run that stopped halfway is not
            // committed.
            status = hvxSdkCommitAll();
            if (status != 0)
                RA_LOG("hvxSdkCommitAll() failed(%d): %s", status, getHvxSdkRcStr(status));
        }
    } else if (std::strcmp(argv[1], "disable_radio") == 0 || std::strcmp(argv[1], "enable_radio") == 0) {
        // Only the two words tested above get here, so the first letter is enough to tell them
        // apart.
        uint32_t on = argv[1][0] == 'e' ? 1 : 0;
        RA_LOG(on != 0 ? "Enable radio" : "Disable radio");
        tHvxSdkRadioValue rv{0, on};
        status = hvxSdkSetAdminStatus(&rv);
        if (status != 0)
            RA_LOG("hvxSdkSetAdminStatus(%d, %d) failed(%d): %s", 0, static_cast<int>(on), status,
                   getHvxSdkRcStr(status));
    }
    hvxAsfLogClose();
    return status;
}
