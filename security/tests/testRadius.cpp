// RADIUS client message layer: building, hiding, checking answers.
#include <gtest/gtest.h>

#include <cstring>

#include "hvxRad.h"
#include "hvxSsmCrypto.h"
#include "radTestUtil.h"

namespace {

Bytes gAuth; // the Request Authenticator the random source hands out
// Repeats gAuth over whatever length is asked for, so a 16-byte draw gets exactly the chosen
// authenticator. gAuth must not be empty then, or the modulo divides by zero.
int authFill(unsigned char *buf, size_t len)
{
    for (size_t i = 0; i < len; i++) buf[i] = gAuth[i % gAuth.size()];
    return 0;
}

// Scope guard: authFill is installed only while an instance lives. gAuth and the source are
// global, so instances must not be nested; the inner destructor would also take the source away
// from the outer one.
struct FixedRandom {
    explicit FixedRandom(const Bytes &a)
    {
        gAuth = a;
        hvxSsmSetRandomSource(authFill);
    }
    ~FixedRandom() { hvxSsmSetRandomSource(nullptr); }
};

Bytes msgBytes(tHvxRadMsg *m)
{
    const uint8_t *b;
    int n = hvxRadGetMsg(m, &b);
    return Bytes(b, b + n);
}

// Attributes of a message as (type, value) pairs.
std::vector<std::pair<int, Bytes>> attrsOf(const Bytes &m)
{
    std::vector<std::pair<int, Bytes>> r;
    // Attributes start after the 20-byte header. Each step uses the attribute's own length byte,
    // which counts its two header bytes, so the message must be well formed: a length of 0 would
    // never advance.
    for (size_t off = 20; off + 2 <= m.size(); off += m[off + 1])
        r.push_back({m[off], Bytes(m.begin() + off + 2, m.begin() + off + m[off + 1])});
    return r;
}

tHvxAsfPacket *packetOf(const Bytes &b)
{
    tHvxAsfPacket *p = nullptr;
    // The 16 spare bytes let a test hand over a packet longer than the protocol allows, such as
    // the 4097-byte answer below.
    hvxAsfPacketAllocateExplicit(&p, HVX_RAD_MAX_PKT_LEN + 16, 0);
    hvxAsfPacketAppendBytes(p, b.data(), (int)b.size());
    return p;
}

const Bytes kRfcAuth = hex("0f403f94739780 57bd83d5cb98f4227a");

// The request here carries a Message-Authenticator that the RFC's example lacks. The RFC's
// Access-Accept verifies all the same, because a Response Authenticator covers the Request
// Authenticator, not the request's attributes.
TEST(Radius, Rfc2865UserPasswordHidingAndResponseAuthenticator)
{
    FixedRandom r(kRfcAuth);
    tHvxRadMsg *req = nullptr;
    ASSERT_EQ(0, hvxRadCreateRequest(&req, 1, 0));
    ASSERT_EQ(0, hvxRadAddAttr(req, 1, 4, "nemo"));
    // The password is only staged here: hiding it needs the secret, which first arrives with
    // hvxRadProtectRequest. That is why type 2 ends up fourth although it is added second.
    ASSERT_EQ(0, hvxRadAddAttr(req, 2, 10, "arctangent"));
    ASSERT_EQ(0, hvxRadAddAttr(req, 4, 4, hex("c0a80110").data()));
    ASSERT_EQ(0, hvxRadAddAttr(req, 5, 4, hex("00000003").data()));
    ASSERT_EQ(0, hvxRadProtectRequest(req, (const uint8_t *)"xyzzy5461", 9));
    Bytes m = msgBytes(req);
    EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 20), kRfcAuth);
    auto a = attrsOf(m);
    ASSERT_EQ(5u, a.size());
    EXPECT_EQ(2, a[3].first); // User-Password follows the attributes added before protection
    // The 10 bytes of "arctangent" are padded with zeros to 16 and XORed with the MD5 of secret
    // and Request Authenticator, which gives one block.
    EXPECT_EQ(a[3].second, hex("0dbe708d93d413ce3196e43f782a0aee"));
    EXPECT_EQ(80, a[4].first);
    // The Message-Authenticator is HMAC-MD5 of the request with its value zero.
    Bytes z = m;
    memset(z.data() + m.size() - 16, 0, 16);
    unsigned char d[16];
    unsigned int dl;
    HMAC(EVP_md5(), "xyzzy5461", 9, z.data(), z.size(), d, &dl);
    EXPECT_EQ(a[4].second, Bytes(d, d + 16));

    // The RFC's Access-Accept to that request.
    Bytes accept = hex("0200002686fe220e7624ba2a1005f6bf9b55e0b2"
                       "06060000000 10f06000000000e06c0a80103");
    tHvxRadMsg *resp = nullptr;
    tHvxAsfPacket *p = packetOf(accept);
    ASSERT_EQ(0, hvxRadCreateResponse(&resp, p));
    EXPECT_EQ(0, hvxRadVerifyResponse(resp, req, (const uint8_t *)"xyzzy5461", 9));
    EXPECT_EQ(HVX_RAD_RC_BAD_RESP_AUTH, hvxRadVerifyResponse(resp, req, (const uint8_t *)"xyzzy5462", 9));
    // Verification hashes with the Request Authenticator in bytes 4 to 19; this shows that none of
    // it remains in the message, after a success or a failure.
    EXPECT_EQ(accept, Bytes(resp->data, resp->data + resp->length)); // left as received
    const uint8_t *v;
    EXPECT_EQ(4, hvxRadGetAttr(resp, 14, &v));
    EXPECT_EQ(HVX_RAD_RC_ATTR_NOT_FOUND, hvxRadGetAttr(resp, 18, &v));
    EXPECT_EQ(nullptr, v);
    // An absent EAP-Message is reported as length 0, not as HVX_RAD_RC_ATTR_NOT_FOUND like the
    // absent type 18, so callers must allow for both.
    EXPECT_EQ(0, hvxRadGetAttr(resp, 79, &v));
    hvxRadFree(resp);
    hvxRadFree(req);
}

