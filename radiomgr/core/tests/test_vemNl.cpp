// Netlink messages of the driver, the kernel module and the MAC, built byte
// by byte from their layouts: each good one posts its event, each hostile
// one is refused with a log line and posts nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "hvxSsmIe.h"
#include "hvxVemCfgSendMsgs.h"
#include "hvxVemDrvSendMsgs.h"
#include "hvxVemLimSendMsgs.h"
#include "hvxVemLocalMacAcl.h"
#include "hvxVemNlHandler.h"
#include "hvxVemNsSendMsgs.h"
#include "hvxVemReader.h"
#include "vemTestKit.h"

using namespace vemtest;

namespace {

// The two station addresses differ only in the last byte, so a check that compares less than the
// whole address would take one for the other.
const Bytes kSta = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kOther = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
Bytes kBroadcastMac() { return Bytes(6, 0xff); }

// The first 34 bytes (type, id, a 16-bit word, 16-byte name, state, hardware address) are common
// to radio and ethernet; only type 1 goes on with the radio part. numChan is the count the message
// claims and chansPresent the number of pairs really written, so a caller can make the two
// disagree.
Bytes deviceInd(uint32_t type, uint16_t id, const std::string &name, uint32_t state, int numChan, int chansPresent,
                uint32_t devEvent = 0)
{
    Bytes b;
    be32(b, type);
    be16(b, id);
    be16(b, 9);
    Bytes n(16, 0);
    // The name is cut at 16 bytes and padded with zeros when shorter. A name of exactly 16
    // characters fills the field and leaves no terminator, which DriverChannel uses on purpose.
    memcpy(n.data(), name.data(), std::min<size_t>(16, name.size()));
    bytes(b, n);
    be32(b, state);
    bytes(b, {0x00, 0x50, 0x43, 0x00, 0x00, 0x02});
    // An ethernet indication ends here; its numChan, chansPresent and devEvent arguments have no
    // effect.
    if (type != 1)
        return b;
    b.push_back(0);
    text(b, "US ");
    be32(b, devEvent);
    for (int i = 0; i < 4; i++)
        be16(b, (uint16_t)i);
    bytes(b, {2, 2, 1, 1});
    b.push_back((uint8_t)numChan);
    // The channel number is narrowed to one byte, so it wraps from the 56th pair on: 36 + 4 * 55 =
    // 256 is written as 0.
    for (int i = 0; i < chansPresent; i++)
        bytes(b, {(uint8_t)(36 + 4 * i), 17});
    return b;
}

Bytes u32body(uint32_t v)
{
    Bytes b;
    be32(b, v);
    return b;
}

// The kernel module's answers echo a transaction id that packs the radio index in the upper 16
// bits. The lower half is 1 for adding a line port and 0 for deleting one, or the aid in a station
// answer: 5 means radio 0, aid 5, and 1 << 16 | 1 means adding the line port of radio 1.
Bytes answer(uint32_t transId, uint32_t status)
{
    Bytes b;
    be32(b, transId);
    be32(b, status);
    return b;
}

// Set-context and disassociation answers share this head of address, status and aid. The
// disassociation answer must also carry 31 zeroed 32-bit counters, 124 bytes; leaving them out
// gives the truncated form.
Bytes staBody(const Bytes &mac, uint32_t status, uint16_t aid, bool counters)
{
    Bytes b = mac;
    be32(b, status);
    be16(b, aid);
    if (counters)
        b.resize(b.size() + 31 * 4);
    return b;
}

Bytes disassocInd(const Bytes &mac, uint16_t aid, bool counters = true)
{
    Bytes b;
    be32(b, 1);
    bytes(b, mac);
    be16(b, aid);
    if (counters)
        b.resize(b.size() + 31 * 4);
    return b;
}

// With the default 4-byte SSID the description takes 43 bytes. The counted fields are the SSID,
// the AP name, the RSN IE and the two rate lists, so the offset of everything after the SSID
// depends on the lengths before it.
Bytes bssDescr(int channel, int ssidLen = 4)
{
    Bytes b = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, (uint8_t)channel, 0};
    be32(b, 0);
    be32(b, 0);
    b.push_back(30);             // snr
    b.push_back((uint8_t)-60);   // rssi
    be16(b, 12);                 // data count
    be16(b, 3);
    be16(b, 40);                 // load
    b.push_back((uint8_t)ssidLen);
    // An SSID length above 32 is claimed in the length byte but only 4 characters follow, because
    // the reader is expected to refuse the length itself before it copies anything.
    b.resize(b.size() + (ssidLen > 32 ? 4 : ssidLen), 'n');
    b.push_back(2);
    text(b, "ap");               // AP name
    be16(b, 0);                  // RSN IE
    be32(b, 0);
    be16(b, 0);
    b.push_back(1);
    b.push_back(0x82);           // rates1
    b.push_back(0);              // rates2
    return b;
}

// numChan and numBss are the counts the report claims. A bssPresent of 0 or more writes that many
// neighbours instead, so measInd(1, 3, 2) promises three and ends after two; the default of -1
// keeps the count truthful.
Bytes measInd(int numChan, int numBss, int bssPresent = -1)
{
    Bytes b;
    be32(b, 1000);
    be16(b, 5);
    be16(b, 33);
    b.push_back((uint8_t)numChan);
    // At most 63 pairs are written even when 64 are claimed. Pair i holds channel 36 + 4 * i at
    // -50 - i, so channel 40 is pair 1 with -51, the value MeasurementReportIsTakenWholeOrNotAtAll
    // looks for.
    for (int i = 0; i < numChan && i < 63; i++)
        bytes(b, {(uint8_t)(36 + 4 * i), (uint8_t)(-50 - i)});
    be32(b, (uint32_t)numBss);
    for (int i = 0; i < (bssPresent < 0 ? numBss : bssPresent); i++) {
        bytes(b, bssDescr(36));
        // The WDS record follows its BSS description directly: 16 fixed bytes, a path count and 6
        // bytes for each path. Here it has one path, so 23 bytes in all.
        be16(b, 1);
        be16(b, 1);
        be32(b, 2);
        be32(b, 3);
        bytes(b, {4, 5});
        be16(b, 6);
        b.push_back(1);
        bytes(b, kSta);
    }
    return b;
}

