// Result codes, dictionary-file cycle and the request to a daemon.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hvxAsfIpc.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPlatform.h"
#include "hvxAsfPortMap.h"
#include "hvxAsfUtils.h"
#include "hvxSdkInternal.h"

#define HVX_SDK_RC_TEXT(code, name, text) text,
extern "C" const char *const hvxSdkRcStr[HVX_SDK_RC_NUM_TEXTS] = {HVX_SDK_RC_TABLE(HVX_SDK_RC_TEXT)};
#undef HVX_SDK_RC_TEXT

// The table holds the texts of 0 to 115 in code order.
#define HVX_SDK_RC_ORDER(code, name, text) static_assert(name == (code) && (code) < HVX_SDK_RC_NUM_TEXTS);
HVX_SDK_RC_TABLE(HVX_SDK_RC_ORDER)
#undef HVX_SDK_RC_ORDER
#define HVX_SDK_RC_COUNT(code, name, text) +1
static_assert(0 HVX_SDK_RC_TABLE(HVX_SDK_RC_COUNT) == HVX_SDK_RC_NUM_TEXTS, "result table size");
#undef HVX_SDK_RC_COUNT
static_assert(HVX_SDK_RC_CONCATENATION_WITH_WEP == HVX_SDK_RC_NUM_TEXTS - 1, "last code with a text");

extern "C" const char *hvxSdkRcText(tHvxSdkRc rc)
{
    if (rc < 1 || rc >= HVX_SDK_RC_NUM_TEXTS)
        return "";
    return hvxSdkRcStr[rc];
}

extern "C" const uint32_t port = 5000002;
extern "C" const uint32_t authPort = 5000003;
extern "C" const uint32_t vers = 1001;

namespace {
int gAnswerMs = 0;
}

extern "C" void hvxSdkSetAnswerWindowMs(int ms) { gAnswerMs = ms > 0 ? ms : 0; }

namespace hvxsdk {

int answerWindowMs()
{
    if (gAnswerMs > 0)
        return gAnswerMs;
    if (const char *env = std::getenv("HVX_SDK_ANSWER_MS")) {
        char *end = nullptr;
        long v = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && v > 0 && v <= 20000)
            return (int)v;
    }
    return 20000;
}

const char *fixedPath(SdkFile which)
{
    return which == SdkFile::VemDefaults ? "/var/vemDefaults" : "/var/1x.conf";
}

std::string rootedPath(const char *fixed)
{
    char buf[4096];
    if (hvxAsfRootPath(fixed, buf, sizeof buf) != 0)
        return fixed; // a root too long to use: the device path
    return buf;
}

std::string radioKey(uint32_t radioId, const char *name)
{
    char key[64];
    std::snprintf(key, sizeof key, "radio%u.%s", radioId, name);
    return key;
}

bool holdsLineBreak(const char *text)
{
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

bool blankAtAnEnd(const char *text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    size_t n = text != nullptr ? std::strlen(text) : 0;
    return n > 0 && (blank(text[0]) || blank(text[n - 1]));
}

namespace {

// Both working files hold keys: the agent's the pass phrase, the RADIUS
// secrets and the WEP keys, the radio manager's a WEP key. Whatever mode a
// factory copy or an old file had, whatever writes them leaves them to their
// owner alone.
constexpr int kWorkingFileMode = 0600;

bool writeAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= (size_t)n;
    }
    return true;
}

} // namespace

void wipeBytes(std::vector<char> &data)
{
    if (data.capacity() > 0)
        explicit_bzero(data.data(), data.capacity());
    data.clear();
}