TEST(Radius, BuildingLimits)
{
    tHvxRadMsg *req = nullptr;
    ASSERT_EQ(0, hvxRadCreateRequest(&req, 1, 1));
    Bytes eap(600, 0x55);
    // The length byte of an attribute also counts its two header bytes, leaving 253 for the value:
    // 600 splits into 253 + 253 + 94.
    ASSERT_EQ(0, hvxRadAddAttr(req, 79, 600, eap.data()));
    auto a = attrsOf(msgBytes(req));
    ASSERT_EQ(3u, a.size());
    EXPECT_EQ(253u, a[0].second.size());
    EXPECT_EQ(253u, a[1].second.size());
    EXPECT_EQ(94u, a[2].second.size());
    hvxRadFree(req);

    // The largest value that still fits once split, and one byte more.
    ASSERT_EQ(0, hvxRadCreateRequest(&req, 1, 1));
    // Every started 253-byte piece costs two header bytes. With a 4096-byte limit the room is 4076
    // and the loop stops at 4044: 16 pieces, 32 header bytes, 4044 + 32 = 4076.
    int room = HVX_RAD_MAX_PKT_LEN - req->length, fits = room;
    while (fits + 2 * ((fits + 252) / 253) > room) fits--;
    Bytes big(fits + 1, 1);
    EXPECT_EQ(HVX_RAD_RC_PKT_TOO_LONG, hvxRadAddAttr(req, 18, fits + 1, big.data()));
    // A refused value must leave no pieces behind: the length is still the bare header, so the
    // next call can fill the message to its last byte.
    EXPECT_EQ(20, req->length);
    EXPECT_EQ(0, hvxRadAddAttr(req, 18, fits, big.data()));
    EXPECT_EQ(HVX_RAD_MAX_PKT_LEN, req->length);
    hvxRadFree(req);

    ASSERT_EQ(0, hvxRadCreateRequest(&req, 1, 1));
    EXPECT_EQ(-3, hvxRadAddAttr(req, 18, 0, big.data()));
    EXPECT_EQ(-3, hvxRadAddAttr(req, 256, 1, big.data()));
    EXPECT_EQ(-4, hvxRadAddAttr(nullptr, 1, 1, big.data()));
    // Padding goes up to the next multiple of 16 and adds no block to a full one; 200 bytes are
    // cut to 128, the longest password RFC 2865 allows. All three go into the same request, so
    // each add replaces the staged password instead of extending it.
    for (auto [len, staged] : {std::pair{10, 16}, {16, 16}, {200, 128}}) {
        Bytes pw(len, 'p');
        ASSERT_EQ(0, hvxRadAddAttr(req, 2, len, pw.data()));
        EXPECT_EQ(staged, hvxAsfPacketGetLen(req->stagedPassword));
    }
    hvxRadFree(req);
}

