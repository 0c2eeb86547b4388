// Settings of /var/1x.conf (and the SSID in both files), the file rules
// every operation shares, the commit-all checks and the reset.
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "sdk_test_util.h"

namespace {

using namespace sdktest;

// All four mode switches are present and false, so a row only has to name what it turns on. A
// switch that is missing or reads neither true nor false makes a setter answer 26, which would
// hide the code a row is after.
const std::string kAaBase = "openAccessEnabled=false\n"
                            "wpaEnabled=false\n"
                            "wepEnabled=false\n"
                            "dynamicWepEnabled=false\n";

// concatenationMode=0 lets the WEP rows get past the check that WepAgainstConcatenation covers.
// The old SSID gives the SSID tests a line to replace and to find again after a failed save.
const std::string kVemBase = "concatenationMode=0\nssId=\"old\"\n";

// One table row. In both edit lists "key=value" sets a line and a bare key takes it out, so
// "wepKey.1" in the after list means that the call must have removed that key.
struct Case {
    const char *name;
    std::vector<std::string> before; // edits of kAaBase
    std::function<tHvxSdkRc()> call;
    tHvxSdkRc rc;
    // Read only when rc is success. The edits go on top of the row's own starting file, not on
    // kAaBase, so only what the call itself changes is listed here.
    std::vector<std::string> after; // edits of the starting file
};

class SecuritySettings : public SdkFiles {
protected:
    // Writes both files anew for each row, so no row depends on the result of an earlier one. Only
    // kAa is compared afterwards; a test that cares about kVem has to check it itself.
    void run(const std::vector<Case> &table)
    {
        for (const Case &c : table) {
            SCOPED_TRACE(c.name);
            // Keeps the exact text written, since it serves twice: as the base for the after edits
            // and as the bytes a refused call must leave.
            std::string start = join(edited(kAaBase, c.before));
            writeFile(kAa, start);
            writeFile(kVem, kVemBase);
            tHvxSdkRc rc = c.call();
            EXPECT_EQ(c.rc, rc) << hvxSdkRcText(rc);
            // A successful call saves the whole file again, so both sides are compared as joined
            // lists of lines. A refused call must not save at all, hence the byte for byte
            // comparison in the other branch.
            if (c.rc == HVX_SDK_RC_SUCCESS)
                EXPECT_EQ(join(edited(start, c.after)), join(lineSet(readFile(kAa))));
            else
                EXPECT_EQ(start, readFile(kAa)) << "a refused call leaves the file as it was";
        }
    }
};

// The length counts key bytes, two hex digits each: 5 takes "0123456789" and 13 takes 26 digits.
// Keys left out are passed as null. With all four null the WEP mode is dynamic and stored keys are
// removed; with at least one given, the default key must be among them, or the answer is 37.
tHvxSdkRc wep(uint32_t on, uint32_t len, uint32_t id, const char *k1, const char *k2 = nullptr,
              const char *k3 = nullptr, const char *k4 = nullptr)
{
    return hvxSdkSetSecModeWep(on, len, id, k1, k2, k3, k4);
}

TEST_F(SecuritySettings, ModesExcludeEachOther)
{
    // Codes are written as numbers so that a renumbering shows up. Turning a mode on is refused
    // while another is on: 32 for open, 45 for WPA, 46 for WEP. Turning one off skips these checks
    // and the other arguments too, as with WPA (0, 9, 9) and WEP (0, 99, 99). Hex keys are stored
    // as pairs with their case kept: "abcdefABCD" becomes ab:cd:ef:AB:CD.
    run({
        {"open on", {}, [] { return hvxSdkSetSecModeOpen(1); }, 0, {"openAccessEnabled=true"}},
        {"open 2", {}, [] { return hvxSdkSetSecModeOpen(2); }, 38, {}},
        {"open on while WEP", {"wepEnabled=true"}, [] { return hvxSdkSetSecModeOpen(1); }, 46, {}},
        {"open on while WPA", {"wpaEnabled=true"}, [] { return hvxSdkSetSecModeOpen(1); }, 45, {}},
        {"open on, WEP unknown", {"wepEnabled=maybe"}, [] { return hvxSdkSetSecModeOpen(1); }, 26, {}},
        {"open off unchecked", {"wepEnabled=true", "openAccessEnabled=true"}, [] { return hvxSdkSetSecModeOpen(0); },
         0, {"openAccessEnabled=false"}},
        {"WPA2 PSK AES", {}, [] { return hvxSdkSetSecModeWpa(2, 1, 0); }, 0,
         {"wpaEnabled=true", "wpaAuthTypes=1", "wpaEncTypes=0", "mixedIeMode=2"}},
        {"WPA while open", {"openAccessEnabled=true"}, [] { return hvxSdkSetSecModeWpa(2, 1, 0); }, 32, {}},
        {"WPA while WEP", {"wepEnabled=true"}, [] { return hvxSdkSetSecModeWpa(1, 0, 1); }, 46, {}},
        {"WPA auth 2", {}, [] { return hvxSdkSetSecModeWpa(1, 2, 0); }, 28, {}},
        {"WPA auth -1", {}, [] { return hvxSdkSetSecModeWpa(1, (uint32_t)-1, 0); }, 28, {}},
        {"WPA enc 3", {}, [] { return hvxSdkSetSecModeWpa(1, 0, 3); }, 29, {}},
        {"WPA mode 4", {}, [] { return hvxSdkSetSecModeWpa(4, 0, 0); }, 30, {}},
        {"WPA off keeps keys", {"wpaEnabled=true", "wpaAuthTypes=1", "wpaPsk=\"12345678\""},
         [] { return hvxSdkSetSecModeWpa(0, 9, 9); }, 0, {"wpaEnabled=false"}},
        {"WEP static 40", {}, [] { return wep(1, 5, 1, "0123456789", nullptr, "abcdefABCD"); }, 0,
         {"wepEnabled=true", "dynamicWepEnabled=false", "wepKeyLen=5", "wepDefaultKey=1",
          "wepKey.1=01:23:45:67:89", "wepKey.3=ab:cd:ef:AB:CD"}},
        {"WEP dynamic drops keys", {"wepKey.1=01:02:03:04:05", "wepKey.4=01:02:03:04:05"},
         [] { return wep(1, 13, 2, nullptr); }, 0,
         {"wepEnabled=true", "dynamicWepEnabled=true", "wepKeyLen=13", "wepDefaultKey=2", "wepKey.1", "wepKey.4"}},
        {"WEP default key missing", {}, [] { return wep(1, 13, 2, "0123456789abcdef0123456789"); }, 37, {}},
        {"WEP length 7", {}, [] { return wep(1, 7, 1, nullptr); }, 34, {}},
        {"WEP key id 5", {}, [] { return wep(1, 5, 5, nullptr); }, 35, {}},
        {"WEP short key", {}, [] { return wep(1, 5, 1, "012345678"); }, 39, {}},
        {"WEP non-hex key", {}, [] { return wep(1, 5, 1, "01234567zz"); }, 36, {}},
        {"WEP while open", {"openAccessEnabled=true"}, [] { return wep(1, 5, 1, nullptr); }, 32, {}},
        {"WEP while WPA", {"wpaEnabled=true"}, [] { return wep(1, 5, 1, nullptr); }, 45, {}},
        {"WEP off", {"wepEnabled=true", "dynamicWepEnabled=true", "wepKey.1=01:02:03:04:05"},
         [] { return wep(0, 99, 99, nullptr); }, 0, {"wepEnabled=false", "dynamicWepEnabled=false"}},
        {"WEP 2", {}, [] { return wep(2, 5, 1, nullptr); }, 38, {}},
    });
}

TEST_F(SecuritySettings, WepAgainstConcatenation)
{
    writeFile(kAa, kAaBase);
    writeFile(kVem, "concatenationMode=1\n");
    // Length 7 alone gives 34 in the mode table, so getting this code instead fixes the order of
    // the checks: kVem is looked at before the arguments.
    EXPECT_EQ(HVX_SDK_RC_WEP_WITH_CONCATENATION, wep(1, 7, 9, "x")); // before any key check
    // A missing concatenationMode is an error of its own and does not count as off, even though
    // the WEP arguments of the next call are valid.
    writeFile(kVem, "other=1\n");
    EXPECT_EQ(HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR, wep(1, 5, 1, nullptr));
    EXPECT_EQ(kAaBase, readFile(kAa));
}

TEST_F(SecuritySettings, PreSharedKey)
{
    // At 64 characters the key counts as raw and must be all hex digits: 64 times 'A' is stored,
    // 63 times 'a' plus 'x' gives 31. Pass phrases run from 8 to 63 characters.
    const std::string raw(64, 'A');
    // WPA has to be on before a key is taken, else 33. The value is stored in quotes, which keeps
    // its blanks. Control characters give 41: written as it stands, "secret12\nwpaEnabled=false"
    // would add a second line that switches WPA off. Null deletes the line, and gives 25 if there
    // is none to delete.
    run({
        {"WPA off", {}, [] { return hvxSdkSetWpaPsk("12345678"); }, 33, {}},
        {"63 printable", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk(std::string(63, '~').c_str()); }, 0,
         {"wpaPsk=\"" + std::string(63, '~') + "\""}},
        {"8 with blanks", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk("a b c de"); }, 0,
         {"wpaPsk=\"a b c de\""}},
        {"raw 64 hex", {"wpaEnabled=true"}, [=] { return hvxSdkSetWpaPsk(raw.c_str()); }, 0,
         {"wpaPsk=\"" + raw + "\""}},
        {"7 chars", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk("1234567"); }, 31, {}},
        {"65 chars", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk(std::string(65, 'a').c_str()); }, 31, {}},
        {"64 non-hex", {"wpaEnabled=true"},
         [] { return hvxSdkSetWpaPsk((std::string(63, 'a') + "x").c_str()); }, 31, {}},
        {"tab", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk("12345678901234\t67890"); }, 41, {}},
        {"line break", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk("secret12\nwpaEnabled=false"); }, 41, {}},
        {"delete", {"wpaEnabled=true", "wpaPsk=\"12345678\""}, [] { return hvxSdkSetWpaPsk(nullptr); }, 0,
         {"wpaPsk"}},
        {"delete absent", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk(nullptr); }, 25, {}},
    });
    // The getter insists on the quotes the setter writes: a bare value gives 72 and is not
    // returned as it is.
    writeFile(kAa, "wpaPsk=unquoted\n");
    // Room for the longest key, 64 characters, and the terminator.
    char key[65];
    uint32_t len = 0;
    EXPECT_EQ(72, hvxSdkGetWpaPsk(key, &len));
    writeFile(kAa, "wpaPsk=\"a b c de\"\n");
    EXPECT_EQ(0, hvxSdkGetWpaPsk(key, &len));
    EXPECT_STREQ("a b c de", key);
    // The length leaves out the quotes and the terminator: "a b c de" counts 8.
    EXPECT_EQ(8u, len);
}

