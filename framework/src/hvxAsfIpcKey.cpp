// The system's key: random bytes in a file of root's alone, made by the
// first program of the system that needs it after a boot (its directory is
// in memory on the device), and HMAC-SHA-256 tags made with it.
#include "hvxAsfIpcKey.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "hvxAsfLog.h"
#include "hvxAsfPlatform.h"

#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

namespace hvxasf {
namespace {

constexpr size_t kKeyLen = HVX_ASF_IPC_KEY_LEN;
constexpr const char *kKeyDir = HVX_ASF_IPC_KEY_DIR;
constexpr const char *kKeyName = HVX_ASF_IPC_KEY_NAME;

// The hash states after the key's inner and outer pad: a tag then costs the
// message's blocks and two more, and no key schedule.
struct KeyState {
    SHA256_CTX inner, outer;
};
KeyState gKey;
std::atomic<bool> gReady{false};
std::mutex gLoadMutex;
std::atomic<bool> gSaid{false}; // that the key can be neither read nor made

void takeKey(const uint8_t key[kKeyLen])
{
    uint8_t pad[SHA256_CBLOCK];
    for (int which = 0; which < 2; which++) {
        std::memset(pad, which == 0 ? 0x36 : 0x5c, sizeof pad);
        for (size_t i = 0; i < kKeyLen; i++)
            pad[i] ^= key[i];
        SHA256_CTX *ctx = which == 0 ? &gKey.inner : &gKey.outer;
        SHA256_Init(ctx);
        SHA256_Update(ctx, pad, sizeof pad);
    }
    OPENSSL_cleanse(pad, sizeof pad);
}

// A key file is taken only where this process's user (root, for every
// program of the system) made it and no one else may read or write it.
bool fileOurs(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 && st.st_size == (off_t)kKeyLen;
}

// The step that failed, with its call's error.
std::string failedCall(const std::string &step, int err) { return step + ": " + std::strerror(err); }

// 1 read, 0 none there, -2 a file not ours (*st says whose), -1 failed.
int readKey(int dir, uint8_t key[kKeyLen], struct stat *st)
{
    // No link is followed, and a FIFO put there cannot hold us.
    int fd = openat(dir, kKeyName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        if (errno == ELOOP && fstatat(dir, kKeyName, st, AT_SYMLINK_NOFOLLOW) == 0)
            return -2;
        return -1;
    }
    if (fstat(fd, st) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    if (!fileOurs(*st)) {
        close(fd);
        return -2;
    }
    ssize_t n = read(fd, key, kKeyLen);
    int err = errno;
    close(fd);
    if (n == (ssize_t)kKeyLen)
        return 1;
    errno = n < 0 ? err : EIO;
    return -1;
}

// Makes a key and puts it in place whole: beside no file, unless another
// program of the system was first, or over the file at its name (judged
// under the lock). 1 made (key holds it), 0 another's is there now, -1
// failed with *why naming the step.
int makeKey(int dir, uint8_t key[kKeyLen], bool over, std::string *why)
{
    uint8_t fresh[kKeyLen];
    uint32_t nonce = 0;
    if (RAND_priv_bytes(fresh, (int)sizeof fresh) != 1 || RAND_bytes(reinterpret_cast<uint8_t *>(&nonce), 4) != 1) {
        *why = "no random bytes can be drawn for it";
        errno = EIO;
        return -1;
    }
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ".%s.%d.%08x", kKeyName, (int)getpid(), nonce);
    int fd = openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0) {
        *why = failedCall("its temporary file cannot be made", errno);
        return -1;
    }
    bool written = fchmod(fd, 0400) == 0 && write(fd, fresh, sizeof fresh) == (ssize_t)sizeof fresh;
    int err = errno;
    close(fd);
    // A link or a rename appears whole or not at all, and a link never over
    // another's file: every program reads the same key, and a name that
    // held a file never holds nothing.
    int placed = -1;
    if (written) {
        placed = over ? renameat(dir, tmp, dir, kKeyName) : linkat(dir, tmp, dir, kKeyName, 0);
        err = errno;
    }
    if (placed != 0 || !over)
        unlinkat(dir, tmp, 0);
    if (placed == 0)
        std::memcpy(key, fresh, sizeof fresh);
    OPENSSL_cleanse(fresh, sizeof fresh);
    if (placed == 0)
        return 1;
    if (written && !over && err == EEXIST)
        return 0;
    *why = failedCall(!written ? "its temporary file cannot be written"
                      : over   ? "it cannot be renamed over the file at its name"
                               : "it cannot be linked into place",
                      err);
    errno = err;
    return -1;
}

// A file at the key's name judged not root's alone: judged again and, where
// still so, replaced, under a lock every program of the system takes for
// it, so that no program replaces a key another has just put there. The
// lock is a file in the key's directory, which no one else can open: one
// on the directory any user could hold. 1 read or made (key holds it), 0
// none there now, -1 failed with *why said.
int replaceKey(int dir, const char *path, uint8_t key[kKeyLen], std::string *why)
{
    char lockName[64];
    std::snprintf(lockName, sizeof lockName, ".%s.lock", kKeyName);
    int lock = openat(dir, lockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st{};
    bool ours = lock >= 0 && fstat(lock, &st) == 0;
    if (ours && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)) {
        ours = false;
        errno = EPERM;
    }
    int held = -1;
    while (ours && (held = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (held != 0) {
        int err = errno;
        if (lock >= 0)
            close(lock);
        *why = failedCall("its lock cannot be taken", err);
        errno = err;
        return -1;
    }
    int got = readKey(dir, key, &st);
    if (got == -2) {
        got = makeKey(dir, key, true, why);
        if (got == 1)
            // Not ours to trust: made anew, as the first program after a
            // boot would, and said.
            LOGF(3, "The system's key %s (uid %d, mode %03o, %lld bytes) is not root's alone: made anew", path,
                 (int)st.st_uid, (unsigned)(st.st_mode & 0777), (long long)st.st_size);
    } else if (got == -1) {
        *why = failedCall("it cannot be read", errno);
    }
    int err = errno;
    close(lock); // and the lock with it
    errno = err;
    return got;
}

// Whether a directory is root's alone to change (this process's user's:
// root, for every program of the system). -1 where it cannot be told.
int rootsAlone(int dir)
{
    struct stat st{};
    if (fstat(dir, &st) != 0)
        return -1;
    return st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

// The key's directory, root's alone to write: no one else can put a file
// there, nor take ours away. Its parent too: one another user could change
// lets them put another directory at its name (rename ours away, or point
// a link of theirs elsewhere) between two programs, which would then make
// two keys. Each is judged as opened, and the directory opened from the
// parent judged, following no link (whose target's parent would be
// another), so nothing can change between a judgement and its use. -1 with
// errno set and *why said.
int openKeyDir(const char *parentPath, const char *name, std::string *why)
{
    int parent = open(parentPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        *why = failedCall(std::string("its directory's parent ") + parentPath + " cannot be opened", errno);
        return -1;
    }
    int ok = rootsAlone(parent);
    if (ok != 1) {
        int err = ok < 0 ? errno : EPERM;
        close(parent);
        const std::string judged = std::string("its directory's parent ") + parentPath + " is not root's alone";
        *why = ok < 0 ? failedCall(judged, err) : judged; // a call's error only where one failed
        errno = err;
        return -1;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int dir = openat(parent, name, kFlags);
    if (dir < 0 && errno == ENOENT) {
        if (ipcKeyTestPoint != nullptr)
            ipcKeyTestPoint(KeyPoint::NoDirectory);
        // Another program of the system may make it first: then it is there
        // to be opened, and judged as any.
        if (mkdirat(parent, name, 0755) == 0 || errno == EEXIST)
            dir = openat(parent, name, kFlags);
    }
    int err = errno;
    struct stat st{};
    bool link = dir < 0 && (err == ELOOP || err == ENOTDIR) &&
                fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    if (link) {
        // A link of root's in a parent of root's alone stays as it is (a
        // host's /var/run into /run); the directory it leads to is judged
        // with its own parent, as the directory at the name would be.
        if (st.st_uid != 0) {
            close(parent);
            *why = "its directory is a link not root's";
            errno = EPERM;
            return -1;
        }
        dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        err = errno;
        int up = dir < 0 ? -1 : openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = up < 0 ? -1 : rootsAlone(up);
        if (up >= 0)
            close(up);
        if (dir >= 0 && ok != 1) {
            err = ok < 0 ? errno : EPERM;
            close(dir);
            close(parent);
            const char *judged = "its directory is a link into a directory not root's alone";
            *why = ok < 0 ? failedCall(judged, err) : judged;
            errno = err;
            return -1;
        }
    }
    close(parent);
    if (dir < 0) {
        *why = failedCall("its directory cannot be opened", err);
        errno = err;
        return -1;
    }
    ok = rootsAlone(dir);
    if (ok != 1) {
        err = ok < 0 ? errno : EPERM;
        close(dir);
        const char *judged = "its directory is not root's alone";
        *why = ok < 0 ? failedCall(judged, err) : judged;
        errno = err;
        return -1;
    }
    return dir;
}

bool loadKey()
{
    char parentPath[256], path[288];
    if (hvxAsfRootPath(kKeyDir, parentPath, sizeof parentPath) != 0 ||
        hvxAsfRootPath(HVX_ASF_IPC_KEY_PATH, path, sizeof path) != 0) {
        errno = ENAMETOOLONG;
        LOGF(3, "Error(%d):Cannot read or make the system's key: its path is too long", errno);
        return false;
    }
    char *slash = std::strrchr(parentPath, '/'); // the directory's own name after it
    *slash = '\0';
    std::string why = "it cannot be read";
    int dir = openKeyDir(parentPath[0] != '\0' ? parentPath : "/", slash + 1, &why);
    uint8_t key[kKeyLen];
    int got = -1;
    for (int tries = 0; dir >= 0 && tries < 8; tries++) {
        struct stat st{};
        got = readKey(dir, key, &st);
        if (got == 0) {
            got = makeKey(dir, key, false, &why);
        } else if (got == -2) {
            if (ipcKeyTestPoint != nullptr)
                ipcKeyTestPoint(KeyPoint::Judged);
            got = replaceKey(dir, path, key, &why);
        } else if (got == -1) {
            why = failedCall("it cannot be read", errno);
        }
        if (got != 0)
            break;
    }
    int err = errno;
    if (dir >= 0)
        close(dir);
    if (got == 1) {
        takeKey(key);
        OPENSSL_cleanse(key, sizeof key);
        return true;
    }
    if (got == 0) { // another program made it each time we looked
        err = EAGAIN;
        why = "another program made it each time it was looked for";
    }
    if (!gSaid.exchange(true))
        LOGF(3, "Error(%d):Cannot read or make the system's key %s (%s): no daemon would take our datagrams", err,
             path, why.c_str());
    errno = err != 0 ? err : EIO;
    return false;
}

void hmac(uint16_t fromPort, uint16_t toPort, const uint8_t *msg, size_t len, uint8_t out[SHA256_DIGEST_LENGTH])
{
    const uint8_t ports[4] = {(uint8_t)(fromPort >> 8), (uint8_t)fromPort, (uint8_t)(toPort >> 8), (uint8_t)toPort};
    uint8_t inner[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx = gKey.inner;
    SHA256_Update(&ctx, ports, sizeof ports);
    SHA256_Update(&ctx, msg, len);
    SHA256_Final(inner, &ctx);
    ctx = gKey.outer;
    SHA256_Update(&ctx, inner, sizeof inner);
    SHA256_Final(out, &ctx);
}

} // namespace

void (*ipcKeyTestPoint)(KeyPoint where) = nullptr;

bool ipcKeyReady()
{
    if (gReady.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> hold(gLoadMutex);
    if (gReady.load(std::memory_order_relaxed))
        return true;
    if (!loadKey())
        return false;
    gReady.store(true, std::memory_order_release);
    return true;
}

void ipcKeyForget()
{
    std::lock_guard<std::mutex> hold(gLoadMutex);
    gReady.store(false, std::memory_order_release);
    gSaid = false;
    OPENSSL_cleanse(&gKey, sizeof gKey);
}

void ipcTag(uint16_t fromPort, uint16_t toPort, const uint8_t *msg, size_t len, uint8_t tag[kTagLen])
{
    uint8_t full[SHA256_DIGEST_LENGTH];
    hmac(fromPort, toPort, msg, len, full);
    std::memcpy(tag, full, kTagLen);
}

bool ipcTagRight(uint16_t fromPort, uint16_t toPort, const uint8_t *msg, size_t len, const uint8_t tag[kTagLen])
{
    if (!gReady.load(std::memory_order_acquire))
        return false;
    uint8_t full[SHA256_DIGEST_LENGTH];
    hmac(fromPort, toPort, msg, len, full);
    return CRYPTO_memcmp(full, tag, kTagLen) == 0;
}

} // namespace hvxasf

extern "C" int hvxAsfIpcTag(uint16_t fromPort, uint16_t toPort, const void *buffer, int length, uint8_t *tag)
{
    if (buffer == nullptr || length < 0 || tag == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (!hvxasf::ipcKeyReady())
        return -1;
    hvxasf::ipcTag(fromPort, toPort, static_cast<const uint8_t *>(buffer), (size_t)length, tag);
    return 0;
}