// A BSS description with every counted field at its largest (379 bytes).
Bytes fullBssDescr(int channel)
{
    // The last address byte repeats the channel argument, so the 127 descriptions of one message
    // all have different addresses and a test can tell the last one from the first.
    Bytes b = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, (uint8_t)channel, (uint8_t)channel, 7};
    be32(b, 1);
    be32(b, 2);
    b.push_back(30);
    b.push_back((uint8_t)-60);
    be16(b, 12);
    be16(b, 3);
    be16(b, 40);
    b.push_back(32);
    b.resize(b.size() + 32, 's');
    b.push_back(32);
    b.resize(b.size() + 32, 'a');
    be16(b, 255);
    b.resize(b.size() + 255, 0xdd);
    be32(b, 3);
    be16(b, 4);
    b.push_back(12);
    b.resize(b.size() + 12, 0x82);
    b.push_back(12);
    b.resize(b.size() + 12, 0x0c);
    return b;
}

// The largest measurement report: 63 channels, 127 neighbours, each with a
// WDS record of 8 paths.
Bytes fullMeasInd()
{
    // The size adds up to 56527 bytes: 9 of header, 63 * 2 of channel pairs, 4 of neighbour count,
    // then 127 entries of 379 + 17 + 48 = 444 bytes. Framing takes this size as the limit for a
    // message body, so a change to the layout moves that limit too.
    Bytes b;
    be32(b, 1000);
    be16(b, 5);
    be16(b, 33);
    b.push_back(63);
    for (int i = 0; i < 63; i++)
        bytes(b, {(uint8_t)(1 + i), (uint8_t)(-50 - i)});
    be32(b, 127);
    for (int i = 0; i < 127; i++) {
        bytes(b, fullBssDescr(i));
        be16(b, 1);
        be16(b, 1);
        be32(b, 2);
        be32(b, 3);
        bytes(b, {4, 5});
        be16(b, 6);
        b.push_back(8);
        for (int p = 0; p < 8; p++)
            bytes(b, kSta);
    }
    return b;
}

// One row of a table for NlTest::run. The events must match exactly and in order, and an empty
// list means nothing may be posted. A null log leaves the log output unchecked; it does not demand
// silence.
struct Case {
    const char *name;
    Bytes msg;
    std::vector<uint32_t> events;
    const char *log; // expected line, or nullptr
};

struct NlTest : ::testing::Test {
    Kit kit;
    tHvxVemRadContext *radio = nullptr;
    void SetUp() override
    {
        radio = kit.addRadio();
        ASSERT_TRUE(kit.openNetlink());
    }
    // Sends a message to vem's netlink socket and lets vem read it.
    void toVem(const Bytes &m)
    {
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = hvxAsfIpcGetSnl(kit.node->nlIpc)->nl_pid;
        ASSERT_EQ(sendto(kit.peerFd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  (ssize_t)m.size());
        vemProcessNl(kit.node);
    }
    // All rows run against the same kit, so radio and station state carries over from one row to
    // the next and the order of a table can matter. The posted events are collected but their
    // handlers are not run.
    void run(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            StderrCapture cap;
            vemDispatchNlMsg(kit.node, c.msg.data(), (int)c.msg.size());
            EXPECT_EQ(kit.drain(), c.events);
            if (c.log) {
                EXPECT_NE(cap.text().find(c.log), std::string::npos) << cap.text();
            }
            kit.freePosted();
            // Every row must give back the event arguments it took, on the refusing paths too; a
            // leaked one shows up at the row that leaked it instead of in a later one.
            EXPECT_EQ(kit.node->numEventArgs, 0);
        }
    }
};

TEST_F(NlTest, Framing)
{
    // Up to the largest message the MAC may send (the fullest measurement
    // report) is dispatched; one byte more is refused.
    size_t largest = fullMeasInd().size();
    // 0x1218 has no handler, so its "No action taken" line proves that the message passed the
    // length checks and reached the dispatcher.
    Bytes good = nlMsg(CCD_ID_MAC, 0x1218, Bytes(largest, 0));
    Bytes tooLong = nlMsg(CCD_ID_MAC, 0x1218, Bytes(largest + 1, 0));
    // The length field counts 4 bytes of message header plus the body, so a body of largest + 1
    // bytes is reported as largest + 5. Both numbers in the line agree because the length is
    // truthful and merely too big.
    std::string tooLongLine = "Length is incorrect-" + std::to_string(largest + 5) + "(" + std::to_string(largest + 5) + ")";
    // The fifth argument of nlMsg is added to the true length. A 4-byte body has length 8, so the
    // field here claims 48 bytes that never arrived.
    Bytes claimsMore = nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_CNF, u32body(1), 0, 40);
    Bytes tiny = nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_CNF, u32body(1));
    // The body starts at offset 24, so 22 bytes end inside the headers and the length field cannot
    // be read whole.
    tiny.resize(22);
    // 8 - 6 leaves a claimed length of 2, less than the 4 header bytes it has to cover;
    // subtracting the header from it would give a negative body length.
    Bytes lenBelow4 = nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_CNF, u32body(1), 0, -6);
    run({
        {"largest dispatched", good, {}, "nlMacSwMsg No action taken 0x1218"},
        {"one byte more refused", tooLong, {}, tooLongLine.c_str()},
        {"msgLen past the bytes received", claimsMore, {}, "Length is incorrect"},
        {"shorter than the headers", tiny, {}, "too short"},
        {"msgLen below 4", lenBelow4, {}, "Length is incorrect"},
        {"unknown channel", nlMsg(20, 1, {}), {}, "vemProcessNl No action taken"},
        {"silent 0x1216", nlMsg(CCD_ID_MAC, 0x1216, {}), {}, nullptr},
        {"silent 0x122F", nlMsg(CCD_ID_MAC, 0x122F, {}), {}, nullptr},
    });
}

