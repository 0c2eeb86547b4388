// The decoders of the radio manager's answers and the bypass-file parser on
// arbitrary bytes: the first byte picks the decoder, the rest is the input.
#include <cstdio>
#include <cstring>
#include <memory>

#include "hvxSdkInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0];
    const uint8_t *body = data + 1;
    const int len = (int)(size - 1);
    // Records filled with a pattern so a write past them shows up under ASan
    // and a read of an unterminated text shows up below.
    switch (pick % 6) {
    case 0: {
        tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS];
        std::memset(info, 0x5a, sizeof info);
        hvxsdk::decodeRadioInfo(body, len, info);
        break;
    }
    case 1: {
        auto list = std::make_unique<tHvxSdkRadioParamList>();
        std::memset(list.get(), 0x5a, sizeof *list);
        hvxsdk::decodeRadioList(body, len, list.get());
        for (const auto &r : list->radio) {
            if (std::memchr(r.ssid, 0, sizeof r.ssid) == nullptr && r.ssid[0] != 0x5a)
                __builtin_trap();
        }
        break;
    }
    case 2: {
        auto list = std::make_unique<tHvxSdkStationParamList>();
        hvxsdk::decodeStationList(body, len, list.get());
        if (list->numStations > HVX_SDK_MAX_STATIONS)
            __builtin_trap();
        break;
    }
    case 3: {
        static std::FILE *quiet = std::freopen("/dev/null", "w", stdout); // the decoders print what they read
        (void)quiet;
        hvxsdk::decodeDisAssocRsp(body, len);
        hvxsdk::decodeAdminSetRsp(body, len);
        break;
    }
    case 4: {
        char text[64];
        hvxsdk::copyStatsText(body, len, text, sizeof text);
        if (std::strlen(text) >= sizeof text)
            __builtin_trap();
        break;
    }
    default: {
        uint32_t word = 0;
        hvxsdk::parseBypass(reinterpret_cast<const char *>(body), (size_t)len, &word);
        break;
    }
    }
    return 0;
}