TEST_F(SecuritySettings, TimeoutsMacAuthRadius)
{
    // The two timeouts are checked together. A group key timeout of -5 is stored as given when the
    // session timeout is 0, but gives 44 when it is 10; a negative session timeout gives 43 by
    // itself.
    auto timeouts = [](int32_t s, int32_t g) {
        tHvxSdkSecTimeouts t{s, g};
        return hvxSdkSetSecTimeouts(&t);
    };
    // The count is passed apart from the vector so that a row can give a wrong one. "radius 4
    // servers" hands over a single entry, so the setter must refuse the count before it reads the
    // array.
    auto radius = [](int32_t timeout, uint32_t n, std::vector<tHvxSdkRadiusServer> servers) {
        return hvxSdkSetRadiusConf(timeout, 3, 0, n, servers.data());
    };
    auto server = [](const std::string &name, uint32_t port, const std::string &secret) {
        tHvxSdkRadiusServer s{};
        // Copies no terminator. The zeroed struct supplies it for shorter strings, while a string
        // as long as the field fills it to the end, which is how the rows with an overlong name
        // reach the setter's length check.
        std::memcpy(s.serverName, name.data(), std::min(name.size(), sizeof s.serverName));
        s.port = port;
        std::memcpy(s.secret, secret.data(), std::min(secret.size(), sizeof s.secret));
        return s;
    };
    // The longest name and secret that are taken; one character more gives 85 for the name and 86
    // for the secret.
    const std::string name63(63, 'n'), secret65(65, 's');
    // A RADIUS call replaces only the lines of the servers it is given: with one server, the lines
    // numbered 2 and 3 stay as they were. A refused server must stop the whole call, so no line of
    // the timeout or of another server may be written either.
    run({
        {"session 0, group -5", {}, [=] { return timeouts(0, -5); }, 0, {"sessionTimeout=0", "groupKeyTimeout=-5"}},
        {"session 10, group -5", {}, [=] { return timeouts(10, -5); }, 44, {}},
        {"session -1", {}, [=] { return timeouts(-1, 0); }, 43, {}},
        {"mac auth 2", {}, [] {
             // The second member is what ends up in macAuthType; 2 is taken and 3 gives 47.
             tHvxSdkRadioValue rv{1, 2};
             return hvxSdkSetMacAuth(&rv);
         }, 0, {"macAuthType=2"}},
        {"mac auth 3", {}, [] {
             tHvxSdkRadioValue rv{0, 3};
             return hvxSdkSetMacAuth(&rv);
         }, 47, {}},
        {"radius one server", {}, [=] { return radius(0, 1, {server("127.0.0.1", 1812, "testing123")}); }, 0,
         {"radiusTimeout=0", "radiusMaxTries=3", "radiusServer.1=127.0.0.1", "radiusPort.1=1812",
          "radiusSecret.1=testing123"}},
        {"radius one after three keeps 2 and 3",
         {"radiusServer.2=b", "radiusServer.3=c", "radiusPort.2=2", "radiusSecret.2=x"},
         [=] { return radius(5, 1, {server("a", 1, "k")}); }, 0,
         {"radiusTimeout=5", "radiusMaxTries=3", "radiusServer.1=a", "radiusPort.1=1", "radiusSecret.1=k"}},
        {"radius edges", {}, [=] { return radius(1, 1, {server(name63, 1812, secret65)}); }, 0,
         {"radiusTimeout=1", "radiusMaxTries=3", "radiusServer.1=" + name63, "radiusPort.1=1812",
          "radiusSecret.1=" + secret65}},
        {"radius timeout -1", {}, [=] { return radius(-1, 1, {server("a", 1, "k")}); }, 82, {}},
        {"radius 0 servers", {}, [=] { return radius(1, 0, {server("a", 1, "k")}); }, 84, {}},
        {"radius 4 servers", {}, [=] { return radius(1, 4, {server("a", 1, "k")}); }, 84, {}},
        {"radius name 64", {}, [=] {
             // The bad name sits in the second entry, behind a good one. The setter has to check
             // every entry before it writes, or the first server would already be in the file.
             return radius(1, 2, {server("ok", 1, "k"), server(std::string(64, 'n'), 1, "k")});
         }, 85, {}},
        {"radius secret empty", {}, [=] { return radius(1, 1, {server("a", 1, "")}); }, 86, {}},
        {"radius secret 66", {}, [=] {
             tHvxSdkRadiusServer s = server("a", 1, "");
             std::memset(s.secret, 's', sizeof s.secret); // no terminator within the field
             return radius(1, 1, {s});
         }, 86, {}},
        {"radius secret with line break", {}, [=] { return radius(1, 1, {server("a", 1, "k\nwpaEnabled=true")}); },
         86, {}},
        {"radius name with line break", {}, [=] { return radius(1, 1, {server("a\r", 1, "k")}); }, 85, {}},
        // A plain value is read back without blanks at its ends: a secret or
        // name that would not come back as given is refused, not changed.
        {"radius secret with blank ends", {}, [=] { return radius(1, 1, {server("a", 1, " k ")}); }, 86, {}},
        {"radius secret with a tab at the end", {}, [=] { return radius(1, 1, {server("a", 1, "k\t")}); }, 86, {}},
        {"radius secret of blanks", {}, [=] { return radius(1, 1, {server("a", 1, "   ")}); }, 86, {}},
        {"radius name with a blank", {}, [=] { return radius(1, 1, {server(" a", 1, "k")}); }, 85, {}},
        {"radius name empty", {}, [=] { return radius(1, 1, {server("", 1, "k")}); }, 85, {}},
        {"radius secret with inner blank", {}, [=] { return radius(1, 1, {server("a", 1, "k k")}); }, 0,
         {"radiusTimeout=1", "radiusMaxTries=3", "radiusServer.1=a", "radiusPort.1=1", "radiusSecret.1=k k"}},
    });
    // Server 2 is left out on purpose: the gap shows how the getter counts and which entries it
    // fills.
    writeFile(kAa, "radiusTimeout=3\nradiusMaxTries=2\nradiusServer.1=a\nradiusServer.3=c\nradiusPort.3=99\n");
    int32_t t = 0, m = 0;
    uint32_t dead = 0, n = 0;
    tHvxSdkRadiusServer s[3] = {};
    // Marks the entry of the missing server, to show that the getter leaves it as the caller had
    // it and does not clear it.
    std::strcpy(s[1].serverName, "keep");
    ASSERT_EQ(0, hvxSdkGetRadiusConf(&t, &m, &dead, &n, s));
    // The count is 1 although entry 3 is filled as well, so a caller cannot take the count as the
    // number of entries written.
    EXPECT_EQ(1u, n);
    // The variable started at 0, so this value can only have come from the getter. The file has no
    // line for it.
    EXPECT_EQ(0xdeadbeefu, dead);
    EXPECT_STREQ("a", s[0].serverName);
    EXPECT_STREQ("keep", s[1].serverName);
    EXPECT_STREQ("c", s[2].serverName);
    EXPECT_EQ(99u, s[2].port);
}