// A receive that fails says why: messages lost to a full receive queue (the
// socket overrun by a group's flood), or a datagram larger than any message.
TEST_F(NlTest, FailedReceiveNamesItsError)
{
    const int sd = hvxAsfIpcGetSock(kit.node->nlIpc);
    const int group = 31; // no other socket of the namespace joins it
    // Fills the receive queue of vem's socket until the kernel drops messages. Netlink then
    // reports ENOBUFS on the next receive, even though earlier datagrams may still be queued.
    auto overrun = [&] {
        // The kernel raises this to its own minimum buffer size, so the call succeeds and the
        // buffer is merely as small as it can be.
        int small = 1;
        ASSERT_EQ(setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        ASSERT_EQ(setsockopt(sd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group), 0);
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        // The address takes a bit mask while the membership option above takes the group number,
        // so group 31 becomes bit 30.
        to.nl_groups = 1u << (group - 1);
        Bytes m = nlMsg(CCD_ID_MAC, 0x1216, Bytes(4000, 0));
        // far more than the smallest receive buffer holds; each datagram
        // also goes to port 0, which nobody holds here
        for (int i = 0; i < 64; i++) {
            ssize_t r = sendto(kit.peerFd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            ASSERT_TRUE(r == (ssize_t)m.size() || errno == ECONNREFUSED) << strerror(errno);
        }
    };
    // 70000 bytes is well above the 56527-byte body of the fullest measurement report, so the
    // datagram cannot fit a buffer made for real messages.
    auto oversized = [&] {
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = hvxAsfIpcGetSnl(kit.node->nlIpc)->nl_pid;
        Bytes m(70000, 0);
        ASSERT_EQ(sendto(kit.peerFd, m.data(), m.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  (ssize_t)m.size());
    };
    struct Fault {
        const char *name;
        std::function<void()> provoke;
        const char *line;
    };
    // The overrun has to come last: it leaves vem's socket with a minimal receive buffer, in which
    // the oversized datagram could no longer be relied on to arrive.
    for (const Fault &f : std::vector<Fault>{
             {"oversized", oversized, "IPC Recv failed: Message too long\n"},
             {"overrun", overrun, "IPC Recv failed: No buffer space available: netlink messages were lost\n"},
         }) {
        SCOPED_TRACE(f.name);
        // A failed ASSERT inside a lambda returns from the lambda alone. This wrapper ends the
        // test as well, so vemProcessNl is not called to wait for a message that was never sent.
        ASSERT_NO_FATAL_FAILURE(f.provoke());
        StderrCapture cap;
        vemProcessNl(kit.node);
        EXPECT_NE(cap.text().find(f.line), std::string::npos) << cap.text();
    }
}

TEST_F(NlTest, DriverChannel)
{
    // The registration answer is patched by hand because its channel number is in host byte order,
    // whereas the be32 helper writes big-endian. It goes at offset 24, where the body starts.
    Bytes reg17 = nlMsg(CCD_ID_DRV, DRV_REG_RSP, {});
    uint32_t ch = 17;
    reg17.resize(reg17.size() + 4);
    memcpy(reg17.data() + 24, &ch, 4);
    // Offset 23 is the low byte of the length field. It becomes 8, 4 for the header and 4 for the
    // channel just appended; with the old value of 4 the body would count as empty.
    reg17[23] = 8;
    Bytes reg19 = reg17;
    ch = 19;
    memcpy(reg19.data() + 24, &ch, 4);
    // An enable or disable answer is a 32-bit status followed by a 16-bit device id. The row with
    // u32body alone therefore ends before the device id and is refused as too short.
    Bytes enbOk = nlMsg(CCD_ID_DRV, DRV_ENABLE_RSP, [] { Bytes b = u32body(0); be16(b, 0); return b; }());
    Bytes enbFail = nlMsg(CCD_ID_DRV, DRV_ENABLE_RSP, [] { Bytes b = u32body(3); be16(b, 0); return b; }());
    Bytes enbRadio1 = nlMsg(CCD_ID_DRV, DRV_ENABLE_RSP, [] { Bytes b = u32body(0); be16(b, 1); return b; }());
    Bytes dsbFail = nlMsg(CCD_ID_DRV, DRV_DISABLE_RSP, [] { Bytes b = u32body(1); be16(b, 0); return b; }());
    // A count of 60 channels is refused by its value, while 59 passes that check and fails only
    // because 20 pairs follow. The 16-character name starts with "eth0" but must not be taken for
    // that interface, so the comparison has to cover the whole field without relying on a
    // terminator.
    run({
        {"registration for 19 ignored", reg19, {}, nullptr},
        {"registration for 17", reg17, {eNODE_INIT_CMP}, nullptr},
        {"registration answer without body", nlMsg(CCD_ID_DRV, DRV_REG_RSP, {}), {}, "too short"},
        {"enable ok", enbOk, {eRADENB_DRV_ENB_SCSS}, nullptr},
        {"enable failed", enbFail, {eRADENB_DRV_ENB_FAIL}, "Driver Enable Response Failed - StatusCode - 3"},
        {"enable for radio 1", enbRadio1, {}, "Invalid deviceId 1"},
        {"enable short", nlMsg(CCD_ID_DRV, DRV_ENABLE_RSP, u32body(0)), {}, "too short"},
        {"disable failed still answers", dsbFail, {eRADDSB_DRV_DSB_RSP}, "Driver Disable Response Failed"},
        {"radio with 60 channels", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(1, 0, "wlan0", 1, 60, 60)), {},
         "Invalid Channel Num 60"},
        {"radio with fewer channels than counted", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(1, 0, "wlan0", 1, 59, 20)),
         {}, "too short"},
        {"device 1", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(1, 1, "wlan1", 1, 2, 2)), {}, "Invalid deviceId 1"},
        {"known radio, no event", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(1, 0, "wlan0", 1, 2, 2, 0)), {}, nullptr},
        {"ethernet cut short", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, Bytes(20, 0)), {}, "too short"},
        {"other ethernet", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(2, 0, "eth1", 1, 0, 0)), {}, nullptr},
        {"name without terminator", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(2, 0, "eth0eth0eth0eth0", 1, 0, 0)),
         {}, nullptr},
        {"eth0 down", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(2, 0, "eth0", 0, 0, 0)), {eNODE_ETH_DWN}, nullptr},
        {"eth0 up", nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(2, 0, "eth0", 1, 0, 0)), {eNODE_ETH_UP}, nullptr},
        {"unknown driver type", nlMsg(CCD_ID_DRV, 0x0905, {}), {}, "nlFerolMsg No action taken"},
    });
    // The name is built from the hardware address that deviceInd puts into the indications above.
    EXPECT_EQ(std::string(kit.node->apName), "AP-00:50:43:00:00:02");
    // A MAC address change of the known radio.
    vemDispatchNlMsg(kit.node, nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(1, 0, "wlan0", 1, 2, 2, 2)).data(),
                     (int)nlMsg(CCD_ID_DRV, RRM_DEVICE_IND, deviceInd(1, 0, "wlan0", 1, 2, 2, 2)).size());
    EXPECT_EQ(radio->bssid[5], 0x02);
}

