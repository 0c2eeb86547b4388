// Fuzzes radio_apply's reading of NVRAM values: each input gives the wl_
// keys their values in the order the program reads them, one value per
// line ("-" alone: the key is absent). This target brings its own
// nvram_get, so no store is touched; the SDK setters write files under a
// private HVX_ROOT, laid out afresh for every input.
#include "fuzz_root.h"
#include "radio_apply.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, std::string> gValues;

const char *const kKeys[] = {
    "wl_ap_density", "wl_chan_list", "wl_channel", "wl_closed", "wl_wme", "wl_rate", "wl_wme_no_ack",
    "wl_frag", "wl_rts", "wl_bcn", "wl_dtim", "wl_gmode", "wl_gmode_protection_x", "wl_rateset",
    "wl_ssid", "wl_auth_mode", "wl_wep_x", "wl_key", "wl_key1", "wl_key2", "wl_key3", "wl_key4",
    "wl_crypto", "wl_wpa_gtk_rekey", "wl_radius_ipaddr", "wl_radius_port", "wl_radius_key", "wl_wpa_psk",
    "wl_macmode", "wl_macnum_x", "wl_maclist_x0", "wl_maclist_x1", "wl_maclist_x2", "wl_maclist_x3",
};

} // namespace

extern "C" char *nvram_get(const char *name)
{
    auto it = gValues.find(name);
    return it != gValues.end() ? it->second.data() : nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzroot::init("fuzzradioapply");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    fuzzroot::reset();
    gValues.clear();
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    for (const char *key : kKeys) {
        size_t nl = text.find('\n', pos);
        std::string v = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        v.resize(std::strlen(v.c_str())); // an NVRAM value is a C text
        if (v != "-")
            gValues[key] = v;
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    do_radio_apply();
    char mac[18];
    getNvramMacAddr("wl_maclist_x", 0, mac);
    getNvramMacAddr("wl_maclist_x", -1, mac);
    return 0;
}
