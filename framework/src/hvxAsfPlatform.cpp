// Seams where the product meets this machine; unset, the device's behaviour.
#include "hvxAsfPlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Both functions read the environment anew on each call: one puts HVX_ROOT before a path, the
// other turns HVX_NL_PEER into a 32-bit number, or 0.
extern "C" int hvxAsfRootPath(const char *path, char *out, size_t outLen)
{
    if (out == nullptr || outLen == 0)
        return -3;
    // Later failures thus leave an empty string.
    out[0] = '\0';
    if (path == nullptr)
        return -3;
    const char *root = std::getenv("HVX_ROOT");
    if (root == nullptr)
        root = "";
    size_t rootLen = std::strlen(root);
    size_t pathLen = std::strlen(path);
    // Counts the terminator: 6 + 6 characters need outLen 13.
    if (rootLen + pathLen + 1 > outLen)
        return -3;
    std::memcpy(out, root, rootLen);
    std::memcpy(out + rootLen, path, pathLen + 1);
    return 0;
}

extern "C" uint32_t hvxAsfNlPeerPortId(void)
{
    const char *peer = std::getenv("HVX_NL_PEER");
    if (peer == nullptr || *peer == '\0')
        return 0;
    char *end = nullptr;
    // strtoull sets errno on overflow but never clears it.
    errno = 0;
    unsigned long long v = std::strtoull(peer, &end, 0); // decimal or 0x hex
    // "12x" stops early and "-1" wraps past 32 bits; both give 0.
    if (errno != 0 || end == peer || *end != '\0' || v > 0xFFFFFFFFull)
        return 0;
    return static_cast<uint32_t>(v);
}