TEST_F(NlTest, KernelModuleChannel)
{
    tHvxVemStaContext *waiting = kit.addStation(5, kSta);
    // Only a station in this state may take an authorization answer. The events are collected and
    // not handled, so the state stays as it is and station 5 can receive several answers in the
    // table.
    waiting->staAscState = STAASC_WF_ATHRZ_RSP;
    tHvxVemStaContext *other = kit.addStation(6, kOther);
    // Station 6 exists but waits for something else, which separates the "not awaited" refusal
    // from the one for aid 9, where there is no station at all.
    other->staAscState = STAASC_WF_AUTH_RSP;
    // A tag in the sequence number ties an answer to a station address. An answer tagged for
    // kOther is refused at aid 5 because the aid alone may by then belong to a different station,
    // while an untagged answer is matched by aid only.
    run({
        {"add line port ok", nlMsg(CCD_ID_KNS, eNS_FIL_SET_IFC_SPEC_RSP, answer(1, 0)), {eRADENBAP_ADD_LN_PT_SCSS}, nullptr},
        {"add line port failed", nlMsg(CCD_ID_KNS, eNS_FIL_SET_IFC_SPEC_RSP, answer(1, 4)), {eRADENBAP_ADD_LN_PT_FAIL}, nullptr},
        {"delete line port", nlMsg(CCD_ID_KNS, eNS_FIL_SET_IFC_SPEC_RSP, answer(0, 0)), {}, "Ignoring this message"},
        {"line port of radio 1", nlMsg(CCD_ID_KNS, eNS_FIL_SET_IFC_SPEC_RSP, answer(1 << 16 | 1, 0)), {},
         "No Radio Context Found"},
        {"line port answer short", nlMsg(CCD_ID_KNS, eNS_FIL_SET_IFC_SPEC_RSP, u32body(1)), {}, "too short"},
        {"station path open", nlMsg(CCD_ID_KNS, eNS_FIL_SET_AUTH_SPEC_RSP, answer(5, 0)), {eSTAASC_ATHRZ_SCSS}, nullptr},
        {"station path open, tagged", nlMsg(CCD_ID_KNS, eNS_FIL_SET_AUTH_SPEC_RSP, answer(5, 0), 0, 0, vemStaSeqTag(kSta.data())),
         {eSTAASC_ATHRZ_SCSS}, nullptr},
        {"answer tagged for another address", nlMsg(CCD_ID_KNS, eNS_FIL_SET_AUTH_SPEC_RSP, answer(5, 0), 0, 0,
                                                    vemStaSeqTag(kOther.data())),
         {}, "names another station"},
        {"station path refused", nlMsg(CCD_ID_KNS, eNS_FIL_SET_AUTH_SPEC_RSP, answer(5, 2)), {eSTAASC_ATHRZ_FAIL},
         "NS Fil Response Failed STA(0, 5) - StatusCode - 2"},
        {"late answer for a station not waiting", nlMsg(CCD_ID_KNS, eNS_FIL_SET_AUTH_SPEC_RSP, answer(6, 0)), {},
         "not awaited"},
        {"answer for a departed station", nlMsg(CCD_ID_KNS, eNS_FIL_SET_AUTH_SPEC_RSP, answer(9, 0)), {},
         "SET AUTH SPEC RSP, No STA(0, 9) Context Found"},
        {"delete answer posts nothing", nlMsg(CCD_ID_KNS, eNS_FIL_DEL_AUTH_SPEC_RSP, answer(5, 0)), {}, nullptr},
        {"unknown module type", nlMsg(CCD_ID_KNS, 0x1305, answer(0, 0)), {}, "nlKnsMsg No action taken"},
    });
}

TEST_F(NlTest, MacChannelAnswers)
{
    kit.addStation(5, kSta);
    // Success is coded differently in the two families: the configuration confirms use status 1,
    // the SME responses status 0. Aid 5 is the one station present, so aid 7 fails for lack of a
    // context, aid 300 already on its range, and kOther on the address comparison.
    run({
        {"download request", nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_REQ, {}), {eRADENB_CFG_DNLD_REQ}, nullptr},
        {"download request radio 3", nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_REQ, {}, 3), {}, "Invalid deviceId 3"},
        {"download ok", nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_CNF, u32body(1)), {eRADENB_CFG_DNLD_SCSS}, nullptr},
        {"download failed", nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_CNF, u32body(0)), {eRADENB_CFG_DNLD_FAIL},
         "Config Dnld Cnf Failed - StatusCode - 0"},
        {"download confirm short", nlMsg(CCD_ID_MAC, QBX_CFG_DNLD_CNF, Bytes(2, 0)), {}, "too short"},
        {"set ok", nlMsg(CCD_ID_MAC, QBX_CFG_SET_CNF, u32body(1)), {eRADENBAP_SET_MAC_CFG_SCSS}, nullptr},
        {"set failed", nlMsg(CCD_ID_MAC, QBX_CFG_SET_CNF, u32body(7)), {eRADENBAP_SET_MAC_CFG_FAIL},
         "Config Set Cnf Failed - StatusCode - 7"},
        {"start bss ok", nlMsg(CCD_ID_MAC, QBX_SME_START_BSS_RSP, u32body(0)), {eRADENBAP_SME_STT_BSS_SCSS}, nullptr},
        {"start bss failed", nlMsg(CCD_ID_MAC, QBX_SME_START_BSS_RSP, u32body(1)), {eRADENBAP_SME_STT_BSS_FAIL}, nullptr},
        {"start bss short", nlMsg(CCD_ID_MAC, QBX_SME_START_BSS_RSP, {}), {}, "malformed"},
        {"stop bss any status", nlMsg(CCD_ID_MAC, QBX_SME_STOP_BSS_RSP, u32body(9)), {eRADDSBAP_SME_STP_BSS_RSP}, nullptr},
        {"stop bss radio 2", nlMsg(CCD_ID_MAC, QBX_SME_STOP_BSS_RSP, u32body(0), 2), {}, "No Radio(2) Context Found"},
        {"measurement ok", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_RSP, u32body(0)), {eRADMEAS_MEAS_RSP_SCSS}, nullptr},
        {"measurement failed", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_RSP, u32body(2)), {eRADMEAS_MEAS_RSP_FAIL}, nullptr},
        {"set context ok", nlMsg(CCD_ID_MAC, QBX_SME_SET_CONTEXT_RSP, staBody(kSta, 0, 5, false)), {eSTAASC_CNTX_SCSS}, nullptr},
        {"set context failed", nlMsg(CCD_ID_MAC, QBX_SME_SET_CONTEXT_RSP, staBody(kSta, 4, 5, false)), {eSTAASC_CNTX_FAIL},
         "Set Context Failed - STA(0, 5) Result Code 4"},
        {"set context broadcast", nlMsg(CCD_ID_MAC, QBX_SME_SET_CONTEXT_RSP, staBody(kBroadcastMac(), 0, 0, false)), {},
         "Ignoring BroadCast Context Response for Radio (0)"},
        {"set context other address", nlMsg(CCD_ID_MAC, QBX_SME_SET_CONTEXT_RSP, staBody(kOther, 0, 5, false)), {},
         "Mac Addr mismatch for STA(0, 5)"},
        {"set context short", nlMsg(CCD_ID_MAC, QBX_SME_SET_CONTEXT_RSP, Bytes(kSta)), {}, "malformed"},
        {"disassoc answer", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_RSP, staBody(kSta, 0, 5, true)), {eSTADASC_DIS_ASC_RSP}, nullptr},
        {"disassoc answer radio-wide", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_RSP, staBody(kSta, 0, 0, true)), {}, nullptr},
        {"disassoc answer without counters", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_RSP, staBody(kSta, 0, 5, false)), {},
         "malformed"},
        {"disassoc answer other address", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_RSP, staBody(kOther, 0, 5, true)), {},
         "Mac Address mismatch for STA(0, 5)"},
        {"station left", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_IND, disassocInd(kSta, 5)), {eSTA_DIS_ASC_IND}, nullptr},
        {"unknown station left", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_IND, disassocInd(kSta, 7)), {},
         "No STA(7) Context Found in Radio(0)"},
        {"aid 300 left", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_IND, disassocInd(kSta, 300)), {}, "Invalid aid 300"},
        {"other station at the aid", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_IND, disassocInd(kOther, 5)), {},
         "Station mismatch"},
        {"station left, cut", nlMsg(CCD_ID_MAC, QBX_SME_DISASSOC_IND, disassocInd(kSta, 5, false)), {}, "malformed"},
    });
}