// A protected EAP request of identifier 7 and an answer builder for it.
struct EapExchange {
    std::string secret = "s3cret-shared";
    tHvxRadMsg *req = nullptr;
    Bytes auth = seq(0x31, 0x40);
    Bytes eapSuccess = hex("03070004");
    // The fixed random source lives only until the constructor returns, so creating and protecting
    // both happen here. The request then carries auth, which answer() signs against.
    EapExchange(bool withEap = true)
    {
        FixedRandom r(auth);
        EXPECT_EQ(0, hvxRadCreateRequest(&req, 1, 7));
        hvxRadAddAttr(req, 1, 4, "user");
        if (withEap) hvxRadAddAttr(req, 79, 5, hex("0207000501").data());
        else hvxRadAddAttr(req, 2, 4, "pass");
        EXPECT_EQ(0, hvxRadProtectRequest(req, (const uint8_t *)secret.data(), (int)secret.size()));
    }
    ~EapExchange() { hvxRadFree(req); }
    // maAt counts the attributes that precede the Message-Authenticator: 0 puts it first, -1
    // leaves it out. The default id is the request's own.
    Bytes answer(int code, std::vector<Bytes> attrs, int maAt, int id = 7)
    {
        return signedAnswer(code, id, attrs, auth, secret, maAt);
    }
    // Parse and check; the first failing step's code.
    int check(const Bytes &b, tHvxRadMsg **keep = nullptr)
    {
        tHvxRadMsg *resp = nullptr;
        tHvxAsfPacket *p = packetOf(b);
        int rc = hvxRadCreateResponse(&resp, p);
        // After a refused parse the packet is still the caller's and is freed here; after a
        // successful one it belongs to resp and must not be freed separately.
        if (rc != 0) {
            hvxAsfPacketFree(p);
            return rc;
        }
        rc = hvxRadVerifyResponse(resp, req, (const uint8_t *)secret.data(), (int)secret.size());
        // *keep is set only when the answer verifies, and the caller then frees it. Otherwise the
        // response is freed here and *keep stays as it was.
        if (keep && rc == 0) *keep = resp;
        else hvxRadFree(resp);
        return rc;
    }
};

TEST(Radius, MessageAuthenticatorIsCheckedWhereverItStands)
{
    EapExchange x;
    Bytes eap = attr(79, x.eapSuccess);
    EXPECT_EQ(0, x.check(x.answer(2, {eap}, 0)));  // first, as current servers send it
    EXPECT_EQ(0, x.check(x.answer(2, {eap}, 1)));  // last
    EXPECT_EQ(0, x.check(x.answer(11, {attr(18, str("hi")), eap}, 1))); // in the middle
    Bytes wrong = x.answer(2, {eap}, 0);
    wrong[22] ^= 1; // the Message-Authenticator value, Response Authenticator recomputed
    Bytes toHash = cat(wrong, str(x.secret));
    // The Response Authenticator is the MD5 of the message with the Request Authenticator in bytes
    // 4 to 19, followed by the secret. So auth goes in before the bytes to hash are gathered, and
    // the digest then overwrites it. Without a matching digest the answer would be wrong in two
    // ways and the result would not show which check caught it.
    memcpy(wrong.data() + 4, x.auth.data(), 16);
    toHash = cat(wrong, str(x.secret));
    MD5(toHash.data(), toHash.size(), wrong.data() + 4);
    EXPECT_EQ(HVX_RAD_RC_BAD_MSG_AUTH, x.check(wrong));
}

