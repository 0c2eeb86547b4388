// Management queries to the radio manager: radio and station lists,
// statistics, disassociation and administrative status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hvxAsfMisc.h"
#include "hvxAsfUtils.h"
#include "hvxSdkInternal.h"

namespace {

using hvxsdk::kBigAnswer;
using hvxsdk::kSmallAnswer;
using hvxsdk::kTransactionId;

// Lets unique_ptr release an item through the library's own function, so walkItems frees it on
// every path, including the early returns.
struct ItemFree {
    void operator()(tHvxAsfStructTtlv *item) const { hvxAsfFreeStructTtlv(item); }
};
using Item = std::unique_ptr<tHvxAsfStructTtlv, ItemFree>;

// Walks the items of an answer; an item the reader refuses (length below 6,
// past the datagram, too short for its class) ends the walk unused.
// onItem returns false to stop. 0 when every byte was used, else 48.
template <typename F> tHvxSdkRc walkItems(const uint8_t *p, int len, F &&onItem)
{
    while (len > 0) {
        int itemLen = 0;
        // The item lives for one pass of the loop only, so a callback must copy what it needs and
        // keep no pointer into it.
        Item item(hvxAsfGetStructTtlvChecked(p, len, &itemLen));
        // The lower bound makes every pass consume at least an item header, so the loop ends; the
        // upper bound keeps len from going below zero and p inside the datagram.
        if (!item || itemLen < HVX_ASF_TTLV_HDR_LEN || itemLen > len) {
            SDKLOG(3, "Malformed item in the radio manager's answer, %d bytes left", len);
            return HVX_SDK_RC_VEM_REQUEST_FAILED;
        }
        // The callback gets the tag apart from the type because the class, held in the same type
        // word, is checked by the item readers: 0x000C0007 is class 12, tag 7.
        if (!onItem(HVX_ASF_TTLV_TAG(item->type), *item))
            return HVX_SDK_RC_VEM_REQUEST_FAILED;
        p += itemLen;
        len -= itemLen;
    }
    return HVX_SDK_RC_SUCCESS;
}

// Widens a 1-, 2- or 4-byte value to 32 bits, the width chosen by the item's class. Classes 5, 6
// and 7 are read unsigned like 1, 2 and 3, so a class-5 byte 0xFF gives 255. A missing value or
// another class gives false and leaves *out alone; the list decoders pass that false on, which
// ends their walk.
bool itemNumber(const tHvxAsfStructTtlv &item, uint32_t *out)
{
    if (item.value == nullptr)
        return false;
    switch (HVX_ASF_TTLV_CLASS(item.type)) {
    case 1: case 5: *out = *static_cast<const uint8_t *>(item.value); return true;
    case 2: case 6: *out = *static_cast<const uint16_t *>(item.value); return true;
    case 3: case 7: case 11: *out = *static_cast<const uint32_t *>(item.value); return true;
    default: return false;
    }
}

// Text of a class-8 item into a field of size bytes, always terminated.
bool itemText(const tHvxAsfStructTtlv &item, char *field, size_t size)
{
    if (HVX_ASF_TTLV_CLASS(item.type) != 8)
        return false;
    const char *text = item.value ? static_cast<const char *>(item.value) : "";
    // Text longer than the field is cut to size - 1 characters and still counts as read; an item
    // without a value gives an empty string.
    std::snprintf(field, size, "%s", text);
    return true;
}

// A class-12 address as "xx:xx:xx:xx:xx:xx".
bool itemMac(const tHvxAsfStructTtlv &item, char field[18])
{
    if (HVX_ASF_TTLV_CLASS(item.type) != 12 || item.value == nullptr)
        return false;
    const uint8_t *m = static_cast<const uint8_t *>(item.value);
    // Six pairs of digits and five colons make 17 characters, which with the terminator fill the
    // 18 bytes exactly.
    std::snprintf(field, 18, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return true;
}

// Returns the position just past the 4-byte header, where the caller goes on writing. The length
// passed is that of the whole message, header included.
uint8_t *putHeader(uint8_t *p, uint16_t type, uint16_t length) { return hvxAsfPut16(hvxAsfPut16(p, type), length); }

// Reads the type in the byte order request() leaves in the buffer. The buffer must hold at least a
// full header; the copy avoids any alignment demand on the bytes.
uint16_t answerType(const std::vector<uint8_t> &answer)
{
    tHvxAsfMsgHdr hdr;
    std::memcpy(&hdr, answer.data(), sizeof hdr);
    return hdr.type;
}

} // namespace

namespace hvxsdk {

// An interface-index item opens a new record and the items after it fill that record. Tags 1, 5,
// 1, 7 give radio[0] an index and SSID, radio[1] an index and address, and numRadios 2. Fields the
// answer does not mention keep what the caller had there. After a failure some records may already
// be overwritten, while numRadios is unchanged.
tHvxSdkRc decodeRadioList(const uint8_t *body, int len, tHvxSdkRadioParamList *list)
{
    // The items start after the 4-byte transaction id. A body of exactly 4 bytes is a valid empty
    // list and sets the count to 0.
    if (len < 4) {
        SDKLOG(3, "Radio list answer of %d bytes has no transaction id", len + HVX_ASF_MSG_HDR_LEN);
        return HVX_SDK_RC_VEM_REQUEST_FAILED;
    }
    uint32_t count = 0;
    tHvxSdkRc rc = walkItems(body + 4, len - 4, [&](uint32_t tag, const tHvxAsfStructTtlv &item) {
        uint32_t num = 0;
        if (tag == eVEM_NM_TLV_IF_INDEX) {
            // Checked before the write, so count never passes the array's size and count - 1 stays
            // a valid index below.
            if (count == HVX_SDK_MAX_RADIOS) {
                SDKLOG(3, "Radio list names more than %d radios", HVX_SDK_MAX_RADIOS);
                return false;
            }
            if (!itemNumber(item, &num))
                return false;
            list->radio[count++].ifIndex = num;
            return true;
        }
        // Without an open record, count - 1 would wrap round and index far outside the array.
        if (count == 0) {
            SDKLOG(3, "Radio list item %u before the first radio", tag);
            return false;
        }
        tHvxSdkRadioParam &r = list->radio[count - 1];
        switch (tag) {
        case eVEM_NM_TLV_IFC_NAME: return itemText(item, r.ifcName, sizeof r.ifcName);
        case eVEM_NM_TLV_OP_STATUS: return itemNumber(item, &r.opStatus);
        case eVEM_NM_TLV_FREQ: return itemNumber(item, &r.freq);
        case eVEM_NM_TLV_SSID: return itemText(item, r.ssid, sizeof r.ssid);
        case eVEM_NM_TLV_PERSONA: return itemNumber(item, &r.persona);
        case eVEM_NM_TLV_MAC_ADDR: return itemMac(item, r.bssid);
        case eVEM_NM_TLV_ADMIN_STATUS: return itemNumber(item, &r.adminStatus);
        case eVEM_NM_TLV_SEC_FREQ: return itemNumber(item, &r.secondaryFreq);
        default: SDKLOG(3, "Unexpected item tag %u in the radio list", tag); return false;
        }
    });
    if (rc == HVX_SDK_RC_SUCCESS)
        list->numRadios = count;
    return rc;
}

// Groups items into records as decodeRadioList does, but accepts two tags only: the index that
// opens a station and the address that belongs to it. numStations is set only when the whole
// answer was read.
tHvxSdkRc decodeStationList(const uint8_t *body, int len, tHvxSdkStationParamList *list)
{
    if (len < 4) {
        SDKLOG(3, "Station list answer of %d bytes has no transaction id", len + HVX_ASF_MSG_HDR_LEN);
        return HVX_SDK_RC_VEM_REQUEST_FAILED;
    }
    uint32_t count = 0;
    tHvxSdkRc rc = walkItems(body + 4, len - 4, [&](uint32_t tag, const tHvxAsfStructTtlv &item) {
        if (tag == eVEM_NM_TLV_IF_INDEX) {
            if (count == HVX_SDK_MAX_STATIONS) {
                SDKLOG(3, "Station list names more than %d stations", HVX_SDK_MAX_STATIONS);
                return false;
            }
            uint32_t num = 0;
            if (!itemNumber(item, &num))
                return false;
            list->sta[count++].ifIndex = num;
            return true;
        }
        // An address before the first index fails this test and falls through to the refusal, so
        // count - 1 cannot wrap.
        if (tag == eVEM_NM_TLV_MAC_ADDR && count > 0)
            return itemMac(item, list->sta[count - 1].macAddr);
        SDKLOG(3, "Unexpected item tag %u in the station list", tag);
        return false;
    });
    if (rc == HVX_SDK_RC_SUCCESS)
        list->numStations = count;
    return rc;
}

// size must be at least 1, since size - 1 would wrap at 0. With size 8 and len 20, 7 bytes are
// copied and text[7] ends the string; a len of zero or less gives an empty string.
void copyStatsText(const uint8_t *body, int len, char *text, size_t size)
{
    size_t n = len > 0 ? (size_t)len : 0;
    if (n > size - 1)
        n = size - 1;
    std::memcpy(text, body, n);
    text[n] = '\0';
}

// The result code is printed, not judged: the return value tells only whether the answer could be
// read, so success here does not mean the daemon reported success.
tHvxSdkRc decodeDisAssocRsp(const uint8_t *body, int len)
{
    if (len < 4) {
        SDKLOG(3, "Disassociation answer without a transaction id");
        return HVX_SDK_RC_VEM_REQUEST_FAILED;
    }
    return walkItems(body + 4, len - 4, [](uint32_t tag, const tHvxAsfStructTtlv &item) {
        uint32_t num = 0;
        char mac[18];
        if (tag == eVEM_NM_TLV_MAC_ADDR && itemMac(item, mac)) {
            std::printf("macAddr %s\n", mac);
            return true;
        }
        if (tag == eVEM_NM_TLV_RESULT_CODE && itemNumber(item, &num)) {
            std::printf("Result Code %ld\n", (long)num);
            return true;
        }
        // Reached by an unknown tag and also by a known tag whose item has the wrong class,
        // because the readers above then return false.
        std::printf("Default\n");
        return false;
    });
}

// Checks the tags alone. The value of the result code is neither read nor reported to the caller.
tHvxSdkRc decodeAdminSetRsp(const uint8_t *body, int len)
{
    if (len < 4) {
        SDKLOG(3, "Administrative status answer without a transaction id");
        return HVX_SDK_RC_VEM_REQUEST_FAILED;
    }
    return walkItems(body + 4, len - 4, [](uint32_t tag, const tHvxAsfStructTtlv &) {
        if (tag != eVEM_NM_TLV_RESULT_CODE) {
            SDKLOG(3, "Unexpected item tag %u in the administrative status answer", tag);
            return false;
        }
        return true;
    });
}

} // namespace hvxsdk

using namespace hvxsdk;

namespace {

// A list request: zero entries when the radio manager stays silent.
template <typename List, typename Decode>
tHvxSdkRc listRequest(uint16_t type, List *list, uint32_t List::*count, Decode decode)
{
    // Must come first, as the code below writes through list. The member pointer count lets one
    // body serve both list types.
    RETURN_IF(checkPointer(list));
    std::vector<uint8_t> answer;
    int n = -1;
    RETURN_IF(askVem(type, answer, &n));
    if (n < 0) {
        list->*count = 0;
        return HVX_SDK_RC_SUCCESS;
    }
    return decode(answer.data() + HVX_ASF_MSG_HDR_LEN, n - HVX_ASF_MSG_HDR_LEN, list);
}

} // namespace

extern "C" tHvxSdkRc hvxSdkGetRadioParam(tHvxSdkRadioParamList *list)
{
    return listRequest(eVEM_NM_RAD_LIST_REQ, list, &tHvxSdkRadioParamList::numRadios, decodeRadioList);
}

extern "C" tHvxSdkRc hvxSdkGetStationParam(tHvxSdkStationParamList *list)
{
    return listRequest(eVEM_NM_STA_LIST_REQ, list, &tHvxSdkStationParamList::numStations, decodeStationList);
}

namespace {

tHvxSdkRc statsRequest(const uint8_t *msg, int msgLen, char *text, size_t size)
{
    std::vector<uint8_t> answer(kBigAnswer);
    int n = -1;
    tHvxSdkRc rc = request(port, HVX_SDK_RC_VEM_REQUEST_FAILED, msg, msgLen, answer.data(), kBigAnswer, &n);
    // A silent daemon leaves rc at success and n at -1, so the caller gets success with its text
    // untouched.
    if (rc != HVX_SDK_RC_SUCCESS || n < 0)
        return rc;
    // Copied before the type is looked at, because an error answer carries its message in the same
    // place: the caller then has the text along with the error code.
    copyStatsText(answer.data() + HVX_ASF_MSG_HDR_LEN, n - HVX_ASF_MSG_HDR_LEN, text, size);
    if (answerType(answer) == eVEM_NM_STATS_ERR_RSP) {
        std::printf("%s", text);
        return HVX_SDK_RC_ERROR;
    }
    return HVX_SDK_RC_SUCCESS;
}

} // namespace

extern "C" tHvxSdkRc hvxSdkGetRadioStats(tHvxSdkRadioStats *stats)
{
    RETURN_IF(checkPointer(stats));
    uint8_t msg[6];
    hvxAsfPut16(putHeader(msg, eVEM_NM_RAD_STATS_REQ, sizeof msg), stats->radioId);
    return statsRequest(msg, sizeof msg, stats->text, sizeof stats->text);
}

extern "C" tHvxSdkRc hvxSdkGetStaStats(tHvxSdkStaStats *stats)
{
    RETURN_IF(checkPointer(stats));
    // Header 4, radio id 2 and address 6 make 12 bytes. The address goes in as bare bytes, without
    // an item header.
    uint8_t msg[12];
    uint8_t *p = hvxAsfPut16(putHeader(msg, eVEM_NM_STA_STATS_REQ, sizeof msg), stats->radioId);
    std::memcpy(p, stats->staMacAddr, 6);
    return statsRequest(msg, sizeof msg, stats->text, sizeof stats->text);
}

extern "C" tHvxSdkRc sendDisAssocReq(const uint8_t mac[6])
{
    RETURN_IF(checkPointer(mac));
    // Header 4, transaction id 4, and one item of a 6-byte header with a 6-byte address: 20 bytes.
    // A change to the items must change this sum too, as sizeof msg is also the length sent.
    uint8_t msg[4 + 4 + 12];
    uint8_t *p = hvxAsfPut32(putHeader(msg, eVEM_NM_DIS_ASC_REQ, sizeof msg), kTransactionId);
    hvxAsfPutTtlv(p, 0x000C0007u, 6, mac);
    std::vector<uint8_t> answer(kSmallAnswer);
    int n = -1;
    tHvxSdkRc rc = request(port, HVX_SDK_RC_VEM_REQUEST_FAILED, msg, sizeof msg, answer.data(), kSmallAnswer, &n);
    if (rc != HVX_SDK_RC_SUCCESS || n < 0)
        return rc;
    // Shown as it came on the wire.
    tHvxAsfMsgHdr hdr;
    // Only the header is converted back; the decoder below reads the body alone, so this does not
    // disturb it.
    std::memcpy(&hdr, answer.data(), sizeof hdr);
    hvxAsfHtonHdr(&hdr);
    std::memcpy(answer.data(), &hdr, sizeof hdr);
    std::printf("Recv: (%d) %s\n", n, hvxAsfHexStr(answer.data(), (uint32_t)(n < 1500 ? n : 1500)));
    return decodeDisAssocRsp(answer.data() + HVX_ASF_MSG_HDR_LEN, n - HVX_ASF_MSG_HDR_LEN);
}

extern "C" tHvxSdkRc sendAdminSetReq(uint16_t radioId, uint16_t status)
{
    // Each item is a 6-byte header and a 2-byte value, so the message is 4 + 4 + 8 + 8 = 24 bytes.
    // Both types are class 2, with tag 9 for the radio id and tag 8 for the status.
    uint8_t msg[4 + 4 + 8 + 8];
    uint8_t *p = hvxAsfPut32(putHeader(msg, eVEM_NM_RAD_ADMIN_SET_REQ, sizeof msg), kTransactionId);
    p = hvxAsfPutTtlv(p, 0x00020009u, 2, &radioId);
    hvxAsfPutTtlv(p, 0x00020008u, 2, &status);
    std::vector<uint8_t> answer(kSmallAnswer);
    int n = -1;
    tHvxSdkRc rc = request(port, HVX_SDK_RC_VEM_REQUEST_FAILED, msg, sizeof msg, answer.data(), kSmallAnswer, &n);
    if (rc != HVX_SDK_RC_SUCCESS || n < 0)
        return rc;
    return decodeAdminSetRsp(answer.data() + HVX_ASF_MSG_HDR_LEN, n - HVX_ASF_MSG_HDR_LEN);
}

// Finds the first occurrence of name and returns the number after it: "rxPkts 42" with "rxPkts"
// gives 42. A result of -1 stands for every failure, so a field that holds -1 looks the same.
extern "C" long getStatsFieldValue(const char *name, const char *text)
{
    if (name == nullptr || text == nullptr || name[0] == '\0')
        return -1;
    const char *at = std::strstr(text, name);
    if (at == nullptr)
        return -1;
    char word[128];
    // The word from the match to the next blank must equal name. In "rxPkts: 42" the word is
    // "rxPkts:", so the colon has to be part of name. A name that contains a blank or exceeds 127
    // characters never matches.
    if (std::sscanf(at, "%127s", word) != 1 || std::strcmp(word, name) != 0)
        return -1;
    const char *after = at + std::strlen(word);
    char *end = nullptr;
    long v = std::strtol(after, &end, 10);
    if (end == after)
        return -1; // the name stands without a number
    return v;
}
