// What the library's sources share: logging, the dictionary-file cycle, the
// request to a daemon, and the decoders of the daemons' answers (exposed for
// the tests and the fuzz target).
#ifndef HVX_SDK_INTERNAL_H
#define HVX_SDK_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hvxAsfDict.h"
#include "hvxAsfLog.h"
#include "hvxSdkAppsIf.h"

#define SDKLOG(level, ...) hvxAsfLogMsg((level), "hvxSdkAppsIf", __LINE__, nullptr, __VA_ARGS__)

// Ends the operation with the first code that is not success.
#define RETURN_IF(rc)                                                                                             \
    do {                                                                                                           \
        tHvxSdkRc rc_ = (rc);                                                                                      \
        if (rc_ != HVX_SDK_RC_SUCCESS)                                                                             \
            return rc_;                                                                                            \
    } while (0)

namespace hvxsdk {

// Message types of the management family.
enum : uint16_t {
    eVEM_NM_STATS_ERR_RSP = 0x0000,
    eVEM_NM_RAD_LIST_REQ = 0x0100,
    eVEM_NM_RAD_LIST_RSP = 0x0101,
    eVEM_NM_STA_LIST_REQ = 0x0102,
    eVEM_NM_STA_LIST_RSP = 0x0103,
    eVEM_NM_DIS_ASC_REQ = 0x0104,
    eVEM_NM_DIS_ASC_RSP = 0x0105,
    eVEM_NM_RAD_ADMIN_SET_REQ = 0x0106,
    eVEM_NM_RAD_ADMIN_SET_RSP = 0x0107,
    eVEM_NM_RAD_INFO_REQ = 0x0108,
    eVEM_NM_RAD_INFO_RSP = 0x0109,
    eVEM_NM_RAD_COMMIT_GLOBAL_REQ = 0x010A,
    eVEM_NM_RAD_STATS_REQ = 0x010F,
    eVEM_NM_RAD_STATS_RSP = 0x0110,
    eVEM_NM_STA_STATS_REQ = 0x0111,
    eVEM_NM_STA_STATS_RSP = 0x0112,
    eZAQ_NM_AUTH_COMMIT_GLOBAL_REQ = 0x2902,
};

// Item tags of the management family.
enum : uint16_t {
    eVEM_NM_TLV_IF_INDEX = 1,
    eVEM_NM_TLV_IFC_NAME = 2,
    eVEM_NM_TLV_OP_STATUS = 3,
    eVEM_NM_TLV_FREQ = 4,
    eVEM_NM_TLV_SSID = 5,
    eVEM_NM_TLV_PERSONA = 6,
    eVEM_NM_TLV_MAC_ADDR = 7,
    eVEM_NM_TLV_ADMIN_STATUS = 8,
    eVEM_NM_TLV_RADIO_ID = 9,
    eVEM_NM_TLV_RESULT_CODE = 10,
    eVEM_NM_TLV_SEC_FREQ = 11,
};

constexpr uint32_t kTransactionId = 20000;
constexpr int kBigAnswer = 15140;
constexpr int kSmallAnswer = 1514;

// ---- Dictionary files ----
enum class SdkFile { VemDefaults, AaConf };

const char *fixedPath(SdkFile which);        // "/var/vemDefaults" or "/var/1x.conf"
std::string rootedPath(const char *fixed);  // under HVX_ROOT

// One load-change-save cycle of a configuration file; frees the dictionary
// on every path.
class DictFile {
public:
    explicit DictFile(SdkFile which) : which_(which), path_(rootedPath(fixedPath(which))) {}
    ~DictFile();
    DictFile(const DictFile &) = delete;
    DictFile &operator=(const DictFile &) = delete;

    tHvxSdkRc load();  // 0 or 7
    tHvxSdkRc save();  // 0 or 8; the file is its owner's alone, as replaceFile's
    tHvxAsfDict *dict() const { return dict_; }
    const std::string &path() const { return path_; }

    // Readers: true when the key is there (a boolean also needs "true" or "false").
    bool getInt(const char *key, int *out) const;
    bool getBool(const char *key, int *out) const;
    bool getText(const char *key, const char **out) const;
    bool getQuoted(const char *key, const char **out) const;
    bool has(const char *key) const;
    // A key another step depends on: 42 after "Unable to read <key> from
    // config file <path>" when absent.
    tHvxSdkRc need(const char *key, int *out) const;
    // A mode flag that must read "true" or "false": false after logText.
    bool requireBool(const char *key, int *out, const char *logText) const;

