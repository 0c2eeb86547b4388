// Security settings: SSID, open access, WPA and its key, static WEP,
// timeouts, the static-WEP authentication type, MAC access list, RADIUS.
#include "hvxSdkTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace hvxsdktool {

namespace {

// Turns one parsed command line into one library call for a security setting. A caller picks a
// table through securityCommands by option letter, and the handler stored under a keyword does the
// rest. Every handler first checks the word count: l.n() is 3 when nothing follows the keyword, so
// l.arg(1) exists from a count of 4 upwards. It then converts the words, calls the library and
// returns 0 or a failure code, and the getters print only after the library has succeeded.
// Handlers share no state; the MAC lists taken from calloc sit in a MacList, whose deleter calls
// free on every way out.
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using MacList = std::unique_ptr<tHvxSdkMacAclEntry, FreeDeleter>;

tHvxSdkRc getSsid(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    char ssid[33] = {};
    uint32_t len = 0;
    tHvxSdkRc rc = hvxSdkGetSsid(ssid, &len);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetSsid", rc);
    std::puts("--- SSID ---");
    // The buffer size goes along with the text, as with each text field printed in these handlers,
    // while the length on the next line is the library's figure and is not measured from the text.
    printField("SSID: %s\n", ssid, sizeof ssid);
    std::printf("SSID length: %d\n", static_cast<int>(len));
    return 0;
}

tHvxSdkRc setSsid(const Line &l)
{
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // The library keeps at most 32 characters: a longer word is cut here.
    char ssid[33] = {};
    // Copying at most 32 bytes leaves the last zero of the initialiser in place. It is the
    // terminator whenever the word has 32 or more characters, because strncpy adds none then.
    std::strncpy(ssid, l.arg(1), sizeof ssid - 1);
    tHvxSdkRc rc = hvxSdkSetSsid(ssid);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetSsid", rc) : 0;
}

tHvxSdkRc getOpen(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint32_t enabled = 0;
    tHvxSdkRc rc = hvxSdkGetSecModeOpen(&enabled);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetSecModeOpen", rc);
    std::puts("--- OPEN ---");
    std::printf("enabled: %s\n", enabled != 0 ? "yes" : "no");
    return 0;
}

tHvxSdkRc setOpen(const Line &l)
{
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRc rc = hvxSdkSetSecModeOpen(unum(l.arg(1)));
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetSecModeOpen", rc) : 0;
}

tHvxSdkRc getWpa(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint32_t mode = 0, auth = 0, enc = 0;
    tHvxSdkRc rc = hvxSdkGetSecModeWpa(&mode, &auth, &enc);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetSecModeWpa", rc);
    std::puts("--- WPA ---");
    // Mode 0 means WPA is off, so the authentication and encryption values are not shown.
    if (mode == 0) {
        std::printf("enabled: %s\n", "no");
        return 0;
    }
    std::printf("enabled: %s\n", "yes");
    // The mode is a pair of bits: 1 prints " WPA", 2 prints " WPA-2" and 3 prints both. Each text
    // brings its own leading space, which is why the format has none after the colon.
    std::printf("mode:%s%s\n", (mode & 1) != 0 ? " WPA" : "", (mode & 2) != 0 ? " WPA-2" : "");
    static constexpr const char *kAuth[] = {"WPA-EAP", "WPA-PSK"};
    static constexpr const char *kEnc[] = {"AES-only", "TKIP-only", "AES TKIP", "AES TKIP WEP"};
    // Both values index their name lists directly, so the order of the names is fixed by the
    // library's numbering. An auth of 1 prints WPA-PSK, and an auth of 2 is past the end and
    // prints Unknown.
    std::printf("authTypes: %s\n", auth < std::size(kAuth) ? kAuth[auth] : "Unknown");
    std::printf("encTypes: %s\n", enc < std::size(kEnc) ? kEnc[enc] : "Unknown");
    return 0;
}

// Accepts two forms. A single 0 switches WPA off, and three words give the mode, the
// authentication type and the encryption type in the order in which getWpa reads them back.
tHvxSdkRc setWpa(const Line &l)
{
    tHvxSdkRc rc;
    if (l.n() == 4 && l.has(1)) {
        // A lone word other than 0 would switch WPA on without saying which types to use, so it is
        // refused.
        if (num(l.arg(1)) != 0)
            return HVX_SDK_RC_INVALID_NUM_ARGS;
        // The short form has no words for the two types, so fixed values fill their places.
        rc = hvxSdkSetSecModeWpa(0, 255, 255);
    } else if (l.n() == 6 && l.has(3)) {
        rc = hvxSdkSetSecModeWpa(unum(l.arg(1)), unum(l.arg(2)),
                                 unum(l.arg(3)));
    } else {
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    }
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetSecModeWpa", rc) : 0;
}

tHvxSdkRc getPsk(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    char psk[65] = {};
    uint32_t len = 0;
    tHvxSdkRc rc = hvxSdkGetWpaPsk(psk, &len);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetWpaPsk", rc);
    std::puts("--- WPA PSK ---");
    printField("PSK: %s\n", psk, sizeof psk);
    std::printf("len: %d\n", static_cast<int>(len));
    return 0;
}

tHvxSdkRc setPsk(const Line &l)
{
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // A cut key would be another key: refused as the library would.
    char psk[65];
    // The buffer holds 64 characters and a terminator. It is not initialised, so it may be used
    // only after copyText has succeeded. The failure is reported under the library call's name
    // although that call is not reached.
    if (!copyText(psk, sizeof psk, l.arg(1)))
        return HVX_TOOL_FAILED("hvxSdkSetWpaPsk", HVX_SDK_RC_INVALID_PASS_PHRASE);
    tHvxSdkRc rc = hvxSdkSetWpaPsk(psk);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetWpaPsk", rc) : 0;
}

tHvxSdkRc getWep(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint32_t enabled = 0, keyLen = 0, keyId = 0;
    char keys[4][32] = {};
    // The four rows are passed as separate buffers, and key1 to key4 below are rows 0 to 3. The
    // default key id is printed as received, with no shift to match those labels.
    tHvxSdkRc rc = hvxSdkGetSecModeWep(&enabled, &keyLen, &keyId, keys[0], keys[1], keys[2], keys[3]);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetSecModeWep", rc);
    std::puts("--- WEP ---");
    if (enabled == 0) {
        std::printf("enabled: %s\n", "no");
        return 0;
    }
    std::printf("enabled: %s\n", "yes");
    std::printf("wepKeyLen: %d\n", static_cast<int>(keyLen));
    std::printf("defaultKeyId: %d\n", static_cast<int>(keyId));
    printField("key1: %s\n", keys[0], sizeof keys[0]);
    printField("key2: %s\n", keys[1], sizeof keys[1]);
    printField("key3: %s\n", keys[2], sizeof keys[2]);
    printField("key4: %s\n", keys[3], sizeof keys[3]);
    return 0;
}

// Either a single 0 switches WEP off, or seven words give three numbers and then four keys. The
// count of 10 is the three leading words plus these seven.
tHvxSdkRc setWep(const Line &l)
{
    // Each row takes up to 26 characters and a terminator. The rows start out empty, which the
    // switch-off call relies on because it passes them unfilled.
    char keys[4][27] = {};
    tHvxSdkRc rc;
    if (l.n() == 4 && l.has(1)) {
        if (num(l.arg(1)) != 0) {
            std::puts("Incorrect number of arguments");
            return HVX_SDK_RC_INVALID_NUM_ARGS;
        }
        rc = hvxSdkSetSecModeWep(0, 0, 0, keys[0], keys[1], keys[2], keys[3]);
    } else if (l.n() == 10 && l.has(7)) {
        const char *given[4];
        for (int k = 0; k < 4; ++k) {
            const char *word = l.arg(4 + k);
            // A word beginning with NULL, in capitals, stands for a key that is not given: the
            // library gets a null pointer in that position, not an empty text. The comparison
            // covers four characters only.
            if (std::strncmp(word, "NULL", 4) == 0) {
                given[k] = nullptr;
                continue;
            }
            // A key that does not fit ends the command before the library is called, so no key of
            // the line is applied when one is too long.
            if (!copyText(keys[k], sizeof keys[k], word))
                return HVX_TOOL_FAILED("hvxSdkSetSecModeWep", HVX_SDK_RC_INVALID_WEP_KEY_STR_LEN);
            given[k] = keys[k];
        }
        rc = hvxSdkSetSecModeWep(unum(l.arg(1)), unum(l.arg(2)),
                                 unum(l.arg(3)), given[0], given[1], given[2], given[3]);
    } else {
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    }
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetSecModeWep", rc) : 0;
}

tHvxSdkRc getTmr(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkSecTimeouts t{};
    tHvxSdkRc rc = hvxSdkGetSecTimeouts(&t);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetSecTimeouts", rc);
    std::puts("--- Timeouts ---");
    std::printf("sessionTimeout: %d\n", t.sessionTimeout);
    std::printf("groupKeyTimeout: %d\n", t.groupKeyTimeout);
    return 0;
}

tHvxSdkRc setTmr(const Line &l)
{
    if (l.n() != 5 || !l.has(2))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // The words fill the structure's members in the order of their declaration, so that order
    // decides which word is which timeout.
    tHvxSdkSecTimeouts t{num(l.arg(1)), num(l.arg(2))};
    tHvxSdkRc rc = hvxSdkSetSecTimeouts(&t);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetSecTimeouts", rc) : 0;
}

tHvxSdkRc getMacauth(const Line &l)
{
    if (l.n() != 4 || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // The structure carries the request and the answer: the radio from the line goes in, and the
    // library's value is read from the same object afterwards.
    tHvxSdkRadioValue rv{unum(l.arg(1)), 0};
    tHvxSdkRc rc = hvxSdkGetMacAuth(&rv);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetMacAuth", rc);
    std::puts("--- Static WEP Auth Type ---");
    std::printf("macAuthType: ");
    static constexpr const char *kTypes[] = {"any", "open", "shared key"};
    // Values 0, 1 and 2 have names. A value of 3 prints "invalid (3)", which keeps the number
    // visible.
    if (rv.value < std::size(kTypes))
        std::printf("%s\n", kTypes[rv.value]);
    else
        std::printf("invalid (%d)\n", static_cast<int>(rv.value));
    return 0;
}

tHvxSdkRc setMacauth(const Line &l)
{
    if (l.n() != 5 || !l.has(2))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    tHvxSdkRadioValue rv{unum(l.arg(1)), unum(l.arg(2))};
    tHvxSdkRc rc = hvxSdkSetMacAuth(&rv);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetMacAuth", rc) : 0;
}

tHvxSdkRc getMacacl(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // The library is not told how many entries fit, so the buffer is made for the largest list.
    // Zero filling leaves unwritten entries as empty texts.
    MacList list(static_cast<tHvxSdkMacAclEntry *>(std::calloc(HVX_SDK_MAX_MAC_ACL, sizeof(tHvxSdkMacAclEntry))));
    if (!list) {
        toolLog(__LINE__, "System error: Memory allocation failed");
        return HVX_SDK_RC_MEMORY_ALLOC_FAILED;
    }
    uint32_t mode = 0;
    int32_t count = 0;
    tHvxSdkRc rc = hvxSdkGetMacAclList(&mode, &count, list.get());
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetMacAclList", rc);
    std::puts("--- MAC-ACL ---");
    static constexpr const char *kModes[] = {"disabled", "positive(whitelist)", "negative(blacklist)"};
    std::printf("macAclMode: %s\n", mode < std::size(kModes) ? kModes[mode] : "UNKNOWN");
    // Entries are listed only for the two modes that use them; a disabled or unknown mode ends
    // after the mode line.
    if (mode == 1 || mode == 2) {
        std::printf("numEntries: %d\n", count);
        std::puts("MAC-ACL list:");
        // The count is printed as reported, but the loop is held between 0 and the entries
        // allocated above, so an odd count cannot lead it outside the list.
        int shown = count < 0 ? 0 : (count > HVX_SDK_MAX_MAC_ACL ? HVX_SDK_MAX_MAC_ACL : count);
        for (int i = 0; i < shown; ++i) {
            // Each entry is printed as its own 17 characters, terminated or not.
            const char *e = list.get()[i].macAddr;
            std::printf("%.*s\n", static_cast<int>(strnlen(e, 17)), e);
        }
    }
    return 0;
}

tHvxSdkRc setMacacl(const Line &l)
{
    if ((l.n() != 4 && l.n() != 6) || !l.has(1))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    uint32_t mode = unum(l.arg(1));
    // Switching the list off needs neither count nor addresses, so a null list goes with a count
    // of zero. On a six-word line the two extra words are ignored in this case.
    if (mode == 0) {
        int32_t zero = 0;
        tHvxSdkRc rc = hvxSdkSetMacAclList(&mode, &zero, nullptr);
        return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetMacAclList", rc) : 0;
    }
    if (l.n() != 6 || !l.has(3))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    int32_t count = num(l.arg(2));
    // The range is checked before the count is used for sizes. It also rules out calloc with zero
    // entries, which may return null and would look like a failed allocation.
    if (count < 1 || count > HVX_SDK_MAX_MAC_ACL) {
        toolLog(__LINE__, "numEntries: %d out of range", count);
        return HVX_SDK_RC_INVALID_MAC_ACL_COUNT;
    }
    const char *word = l.arg(3);
    // An address takes 17 characters and is followed by one separator, except the last. Two
    // entries give 36 bytes, so the word must have 17 + 1 + 17 = 35 characters.
    size_t need = 18 * static_cast<size_t>(count);
    if (std::strlen(word) != need - 1) {
        toolLog(__LINE__, "Error: Incomplete MAC-ACL list");
        return HVX_SDK_RC_MAC_ACL_INCOMPLETE;
    }
    MacList list(static_cast<tHvxSdkMacAclEntry *>(std::calloc(static_cast<size_t>(count), sizeof(tHvxSdkMacAclEntry))));
    if (!list) {
        toolLog(__LINE__, "System error: Memory allocation failed");
        return HVX_SDK_RC_MEMORY_ALLOC_FAILED;
    }
    // The whole word is copied in one piece, which relies on an entry being 18 bytes so that each
    // address starts at its own entry. The separators are copied too and stay in the last byte of
    // all entries but the final one.
    std::memcpy(list.get(), word, need); // the word's terminator fills the last byte
    tHvxSdkRc rc = hvxSdkSetMacAclList(&mode, &count, list.get());
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetMacAclList", rc) : 0;
}

tHvxSdkRc getRadsrv(const Line &l)
{
    if (l.n() != 3)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    int32_t timeout = 0, tries = 0;
    uint32_t dead = 0, count = 0;
    tHvxSdkRadiusServer servers[3] = {};
    tHvxSdkRc rc = hvxSdkGetRadiusConf(&timeout, &tries, &dead, &count, servers);
    if (rc != 0)
        return HVX_TOOL_FAILED("hvxSdkGetRadiusConf", rc);
    std::puts("--- RADIUS server parameters ---");
    std::printf("Timeout in seconds: %d\n", timeout);
    std::printf("Maximum Tries: %d\n", tries);
    std::printf("Number of servers: %d\n", static_cast<int>(count));
    // The array holds three servers, so a larger reported count is printed above but not followed
    // here.
    for (uint32_t i = 0; i < count && i < 3; ++i) {
        printField("Server Name: %s\n", servers[i].serverName, sizeof servers[i].serverName);
        std::printf("Server Port: %d\n", static_cast<int>(servers[i].port));
        printField("Server Shared Secret: %s\n", servers[i].secret, sizeof servers[i].secret);
    }
    return 0;
}

// Takes the timeout, the tries and the count, then one to three groups of name, port and secret.
// Nine words in all hold one group, twelve hold two and fifteen hold three.
tHvxSdkRc setRadsrv(const Line &l)
{
    if (l.n() < 9 || l.n() > 15 || !l.has(3))
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    int32_t timeout = num(l.arg(1));
    int32_t tries = num(l.arg(2));
    int count = num(l.arg(3));
    tHvxSdkRadiusServer servers[3] = {};
    // Only complete triples on the line are read, never more than three;
    // a count within 1..3 that names more servers than the line holds is
    // refused here, any other count is the library's to judge.
    int present = 0;
    // Group i starts at word 4 + 3 * i, so testing its last word, 6 + 3 * i, proves that the group
    // is complete. With ten words in all, word 6 exists and word 9 does not, which gives one
    // group.
    while (present < 3 && l.has(6 + 3 * present))
        ++present;
    if (count >= 1 && count <= 3 && count > present)
        return HVX_SDK_RC_INVALID_NUM_ARGS;
    // Every complete group is copied, even beyond the count. With a count of 1 and three groups
    // all three are filled in, and the library is still told 1.
    for (int i = 0; i < present; ++i) {
        if (!copyText(servers[i].serverName, sizeof servers[i].serverName, l.arg(4 + 3 * i)))
            return HVX_TOOL_FAILED("hvxSdkSetRadiusConf", HVX_SDK_RC_INVALID_RADIUS_SERVER_NAME_LEN);
        servers[i].port = static_cast<uint32_t>(num(l.arg(5 + 3 * i)));
        if (!copyText(servers[i].secret, sizeof servers[i].secret, l.arg(6 + 3 * i)))
            return HVX_TOOL_FAILED("hvxSdkSetRadiusConf", HVX_SDK_RC_INVALID_RADIUS_SECRET_LEN);
    }
    // The dead time is a constant because the command line has no word for it.
    tHvxSdkRc rc = hvxSdkSetRadiusConf(timeout, tries, HVX_SDK_RADIUS_DEADTIME, static_cast<uint32_t>(count), servers);
    return rc != 0 ? HVX_TOOL_FAILED("hvxSdkSetRadiusConf", rc) : 0;
}

constexpr Keyword kSecurityGet[] = {
    {"ssid", getSsid}, {"open", getOpen},       {"wpa", getWpa},       {"psk", getPsk},      {"wep", getWep},
    {"tmr", getTmr},   {"macauth", getMacauth}, {"macacl", getMacacl}, {"radsrv", getRadsrv},
};
constexpr Keyword kSecuritySet[] = {
    {"ssid", setSsid}, {"open", setOpen},       {"wpa", setWpa},       {"psk", setPsk},      {"wep", setWep},
    {"tmr", setTmr},   {"macauth", setMacauth}, {"macacl", setMacacl}, {"radsrv", setRadsrv},
};

} // namespace

// Gives the table for reading or for writing. The tables have static storage, so the returned span
// stays valid, and any other letter yields an empty span with nothing to match.
std::span<const Keyword> securityCommands(char option)
{
    if (option == 'g')
        return kSecurityGet;
    if (option == 's')
        return kSecuritySet;
    return {};
}

} // namespace hvxsdktool