// The -3 cases fail in parsing, which is given no secret; the named codes come from verification.
// A length changed after signing therefore does not blur the reason for a -3.
TEST(Radius, HostileAnswersAreRefusedWithAReason)
{
    EapExchange x;
    Bytes eap = attr(79, x.eapSuccess);
    Bytes ok = x.answer(2, {eap}, 0);
    // Rewrites just the length field, big-endian, and leaves the real size and the signatures
    // alone. b is a copy, so ok stays usable for the next case.
    auto withLength = [](Bytes b, int len) {
        b[2] = (uint8_t)(len >> 8);
        b[3] = (uint8_t)len;
        return b;
    };
    std::vector<Bytes> many;
    for (int i = 0; i < 25; i++) many.push_back(attr(18, str("x")));
    // The Message-Authenticator is one of the 24 attributes a message may hold.
    std::vector<Bytes> twentyFour(many.begin(), many.begin() + 24);
    Bytes twoMa = x.answer(2, {eap, attr(80, Bytes(16, 0))}, 0);
    Bytes respAuthWrong = ok;
    respAuthWrong[10] ^= 0x80;
    Bytes big = withLength(cat(ok, Bytes(4097 - ok.size(), 0)), 4097);
    struct {
        const char *name;
        Bytes answer;
        int rc;
        // Part of the line expected on stderr. Many cases share -3, so this text is what tells one
        // reason from another.
        const char *log;
    } cases[] = {
        {"under 20 bytes", Bytes(ok.begin(), ok.begin() + 19), -3, "shorter than its header"},
        {"length 19", withLength(ok, 19), -3, "outside 20 to 4096"},
        {"length 4097", big, -3, "outside 20 to 4096"},
        {"length above what arrived", Bytes(ok.begin(), ok.end() - 1), -3, "bytes arrived"},
        {"attribute length 1", x.answer(2, {eap, Bytes{18, 1}}, 0), -3, "has length 1"},
        {"attribute length 0", x.answer(2, {eap, Bytes{18, 0}}, 0), -3, "has length 0"},
        {"attribute runs past the end", withLength(cat(ok, Bytes{18, 9, 1}), (int)ok.size() + 3),
         -3, "runs past the end"},
        {"attribute header cut", withLength(cat(ok, Bytes{18}), (int)ok.size() + 1), -3,
         "runs past the end"},
        {"Message-Authenticator of length 10", x.answer(2, {eap, attr(80, Bytes(8, 0))}, -1), -3,
         "Message-Authenticator of length 10"},
        {"Message-Authenticator repeated", twoMa, -3, "Message-Authenticator repeated"},
        {"code 4", x.answer(4, {eap}, 0), -3, "code 4"},
        {"25 attributes", x.answer(11, many, 0), -3, "more than 24 attributes"},
        {"24 attributes and a Message-Authenticator", x.answer(11, twentyFour, 24), -3,
         "more than 24 attributes"},
        {"EAP length 3", x.answer(11, {attr(79, hex("010700030d"))}, 0), -3, "EAP length 3"},
        {"EAP length above the bytes", x.answer(11, {attr(79, hex("01070020"))}, 0), -3,
         "EAP length 32"},
        {"wrong Response Authenticator", respAuthWrong, HVX_RAD_RC_BAD_RESP_AUTH,
         "wrong Response Authenticator"},
        {"other Identifier", x.answer(2, {eap}, 0, 8), HVX_RAD_RC_ID_MISMATCH, "request has ID 7"},
        {"EAP answer without Message-Authenticator", x.answer(2, {eap}, -1), HVX_RAD_RC_BAD_MSG_AUTH,
         "EAP without Message-Authenticator"},
        {"Accept to an EAP request without Message-Authenticator", x.answer(2, {}, -1),
         HVX_RAD_RC_BAD_MSG_AUTH, "EAP without Message-Authenticator"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        int rc = x.check(c.answer);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.rc, rc);
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
    }
    // 23 attributes and the Message-Authenticator are within the bound.
    std::vector<Bytes> twentyThree(many.begin(), many.begin() + 23);
    // Runs on the same request after all the refusals, so it also shows that a refused answer does
    // not spoil the request for a good one that follows.
    EXPECT_EQ(0, x.check(x.answer(11, twentyThree, 23)));
    // A PAP request's answer may come without Message-Authenticator.
    EapExchange pap(false);
    EXPECT_EQ(0, pap.check(pap.answer(2, {}, -1)));
}