TEST_F(NlTest, MeasurementReportIsTakenWholeOrNotAtAll)
{
    // Set before the report arrives, because curChannelRssi is looked up for the current channel
    // while the report is taken: channel 40 is the second pair, with -51.
    radio->curChannel = 40;
    run({
        {"63 channels and 3 neighbours", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, measInd(63, 3)), {eRADMEAS_MEAS_IND},
         nullptr},
    });
    EXPECT_EQ(radio->measPeriod, 1000u);
    EXPECT_EQ(radio->numStas, 5);
    EXPECT_EQ(radio->channelUtilizations, 33);
    EXPECT_EQ(radio->numMeasChannels, 63);
    EXPECT_EQ(radio->curChannelRssi, -51);
    ASSERT_EQ(radio->numNeighbourBss, 3);
    EXPECT_EQ(radio->neighbourBss[2].rssi, -60);
    EXPECT_EQ(radio->neighbourBss[2].dataCount, 12);
    EXPECT_EQ(radio->neighbourWds[2].wds.numPath, 1);
    // Claims one neighbour but writes none, so that a description with an SSID length of 33 can be
    // appended in its place. No WDS record is needed after it, as reading stops at the SSID
    // length.
    Bytes badBss = measInd(2, 1, 0);
    bytes(badBss, bssDescr(36, 33));
    // The refused reports claim 64, 1, 1, 2 and 1 channels, so finding 63 afterwards shows that no
    // part of a report is stored before all of it has been decoded.
    run({
        {"64 channels", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, measInd(64, 0)), {}, "Invalid numChan - 64"},
        {"128 neighbours", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, measInd(1, 128, 0)), {}, "Invalid numBssWds - 128"},
        {"neighbours cut short", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, measInd(1, 3, 2)), {}, "report refused"},
        {"neighbour SSID of 33", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, badBss), {}, "Invalid SSID Length - 33"},
        {"radio 1", nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, measInd(1, 0), 1), {}, "No Radio(1) Context Found"},
    });
    // None of the refused reports touched the stored one.
    EXPECT_EQ(radio->numMeasChannels, 63);
    EXPECT_EQ(radio->numNeighbourBss, 3);
    EXPECT_EQ(radio->measPeriod, 1000u);
}

// Readers the messages do not use yet: one neighbour entry added to a
// report until it holds 127, {u8, u16, u16}, three bytes as they stand.
TEST(LimReaders, OfferedReaders)
{
    Kit kit;
    auto rep = std::make_unique<tHvxVemMeasReport>();
    rep->numBssWds = 0;
    Bytes entry = fullMeasInd();
    // Skips the period, the two 16-bit words, the channel count, 63 * 2 bytes of pairs and the
    // neighbour count, 139 bytes in all, so that the reader starts exactly at a BSS description.
    entry.erase(entry.begin(), entry.begin() + 4 + 4 + 1 + 126 + 4); // the first neighbour entry on
    tHvxVemReader r = vemReader(entry.data(), (int)entry.size());
    ASSERT_EQ(appendMeasBssWds(&r, rep.get()), 0);
    EXPECT_EQ(rep->numBssWds, 1u);
    EXPECT_EQ(rep->bss[0].rsnIe.len, 255);
    EXPECT_EQ(rep->wds[0].wds.numPath, 8);
    // With 127 entries the report is full. One more must be refused before anything is written
    // past the arrays, and the message names the count it would have reached, 128, while the
    // stored count stays at 127.
    rep->numBssWds = 127;
    r = vemReader(entry.data(), (int)entry.size());
    StderrCapture cap;
    EXPECT_EQ(appendMeasBssWds(&r, rep.get()), -1);
    EXPECT_NE(cap.text().find("Invalid numBssWds - 128"), std::string::npos) << cap.text();
    EXPECT_EQ(rep->numBssWds, 127u);

    // Eight bytes are used up exactly: 7, then 0x1234 and 0xABCD in big-endian order, then three
    // raw bytes. The second copy3Bytes finds nothing left and fails.
    Bytes b = {7, 0x12, 0x34, 0xAB, 0xCD, 1, 2, 3};
    r = vemReader(b.data(), (int)b.size());
    uint8_t one = 0, three[3] = {};
    uint16_t s1 = 0, s2 = 0;
    ASSERT_EQ(decodeBytePairShorts(&r, &one, &s1, &s2), 0);
    EXPECT_EQ(one, 7);
    EXPECT_EQ(s1, 0x1234);
    EXPECT_EQ(s2, 0xABCD);
    ASSERT_EQ(copy3Bytes(&r, three), 0);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(copy3Bytes(&r, three), -1);
    // The three values need 5 bytes, so 4 are one short and the read fails as a whole.
    r = vemReader(b.data(), 4);
    EXPECT_EQ(decodeBytePairShorts(&r, &one, &s1, &s2), -1);
}

