// Big-endian field helpers, message header and TTLV items.
#include "hvxAsfMisc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hvxAsfIpc.h"
#include "hvxAsfLog.h"
#include "hvxAsfUtils.h"

// Converts between host values and the big-endian wire: single fields, the four-byte message
// header, and TTLV items made of a 32-bit type, a 16-bit length that counts its own six-byte
// header, and a value. The class in an item's type picks the value's form, which decides both how
// it is encoded and how many bytes it needs before it is decoded. Decoded values are heap copies
// that belong to the item. Long messages are cut into fragments in place before they are sent over
// IPC.
#define LOGF(level, ...) hvxAsfLogMsg((level), __FILE__, __LINE__, nullptr, __VA_ARGS__)

extern "C" uint32_t hvxAsfGet32(const uint8_t *p)
{
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

extern "C" uint16_t hvxAsfGet16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Returns the position after the field, so that calls can be nested to write fields in order.
extern "C" uint8_t *hvxAsfPut32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    return p + 4;
}

extern "C" uint8_t *hvxAsfPut16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return p + 2;
}

extern "C" void hvxAsfNtohHdr(tHvxAsfMsgHdr *header)
{
    // The wire bytes are copied out first because the fields are written over the same four bytes.
    uint8_t raw[4];
    std::memcpy(raw, header, 4);
    header->type = hvxAsfGet16(raw);
    header->length = hvxAsfGet16(raw + 2);
}

extern "C" void hvxAsfHtonHdr(tHvxAsfMsgHdr *header)
{
    uint8_t raw[4];
    hvxAsfPut16(raw, header->type);
    hvxAsfPut16(raw + 2, header->length);
    std::memcpy(header, raw, 4);
}