    // Writers: 0, or 25 after the "Unable to write %s to dictionary" line.
    tHvxSdkRc setInt(const char *key, long value);
    tHvxSdkRc setBool(const char *key, bool value);
    // A value holding CR or LF would start a line of its own, and a plain
    // value that is empty or has a blank at an end would be read back as
    // another: refused with badValueCode and a log line, the dictionary
    // untouched.
    tHvxSdkRc setText(const char *key, const char *value, tHvxSdkRc badValueCode);
    tHvxSdkRc setQuoted(const char *key, const char *value, tHvxSdkRc badValueCode);
    // 0 when the key was there, -1 otherwise.
    int remove(const char *key);

private:
    tHvxSdkRc setValue(const char *key, const char *value, bool quoted, tHvxSdkRc badValueCode);

    SdkFile which_;
    std::string path_;
    tHvxAsfDict *dict_ = nullptr;
};

bool holdsLineBreak(const char *text);
// A blank (space, tab, vertical tab, form feed) as the first or last character:
// the file's reader trims such blanks from keys and plain values.
bool blankAtAnEnd(const char *text);

// Whole files, for what must survive byte for byte (the factory copies, a
// file put back): false after a log line naming the file.
bool readWholeFile(const std::string &path, std::vector<char> &data);
// Writes a temporary file beside the file that path names (through a
// symbolic link, which stays), every write checked, and renames it over that
// file only when whole: a failed write leaves the old file as it was. The
// new file is readable by its owner alone: the old one's when that is root or
// the writer, else the writer.
bool replaceFile(const std::string &path, const std::vector<char> &data);
// Overwrites file bytes, which can hold keys, and empties the buffer.
void wipeBytes(std::vector<char> &data);

// A working file as it was before a change of two files, to put back when
// the second file cannot be written: both change or neither. A file that was
// not there is removed again. The kept bytes are wiped with the object.
class KeptFile {
public:
    explicit KeptFile(std::string path) : path_(std::move(path)) {}
    ~KeptFile();
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;

    // false, after readWholeFile's log line, when the file is there but
    // cannot be read.
    bool keep();
    // false after a log line of replaceFile's, or when a file that was not
    // there cannot be removed again.
    bool putBack();

private:
    std::string path_;
    bool there_ = false;
    std::vector<char> bytes_;
};

// A record pointer (2, "NULL pointer") and, for per-radio records, the radio
// id (3, "Invalid radio ID: %d", or without the number when logRadio is off).
tHvxSdkRc checkPointer(const void *pointer);
tHvxSdkRc checkRecord(const void *record, uint32_t radioId, bool logRadio = true);

// Per-radio key "radio%d.<name>".
std::string radioKey(uint32_t radioId, const char *name);

// ---- Requests ----
int answerWindowMs();

// A request to the radio manager whose body is the transaction id alone;
// *answerLen as for request().
tHvxSdkRc askVem(uint16_t type, std::vector<uint8_t> &answer, int *answerLen);

// One request: open, connect through the port map, send, and, when answer is
// given, wait for and receive one datagram. *answerLen is -1 when the window
// passed without an answer. Without an answer to wait for, the handle stays
// open, where the daemon judges a sender by its socket's owner, until the
// daemon has judged the request; failCode when that was not shown in time.
// A step that fails before the send is logged with its error. *notRunning
// (when given) tells that nothing was sent because the daemon is not
// running: no port is published for it, or no socket is bound on the one
// published. Returns 0 or failCode.
tHvxSdkRc request(uint32_t programId, tHvxSdkRc failCode, const uint8_t *msg, int msgLen, uint8_t *answer,
                  int answerSize, int *answerLen, bool *notRunning = nullptr);

// ---- Decoders of the radio manager's answers (body = bytes after the header) ----
tHvxSdkRc decodeRadioInfo(const uint8_t *body, int len, tHvxSdkRadioInfo info[HVX_SDK_MAX_RADIOS]);
tHvxSdkRc decodeRadioList(const uint8_t *body, int len, tHvxSdkRadioParamList *list);
tHvxSdkRc decodeStationList(const uint8_t *body, int len, tHvxSdkStationParamList *list);
// Statistics text into text (terminated, at most size - 1 bytes).
void copyStatsText(const uint8_t *body, int len, char *text, size_t size);
tHvxSdkRc decodeDisAssocRsp(const uint8_t *body, int len);
tHvxSdkRc decodeAdminSetRsp(const uint8_t *body, int len);

// ---- The wireless driver's bypass file ----
// Reads the word after the 32nd character of the second line. false when the
// text has fewer than two lines or the word does not parse.
bool parseBypass(const char *text, size_t len, uint32_t *word);
std::string bypassPath(uint32_t radioId);

// Radio-information cache, cleared by tests that change the fake radio manager.
void resetRadioInfoCache();

} // namespace hvxsdk

extern "C" void hvxSdkTestResetRadioInfoCache(void);

#endif