// ---- association admission ----

struct AssocOpts {
    Bytes mac = kSta;
    uint16_t aid = 5;
    std::string ssid = "HvxNet";
    // -1 writes the true length of ssid. Any other value is written as given, while the characters
    // that follow stay the same, so the length can claim more than the message holds.
    int ssidLenByte = -1;
    Bytes ie;
    uint32_t bpInd = 0;
    uint32_t authType = 0;
    uint32_t dot11b = 0;
    int numBss = 0;
    bool fullBss = false;
    bool reassoc = false;
    Bytes prevAp = {0, 1, 2, 3, 4, 5};
};

// A reassociation puts the previous AP's address between the station address and the aid, moving
// every later field by 6 bytes: the aid is at offset 6 in an association and at 12 in a
// reassociation.
Bytes assocBody(const AssocOpts &o)
{
    Bytes b = o.mac;
    if (o.reassoc)
        bytes(b, o.prevAp);
    be16(b, o.aid);
    // This word comes back as assocWord in the station context, where RefusalsCarryTheirStatus
    // checks for 77.
    be16(b, 77);
    be32(b, 0x101);
    be32(b, o.bpInd);
    be32(b, 0x102);
    be32(b, 1);
    be32(b, o.authType);
    be16(b, 0);
    be16(b, 0);
    be32(b, (uint32_t)o.numBss);
    for (int i = 0; i < o.numBss; i++)
        bytes(b, o.fullBss ? fullBssDescr(i) : bssDescr(36 + 4 * i));
    b.push_back((uint8_t)(o.ssidLenByte >= 0 ? o.ssidLenByte : (int)o.ssid.size()));
    text(b, o.ssid);
    be16(b, (uint16_t)o.ie.size());
    bytes(b, o.ie);
    be16(b, 0x0100);
    be32(b, o.dot11b);
    b.push_back(1);
    be32(b, 1);
    bytes(b, {3, 20});
    b.push_back(2);
    bytes(b, {36, 40});
    return b;
}

// The radio allows open authentication and 11b stations, so a refusal in these tests comes from
// what the test itself changed. The access list does not belong to the kit and outlives it, so it
// is freed both before and after each test.
struct AdmissionTest : NlTest {
    void SetUp() override
    {
        NlTest::SetUp();
        uint32_t mode = 0;
        hvxSsmSecModeSetAuthType(&mode, HVX_SSM_AUTH_OPEN, 1);
        radio->secMode = mode;
        radio->adminDot11bStaFlag = 1;
        hvxSsmFreeLocalMacAcl();
    }
    void TearDown() override { hvxSsmFreeLocalMacAcl(); }
    // Sends the indication; returns the confirm status, or -1 when none came.
    long indicate(const AssocOpts &o) { return indicateMsg(o, nlMsg(CCD_ID_MAC, o.reassoc ? QBX_SME_REASSOC_IND : QBX_SME_ASSOC_IND, assocBody(o))); }
    // Delivers a ready-made message and checks the confirm against o: its type, the 6-byte
    // address, the status at offset 6 and the aid at offset 10 of a 19-byte body. o must therefore
    // describe what m carries, even when m was not built from it.
    long indicateMsg(const AssocOpts &o, const Bytes &m, bool viaSocket = false)
    {
        if (viaSocket)
            toVem(m);
        else
            vemDispatchNlMsg(kit.node, m.data(), (int)m.size());
        Bytes cnf = kit.nlRecv(100);
        if (!cnf.empty() && msgTypeOf(cnf) == eNS_FIL_DEL_AUTH_SPEC_REQ) {
            // An admitted address first loses any filter an earlier life left.
            Bytes del = bodyOf(cnf);
            EXPECT_EQ(Bytes(del.end() - 6, del.end()), o.mac);
            cnf = kit.nlRecv(100);
        }
        if (cnf.empty())
            return -1;
        EXPECT_EQ(msgTypeOf(cnf), o.reassoc ? QBX_SME_REASSOC_CNF : QBX_SME_ASSOC_CNF);
        Bytes body = bodyOf(cnf);
        EXPECT_EQ(body.size(), 19u);
        EXPECT_EQ(Bytes(body.begin(), body.begin() + 6), o.mac);
        EXPECT_EQ(get16(body, 10), o.aid);
        return (long)get32(body, 6);
    }
};

// The largest association indication (127 BSS descriptions) and the
// largest measurement report arrive through vem's netlink socket and are
// taken whole.
TEST_F(AdmissionTest, LargestMessagesAreTakenWhole)
{
    AssocOpts o;
    o.numBss = 127;
    o.fullBss = true;
    Bytes assoc = nlMsg(CCD_ID_MAC, QBX_SME_ASSOC_IND, assocBody(o));
    // 127 descriptions of 379 bytes are 48133 bytes on their own, so the bound proves that the
    // full-size descriptions were used.
    ASSERT_GT(assoc.size(), 48000u);
    EXPECT_EQ(indicateMsg(o, assoc, true), 0);
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eSTA_ASC_IND});
    tHvxVemStaContext *sta = getStaContext(kit.node, 0, o.aid);
    ASSERT_NE(sta, nullptr);
    ASSERT_EQ(sta->numBss, 127u);
    // The last description has channel 126, its own index, which shows that the decoder stayed
    // aligned through all 127 entries.
    EXPECT_EQ(sta->bssList[126].channel, 126);
    EXPECT_EQ(sta->bssList[126].rsnIe.len, 255);
    kit.freePosted();
    // The posted event was freed without being handled, so no state machine will end this station.
    // The test makes up the arguments such an event would carry and releases the context itself.
    tHvxVemEventArgs clean{};
    clean.node = kit.node;
    clean.ctx = sta;
    clean.radioIdx = 0;
    cleanUpStaContext(&clean);

    toVem(nlMsg(CCD_ID_MAC, QBX_SME_MEASUREMENT_IND, fullMeasInd()));
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eRADMEAS_MEAS_IND});
    EXPECT_EQ(radio->numMeasChannels, 63);
    ASSERT_EQ(radio->numNeighbourBss, 127);
    EXPECT_EQ(radio->neighbourWds[126].wds.numPath, 8);
    kit.freePosted();
}