namespace {

enum class Form { None, U8, U16, U32, Text, Mac, TwoU32, Raw };

// A class that is not listed is carried as raw bytes rather than refused, so its value keeps wire
// order.
Form formOf(uint32_t type)
{
    switch (HVX_ASF_TTLV_CLASS(type)) {
    case 0: return Form::None;
    case 1: case 5: return Form::U8;
    case 2: case 6: return Form::U16;
    case 3: case 7: case 11: return Form::U32;
    case 8: return Form::Text;
    case 12: return Form::Mac;
    case 22: return Form::TwoU32;
    default: return Form::Raw;
    }
}

// Value bytes the form needs on the wire before it can be decoded.
int minValueLen(Form f)
{
    // 0 means no minimum: text and raw values may be empty.
    switch (f) {
    case Form::U8: return 1;
    case Form::U16: return 2;
    case Form::U32: return 4;
    case Form::Mac: return 6;
    case Form::TwoU32: return 8;
    default: return 0;
    }
}

// Fills exactly valueLength bytes whatever the value is, so that the length already written in the
// header stays true and the returned pointer is where the next item starts.
uint8_t *putValue(uint8_t *out, uint32_t type, uint16_t valueLength, const void *value)
{
    uint8_t *v = out + HVX_ASF_TTLV_HDR_LEN;
    Form f = formOf(type);
    if (f == Form::None) {
        std::memset(v, 0, valueLength); // class 0 carries no value
        return v + valueLength;
    }
    int width = minValueLen(f);
    if (value == nullptr) {
        std::memset(v, 0, valueLength);
    } else if (width == 0 || f == Form::Mac) {
        // Copied as it stands, so the caller's value must hold valueLength bytes.
        std::memcpy(v, value, valueLength);
    } else if (valueLength < width) {
        // A numeric class needs its full width; never read past the caller's value.
        std::memset(v, 0, valueLength);
    } else {
        // Cleared first because the field may be wider than its number: a U16 of 0x1234 with
        // valueLength 4 goes out as 12 34 00 00.
        std::memset(v, 0, valueLength);
        switch (f) {
        case Form::U8: v[0] = *static_cast<const uint8_t *>(value); break;
        // memcpy, since the caller's value need not be aligned for its type.
        case Form::U16: { uint16_t x; std::memcpy(&x, value, 2); hvxAsfPut16(v, x); break; }
        case Form::U32: { uint32_t x; std::memcpy(&x, value, 4); hvxAsfPut32(v, x); break; }
        case Form::TwoU32: {
            uint32_t x[2];
            std::memcpy(x, value, 8);
            hvxAsfPut32(hvxAsfPut32(v, x[0]), x[1]);
            break;
        }
        default: break;
        }
    }
    return v + valueLength;
}

// Decodes the value of an item whose length is already validated.
bool decodeValue(const uint8_t *in, uint32_t type, int len, void **valueOut)
{
    // Reads the form's full width without a check of its own: getItem has compared the length with
    // minValueLen before. False means only that memory ran out.
    const uint8_t *v = in + HVX_ASF_TTLV_HDR_LEN;
    int n = len - HVX_ASF_TTLV_HDR_LEN;
    *valueOut = nullptr;
    switch (formOf(type)) {
    case Form::U8: {
        // Four zeroed bytes for a one-byte value, so the rest of the block reads as 0.
        auto *p = static_cast<uint8_t *>(std::calloc(1, 4));
        if (!p) return false;
        p[0] = v[0];
        *valueOut = p;
        return true;
    }
    case Form::U16: {
        auto *p = static_cast<uint16_t *>(std::calloc(1, 4));
        if (!p) return false;
        *p = hvxAsfGet16(v);
        *valueOut = p;
        return true;
    }
    case Form::U32: {
        auto *p = static_cast<uint32_t *>(std::malloc(4));
        if (!p) return false;
        *p = hvxAsfGet32(v);
        *valueOut = p;
        return true;
    }
    case Form::TwoU32: {
        auto *p = static_cast<uint32_t *>(std::malloc(8));
        if (!p) return false;
        p[0] = hvxAsfGet32(v);
        p[1] = hvxAsfGet32(v + 4);
        *valueOut = p;
        return true;
    }
    case Form::Text: {
        // An empty text succeeds with a null value, not with an empty string.
        if (n == 0) return true;
        // The extra byte is for a terminator that the wire does not carry and the item's length
        // does not count.
        auto *p = static_cast<char *>(std::malloc(n + 1));
        if (!p) return false;
        std::memcpy(p, v, n);
        p[n] = '\0';
        *valueOut = p;
        return true;
    }
    case Form::Mac: {
        auto *p = static_cast<uint8_t *>(std::malloc(6));
        if (!p) return false;
        std::memcpy(p, v, 6);
        *valueOut = p;
        return true;
    }
    case Form::None:
    case Form::Raw:
        if (n == 0) return true;
        {
            auto *p = static_cast<uint8_t *>(std::malloc(n));
            if (!p) return false;
            std::memcpy(p, v, n);
            *valueOut = p;
        }
        return true;
    }
    return false;
}

// A negative available means the caller knows no bound, and then only the item's own length is
// checked. The caller owns the item returned and releases it with hvxAsfFreeStructTtlv.
tHvxAsfStructTtlv *getItem(const uint8_t *in, long available, int *itemLength)
{
    if (itemLength)
        *itemLength = 0;
    if (in == nullptr || (available >= 0 && available < HVX_ASF_TTLV_HDR_LEN)) {
        LOGF(3, "TTLV item refused: %ld bytes left, header needs 6", available);
        return nullptr;
    }
    uint32_t type = hvxAsfGet32(in);
    int len = hvxAsfGet16(in + 4);
    if (len < HVX_ASF_TTLV_HDR_LEN) {
        LOGF(3, "TTLV item 0x%08x refused: length %d below 6", type, len);
        return nullptr;
    }
    if (available >= 0 && len > available) {
        LOGF(3, "TTLV item 0x%08x refused: length %d runs past %ld bytes", type, len, available);
        return nullptr;
    }
    // Keeps decodeValue inside the item: a U32 needs a length of at least 6 + 4 = 10, so one of 8
    // is refused here.
    if (len - HVX_ASF_TTLV_HDR_LEN < minValueLen(formOf(type))) {
        LOGF(3, "TTLV item 0x%08x refused: length %d too short for its class", type, len);
        return nullptr;
    }
    // From here on only memory can fail: the item's length tells the caller
    // so (a refused item leaves it 0).
    if (itemLength)
        *itemLength = len;
    auto *item = static_cast<tHvxAsfStructTtlv *>(std::calloc(1, sizeof(tHvxAsfStructTtlv)));
    if (item == nullptr) {
        std::printf("malloc error ");
        return nullptr;
    }
    item->type = type;
    item->length = (uint16_t)len;
    if (!decodeValue(in, type, len, &item->value)) {
        std::free(item);
        return nullptr;
    }
    return item;
}

} // namespace

// Checks neither the room at out nor the sum: valueLength + 6 has to fit 16 bits.
// hvxAsfPacketAppendTtlv tests both before it calls. A value of 4 bytes gets length 10.
extern "C" uint8_t *hvxAsfPutTtlv(uint8_t *out, uint32_t type, uint16_t valueLength, const void *value)
{
    hvxAsfPut32(out, type);
    hvxAsfPut16(out + 4, (uint16_t)(valueLength + HVX_ASF_TTLV_HDR_LEN));
    return putValue(out, type, valueLength, value);
}

extern "C" uint8_t *hvxAsfPutStructTtlv(uint8_t *out, const tHvxAsfStructTtlv *item)
{
    // The item's length counts the header, so a length of 6 or less is written as an item without
    // a value.
    uint16_t valueLength = item->length > HVX_ASF_TTLV_HDR_LEN ? item->length - HVX_ASF_TTLV_HDR_LEN : 0;
    return hvxAsfPutTtlv(out, item->type, valueLength, item->value);
}

extern "C" tHvxAsfStructTtlv *hvxAsfGetStructTtlv(const uint8_t *in, int *itemLength)
{
    // -1 switches the bound off: the caller must know that the whole item is in memory.
    return getItem(in, -1, itemLength);
}

extern "C" tHvxAsfStructTtlv *hvxAsfGetStructTtlvChecked(const uint8_t *in, int available, int *itemLength)
{
    // A negative count becomes 0 and is refused; passed on as it is, it would mean no bound.
    return getItem(in, available < 0 ? 0 : available, itemLength);
}