TEST_F(SecuritySettings, MacAccessList)
{
    auto set = [](uint32_t mode, int32_t count) {
        // More entries than the limit of 256, so that the row with a count of 257 still points at
        // valid memory whatever the setter reads. Addresses repeat from entry 256 on, which the
        // list allows for since the rows use no more than 256 valid ones.
        std::vector<tHvxSdkMacAclEntry> list(300);
        for (int i = 0; i < 300; i++)
            std::snprintf(list[i].macAddr, sizeof list[i].macAddr, "00:11:22:33:44:%02x", i % 256);
        return hvxSdkSetMacAclList(&mode, &count, list.data());
    };
    std::vector<std::string> five = {"localMacAcl=1", "localMacAclCount=5"};
    // The digit is put behind a fixed "0", so this spelling of the address holds for one-digit
    // numbers only.
    for (int i = 1; i <= 5; i++)
        five.push_back("localMacAcl." + std::to_string(i) + "=aa:aa:aa:aa:aa:0" + std::to_string(i));
    // A shorter list must take out the lines of the longer one: going from 5 entries to 2 removes
    // entries 3 to 5. Mode 0 removes the count line and all entries and leaves only the mode.
    run({
        {"mode 3", {}, [=] { return set(3, 1); }, 89, {}},
        {"2 after 5", five, [=] { return set(1, 2); }, 0,
         {"localMacAcl=1", "localMacAclCount=2", "localMacAcl.1=00:11:22:33:44:00", "localMacAcl.2=00:11:22:33:44:01",
          "localMacAcl.3", "localMacAcl.4", "localMacAcl.5"}},
        {"off after list", five, [=] { return set(0, 0); }, 0,
         {"localMacAcl=0", "localMacAclCount", "localMacAcl.1", "localMacAcl.2", "localMacAcl.3", "localMacAcl.4",
          "localMacAcl.5"}},
        {"deny 257", {}, [=] { return set(2, 257); }, 88, {}},
        {"deny 256", {}, [=] { return set(2, 256); }, 0, [] {
             // Built in a lambda called on the spot, as the row expects 258 lines. Entries are
             // numbered from 1 but addresses from 0: entry 1 ends in 00 and entry 256 in ff.
             std::vector<std::string> e = {"localMacAcl=2", "localMacAclCount=256"};
             for (int i = 1; i <= 256; i++) {
                 char line[64];
                 std::snprintf(line, sizeof line, "localMacAcl.%d=00:11:22:33:44:%02x", i, (i - 1) % 256);
                 e.push_back(line);
             }
             return e;
         }()},
        {"entry with line break", {}, [] {
             uint32_t mode = 1;
             int32_t count = 1;
             tHvxSdkMacAclEntry e{};
             // Sixteen bytes without the terminator, which the zeroed entry supplies. Stored
             // unchecked, the part after the line break would start a line of its own in the file.
             std::memcpy(e.macAddr, "00:11\nwepEnabled", 16);
             return hvxSdkSetMacAclList(&mode, &count, &e);
         }, HVX_SDK_RC_INVALID_ARGS, {}},
    });
    // The count promises three entries but the third is missing: the getter answers 90, yet the
    // two entries before the gap are already in the caller's list.
    writeFile(kAa, "localMacAcl=2\nlocalMacAclCount=3\nlocalMacAcl.1=a\nlocalMacAcl.2=b\n");
    uint32_t mode = 9;
    int32_t count = 0;
    std::vector<tHvxSdkMacAclEntry> list(256);
    EXPECT_EQ(90, hvxSdkGetMacAclList(&mode, &count, list.data()));
    EXPECT_STREQ("b", list[1].macAddr);
    writeFile(kAa, "localMacAcl=0\n");
    // With mode 0 there is no count line to read, and the caller's count must come back untouched,
    // so 77 is still there afterwards.
    count = 77;
    EXPECT_EQ(0, hvxSdkGetMacAclList(&mode, &count, list.data()));
    EXPECT_EQ(0u, mode);
    EXPECT_EQ(77, count);
}

