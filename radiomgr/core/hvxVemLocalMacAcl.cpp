// The local MAC access list: a sorted table of station addresses read from
// /var/1x.conf, allowing only listed stations or refusing them.
#include "hvxVemLocalMacAcl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <vector>

#include "hvxAsf.h"
#include "hvxVemCommon.h"

// Loads the station list from a configuration file into one process-wide table and answers whether
// a given address is allowed. hvxSsmInitStaticConf opens the file as a dictionary,
// getLocalMacAclSettings takes the mode from it, and readLocalMacAcls fills the table, which is
// sorted before the first lookup searches it. Each load that gets as far as the settings replaces
// the earlier list. gAcl has no lock, so loads and lookups have to run on the same thread.
#define ACL_LOG(level, ...) HVX_ASF_LOGFN((level), __VA_ARGS__)

namespace {
using Mac = std::array<uint8_t, 6>;

// The process's one list: mode 0 off, 1 only listed stations allowed, 2
// listed stations refused; the table sorted for the lookup, its size the
// entry count.
struct tHvxSsmLocalMacAcl {
    // Zero goes with an empty table: each place that sets 0 also clears the table, and loading
    // leaves a non-zero mode only when at least one entry was read.
    uint8_t mode = 0;
    std::vector<Mac> table;
};
tHvxSsmLocalMacAcl gAcl;

bool macLess(const Mac &a, const Mac &b) { return hvxAsfHashCmpMacAddr(a.data(), b.data()) < 0; }
} // namespace

int readLocalMacAcls(tHvxAsfDict *dict, int count)
{
    gAcl.table.clear();
    int read = 0;
    bool early = false;
    for (int i = 1; i <= count; i++) {
        char key[32];
        // Keys are numbered from 1 without gaps. With count 3 and localMacAcl.2 missing, only
        // localMacAcl.1 is kept.
        snprintf(key, sizeof key, "%s.%d", "localMacAcl", i);
        const char *text = nullptr;
        if (hvxAsfDictGetString(dict, key, &text, nullptr) <= 0 || !text) {
            ACL_LOG(4, "Local MAC-ACL missing for key %s! Ignoring remaining local MAC-ACLs!", key);
            early = true;
            break;
        }
        Mac mac{};
        // Exactly six colon-separated bytes; anything shorter or longer is refused.
        if (strlen(text) != 17 || hvxAsfAscii2Hex(text, mac.data(), 6) != 6) {
            ACL_LOG(4, "Local MAC-ACL %s for key %s could not be parsed - len not right! Ignoring remaining local "
                       "MAC-ACLs!",
                    text, key);
            early = true;
            break;
        }
        gAcl.table.push_back(mac);
        read++;
    }
    if (early)
        ACL_LOG(4, "Only %d of %d local MAC-ACL were successfully read!", read, count);
    if (read == 0) {
        ACL_LOG(4, "No local MAC-ACLs provided! Disabling local MAC-ACL lookup!");
        gAcl.mode = 0;
        gAcl.table.clear();
    }
    return 0;
}

int getLocalMacAclSettings(tHvxAsfDict *dict)
{
    int mode = 0;
    hvxAsfDictGetInt(dict, "localMacAcl", &mode, 0);
    if (mode == 0) {
        gAcl.mode = 0;
        gAcl.table.clear();
    } else if (mode < 0 || mode > 2) {
        ACL_LOG(4, "Ignoring bad value (%d) for %s. Will turn off local MAC ACL lookups!", mode, "localMacAcl");
        gAcl.mode = 0;
        gAcl.table.clear();
    } else {
        // Set before the entries are read, because readLocalMacAcls puts it back to 0 when it gets
        // none; the check below sees that result.
        gAcl.mode = (uint8_t)mode;
        int count = 0;
        hvxAsfDictGetInt(dict, "localMacAclCount", &count, 0);
        readLocalMacAcls(dict, (uint16_t)count);
    }
    if (gAcl.mode != 0) {
        ACL_LOG(7, "Local %s MAC-ACL is enabled with %d entries", gAcl.mode == 1 ? "Positive" : " Negative",
                (int)gAcl.table.size());
        // The binary search in the lookup needs this order, made with the same macLess. Duplicates
        // stay in the table and count as entries.
        std::sort(gAcl.table.begin(), gAcl.table.end(), macLess);
        for (size_t i = 0; i < gAcl.table.size(); i++)
            ACL_LOG(7, "%d: %s", (int)i, hvxAsfHexStr(gAcl.table[i].data(), 6));
    }
    return 0;
}

int hvxSsmInitStaticConf(const char *path)
{
    char buf[512];
    const char *name = path ? path : HVX_SSM_STATIC_CONF_FILE;
    ACL_LOG(6, "Reading static configuration from file %s", name);
    tHvxAsfDict *dict = nullptr;
    int rc = hvxAsfDictCreate(path ? path : vemRootPath(HVX_SSM_STATIC_CONF_FILE, buf, sizeof buf), &dict);
    // On failure the settings are not touched, so a list loaded earlier stays in force.
    if (rc != 0 || !dict) {
        ACL_LOG(3, "Could not open config file %s", name);
        if (dict)
            hvxAsfDictFree(dict);
        return rc ? rc : -1;
    }
    getLocalMacAclSettings(dict);
    hvxAsfDictFree(dict);
    return 0;
}

int hvxSsmLookupLocalMacAcl(const uint8_t mac[6])
{
    if (gAcl.mode == 0)
        return 1;
    Mac key{};
    memcpy(key.data(), mac, 6);
    bool found = std::binary_search(gAcl.table.begin(), gAcl.table.end(), key, macLess);
    // For a listed station mode 1 gives 1 and mode 2 gives 0; for an unlisted one it is the
    // reverse.
    return gAcl.mode == 1 ? (found ? 1 : 0) : (found ? 0 : 1);
}

int hvxSsmLocalMacAclMode(void) { return gAcl.mode; }
int hvxSsmLocalMacAclCount(void) { return (int)gAcl.table.size(); }

void hvxSsmFreeLocalMacAcl(void)
{
    gAcl.mode = 0;
    gAcl.table.clear();
    gAcl.table.shrink_to_fit();
}