// The fuzz target's seeds of the largest messages (make_fuzz_seeds.py) are
// each exactly at their limit, and vem takes them whole, so fuzzing starts
// from full-size messages that reach past the decoders.
TEST_F(AdmissionTest, LargestFuzzSeedsAreTakenWhole)
{
    auto seed = [](const char *name) {
        std::ifstream in(std::string(VEM_FUZZ_SEEDS) + "/" + name, std::ios::binary);
        Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A seed file that cannot be opened gives an empty message, and the size assertion that
        // follows reports it.
        if (!b.empty())
            b.erase(b.begin()); // the byte that picks the target's path
        return b;
    };
    Bytes reassoc = seed("reassoc_max");
    ASSERT_EQ(reassoc.size(), (size_t)(HVX_NL_MSG_HDR_LEN + HVX_VEM_REASSOC_IND_MAX));
    // o only tells indicateMsg what to expect, so the seed has to carry kSta and aid 5 for the
    // confirm to match.
    AssocOpts o;
    o.reassoc = true;
    {
        StderrCapture cap;
        // Decoded whole, the station is refused only at admission: its
        // 32-byte SSID names no network of the radio.
        EXPECT_NE(indicateMsg(o, reassoc), -1);
        // Status alone would not tell a decoding failure from a refusal at admission, hence the
        // look at the log. The station's own name beginning with "Any" does not help it: that
        // prefix is a wildcard in the radio's table, as a row of RefusalsCarryTheirStatus shows,
        // not in a request.
        EXPECT_EQ(cap.text().find("malformed"), std::string::npos) << cap.text();
        EXPECT_NE(cap.text().find("SSID Anyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy registry not found"), std::string::npos)
            << cap.text();
    }
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{});

    Bytes meas = seed("meas_max");
    // The limit here already includes the 4 header bytes that the length field counts, so only the
    // netlink header is added to it.
    ASSERT_EQ(meas.size(), (size_t)(HVX_NL_HDR_LEN + HVX_VEM_NL_MSG_LEN_MAX));
    toVem(meas);
    EXPECT_EQ(kit.drain(), std::vector<uint32_t>{eRADMEAS_MEAS_IND});
    EXPECT_EQ(radio->numMeasChannels, 63);
    ASSERT_EQ(radio->numNeighbourBss, 127);
    EXPECT_EQ(radio->neighbourBss[126].rsnIe.len, 255);
    EXPECT_EQ(radio->neighbourWds[126].wds.numPath, 8);
    kit.freePosted();
}

// An association indication refused before it could be decoded is still
// answered with status 500, so the station does not wait for nothing.
TEST_F(AdmissionTest, IndicationRefusedUnreadIsAnswered)
{
    AssocOpts o;
    Bytes claimsMore = nlMsg(CCD_ID_MAC, QBX_SME_ASSOC_IND, assocBody(o), 0, 40);
    EXPECT_EQ(indicateMsg(o, claimsMore), 500);
    AssocOpts re;
    re.reassoc = true;
    // An aid other than the default, in a reassociation, shows that the answer reads the aid from
    // the right offset even though the message as a whole was refused.
    re.aid = 9;
    Bytes body = assocBody(re);
    // Padding takes the body one byte past the longest that Framing shows to be dispatched. The
    // length field is truthful, so the size alone causes the refusal.
    body.resize(fullMeasInd().size() + 1, 0);
    EXPECT_EQ(indicateMsg(re, nlMsg(CCD_ID_MAC, QBX_SME_REASSOC_IND, body)), 500);
    std::vector<tHvxVemEventArgs *> all;
    // Takes event arguments until none are left, so the next indication, itself well formed,
    // cannot be passed on and must still be answered with 500.
    for (tHvxVemEventArgs *a; (a = allocEventArgs(kit.node)) != nullptr;)
        all.push_back(a);
    EXPECT_EQ(indicate(o), 500);
    // Returned before the fixture is used further, as the test took them from the same pool that
    // vem's own events use.
    for (tHvxVemEventArgs *a : all)
        freeEventArgs(a);
    EXPECT_TRUE(kit.drain().empty());
    EXPECT_EQ(getStaContext(kit.node, 0, o.aid), nullptr);
}