TEST(Radius, EapReassemblyAndAttributes)
{
    EapExchange x;
    // EAP Request, identifier 7, length 0x012c = 300, type 4. The resize supplies the bytes that
    // this length promises; they then travel as pieces of 253 and 47.
    Bytes eap = hex("0107012c04");
    eap.resize(300, 0xab);
    Bytes a1(eap.begin(), eap.begin() + 253), a2(eap.begin() + 253, eap.end());
    tHvxRadMsg *resp = nullptr;
    ASSERT_EQ(0, x.check(x.answer(11, {attr(24, str("st1")), attr(79, a1), attr(79, a2),
                                       attr(24, str("st2"))}, 0), &resp));
    const uint8_t *v;
    ASSERT_EQ(300, hvxRadGetAttr(resp, 79, &v));
    EXPECT_EQ(Bytes(v, v + 300), eap);
    ASSERT_EQ(3, hvxRadGetAttr(resp, 24, &v));
    EXPECT_EQ(Bytes(v, v + 3), str("st2")); // the later of two
    EXPECT_EQ(11, hvxRadGetCode(resp));
    EXPECT_EQ(7, hvxRadGetId(resp));
    hvxRadFree(resp);
}

TEST(Radius, MsMppeKeysDecrypt)
{
    EapExchange x;
    Bytes send = seq(0x10, 0x2f), recv = seq(0x50, 0x6f); // 32-byte keys
    // Plaintext layout of RFC 2548: a length byte, the key, zeros up to whole 16-byte blocks. A
    // 32-byte key makes 33 bytes, rounded up to 48.
    auto plain = [](const Bytes &k) {
        Bytes p = cat(Bytes{(uint8_t)k.size()}, k);
        p.resize((p.size() + 15) / 16 * 16, 0);
        return p;
    };
    Bytes sendAttr = msVendor(16, mppeValue(plain(send), x.auth, x.secret, 1));
    Bytes recvAttr = msVendor(17, mppeValue(plain(recv), x.auth, x.secret, 2));
    tHvxRadMsg *resp = nullptr;
    ASSERT_EQ(0, x.check(x.answer(2, {attr(79, x.eapSuccess), sendAttr, recvAttr}, 0), &resp));
    tHvxAsfPacket *s, *r;
    hvxRadGetMsMppeKeys(resp, &s, &r);
    ASSERT_TRUE(s && r);
    uint8_t *b;
    int n = hvxAsfPacketGetBytes(s, &b);
    EXPECT_EQ(Bytes(b, b + n), send);
    n = hvxAsfPacketGetBytes(r, &b);
    EXPECT_EQ(Bytes(b, b + n), recv);
    hvxRadFree(resp);

    // Key length bytes outside len-16..len-1 and a String that is not whole blocks.
    struct {
        // Each value is 32 bytes: a length byte and 31 more. 16 is the shortest key that needs two
        // blocks; 32 claims a byte beyond the end; 15 would have fitted in one block with its
        // length byte.
        Bytes plainValue;
        bool kept;
    } cases[] = {
        {cat(Bytes{16}, Bytes(31, 7)), true},
        {cat(Bytes{32}, Bytes(31, 7)), false},
        {cat(Bytes{15}, Bytes(31, 7)), false},
    };
    for (auto &c : cases) {
        Bytes a = msVendor(16, mppeValue(c.plainValue, x.auth, x.secret, 3));
        ASSERT_EQ(0, x.check(x.answer(2, {attr(79, x.eapSuccess), a, recvAttr}, 0), &resp));
        hvxRadGetMsMppeKeys(resp, &s, &r);
        EXPECT_EQ(c.kept, s != nullptr);
        // recvAttr is good in every case, so a null r comes from the refused Send key alone.
        EXPECT_EQ(c.kept, r != nullptr);
        if (s) { EXPECT_EQ(16, hvxAsfPacketGetLen(s)); }
        hvxRadFree(resp);
    }
    // A refused or missing Recv key leaves no key at all: half a key pair
    // is never handed on. The Accept itself still verifies.
    Bytes badRecv = msVendor(17, mppeValue(cat(Bytes{40}, Bytes(31, 7)), x.auth, x.secret, 4));
    for (const Bytes &answer : {x.answer(2, {attr(79, x.eapSuccess), sendAttr, badRecv}, 0),
                                x.answer(2, {attr(79, x.eapSuccess), sendAttr}, 0)}) {
        ASSERT_EQ(0, x.check(answer, &resp));
        hvxRadGetMsMppeKeys(resp, &s, &r);
        EXPECT_EQ(nullptr, s);
        EXPECT_EQ(nullptr, r);
        hvxRadFree(resp);
    }
    // Servers send more Microsoft attributes than the keys (encryption
    // policy and types, CHAP domain, link limits, RFC 2548): the keys are
    // found among them all the same.
    Bytes u32v = {0, 0, 0, 1};
    ASSERT_EQ(0, x.check(x.answer(2, {attr(79, x.eapSuccess), msVendor(7, u32v), msVendor(8, u32v),
                                      msVendor(10, Bytes{0, 'L', 'A', 'B'}), msVendor(14, u32v),
                                      msVendor(15, u32v), sendAttr, recvAttr},
                                  0),
                         &resp));
    hvxRadGetMsMppeKeys(resp, &s, &r);
    ASSERT_TRUE(s && r);
    n = hvxAsfPacketGetBytes(s, &b);
    EXPECT_EQ(Bytes(b, b + n), send);
    n = hvxAsfPacketGetBytes(r, &b);
    EXPECT_EQ(Bytes(b, b + n), recv);
    hvxRadFree(resp);
    // Two salt bytes, then 20 bytes, which is not a multiple of 16.
    Bytes twenty = msVendor(16, cat(Bytes{0x80, 1}, Bytes(20, 1)));
    ASSERT_EQ(0, x.check(x.answer(2, {attr(79, x.eapSuccess), twenty}, 0), &resp));
    hvxRadGetMsMppeKeys(resp, &s, &r);
    EXPECT_EQ(nullptr, s);
    hvxRadFree(resp);
}

