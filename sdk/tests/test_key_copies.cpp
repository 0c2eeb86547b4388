// The library's own whole-file copies of the configuration files, which can
// hold a static WEP key, are overwritten before their memory goes back.
// operator new and delete are replaced in this program alone, so that every
// block the library returns through delete can be searched for the key.
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <new>

#include "sdk_test_util.h"

namespace {

// The key as the file holds it: a pattern nothing else in the program makes.
constexpr char kKeyText[] = "c3:9e:41:d7:05:6b:f2:88:1a:e4:37:90:5d";

std::atomic<bool> gWatching{false};
std::atomic<int> gKeyBlocksFreed{0};

void watchAndFree(void *p) noexcept
{
    if (p != nullptr && gWatching.load()) {
        size_t n = malloc_usable_size(p);
        if (memmem(p, n, kKeyText, sizeof kKeyText - 1) != nullptr)
            gKeyBlocksFreed++;
    }
    std::free(p);
}

void *allocate(size_t n)
{
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(size_t n) { return allocate(n); }
void *operator new[](size_t n) { return allocate(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void *p) noexcept { watchAndFree(p); }
void operator delete[](void *p) noexcept { watchAndFree(p); }
void operator delete(void *p, size_t) noexcept { watchAndFree(p); }
void operator delete[](void *p, size_t) noexcept { watchAndFree(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { watchAndFree(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { watchAndFree(p); }

namespace {

using namespace sdktest;

// A file of several read blocks with the key on its first line, so that a
// copy that grows while it is read leaves its earlier buffers behind too.
std::string withKey(const std::string &rest)
{
    std::string text = "wepKey.1=" + std::string(kKeyText) + "\n" + rest;
    for (int i = 0; text.size() < 12000; i++)
        text += "pad" + std::to_string(i) + "=" + std::string(60, 'p') + "\n";
    return text;
}

struct KeyCopies : SdkFiles {};

TEST_F(KeyCopies, WipedOnceDone)
{
    const std::string aa = "openAccessEnabled=true\nwpaEnabled=false\nwepEnabled=false\n";
    const std::string vem = withKey("ssId=\"old\"\n");
    const struct {
        const char *name;
        bool brokenAaLink; // /var/1x.conf a link into a missing directory
        tHvxSdkRc (*call)();
        tHvxSdkRc rc;
    } rows[] = {
        {"SSID", false, [] { return hvxSdkSetSsid("new"); }, 0},
        {"reset", false, hvxSdkResetToDefaults, 0},
        {"reset, second file refused", true, hvxSdkResetToDefaults, HVX_SDK_RC_CONFIG_FILE_COPY_FAILED},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        removeFile(kAa);
        writeFile(kVem, vem);
        writeFile("/etc/vemDefaults.orig", vem);
        writeFile("/etc/1x.conf.orig", aa);
        if (row.brokenAaLink)
            ASSERT_EQ(0, symlink("missing/1x.conf", rooted(kAa).c_str()));
        else
            writeFile(kAa, aa);
        gKeyBlocksFreed = 0;
        gWatching = true;
        tHvxSdkRc rc = row.call();
        gWatching = false;
        EXPECT_EQ(row.rc, rc) << hvxSdkRcText(rc);
        EXPECT_EQ(0, gKeyBlocksFreed.load()) << "blocks holding the key went back unwiped";
    }
}

} // namespace