extern "C" void hvxAsfFreeStructTtlv(tHvxAsfStructTtlv *item)
{
    if (item == nullptr)
        return;
    std::free(item->value);
    std::free(item);
}

// Empties an item but keeps the struct, for items whose struct is not on the heap. Clearing twice
// is harmless, as the value is null after the first time.
extern "C" int hvxAsfClearStructTtlv(tHvxAsfStructTtlv *item)
{
    if (item == nullptr)
        return 0;
    std::free(item->value);
    item->value = nullptr;
    item->type = 0;
    item->length = 0;
    return 0;
}

// Any earlier value pointer is overwritten without being freed, so an item already in use has to
// be cleared first.
extern "C" int hvxAsfSetStructTtlvStr(tHvxAsfStructTtlv *item, uint32_t type, const char *text)
{
    if (item == nullptr)
        return -1;
    size_t n = text ? std::strlen(text) : 0;
    if (n > 0xFFFF - HVX_ASF_TTLV_HDR_LEN)
        return -1;
    item->type = type;
    item->length = (uint16_t)(n + HVX_ASF_TTLV_HDR_LEN);
    item->value = nullptr;
    if (n == 0)
        return 0;
    // Stored without a terminator: readers go by length - 6, not by strlen.
    item->value = std::malloc(n);
    if (item->value == nullptr)
        return -1;
    std::memcpy(item->value, text, n);
    return 0;
}

// Unlike getItem, keeps the value in wire order whatever its class, and fills a struct of the
// caller's. Nothing bounds the read but the item's own length.
extern "C" int hvxAsfGetRawStructTtlv(const uint8_t *in, tHvxAsfStructTtlv *item)
{
    item->type = hvxAsfGet32(in);
    item->length = hvxAsfGet16(in + 4);
    item->value = nullptr;
    if (item->length < HVX_ASF_TTLV_HDR_LEN) {
        LOGF(3, "TTLV item 0x%08x refused: length %d below 6", item->type, item->length);
        return -3;
    }
    int n = item->length - HVX_ASF_TTLV_HDR_LEN;
    if (n == 0)
        return 0;
    item->value = std::malloc(n);
    if (item->value == nullptr)
        return -1;
    std::memcpy(item->value, in + HVX_ASF_TTLV_HDR_LEN, n);
    return 0;
}

// Changes only bits 16 to 23: bit 23 says that more fragments follow, the seven bits below hold
// the sequence. more 1 and sequence 2 set them to 0x82; sequence 128 wraps to 0.
extern "C" int hvxAsfEncodeLpHdr(uint32_t *word, int more, int sequence)
{
    if (word == nullptr)
        return -1;
    if (more)
        *word |= 1u << 23;
    else
        *word &= ~(0xFFu << 16);
    *word = (*word & ~(0x7Fu << 16)) | ((uint32_t)(sequence & 0x7F) << 16);
    return (int)*word;
}

extern "C" int hvxAsfDecodeLpHdr(uint32_t word, int *more, int *sequence)
{
    if (more == nullptr || sequence == nullptr)
        return -1;
    *more = (word >> 23) & 1;
    *sequence = (word >> 16) & 0x7F;
    return 0;
}

// Returns the whole length or -20. A message over 16384 bytes is altered in place as its fragments
// are sent, and a failure midway leaves the earlier fragments sent.
extern "C" int hvxAsfSendFragmented(tHvxAsfIpc *ipc, uint8_t *message, int length)
{
    const int whole = 16384, piece = 2048, hdr = 8;
    // The messages carry keys: formatted only when the line is written, and
    // the shared hex text is cleansed after it.
    if (hvxAsfLogGetLevel() >= 7) {
        LOGF(7, "Send: %s", hvxAsfHexStr(message, length > 0 ? (uint32_t)length : 0));
        hvxAsfHexClear();
    }
    if (length <= whole) {
        if (hvxAsfIpcSend(ipc, message, length) < 0) {
            LOGF(3, "IPC Send failed");
            return -20;
        }
        return length;
    }
    uint16_t type = hvxAsfGet16(message);
    uint32_t lp = hvxAsfGet32(message + 4);
    int start = 0, seq = 0;
    for (;;) {
        int remaining = length - start;
        // Pieces of 2048 go out until the rest fits one send. For 20000 bytes, fragments start at
        // 0, 2040 and 4080, the last being 15920 long with sequence 2 and the more bit clear.
        bool last = remaining <= whole;
        int fragLen = last ? remaining : piece;
        // Starts from the message's own second word, so that its other bits are the same in each
        // fragment.
        uint32_t word = lp;
        hvxAsfEncodeLpHdr(&word, last ? 0 : 1, seq);
        uint8_t *f = message + start;
        hvxAsfPut32(hvxAsfPut16(hvxAsfPut16(f, type), (uint16_t)fragLen), word);
        if (hvxAsfIpcSend(ipc, f, fragLen) < 0) {
            LOGF(3, "IPC Send failed");
            return -20;
        }
        if (last)
            break;
        start += fragLen - hdr; // the next header overwrites the last 8 bytes sent
        seq++;
    }
    return length;
}