TEST(Radius, VendorAttributes)
{
    int types[] = {16, 17, 1};
    int lengths[] = {3, 0, 2};
    const uint8_t *values[] = {(const uint8_t *)"abc", nullptr, (const uint8_t *)"xy"};
    uint8_t *buf = nullptr;
    int n = hvxRadCreateVendorAttr(&buf, 311, 3, types, lengths, values);
    // The vendor ID takes 4 bytes, and each entry two header bytes plus its value: 5, 2 and 4. An
    // entry of length 0 may have a null value pointer.
    ASSERT_EQ(4 + 5 + 2 + 4, n);
    EXPECT_EQ(Bytes(buf, buf + n), hex("00000137 1005616263 1102 01047879"));
    free(buf);
    // 4 for the vendor ID, 2 for the entry's header and 250 make 256, more than the 253 an
    // attribute value can hold.
    int bigLen[] = {250};
    Bytes zeros(250, 0);
    const uint8_t *bigVal[] = {zeros.data()};
    EXPECT_EQ(HVX_RAD_RC_PKT_TOO_LONG, hvxRadCreateVendorAttr(&buf, 311, 1, types, bigLen, bigVal));

    EapExchange x;
    Bytes six = Bytes{0, 0, 1, 0x37};
    // Six well-formed entries, one more than t, l and v below have room for, so the call must
    // refuse them rather than write past the arrays.
    for (int i = 0; i < 6; i++) six = cat(six, Bytes{1, 3, (uint8_t)i});
    Bytes badSub = cat(Bytes{0, 0, 1, 0x37}, Bytes{1, 1, 0});
    // Too short for a vendor ID, so it counts as not found rather than as malformed.
    Bytes shortVsa = Bytes{0, 0, 1};
    struct {
        Bytes vsa;
        int rc;
    } cases[] = {{six, -3}, {badSub, -3}, {shortVsa, HVX_RAD_RC_ATTR_NOT_FOUND}};
    for (auto &c : cases) {
        tHvxRadMsg *resp = nullptr;
        // Faults inside a vendor attribute do not stop the response from parsing and verifying;
        // they surface only when the attribute is read.
        ASSERT_EQ(0, x.check(x.answer(3, {attr(79, hex("04070004")), attr(26, c.vsa)}, 0), &resp));
        int t[5], l[5];
        const uint8_t *v[5];
        EXPECT_EQ(c.rc, hvxRadGetVendorAttrs(resp, 311, t, l, v));
        hvxRadFree(resp);
    }
}