bool readWholeFile(const std::string &path, std::vector<char> &data)
{
    wipeBytes(data);
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        SDKLOG(3, "Cannot open %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // The file can hold keys: no buffer it passed through goes back
    // unwiped, neither the read buffer nor one the copy outgrew.
    char buf[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SDKLOG(3, "Cannot read %s: %s", path.c_str(), std::strerror(errno));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (data.size() + (size_t)n > data.capacity()) {
            std::vector<char> bigger;
            bigger.reserve(std::max(2 * data.capacity(), data.size() + (size_t)n));
            bigger.assign(data.begin(), data.end());
            wipeBytes(data);
            data.swap(bigger);
        }
        data.insert(data.end(), buf, buf + n);
    }
    explicit_bzero(buf, sizeof buf);
    close(in);
    if (!ok)
        wipeBytes(data);
    return ok;
}

KeptFile::~KeptFile() { wipeBytes(bytes_); }

bool KeptFile::keep()
{
    struct stat st;
    there_ = !(stat(path_.c_str(), &st) != 0 && errno == ENOENT);
    return !there_ || readWholeFile(path_, bytes_);
}

bool KeptFile::putBack()
{
    if (there_)
        return replaceFile(path_, bytes_);
    // The file that was not there is removed again; a link stays.
    char target[PATH_MAX];
    if (hvxAsfLinkTarget(path_.c_str(), target, sizeof target) != 0)
        return false;
    return unlink(target) == 0 || errno == ENOENT;
}

bool replaceFile(const std::string &path, const std::vector<char> &data)
{
    char target[PATH_MAX];
    if (hvxAsfLinkTarget(path.c_str(), target, sizeof target) != 0) {
        SDKLOG(3, "Cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    std::string to = target;
    std::string tmp = to + ".XXXXXX";
    int out = mkstemp(tmp.data());
    if (out < 0) {
        SDKLOG(3, "Cannot create a file beside %s: %s", to.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = writeAll(out, data.data(), data.size()) && fsync(out) == 0;
    if (ok)
        hvxAsfTakeTargetOwnerAndMode(out, to.c_str(), kWorkingFileMode);
    if (close(out) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), to.c_str()) != 0)
        ok = false;
    if (!ok) {
        SDKLOG(3, "Cannot write %s: %s", to.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
    }
    return ok;
}

DictFile::~DictFile()
{
    if (dict_ != nullptr)
        hvxAsfDictFree(dict_);
}

tHvxSdkRc DictFile::load()
{
    if (hvxAsfDictCreate(&dict_, path_.c_str()) != 0) {
        if (dict_ != nullptr) {
            hvxAsfDictFree(dict_);
            dict_ = nullptr;
        }
        if (which_ == SdkFile::VemDefaults)
            SDKLOG(3, "Unable to read VEM Defaults file %s", path_.c_str());
        else
            SDKLOG(3, "Unable to read AA Defaults file %s", path_.c_str());
        return HVX_SDK_RC_CONFIG_FILE_READ_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

tHvxSdkRc DictFile::save()
{
    // The framework writes a temporary file beside the old one and renames
    // it over it: a failed save leaves the old file whole.
    if (hvxAsfDictSaveMode(dict_, path_.c_str(), kWorkingFileMode) != 0) {
        if (which_ == SdkFile::VemDefaults)
            SDKLOG(3, "Unable to write VEM Defaults file %s", path_.c_str());
        else
            SDKLOG(3, "Unable to write AA Defaults file %s", path_.c_str());
        return HVX_SDK_RC_CONFIG_FILE_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

bool DictFile::getInt(const char *key, int *out) const { return hvxAsfDictGetInt(dict_, key, out, 0) == 0; }

bool DictFile::getBool(const char *key, int *out) const { return hvxAsfDictGetBool(dict_, key, out, 0) == 0; }

bool DictFile::getText(const char *key, const char **out) const
{
    return hvxAsfDictGetString(dict_, key, out, nullptr) >= 0 && *out != nullptr;
}

bool DictFile::getQuoted(const char *key, const char **out) const
{
    return hvxAsfDictGetDelimitedString(dict_, key, out, nullptr) >= 0 && *out != nullptr;
}

bool DictFile::has(const char *key) const
{
    const char *v = nullptr;
    return getText(key, &v);
}

tHvxSdkRc DictFile::setInt(const char *key, long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    if (hvxAsfDictSetString(dict_, key, text) != 0) {
        SDKLOG(3, "Unable to write %s to dictionary", key);
        return HVX_SDK_RC_DICT_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

tHvxSdkRc DictFile::setBool(const char *key, bool value)
{
    if (hvxAsfDictSetString(dict_, key, value ? "true" : "false") != 0) {
        SDKLOG(3, "Unable to write %s to dictionary", key);
        return HVX_SDK_RC_DICT_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

tHvxSdkRc DictFile::setValue(const char *key, const char *value, bool quoted, tHvxSdkRc badValueCode)
{
    if (holdsLineBreak(value)) {
        SDKLOG(3, "Refusing a line break in the value of %s", key);
        return badValueCode;
    }
    // The file keeps no empty value and no blank at either end of a plain
    // one: such a value would be read back as another (a RADIUS secret
    // " k " as "k") or not at all, so it is refused rather than changed.
    if (!quoted && value != nullptr) {
        if (value[0] == '\0' || blankAtAnEnd(value)) {
            SDKLOG(3, "Refusing the value \"%s\" of %s: empty or blank at an end", value, key);
            return badValueCode;
        }
    }
    int rc = quoted ? hvxAsfDictSetDelimitedString(dict_, key, value) : hvxAsfDictSetString(dict_, key, value);
    if (rc != 0) {
        SDKLOG(3, "Unable to write %s to dictionary", key);
        return HVX_SDK_RC_DICT_WRITE_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

tHvxSdkRc DictFile::setText(const char *key, const char *value, tHvxSdkRc badValueCode)
{
    return setValue(key, value, false, badValueCode);
}

tHvxSdkRc DictFile::setQuoted(const char *key, const char *value, tHvxSdkRc badValueCode)
{
    return setValue(key, value, true, badValueCode);
}

tHvxSdkRc DictFile::need(const char *key, int *out) const
{
    if (!getInt(key, out)) {
        SDKLOG(3, "Unable to read %s from config file %s", key, path_.c_str());
        return HVX_SDK_RC_CONFIG_ELEMENT_READ_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

bool DictFile::requireBool(const char *key, int *out, const char *logText) const
{
    if (!getBool(key, out)) {
        SDKLOG(3, "%s", logText);
        return false;
    }
    return true;
}

tHvxSdkRc checkPointer(const void *pointer)
{
    if (pointer == nullptr) {
        SDKLOG(3, "NULL pointer");
        return HVX_SDK_RC_NULL_POINTER;
    }
    return HVX_SDK_RC_SUCCESS;
}

tHvxSdkRc checkRecord(const void *record, uint32_t radioId, bool logRadio)
{
    RETURN_IF(checkPointer(record));
    if (radioId > 1) {
        if (logRadio)
            SDKLOG(3, "Invalid radio ID: %d", (int)radioId);
        else
            SDKLOG(3, "Invalid radio ID");
        return HVX_SDK_RC_INVALID_RADIO_ID;
    }
    return HVX_SDK_RC_SUCCESS;
}

int DictFile::remove(const char *key) { return hvxAsfDictSetString(dict_, key, nullptr) == 0 ? 0 : -1; }

namespace {

// How often a wait for a sign that the daemon took a request looks whether
// the daemon's socket dropped datagrams: a flood ends the wait at once.
constexpr int kDropLookMs = 10;

// A request of the radio manager's management family whose body is the
// transaction id alone.
void bodylessRequest(uint8_t (&msg)[8], uint16_t type)
{
    hvxAsfPut32(hvxAsfPut16(hvxAsfPut16(msg, type), sizeof msg), kTransactionId);
}

// The daemon's answer within ms: its length, 0 when none came, -1 after a
// logged failure. The handle reads only the daemon's datagrams: one that
// woke the wait from anyone else was dropped, and the wait goes on in the
// same window.
int awaitAnswer(tHvxAsfIpc *ipc, uint8_t *answer, int answerSize, int ms)
{
    const auto start = std::chrono::steady_clock::now();
    int n;
    for (;;) {
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (spent.count() >= ms || hvxAsfIpcCheck(ipc, ms - (int)spent.count()) != 1)
            return 0;
        n = hvxAsfIpcRecv(ipc, answer, answerSize);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
    if (n <= 0) {
        SDKLOG(3, "IPC Recv failed");
        return -1;
    }
    return n;
}

// What shows that a daemon took a request without an answer: Failed when
// what the wait reads could not be read (errno set, logged).
enum class Sign { Taken, Dropped, None, Failed };

// A request without an answer counts as taken only once the daemon has read
// it: the handle waits, within ms, for a sign of it. vem reads a socket's
// datagrams in order and answers a radio information request: once ours
// reached vem's socket, its answer to one sent after it on the same socket
// shows that ours was read. zaq answers nothing, but takes a datagram off
// its socket as it reads it: once ours reached zaq's socket, zaq's socket
// holding none shows that ours was read. Either sign holds only if nothing
// was dropped meanwhile (a full queue, a full input queue of a processor,
// which any user's flood on loopback may fill): a drop may have been ours.
Sign takenSign(tHvxAsfIpc *ipc, uint32_t programId, int ms)
{
    auto signOf = [](int waited) {
        return waited == 1 ? Sign::Taken : waited == -2 ? Sign::Dropped : waited == 0 ? Sign::None : Sign::Failed;
    };
    if (programId != port)
        return signOf(hvxAsfIpcAwaitPeerQueueEmpty(ipc, ms));
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int queued = hvxAsfIpcAwaitPeerQueued(ipc, ms);
    if (queued != 1)
        return signOf(queued);
    uint8_t msg[8];
    bodylessRequest(msg, eVEM_NM_RAD_INFO_REQ);
    if (hvxAsfIpcSend(ipc, msg, sizeof msg) != (int)sizeof msg)
        return Sign::Failed;
    uint8_t answer[kBigAnswer];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Sign::None;
        int n = awaitAnswer(ipc, answer, sizeof answer, std::min<int>((int)left.count(), kDropLookMs));
        if (n < 0)
            return Sign::Failed;
        int dropped = hvxAsfIpcPeerDropped(ipc);
        if (dropped != 0)
            return dropped > 0 ? Sign::Dropped : Sign::Failed;
        if (n >= HVX_ASF_MSG_HDR_LEN && hvxAsfGet16(answer) == eVEM_NM_RAD_INFO_RSP)
            return Sign::Taken;
    }
}

} // namespace

tHvxSdkRc request(uint32_t programId, tHvxSdkRc failCode, const uint8_t *msg, int msgLen, uint8_t *answer,
                  int answerSize, int *answerLen, bool *notRunning)
{
    if (answerLen != nullptr)
        *answerLen = -1;
    if (notRunning != nullptr)
        *notRunning = false;
    const unsigned type = msgLen >= 2 ? hvxAsfGet16(msg) : 0;
    // Only a daemon that is not running may go unasked: every other failure
    // before the send is the caller's to report, since the daemon runs on
    // without what was meant for it.
    auto failed = [&](const char *step, int err) {
        if (err == ESRCH) {
            if (notRunning != nullptr)
                *notRunning = true;
            SDKLOG(4, "Request 0x%04x not sent: program %u is not running", type, programId);
        } else {
            SDKLOG(3, "IPC %s failed: %s", step, std::strerror(err));
        }
        return failCode;
    };
    tHvxAsfIpc *ipc = hvxAsfIpcOpen(HVX_ASF_IPC_INET, SOCK_DGRAM, 0);
    if (ipc == nullptr) {
        int err = errno;
        return failed("Open", hvxAsfIpcProgramRunning(programId, (int)vers) == 0 ? ESRCH : err);
    }
    struct Closer {
        tHvxAsfIpc *ipc;
        ~Closer() { hvxAsfIpcClose(ipc); }
    } closer{ipc};
    if (hvxAsfIpcConnect(ipc, "localhost", (int)programId, (int)vers) != 0)
        return failed("Connect", errno);
    // A request without an answer waits for a sign that it was taken, as
    // long as an answer would; without the drops so far no sign could be
    // believed, so it is not sent.
    const bool unanswered = answer == nullptr;
    if (unanswered && hvxAsfIpcMarkPeerDrops(ipc) != 0) {
        SDKLOG(3, "Request 0x%04x to program %u not sent: the drops at its socket so far cannot be read: %s", type,
               programId, std::strerror(errno));
        return failCode;
    }
    int n = hvxAsfIpcSend(ipc, msg, msgLen);
    if (n != msgLen)
        return failed("Send", n < 0 ? errno : EMSGSIZE);
    const int windowMs = answerWindowMs();
    if (answer == nullptr) {
        Sign sign = unanswered ? takenSign(ipc, programId, windowMs) : Sign::Taken;
        if (sign == Sign::Taken)
            return HVX_SDK_RC_SUCCESS;
        if (sign == Sign::Dropped)
            SDKLOG(3, "Request 0x%04x to program %u not known to be taken: its socket dropped datagrams meanwhile",
                   type, programId);
        else if (sign == Sign::Failed)
            SDKLOG(3, "Request 0x%04x to program %u not known to be taken: the wait for its sign failed: %s", type,
                   programId, std::strerror(errno));
        else
            SDKLOG(3, "Request 0x%04x to program %u not known to be taken: no sign of it within %d ms", type,
                   programId, windowMs);
        return failCode;
    }
    n = awaitAnswer(ipc, answer, answerSize, windowMs);
    if (n == 0) {
        SDKLOG(6, "No answer within %d ms", windowMs);
        return HVX_SDK_RC_SUCCESS;
    }
    if (n < 0)
        return failCode;
    if (n < HVX_ASF_MSG_HDR_LEN) {
        SDKLOG(3, "Answer of %d bytes is shorter than its header", n);
        return failCode;
    }
    tHvxAsfMsgHdr hdr;
    std::memcpy(&hdr, answer, sizeof hdr);
    hvxAsfNtohHdr(&hdr);
    std::memcpy(answer, &hdr, sizeof hdr);
    *answerLen = n;
    return HVX_SDK_RC_SUCCESS;
}

tHvxSdkRc askVem(uint16_t type, std::vector<uint8_t> &answer, int *answerLen)
{
    uint8_t msg[8];
    bodylessRequest(msg, type);
    answer.assign(kBigAnswer, 0);
    return request(port, HVX_SDK_RC_VEM_REQUEST_FAILED, msg, sizeof msg, answer.data(), kBigAnswer, answerLen);
}

} // namespace hvxsdk