TEST_F(SecuritySettings, SsidInBothFiles)
{
    writeFile(kAa, kAaBase);
    writeFile(kVem, kVemBase);
    const std::string forty = "0123456789012345678901234567890123456789";
    ASSERT_EQ(0, hvxSdkSetSsid(forty.c_str()));
    // The setter does not refuse a long SSID but cuts it to 32 characters, and both files must get
    // the same cut text.
    const std::string cut = forty.substr(0, 32);
    // The key is spelled differently in the two files, ssId in kVem and ssid in kAa. kAaBase has
    // no such line, so there the setter adds one.
    EXPECT_EQ(join(edited(kVemBase, {"ssId=\"" + cut + "\""})), join(lineSet(readFile(kVem))));
    EXPECT_EQ(join(edited(kAaBase, {"ssid=\"" + cut + "\""})), join(lineSet(readFile(kAa))));
    // 32 characters and the terminator.
    char ssid[33];
    uint32_t len = 0;
    ASSERT_EQ(0, hvxSdkGetSsid(ssid, &len));
    EXPECT_EQ(32u, len);
    EXPECT_EQ(cut, ssid);

    // The quotes in the file keep blanks at both ends. RADIUS names and secrets are stored without
    // quotes, which is why blanks at their ends are refused.
    ASSERT_EQ(0, hvxSdkSetSsid(" my net "));
    ASSERT_EQ(0, hvxSdkGetSsid(ssid, &len));
    EXPECT_STREQ(" my net ", ssid);

    // A line break inside the SSID would add a key of its own to both files.
    std::string vemBefore = readFile(kVem), aaBefore = readFile(kAa);
    EXPECT_EQ(HVX_SDK_RC_INVALID_SSID_STRING, hvxSdkSetSsid("net\nwpaEnabled=false"));
    EXPECT_EQ(HVX_SDK_RC_INVALID_SSID_STRING, hvxSdkSetSsid("net\r"));
    EXPECT_EQ(vemBefore, readFile(kVem));
    EXPECT_EQ(aaBefore, readFile(kAa));

    // Reading is stricter than writing: 40 characters in the file give 23 and are not cut to fit,
    // and a value without quotes gives 42.
    writeFile(kVem, "ssId=\"" + std::string(40, 'x') + "\"\n");
    EXPECT_EQ(23, hvxSdkGetSsid(ssid, &len));
    writeFile(kVem, "ssId=bare\n");
    EXPECT_EQ(42, hvxSdkGetSsid(ssid, &len));
}