TEST(Radius, LongSecretsAreKeptWhole)
{
    EapExchange x;
    hvxRadFree(x.req);
    x.secret = std::string(120, 'k') + "-tail";
    {
        FixedRandom r(x.auth);
        ASSERT_EQ(0, hvxRadCreateRequest(&x.req, 1, 7));
        hvxRadAddAttr(x.req, 79, 5, hex("0207000501").data());
        ASSERT_EQ(0, hvxRadProtectRequest(x.req, (const uint8_t *)x.secret.data(), (int)x.secret.size()));
    }
    ASSERT_EQ((int)x.secret.size(), x.req->secretLength);
    tHvxRadMsg *resp = nullptr;
    tHvxAsfPacket *p = packetOf(x.answer(2, {attr(79, x.eapSuccess)}, 0));
    ASSERT_EQ(0, hvxRadCreateResponse(&resp, p));
    // The relay checks the answer with the copy kept in the request.
    EXPECT_EQ(0, hvxRadVerifyResponse(resp, x.req, x.req->secret, x.req->secretLength));
    hvxRadFree(resp);
}

TEST(Radius, IdentifiersOfPendingRequestsAreNeverReused)
{
    ASSERT_EQ(0, hvxRadInitRequestTable());
    EXPECT_EQ(0, hvxRadNextId());
    std::vector<tHvxRadMsg *> reqs;
    int dummyContext[256];
    // 0 to 255 handed out and all pending.
    for (int i = 0; i < 256; i++) {
        int id = i == 0 ? 0 : hvxRadNextId();
        ASSERT_EQ(i, id);
        tHvxRadMsg *m = nullptr;
        ASSERT_EQ(0, hvxRadCreateRequest(&m, 1, (uint8_t)id));
        ASSERT_EQ(0, insertRequestInTable(m, (uint8_t)id, (tRadiusContext *)&dummyContext[i]));
        reqs.push_back(m);
    }
    EXPECT_EQ(HVX_RAD_RC_ID_IN_USE, hvxRadNextId());
    // A second request with a pending Identifier is refused; the first stays.
    tHvxRadMsg *dup = nullptr;
    ASSERT_EQ(0, hvxRadCreateRequest(&dup, 1, 5));
    EXPECT_EQ(HVX_RAD_RC_ID_IN_USE, insertRequestInTable(dup, 5, (tRadiusContext *)&dummyContext[0]));
    hvxRadFree(dup);
    tRadiusContext *ctx = nullptr;
    EXPECT_EQ(0, hvxRadFindPendingRequest(reqs[5], &ctx));
    EXPECT_EQ((tRadiusContext *)&dummyContext[5], ctx);
    // Freeing 9 and 200: the next ones skip to them in counter order.
    void *v;
    // Removal only takes the entry out of the table; the request itself stays allocated, is used
    // again below and is freed at the end.
    hvxAsfHashTableRemove(hvxRadGetRequestTable(), reqs[200], &v);
    hvxAsfHashTableRemove(hvxRadGetRequestTable(), reqs[9], &v);
    EXPECT_EQ(9, hvxRadNextId());
    // 9 was handed out but not inserted, so it is the counter having moved on, not a pending
    // entry, that makes 200 next.
    EXPECT_EQ(200, hvxRadNextId());
    testing::internal::CaptureStderr();
    EXPECT_EQ(HVX_RAD_RC_ID_MISMATCH, hvxRadFindPendingRequest(reqs[9], &ctx));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("no pending request"));
    // A request freed while still pending leaves no dangling key behind:
    // look-ups of its Identifier and of its bucket neighbours stay sound.
    testing::internal::CaptureStderr();
    hvxRadFree(reqs[30]);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                     "Freed RADIUS request ID 30 while it was pending"));
    tHvxRadMsg *answer = nullptr;
    ASSERT_EQ(0, hvxRadCreateRequest(&answer, 2, 30));
    EXPECT_EQ(HVX_RAD_RC_ID_MISMATCH, hvxRadFindPendingRequest(answer, &ctx));
    *answer->identifier = 55; // same bucket (modulo 25), still pending
    EXPECT_EQ(0, hvxRadFindPendingRequest(answer, &ctx));
    EXPECT_EQ((tRadiusContext *)&dummyContext[55], ctx);
    hvxRadFree(answer);
    // Already freed; the null keeps the final loop from freeing it twice.
    reqs[30] = nullptr;
    // A request that is not in the table (another with its Identifier is) is
    // freed without touching that entry.
    tHvxRadMsg *other = nullptr;
    ASSERT_EQ(0, hvxRadCreateRequest(&other, 1, 55));
    // Removing by Identifier alone would take reqs[55] out of the table here, so the free has to
    // tell whether the entry is this very request.
    hvxRadFree(other);
    EXPECT_EQ(0, hvxRadFindPendingRequest(reqs[55], &ctx));
    for (auto *m : reqs)
        if (m) hvxRadFree(m);
    // Puts the counter back to 0. Nothing is inserted from here on, so every Identifier is free
    // and the counter simply wraps after 255.
    ASSERT_EQ(0, hvxRadInitRequestTable());
    for (int i = 0; i < 256; i++) hvxRadNextId();
    EXPECT_EQ(0, hvxRadNextId()); // the 257th is 0 again
}

} // namespace