TEST_F(AdmissionTest, RefusalsCarryTheirStatus)
{
    // status is what indicate() must return: 0 admitted, 514 turned down by SSID, authentication
    // type or station limit, 18 for an 11b station that is not allowed, 500 for a message that
    // cannot be decoded, and -1 when it is dropped without a confirm. setup may be null.
    struct Row {
        const char *name;
        AssocOpts o;
        long status;
        std::function<void(Kit &)> setup;
    };
    std::vector<Row> rows;
    {
        AssocOpts o; o.ssid = "Other"; rows.push_back({"unknown SSID", o, 514, nullptr});
    }
    {
        AssocOpts o; o.ssid = ""; rows.push_back({"empty SSID", o, 514, nullptr});
    }
    {
        // The same empty SSID is refused in the row before; the bridge peer indication is what
        // lets it through.
        AssocOpts o; o.ssid = ""; o.bpInd = 1; rows.push_back({"bridge peer with empty SSID", o, 0, nullptr});
    }
    {
        AssocOpts o; o.ssid = "Whatever";
        // The new name has the same 6 characters as "HvxNet", so the length stored beside it
        // remains right.
        rows.push_back({"Any prefix matches all", o, 0, [](Kit &k) { memcpy(k.radio->ssidTable[0].ssid, "AnyNet", 6); }});
    }
    {
        // 128 counted associations are the limit already reached, so this station is refused
        // although everything else about it fits.
        AssocOpts o; rows.push_back({"limit reached", o, 514, [](Kit &k) { k.node->numAssoc = 128; }});
    }
    {
        AssocOpts o; o.authType = 1; rows.push_back({"shared key not allowed", o, 514, nullptr});
    }
    {
        // The administrative flag that bars 11b stations takes effect on channel 11 but not on
        // channel 36, where the next row is admitted with the same flag.
        AssocOpts o; o.dot11b = 1;
        rows.push_back({"11b on channel 11", o, 18, [](Kit &k) { k.radio->curChannel = 11; k.radio->adminDot11bStaFlag = 0; }});
    }
    {
        AssocOpts o; o.dot11b = 1;
        rows.push_back({"11b on channel 36", o, 0, [](Kit &k) { k.radio->adminDot11bStaFlag = 0; }});
    }
    {
        AssocOpts o; o.ssidLenByte = 33; rows.push_back({"SSID length 33", o, 500, nullptr});
    }
    {
        // Only 24 bytes follow the length byte in this message, so 200 would read far beyond its
        // end.
        AssocOpts o; o.ssidLenByte = 200; rows.push_back({"SSID length past the end", o, 500, nullptr});
    }
    {
        AssocOpts o; o.numBss = 2; rows.push_back({"with two BSS descriptions", o, 0, nullptr});
    }
    {
        // 255 is the highest aid taken; 256 is dropped in the next row without an answer, as is
        // aid 1.
        AssocOpts o; o.aid = 255; rows.push_back({"aid 255", o, 0, nullptr});
    }
    {
        AssocOpts o; o.aid = 256; rows.push_back({"aid 256 dropped", o, -1, nullptr});
    }
    {
        AssocOpts o; o.aid = 1; rows.push_back({"aid 1 dropped", o, -1, nullptr});
    }
    {
        AssocOpts o; rows.push_back({"radio disabled", o, -1, [](Kit &k) { k.radio->opStatus = 0; }});
    }
    {
        AssocOpts o; rows.push_back({"radio not AP", o, -1, [](Kit &k) { k.radio->curPersona = 2; }});
    }
    {
        AssocOpts o; o.reassoc = true; rows.push_back({"reassociation", o, 0, nullptr});
    }
    for (Row &r : rows) {
        SCOPED_TRACE(r.name);
        Kit &k = kit;
        // Puts back whatever an earlier row's setup changed, so the rows do not depend on each
        // other. It must come before r.setup, which would otherwise be undone.
        radio->opStatus = 1;
        radio->curPersona = 1;
        radio->curChannel = 36;
        radio->adminDot11bStaFlag = 1;
        memcpy(radio->ssidTable[0].ssid, "HvxNet", 6);
        k.node->numAssoc = 0;
        if (r.setup)
            r.setup(k);
        EXPECT_EQ(indicate(r.o), r.status);
        std::vector<uint32_t> want;
        // Only an admitted station posts an event, and reassociation has one of its own; for each
        // refusal the expected list stays empty.
        if (r.status == 0)
            want = {r.o.reassoc ? (uint32_t)eSTA_RE_ASC_IND : (uint32_t)eSTA_ASC_IND};
        std::vector<uint32_t> got = k.drain();
        EXPECT_EQ(got, want);
        if (r.status == 0) {
            tHvxVemStaContext *sta = getStaContext(k.node, 0, r.o.aid);
            ASSERT_NE(sta, nullptr);
            EXPECT_EQ(sta->assocWord, 77);
            EXPECT_EQ(sta->ssidLen, r.o.ssid.size());
            tHvxVemEventArgs clean{};
            clean.node = k.node;
            clean.ctx = sta;
            clean.radioIdx = 0;
            // The station is removed before the next row, since most rows use aid 5 and would
            // otherwise meet the instance left by an earlier one.
            cleanUpStaContext(&clean);
        }
        k.freePosted();
        EXPECT_EQ(k.node->numEventArgs, 0);
        // Empties the peer socket of any messages sent during cleanup, so the first one the next
        // row receives is an answer to its own indication.
        while (!k.nlRecv(10).empty()) {
        }
    }
}

TEST_F(AdmissionTest, LocalMacAccessList)
{
    // Mode 1 admits only the listed addresses and mode 2, set further down, refuses exactly those.
    // The same two stations are tried under both, so their results must swap.
    kit.writeFile("/var/1x.conf", "localMacAcl=1\nlocalMacAclCount=1\nlocalMacAcl.1=02:11:22:33:44:55\n");
    ASSERT_EQ(hvxSsmInitStaticConf(nullptr), 0);
    AssocOpts listed;
    AssocOpts unlisted;
    unlisted.mac = kOther;
    unlisted.aid = 6;
    EXPECT_EQ(indicate(listed), 0);
    EXPECT_EQ(indicate(unlisted), 514);
    kit.freePosted();
    tHvxVemEventArgs clean{};
    clean.node = kit.node;
    clean.ctx = getStaContext(kit.node, 0, 5);
    clean.radioIdx = 0;
    // Removes the admitted station before the mode changes, so the second half starts without an
    // instance of it at aid 5.
    cleanUpStaContext(&clean);
    kit.writeFile("/var/1x.conf", "localMacAcl=2\nlocalMacAclCount=1\nlocalMacAcl.1=02:11:22:33:44:55\n");
    ASSERT_EQ(hvxSsmInitStaticConf(nullptr), 0);
    EXPECT_EQ(indicate(listed), 514);
    EXPECT_EQ(indicate(unlisted), 0);
    kit.freePosted();
    // Under mode 2 it is the unlisted station, at aid 6, that was admitted and needs releasing;
    // the other arguments are reused unchanged.
    clean.ctx = getStaContext(kit.node, 0, 6);
    cleanUpStaContext(&clean);
}

TEST_F(AdmissionTest, MalformedIndicationKeepsTheOlderInstance)
{
    AssocOpts o;
    ASSERT_EQ(indicate(o), 0);
    kit.freePosted();
    tHvxVemStaContext *old = getStaContext(kit.node, 0, 5);
    ASSERT_NE(old, nullptr);
    AssocOpts bad;
    // The second indication has the same address and aid as the first but claims a 40-byte SSID.
    // It has to be decoded completely before the older station is replaced, or a broken message
    // could end a working association.
    bad.ssidLenByte = 40;
    EXPECT_EQ(indicate(bad), 500);
    // The same pointer shows that the first context is still in place, not one removed and
    // allocated anew under the same aid.
    EXPECT_EQ(getStaContext(kit.node, 0, 5), old);
    tHvxVemEventArgs clean{};
    clean.node = kit.node;
    clean.ctx = old;
    clean.radioIdx = 0;
    cleanUpStaContext(&clean);
}

} // namespace