// The radio manager announces one file's SSID and the agent derives its key
// from the other's: when the second save fails the first is put back.
TEST_F(SecuritySettings, SsidFailedSecondSaveKeepsBothFiles)
{
    writeFile(kVem, kVemBase);
    std::string ro = rooted("/etc/ro");
    ASSERT_EQ(0, mkdir(ro.c_str(), 0755));
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before its directory turns read-only.
    std::ofstream(ro + "/1x.conf") << kAaBase;
    // Only kAa leads into the read-only directory. kVem stays writable, so its save succeeds first
    // and then has to be undone.
    ASSERT_EQ(0, symlink((ro + "/1x.conf").c_str(), rooted(kAa).c_str()));
    // Bound onto itself, the directory becomes a mount of its own that can be made read-only
    // without touching the rest of the tree. This needs the right to mount.
    ASSERT_EQ(0, system(("mount --bind " + ro + " " + ro + " && mount -o remount,bind,ro " + ro).c_str()));
    EXPECT_EQ(8, hvxSdkSetSsid("new"));
    // The checks around the mount are EXPECT and not ASSERT, so that the unmount is reached even
    // when the setter gives a wrong result.
    EXPECT_EQ(0, system(("umount " + ro).c_str()));
    EXPECT_EQ(kVemBase, readFile(kVem));
    EXPECT_EQ(kAaBase, readFile(kAa));
}

TEST_F(SecuritySettings, Getters)
{
    std::string longKey; // 35 groups: more digits than any key buffer holds
    for (int i = 0; i < 35; i++)
        longKey += i ? ":ab" : "ab";
    // Three lines are left out, each for one getter: mixedIeMode, groupKeyTimeout and
    // openAccessEnabled. WPA and WEP are both on, which the setters would refuse; the getters
    // report what the file says without comparing the modes.
    writeFile(kAa, "wpaEnabled=true\nwpaAuthTypes=0\nwpaEncTypes=2\nwepEnabled=true\nwepKeyLen=5\nwepDefaultKey=1\n"
                   "wepKey.1=01:23:45:67:89\nwepKey.2=" + longKey + "\nsessionTimeout=10\n");
    uint32_t mode = 9, auth = 9, enc = 9;
    ASSERT_EQ(0, hvxSdkGetSecModeWpa(&mode, &auth, &enc));
    EXPECT_EQ(1u, mode); // mixedIeMode absent
    EXPECT_EQ(0u, auth);
    EXPECT_EQ(2u, enc);
    uint32_t on = 0, len = 0, id = 0;
    // 26 hex digits of a 13-byte key and the terminator. The second key has 70 digits, so copying
    // it whole would run into the next buffers.
    char k[4][27];
    ASSERT_EQ(0, hvxSdkGetSecModeWep(&on, &len, &id, k[0], k[1], k[2], k[3]));
    EXPECT_STREQ("0123456789", k[0]);
    EXPECT_EQ(26u, std::strlen(k[1])); // cut to the buffer
    EXPECT_STREQ("", k[2]);
    // The odd start values show what was written: the session timeout is filled in before the
    // missing group key timeout ends the call with 42, and the latter keeps its -7.
    tHvxSdkSecTimeouts t{-7, -7};
    EXPECT_EQ(42, hvxSdkGetSecTimeouts(&t));
    EXPECT_EQ(10, t.sessionTimeout);
    EXPECT_EQ(-7, t.groupKeyTimeout);
    // On 26 the output must keep the caller's value, so that an unreadable switch cannot pass for
    // "off".
    uint32_t open = 5;
    EXPECT_EQ(26, hvxSdkGetSecModeOpen(&open));
    EXPECT_EQ(5u, open);
}

// ---- The file rules every operation shares ----

TEST_F(SecuritySettings, FileRules)
{
    // Missing file: 7 and nothing created, for setters and getters.
    EXPECT_EQ(7, hvxSdkSetSecModeOpen(0));
    uint32_t v = 0;
    EXPECT_EQ(7, hvxSdkGetSecModeOpen(&v));
    EXPECT_FALSE(exists(kAa));

    // Comments, lines without "=" and empty values are dropped on save.
    writeFile(kAa, "# factory file\nopenAccessEnabled = false\nnoequals\nemptyValue=\n\nwpaEnabled=false\n"
                   "wepEnabled=false\n");
    // "openAccessEnabled = false" has blanks around the equals sign and is still recognised: the
    // setter replaces that line and does not add a second one with the same key.
    ASSERT_EQ(0, hvxSdkSetSecModeOpen(1));
    EXPECT_EQ(join(lineSet("openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n")),
              join(lineSet(readFile(kAa))));

    // A line past 128 characters is refused with 25; the file is unchanged.
    writeFile(kAa, "openAccessEnabled=false\nwpaEnabled=true\n");
    std::string before = readFile(kAa);
    tHvxSdkRadiusServer s{};
    std::memset(s.serverName, 'n', 63);
    std::memset(s.secret, 's', 65);
    // The 14 is the length of "radiusSecret.1". With the longest secret the line comes to 81, well
    // below 128.
    EXPECT_EQ(0, hvxSdkSetRadiusConf(1, 1, 0, 1, &s)); // 14 + 65 + 2 fits
    before = readFile(kAa);
    tHvxSdkEdcaParams e{};
    std::memset(e.name, 'k', 100); // key 100 + value 50 + 2 > 128
    // The EDCA values belong to kVem, so this is the file that must come through the refused call
    // unchanged.
    writeFile(kVem, "x=1\n");
    EXPECT_EQ(25, hvxSdkSetEdcaParams(&e));
    EXPECT_EQ("x=1\n", readFile(kVem));
}

TEST_F(SecuritySettings, FullDirectoryLeavesOldFile)
{
    std::string dir = rooted("/var");
    // ASSERT matters here: without the small tmpfs in place the filler below would go to the real
    // directory. The mount comes before writeFile because it hides whatever the directory held.
    ASSERT_EQ(0, system(("mount -t tmpfs -o size=64k tmpfs " + dir).c_str()));
    writeFile(kAa, "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=false\n");
    // Far more than the 64k available; the stream takes what fits and its error is ignored. kAa is
    // already in place, so only a new copy of it finds no room.
    std::ofstream(dir + "/fill", std::ios::binary) << std::string(256 * 1024, 'x'); // fills what is left
    std::string before = readFile(kAa);
    EXPECT_EQ(8, hvxSdkSetSecModeOpen(1));
    // Holds only if the setter keeps the old file until the new content is completely written.
    // Emptying it first would lose the settings here.
    EXPECT_EQ(before, readFile(kAa));
    EXPECT_EQ(0, system(("umount " + dir).c_str()));
}

