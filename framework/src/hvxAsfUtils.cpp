// Small services of the framework.
#include "hvxAsfUtils.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hvxAsfIpc.h"
#include "hvxAsfLog.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPlatform.h"
#include "hvxAsfPortMap.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

namespace {
// Three characters per byte, plus the terminator that the last byte's
// separator gives way to; one more byte keeps even a NUL separator in bounds.
char gHexBuf[HVX_ASF_HEX_MAX_BYTES * 3 + 1];

int hexVal(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

extern "C" void hvxAsfDaemonize(void)
{
    pid_t pid = fork();
    if (pid < 0)
        std::exit(1);
    if (pid > 0)
        std::exit(0);
    setsid();
    close(0);
    close(1);
    close(2);
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
}

extern "C" const char *hvxAsfHexString(const uint8_t *bytes, uint32_t length, char separator)
{
    static const char digits[] = "0123456789abcdef";
    if (bytes == nullptr || length == 0) {
        gHexBuf[0] = '\0';
        return gHexBuf;
    }
    if (length > HVX_ASF_HEX_MAX_BYTES)
        length = HVX_ASF_HEX_MAX_BYTES;
    char *o = gHexBuf;
    for (uint32_t i = 0; i < length; i++) {
        *o++ = digits[bytes[i] >> 4];
        *o++ = digits[bytes[i] & 0xF];
        *o++ = separator;
    }
    o[-1] = '\0';
    return gHexBuf;
}

extern "C" const char *hvxAsfHexStr(const uint8_t *bytes, uint32_t length) { return hvxAsfHexString(bytes, length, ':'); }

extern "C" void hvxAsfHexClear(void) { explicit_bzero(gHexBuf, sizeof gHexBuf); }

extern "C" const char *hvxAsfColonHexStr(const uint8_t *bytes, uint32_t length) { return hvxAsfHexString(bytes, length, ':'); }

extern "C" int hvxAsfAscii2Hex(const char *text, uint8_t *bytes, int maximum)
{
    if (text == nullptr || bytes == nullptr || maximum <= 0)
        return 0;
    int groups = (int)(std::strlen(text) / 3);
    if (groups > maximum - 1)
        groups = maximum - 1;
    const char *p = text;
    unsigned int v;
    int i = 0;
    for (; i < groups; i++, p += 3) {
        if (std::sscanf(p, "%x:", &v) == 1)
            bytes[i] = (uint8_t)v;
    }
    if (std::sscanf(p, "%x", &v) == 1)
        bytes[i] = (uint8_t)v;
    return i + 1;
}

extern "C" int hvxAsfStr2MacAddr(const char *text, uint8_t mac[6])
{
    if (text == nullptr || mac == nullptr)
        return 1;
    char copy[20];
    std::strncpy(copy, text, 19);
    copy[19] = '\0';
    if (std::strpbrk(copy, ":.-") != nullptr) {
        int n = 0;
        char *save = nullptr;
        for (char *f = strtok_r(copy, ":.-", &save); f != nullptr && n < 6; f = strtok_r(nullptr, ":.-", &save))
            mac[n++] = (uint8_t)std::strtoul(f, nullptr, 16);
        return n < 6 ? 1 : 0;
    }
    size_t len = std::strlen(copy);
    for (int i = 0; i < 6; i++) {
        int hi = (size_t)(2 * i) < len ? hexVal((unsigned char)copy[2 * i]) : 0;
        int lo = (size_t)(2 * i + 1) < len ? hexVal((unsigned char)copy[2 * i + 1]) : 0;
        mac[i] = (uint8_t)((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
    }
    return 12;
}

extern "C" int hvxAsfHex2Bytes(const char *text, uint8_t *bytes, int maximum)
{
    if (text == nullptr || bytes == nullptr)
        return -3;
    int count = (int)(std::strlen(text) / 2);
    if (count > maximum)
        count = maximum;
    for (int i = 0; i < count; i++) {
        int hi = hexVal((unsigned char)text[2 * i]), lo = hexVal((unsigned char)text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -3;
        bytes[i] = (uint8_t)(hi << 4 | lo);
    }
    return count;
}

extern "C" int hvxAsfStrLen(const char *text) { return text ? (int)std::strlen(text) : 0; }

extern "C" void *hvxAsfAllocZeroed(uint32_t count, uint32_t size) { return std::calloc(count, size); }

extern "C" void *hvxAsfMemCopy(void *destination, const void *source, uint32_t length)
{
    if (source == nullptr)
        std::memset(destination, 0, length);
    else
        std::memcpy(destination, source, length);
    return destination;
}

extern "C" int hvxAsfIsNotZeroOrAllOnes(uint32_t value) { return value != 0 && value != 0xFFFFFFFFu; }

extern "C" int hvxAsfPristineFlagExists(void)
{
    char path[512];
    if (hvxAsfRootPath(HVX_ASF_PRISTINE_FLAG, path, sizeof path) != 0)
        return 0;
    return access(path, F_OK) == 0 ? 1 : 0;
}

extern "C" void hvxAsfRemovePristineFlag(void)
{
    char path[512];
    if (hvxAsfRootPath(HVX_ASF_PRISTINE_FLAG, path, sizeof path) == 0)
        unlink(path);
}

extern "C" int hvxAsfCreatePristineFlag(void)
{
    char path[512];
    if (hvxAsfRootPath(HVX_ASF_PRISTINE_FLAG, path, sizeof path) != 0) {
        LOGF(3, "Can't create flag file %s: %s", HVX_ASF_PRISTINE_FLAG, std::strerror(ENAMETOOLONG));
        return -1;
    }
    FILE *f = std::fopen(path, "w");
    if (f == nullptr) {
        LOGF(3, "Can't create flag file %s: %s", path, std::strerror(errno));
        return -1;
    }
    std::fclose(f);
    return 0;
}

extern "C" int hvxAsfSendEvNotMsg(uint16_t type, uint32_t value)
{
    uint8_t msg[8];
    hvxAsfPut32(hvxAsfPut16(hvxAsfPut16(msg, type), 8), value);
    tHvxAsfIpc *ipc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    if (ipc == nullptr)
        return -18;
    int rc = 0;
    if (hvxAsfIpcConnect(ipc, "localhost", (int)HVX_ASF_PID_EVNOT, HVX_ASF_PM_INSTANCE) != 0)
        rc = -19;
    else if (hvxAsfIpcSend(ipc, msg, sizeof msg) != (int)sizeof msg)
        rc = -20;
    hvxAsfIpcClose(ipc);
    return rc;
}

// A link that another user made in a directory open to everyone and sticky
// (as /tmp) is followed only when the directory is theirs too: the kernel's
// rule for open() (protected_symlinks), which links read here by hand would
// pass by. Such a user could otherwise point the file that root writes at
// any file of root's.
static bool linkMayBeFollowed(const std::string &link)
{
    struct stat l, d;
    if (lstat(link.c_str(), &l) != 0)
        return false;
    if (l.st_uid == geteuid())
        return true;
    size_t slash = link.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
    if (stat(dir.c_str(), &d) != 0)
        return false;
    bool openSticky = (d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0;
    return !openSticky || l.st_uid == d.st_uid;
}

extern "C" int hvxAsfLinkTarget(const char *path, char *out, size_t outLen)
{
    if (path == nullptr || out == nullptr || outLen == 0)
        return -3;
    std::string p = path;
    for (int hops = 0;; hops++) {
        char buf[PATH_MAX];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0)
            break;
        if (hops == 40) {
            // Links that never end in a file: replacing the last one read
            // would turn a link into a file. Refused, as open() refuses it.
            out[0] = '\0';
            errno = ELOOP;
            return -3;
        }
        if (!linkMayBeFollowed(p)) {
            out[0] = '\0';
            errno = EACCES;
            return -3;
        }
        std::string link(buf, (size_t)n);
        if (link[0] == '/') {
            p = link;
        } else {
            // A relative link is read from the link's own directory.
            size_t slash = p.rfind('/');
            p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + link;
        }
    }
    if (p.size() >= outLen) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return -3;
    }
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}

extern "C" void hvxAsfTakeTargetOwnerAndMode(int fd, const char *target, int mode)
{
    struct stat st;
    bool there = stat(target, &st) == 0;
    // The file stays the writer's (it made it) unless the old one was root's
    // or the writer's own: given to another user, it would hand them what
    // root wrote, a key file's pass phrase say.
    bool keep = there && (st.st_uid == 0 || st.st_uid == geteuid());
    if (keep && fchown(fd, st.st_uid, st.st_gid) != 0)
        LOGF(6, "Can't give the file replacing %s its owner: %s", target, std::strerror(errno));
    if (mode == -1 && there) {
        mode = int(st.st_mode & 07777);
    } else if (mode == -1) {
        mode_t mask = umask(0);
        umask(mask);
        mode = int(0666 & ~mask);
    }
    // After the owner: a change of owner clears the set-id bits.
    fchmod(fd, mode_t(mode));
}