namespace {

TEST(RadiusPap, RequestLayoutAndRetriesWithoutAnswer)
{
    tHvxRadMsg *req = nullptr;
    ASSERT_EQ(0, hvxRadFormPapRequest(&req, 3, "bob", "pw", "sec", "nas-1", "10.1.2.3"));
    auto a = attrsOf(msgBytes(req));
    std::vector<int> types;
    for (auto &x : a) types.push_back(x.first);
    EXPECT_EQ((std::vector<int>{32, 1, 4, 6, 2, 80}), types);
    EXPECT_EQ(a[2].second, hex("0a010203"));
    EXPECT_EQ(a[3].second, hex("00000006"));
    hvxRadFree(req);
    // A null NAS identifier and address leave out types 32 and 4 rather than writing empty
    // attributes.
    ASSERT_EQ(0, hvxRadFormPapRequest(&req, 3, "bob", "pw", "sec", nullptr, nullptr));
    types.clear();
    for (auto &x : attrsOf(msgBytes(req))) types.push_back(x.first);
    EXPECT_EQ((std::vector<int>{1, 6, 2, 80}), types);
    hvxRadFree(req);

    // Nobody listens: timeout 0 means no wait, retries 2 means three sends.
    tHvxRadMsg *resp = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(HVX_RAD_RC_TIMEOUT,
              hvxRadCheckPapPasswd("bob", "pw", "127.0.0.1", 9, "sec", 0, 2, nullptr, &resp));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, resp);
    // Each failed send logs the retries left, so the lines counting 2, 1 and 0 are what shows that
    // three sends took place.
    for (int left : {2, 1, 0})
        EXPECT_NE(std::string::npos,
                  log.find("Communication attempt failed with RADIUS server 127.0.0.1:9. " +
                           std::to_string(left) + " retries remaining."))
            << log;
}

} // namespace