TEST_F(SecuritySettings, ReadOnlyDirectory)
{
    // Has to be written before the directory turns read-only. Opening is allowed with these
    // contents, so the 8 below can only come from the save.
    writeFile(kAa, "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=false\n");
    std::string dir = rooted("/var");
    // A read-only bind of the directory fails every write, root or not.
    ASSERT_EQ(0, system(("mount --bind " + dir + " " + dir + " && mount -o remount,bind,ro " + dir).c_str()));
    std::string before = readFile(kAa);
    EXPECT_EQ(8, hvxSdkSetSecModeOpen(1));
    EXPECT_EQ(before, readFile(kAa));
    EXPECT_EQ(0, system(("umount " + dir).c_str()));
}

// ---- Commit-all checks ----

TEST_F(SecuritySettings, CommitAllChecks)
{
    // The checks seen here: all three main switches must be readable (26), one mode must be on
    // (80), WPA needs its auth type (73) and enc type (74), PSK needs a key line (72), and EAP or
    // dynamic WEP needs a RADIUS server (81). With both auth types neither a key nor a server is
    // asked for. A key without quotes is enough here, while hvxSdkGetWpaPsk answers 72 for it.
    struct {
        const char *name;
        // The complete file and not edits of kAaBase, so that a row can leave out a line such as
        // wepEnabled.
        std::string file;
        tHvxSdkRc rc;
    } const cases[] = {
        {"open only", "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n", 0},
        {"wep missing", "openAccessEnabled=true\nwpaEnabled=false\n", 26},
        {"open unreadable", "openAccessEnabled=yes\nwpaEnabled=false\nwepEnabled=false\n", 26},
        {"all off", "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=false\ndynamicWepEnabled=false\n", 80},
        {"PSK without key", "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaAuthTypes=1\nwpaEncTypes=0\n",
         72},
        {"PSK with unquoted key",
         "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaAuthTypes=1\nwpaEncTypes=0\nwpaPsk=x\n", 0},
        {"EAP without server",
         "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaAuthTypes=0\nwpaEncTypes=0\n", 81},
        {"EAP with server",
         "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaAuthTypes=0\nwpaEncTypes=0\n"
         "radiusServer.1=127.0.0.1\n", 0},
        {"both auth types, nothing else",
         "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaAuthTypes=2\nwpaEncTypes=0\n", 0},
        {"WPA without auth type", "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaEncTypes=0\n", 73},
        {"WPA without enc type", "openAccessEnabled=false\nwpaEnabled=true\nwepEnabled=false\nwpaAuthTypes=2\n", 74},
        {"dynamic WEP without server",
         "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=true\ndynamicWepEnabled=true\n", 81},
        {"static WEP", "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=true\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kAa, c.file);
        EXPECT_EQ(c.rc, hvxSdkCommitAll()); // neither daemon runs: the sends fail, the result does not
        EXPECT_EQ(c.file, readFile(kAa));
    }
    removeFile(kAa);
    EXPECT_EQ(7, hvxSdkCommitAll());
    // kAa is still missing at this point: unlike commit-all, the radio commit does not depend on
    // that file.
    EXPECT_EQ(0, hvxSdkCommitRadio());
    // Called directly, the two send functions do report that no daemon answers, 48 and 57;
    // hvxSdkCommitAll does not pass these on.
    EXPECT_EQ(48, sendRadCommitGlobalReq(0x010A));
    EXPECT_EQ(57, sendAuthCommitGlobalReq(0x2902));
}

// Commit-all sends to the agent first, then to the radio manager; a failed
// check sends nothing.
TEST_F(SecuritySettings, CommitAllSendsAgentFirst)
{
    // Both daemons' program ids name one socket, read as the daemons read
    // theirs, so the order of what it got is the order in which it was
    // sent. The radio manager's commit counts as taken once the radio
    // information request sent after it is answered.
    FakePeer both({5000002, 5000003}, [](const Bytes &req) {
        // Answers the information request alone, with an empty 0x0109 message. The two commits get
        // no reply.
        return typeOf(req) == 0x0108 ? std::vector<Bytes>{message(0x0109, {})} : std::vector<Bytes>{};
    });
    writeFile(kAa, "openAccessEnabled=false\nwpaEnabled=false\nwepEnabled=false\n");
    EXPECT_EQ(80, hvxSdkCommitAll());
    writeFile(kAa, "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n");
    // Three messages are expected. Each starts with a two-byte type and a two-byte length, high
    // byte first, and the length counts these four bytes: 00 04 for the two bare commits, 00 08
    // for the request that carries four bytes more.
    EXPECT_EQ(0, hvxSdkCommitAll());
    // The refused commit sent nothing before them.
    EXPECT_EQ((std::vector<Bytes>{{0x29, 0x02, 0x00, 0x04},
                                  {0x01, 0x0A, 0x00, 0x04},
                                  {0x01, 0x08, 0x00, 0x08, 0x00, 0x00, 0x4e, 0x20}}),
              both.received());
}

// ---- Reset to the factory files ----

TEST_F(SecuritySettings, ResetToDefaults)
{
    writeFile("/etc/vemDefaults.orig", "ERPFlag=1\n# factory\n");
    writeFile("/etc/1x.conf.orig", "openAccessEnabled=true\n");
    writeFile(kVem, "ERPFlag=0\n");
    writeFile(kAa, "wpaEnabled=true\n");
    chmod(rooted(kVem).c_str(), 0600);
    ASSERT_EQ(0, hvxSdkResetToDefaults());
    EXPECT_EQ("ERPFlag=1\n# factory\n", readFile(kVem)); // copied byte for byte
    EXPECT_EQ("openAccessEnabled=true\n", readFile(kAa));
    struct stat st;
    ASSERT_EQ(0, stat(rooted(kVem).c_str(), &st));
    // Shows only that a mode of 0600 survives the reset. That wider modes are narrowed to it is
    // checked in KeyFilesForTheirOwnerAlone.
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // A working file that is a link: the file it names gets the factory
    // copy and the link stays.
    ASSERT_EQ(0, mkdir(rooted("/etc/real").c_str(), 0755));
    writeFile("/etc/real/vemDefaults", "ERPFlag=0\n");
    removeFile(kVem);
    // The target is relative and so resolved from the directory of the link, which keeps it inside
    // the test's own tree.
    ASSERT_EQ(0, symlink("../etc/real/vemDefaults", rooted(kVem).c_str()));
    ASSERT_EQ(0, hvxSdkResetToDefaults());
    // lstat looks at the link itself; stat would follow it and report the file behind it.
    ASSERT_EQ(0, lstat(rooted(kVem).c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ("ERPFlag=1\n# factory\n", readFile("/etc/real/vemDefaults"));
    // Takes away the link, so that the next writeFile creates a plain file here and does not write
    // through to /etc/real.
    removeFile(kVem);

    // First factory copy missing: 58, neither working file touched.
    removeFile("/etc/vemDefaults.orig");
    writeFile(kVem, "ERPFlag=0\n");
    writeFile(kAa, "wpaEnabled=true\n");
    EXPECT_EQ(58, hvxSdkResetToDefaults());
    EXPECT_EQ("ERPFlag=0\n", readFile(kVem));
    EXPECT_EQ("wpaEnabled=true\n", readFile(kAa));

    // Second missing: both files reset or neither, so neither is touched.
    writeFile("/etc/vemDefaults.orig", "ERPFlag=1\n");
    removeFile("/etc/1x.conf.orig");
    // The first factory copy is back, so a reset that handled one file after the other would
    // already have replaced kVem before noticing that the second copy is missing.
    EXPECT_EQ(58, hvxSdkResetToDefaults());
    EXPECT_EQ("ERPFlag=0\n", readFile(kVem));
    EXPECT_EQ("wpaEnabled=true\n", readFile(kAa));
}

// What is at a working path: a link and the text it holds, or the file's bytes.
std::string entryAt(const std::string &fixed)
{
    char link[4096];
    // readlink fails on anything that is not a link, which sorts out the other two cases. It adds
    // no terminator, so the text is built from the returned length. The target is never opened, so
    // links that lead nowhere or in a circle can be described too.
    ssize_t n = readlink(rooted(fixed).c_str(), link, sizeof link);
    if (n >= 0)
        return "link to " + std::string(link, (size_t)n);
    return exists(fixed) ? "file " + readFile(fixed) : "nothing";
}

// The radio manager and the agent must not start from the files of two
// different configurations: a working file that cannot be written leaves
// both as they were, whichever of the two it is.
TEST_F(SecuritySettings, ResetBothFilesOrNeither)
{
    const std::string vemFactory = "ERPFlag=1\n", aaFactory = "openAccessEnabled=true\n";
    // Each working path: "file" (the old content), "" (nothing) or "->text"
    // (a link holding that text).
    const struct {
        const char *name;
        std::string vem, aa;
        tHvxSdkRc rc;
    } rows[] = {
        {"both files", "file", "file", 0},
        {"both missing", "", "", 0},
        {"radio manager's file a link into a missing directory", "->missing/vemDefaults", "file", 58},
        {"agent's file a link into a missing directory", "file", "->missing/1x.conf", 58},
        {"agent's file a link into a missing directory, no radio manager's file", "", "->missing/1x.conf", 58},
        {"radio manager's file a link loop", "->vemDefaults", "file", 58},
        {"agent's file a link loop", "file", "->1x.conf", 58},
        {"agent's file a loop of two links", "file", "->1x.loop", 58},
        {"both files through links", "->real/vemDefaults", "->real/1x.conf", 0},
    };
    writeFile("/etc/vemDefaults.orig", vemFactory);
    writeFile("/etc/1x.conf.orig", aaFactory);
    ASSERT_EQ(0, mkdir(rooted("/var/real").c_str(), 0755));
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Earlier rows leave links and files behind. They have to go before anything is written,
        // or writeFile could follow an old link and symlink would fail on an existing name.
        for (const std::string &p : {kVem, kAa, std::string("/var/1x.loop"), std::string("/var/real/vemDefaults"),
                                     std::string("/var/real/1x.conf")})
            removeFile(p);
        // Points back at kAa, so the row that links kAa to 1x.loop gets a circle of two links. In
        // the other rows nothing leads through it.
        ASSERT_EQ(0, symlink("1x.conf", rooted("/var/1x.loop").c_str()));
        writeFile("/var/real/vemDefaults", "ERPFlag=0\n");
        writeFile("/var/real/1x.conf", "wpaEnabled=true\n");
        for (auto [path, spec] : {std::pair{kVem, row.vem}, std::pair{kAa, row.aa}}) {
            if (spec == "file") {
                writeFile(path, path == kVem ? "ERPFlag=0\n" : "wpaEnabled=true\n");
            } else if (!spec.empty()) {
                // Drops the "->" mark. The targets are relative and so resolve within /var:
                // "->1x.conf" at kAa is a link to itself.
                ASSERT_EQ(0, symlink(spec.substr(2).c_str(), rooted(path).c_str()));
            }
        }
        // Taken after the setup and with the link text included, so a refused reset that replaced
        // a link by a file would be noticed.
        const std::string vemBefore = entryAt(kVem), aaBefore = entryAt(kAa);
        EXPECT_EQ(row.rc, hvxSdkResetToDefaults());
        if (row.rc == HVX_SDK_RC_SUCCESS) {
            EXPECT_EQ(vemFactory, readFile(kVem));
            EXPECT_EQ(aaFactory, readFile(kAa));
            // A link stays a link.
            EXPECT_EQ(row.vem.rfind("->", 0) == 0, entryAt(kVem).rfind("link", 0) == 0);
            // rfind(text, 0) == 0 asks whether the string starts with that text. The comparison
            // works both ways: a path that was a plain file or missing must not turn into a link
            // either.
            EXPECT_EQ(row.aa.rfind("->", 0) == 0, entryAt(kAa).rfind("link", 0) == 0);
        } else {
            EXPECT_EQ(vemBefore, entryAt(kVem));
            EXPECT_EQ(aaBefore, entryAt(kAa));
            EXPECT_EQ("ERPFlag=0\n", readFile("/var/real/vemDefaults"));
        }
        // No temporary file is left beside the working files.
        std::string cmd = "ls -A '" + rooted("/var") + "' '" + rooted("/var/real") +
                          "' | grep -qE '^(vemDefaults|1x\\.conf)\\.[A-Za-z0-9]{6}$'";
        // The status is that of grep, which is not 0 when no line matches. The pattern looks for
        // one of the two names followed by a dot and six letters or digits, the form mkstemp gives
        // its files.
        EXPECT_NE(0, system(cmd.c_str()));
    }
}

// ---- Files that hold keys ----

// The mode (permission bits) and owner of the file a working path names,
// through a link.
struct FileOwner {
    // The zeros are also what ownerOf returns when the file cannot be read. No expected value here
    // has mode 0, so a missing file fails the comparison.
    unsigned mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const FileOwner &) const = default;
};
// Lets a failed EXPECT_EQ print readable values: the mode in octal, then back to decimal for the
// owner and group.
std::ostream &operator<<(std::ostream &o, const FileOwner &f)
{
    return o << std::oct << f.mode << std::dec << " " << f.uid << ":" << f.gid;
}
FileOwner ownerOf(const std::string &fixed)
{
    struct stat st {};
    if (stat(rooted(fixed).c_str(), &st) != 0)
        return {};
    return {unsigned(st.st_mode & 07777), st.st_uid, st.st_gid};
}
// A file readable by everyone, of another owner than the writer's.
void strangersFile(const std::string &fixed, const std::string &content)
{
    // Being a void function it may use ASSERT, but a failure leaves only this helper and the
    // calling test goes on. chown to another owner needs root.
    writeFile(fixed, content);
    // Set explicitly because the mode of a new file depends on the umask.
    ASSERT_EQ(0, chmod(rooted(fixed).c_str(), 0644));
    ASSERT_EQ(0, chown(rooted(fixed).c_str(), 65534, 65534));
}

// The pass phrase, RADIUS secrets and WEP keys of the agent's file and the
// WEP key of the radio manager's: whatever mode a factory copy or a working
// file had, the reset and the setters leave both readable and writable by
// their owner alone, and that owner is the writer, whoever had the old file
// (or the file a link names); a file of the writer's own keeps its group.
TEST_F(SecuritySettings, KeyFilesForTheirOwnerAlone)
{
    // The two differ only in the group: a stranger's file goes over to the writer's group, while a
    // file that was already the writer's keeps the group it had.
    const FileOwner writer{0600, geteuid(), getegid()}, writersOwn{0600, geteuid(), 65534};
    writeFile("/etc/vemDefaults.orig", "wepKey.1=5c:31:a7:02:e9\n");
    writeFile("/etc/1x.conf.orig", "wpaEnabled=true\nwpaPsk=\"factory pass phrase\"\n");
    // Readable by everyone, so a reset that copied the mode along with the content would show.
    for (const char *f : {"/etc/vemDefaults.orig", "/etc/1x.conf.orig"})
        ASSERT_EQ(0, chmod(rooted(f).c_str(), 0644));
    ASSERT_EQ(0, mkdir(rooted("/var/held").c_str(), 0755));
    const struct {
        const char *name;
        std::string working; // "" none, "file" a stranger's 0644 file, "->" a link to one, "own" the writer's
        FileOwner after;
    } resets[] = {
        {"no working files", "", writer},
        {"working files readable by everyone", "file", writer},
        {"working files links to files readable by everyone", "->", writer},
        {"working files the writer's, of another group", "own", writersOwn},
    };
    for (const auto &row : resets) {
        SCOPED_TRACE(row.name);
        for (const std::string &p : {kVem, kAa}) {
            removeFile(p);
            if (row.working == "file")
                strangersFile(p, "old=1\n");
            if (row.working == "own") {
                writeFile(p, "old=1\n");
                // Changes the group only; the owner stays the writer.
                ASSERT_EQ(0, chown(rooted(p).c_str(), geteuid(), 65534));
            }
            if (row.working == "->") {
                // Keeps the file name with its slash: "/var/1x.conf" becomes "/var/held/1x.conf".
                std::string real = "/var/held" + p.substr(p.rfind('/'));
                strangersFile(real, "old=1\n");
                ASSERT_EQ(0, symlink(rooted(real).c_str(), rooted(p).c_str()));
            }
        }
        ASSERT_EQ(0, hvxSdkResetToDefaults());
        // ownerOf follows links, so in the row with links this checks the file in /var/held and
        // not the link.
        EXPECT_EQ(row.after, ownerOf(kVem));
        EXPECT_EQ(row.after, ownerOf(kAa));
        EXPECT_EQ("wpaEnabled=true\nwpaPsk=\"factory pass phrase\"\n", readFile(kAa));
    }

    // Captured by reference in the table of setters, so it must be filled in before the calls and
    // outlive them.
    tHvxSdkRadiusServer server{};
    std::strcpy(server.serverName, "10.0.0.1");
    server.port = 1812;
    std::strcpy(server.secret, "radius secret");
    const struct {
        const char *name;
        std::vector<std::string> before; // edits of kAaBase
        std::function<tHvxSdkRc()> call;
        // Only these files are checked after the call; a file the setter does not save keeps the
        // stranger as its owner.
        std::vector<std::string> written;
    } setters[] = {
        {"WPA pass phrase", {"wpaEnabled=true"}, [] { return hvxSdkSetWpaPsk("a new pass phrase"); }, {kAa}},
        {"WEP key", {}, [] { return wep(1, 5, 1, "0123456789"); }, {kAa}},
        {"RADIUS secret", {}, [&] { return hvxSdkSetRadiusConf(5, 3, 0, 1, &server); }, {kAa}},
        {"SSID, both files", {}, [] { return hvxSdkSetSsid("new"); }, {kVem, kAa}},
    };
    for (const auto &row : setters) {
        SCOPED_TRACE(row.name);
        for (const std::string &p : {kVem, kAa})
            removeFile(p);
        // Both files are a stranger's again in each row, so what an earlier setter put right
        // cannot pass for the work of this one.
        strangersFile(kAa, join(edited(kAaBase, row.before)));
        strangersFile(kVem, kVemBase + "wepKey.1=5c:31:a7:02:e9\n");
        ASSERT_EQ(0, row.call());
        for (const std::string &p : row.written)
            EXPECT_EQ(writer, ownerOf(p)) << p;
    }
}

} // namespace
