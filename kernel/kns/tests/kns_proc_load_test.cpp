// /proc/kns texts, the hash table, and loading and unloading: every init
// step made to fail, unload after traffic, nothing left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <atomic>
#include <thread>

#include "kns_testkit.h"

extern "C" int init_module(void);
extern "C" void cleanup_module(void);

using namespace knstest;

namespace {

const char* const kFiles[] = {"encp",          "fil_ifc_in",  "fil_ifc_out", "fil_proto_in",
                              "fil_proto_out", "fil_auth_in", "fil_auth_out"};

TEST(KnsProc, TextsAfterLoad) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  // the two entries in walk order
  std::string lines;
  int b = 0, p = 0;
  while (void* d = kns_hash_walk(kns_stt, &b, &p, kns_hash_entry_ret)) {
    char l[8];
    std::snprintf(l, sizeof(l), "%04X\n", *static_cast<u16*>(d));
    lines += l;
    p++;
  }
  EXPECT_TRUE(lines == "80F3\n8137\n" || lines == "8137\n80F3\n") << lines;
  EXPECT_EQ(k.proc("encp"), "mode = translate  \nSelective Translation Table\n" + lines);
  EXPECT_EQ(k.proc("fil_ifc_in"), "  interface name\tproto/   matches\tauth/   matches\n");
  EXPECT_EQ(k.proc("fil_ifc_out"), "  interface name\tproto/   matches\tauth/   matches\n");
  for (const char* f : {"fil_proto_in", "fil_proto_out", "fil_auth_in", "fil_auth_out"}) EXPECT_EQ(k.proc(f), "");
  k.status(encp(0x132E, 1, 0));
  EXPECT_EQ(k.proc("encp").substr(0, 47), "mode = encapsulate\nSelective Translation Table\n");
}

TEST(KnsProc, TextsAfter8021xPort) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  ASSERT_EQ(k.status(port8021x(1, "wlan0", 0x1234, 0, 5)), 0u);
  ASSERT_EQ(k.status(setAuth(1, "wlan0", 0, 1, 0xabc, 2, 0xffffffff, mac("00:11:22:aa:bb:cc"))), 0u);
  EXPECT_EQ(k.proc("fil_ifc_in"),
            "  interface name\tproto/   matches\tauth/   matches\n"
            "           wlan0\taccept /        0\tdiscard/        0\n");
  EXPECT_EQ(k.proc("fil_proto_in"),
            "wlan0           \n"
            "\tprotocol\tpolicy        pid    group  usrData  matches\n"
            "\t    888e\tqueue        1234        0        5        0\n");
  EXPECT_EQ(k.proc("fil_auth_in"),
            "wlan0           \n"
            "\t MAC Address\tpolicy        pid    group  usrData  matches\n"
            "\t001122aabbcc\taccept        abc        2 ffffffff        0\n");
  EXPECT_EQ(k.proc("fil_ifc_out"), "  interface name\tproto/   matches\tauth/   matches\n");
  EXPECT_EQ(kern_proc_exists("kns"), 1);
}

TEST(KnsProc, PiecewiseReadsGiveTheSameText) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  for (const char* ifn : {"wlan0", "wlan1", "eth0"}) {
    for (uint32_t dir : {0u, 1u}) {
      k.send(setIfc(1, ifn, dir, 0, 2));
      k.send(setProto(1, ifn, dir, 2, 0, 0, 0, {0x0800, 0x0806, 0x86dd, 0x888e}));
      for (int i = 1; i <= 60; i++) {
        Bytes m = mac("00:11:22:33:00:00");
        m[4] = uint8_t(i >> 8);
        m[5] = uint8_t(i);
        k.send(setAuth(1, ifn, dir, 1 + i % 3, uint32_t(i) * 0x1111, 0, 0x7fffffff, m));
      }
    }
  }
  k.send(encp(0x1330, 1, 0x0800));
  k.send(encp(0x1330, 1, 0x86dd));
  // counters of different widths
  for (int i = 0; i < 12; i++) k.rx(k.wlan0, ethFrame(mac("02:00:00:00:00:01"), mac("00:11:22:33:00:05"), 0x0800));
  for (const char* f : kFiles) {
    SCOPED_TRACE(f);
    std::string whole = k.proc(f, 1 << 19);
    EXPECT_FALSE(whole.empty());
    for (int chunk : {1, 7, 13, 4096}) EXPECT_EQ(k.proc(f, chunk), whole) << chunk;
  }
  EXPECT_GT(k.proc("fil_auth_in").size(), 4096u);
  // a read starting at the end gives nothing
  long pos = long(k.proc("encp").size());
  char buf[16];
  EXPECT_EQ(kern_proc_read("kns/encp", &pos, buf, sizeof(buf)), 0);
}

// The kernel's side of the read-procedure contract, for the three ways a
// read procedure may hand back its data: at the offset inside the page
// (start left null), at the page start with start giving the step, or at
// start inside the page.
const std::string kContractText = [] {
  std::string t;
  for (int i = 0; i < 300; i++) t += "line " + std::to_string(i) + "\n";
  return t;
}();

int readMode0(char* page, char**, long off, int count, int* eof, void*) {
  // a small file: the whole text, from the page start
  (void)off;
  (void)count;
  std::memcpy(page, kContractText.data(), kContractText.size());
  *eof = 1;
  return int(kContractText.size());
}

int readMode1(char* page, char** start, long off, int count, int* eof, void*) {
  if (off >= long(kContractText.size())) {
    *eof = 1;
    return 0;
  }
  int n = std::min<int>(count, int(kContractText.size() - size_t(off)));
  std::memcpy(page, kContractText.data() + off, size_t(n));
  *start = reinterpret_cast<char*>(uintptr_t(n));
  return n;
}

int readMode2(char* page, char** start, long off, int count, int* eof, void*) {
  if (off >= long(kContractText.size())) {
    *eof = 1;
    return 0;
  }
  int n = std::min<int>(count, int(kContractText.size() - size_t(off)));
  // data placed further into the page
  std::memcpy(page + 100, kContractText.data() + off, size_t(n));
  *start = page + 100;
  return n;
}

// A station's counter changes width while /proc is read (the hook runs on
// another CPU): every read still gives one consistent text, never a byte
// from before the next interface's name.
TEST(KnsProc, ReadRacingACounterOfChangingWidth) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  const Bytes sta = mac("00:11:22:33:44:55");
  for (const char* ifn : {"wlan0", "wlan1"}) {
    ASSERT_EQ(k.status(setIfc(1, ifn, 0, 0, 2)), 0u);
    ASSERT_EQ(k.status(setAuth(1, ifn, 0, 1, 0, 0, 0, sta)), 0u);
  }
  // the entry of the interface walked first
  int b = 0, p = 0;
  auto* first = static_cast<kns_fil_ifc*>(kns_hash_walk(ifc_db[0], &b, &p, kns_hash_entry_ret));
  ASSERT_NE(first, nullptr);
  auto* f = static_cast<kns_fil_afil*>(kns_hash_lookup(first->afil_db, sta.data(), 6));
  ASSERT_NE(f, nullptr);
  const u32 wide = 1234567890u, narrow = 0;  // 10 and 9 printed columns
  f->matches = wide;
  const std::string textWide = k.proc("fil_auth_in");
  f->matches = narrow;
  const std::string textNarrow = k.proc("fil_auth_in");
  ASSERT_NE(textWide.size(), textNarrow.size());
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    auto* m = reinterpret_cast<std::atomic<u32>*>(&f->matches);
    while (!stop.load(std::memory_order_relaxed)) {
      m->store(wide, std::memory_order_relaxed);
      m->store(narrow, std::memory_order_relaxed);
    }
  });
  int bad = 0;
  std::string seen;
  for (int i = 0; i < 20000 && bad == 0; i++) {
    char buf[4096];
    long pos = 0;
    int n = kern_proc_read("kns/fil_auth_in", &pos, buf, sizeof buf);
    std::string text(buf, n > 0 ? size_t(n) : 0);
    if (text != textWide && text != textNarrow) {
      bad++;
      seen = text;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(bad, 0) << seen;
}

// Every file is made under the lock of the tables it walks, so that a
// request deleting an entry on another processor waits until the reader is
// off it; read whole and in pieces, with entries in every table.
TEST(KnsProc, ReadersHoldTheTableLock) {
  Kernel k;
  ASSERT_EQ(k.load(), 0);
  ASSERT_EQ(k.status(port8021x(1, "wlan0", 0x1234, 0, 5)), 0u);
  ASSERT_EQ(k.status(setAuth(1, "wlan0", 0, 1, 0, 0, 0, mac("00:11:22:aa:bb:cc"))), 0u);
  ASSERT_EQ(k.status(setIfc(1, "wlan1", 1, 1, 2)), 0u);
  ASSERT_EQ(k.status(setProto(1, "wlan1", 1, 2, 0, 0, 0, {0x0800, 0x0806})), 0u);
  ASSERT_EQ(k.status(setAuth(1, "wlan1", 1, 1, 0, 0, 0, mac("00:11:22:aa:bb:dd"))), 0u);
  ASSERT_EQ(k.status(encp(0x1330, 1, 0x0800)), 0u);
  for (const char* f : kFiles) {
    for (int chunk : {1, 4096}) {
      SCOPED_TRACE(std::string(f) + " in pieces of " + std::to_string(chunk));
      struct kern_census before, after;
      kern_census(&before);
      EXPECT_NE(k.proc(f, chunk), "");
      kern_census(&after);
      EXPECT_EQ(after.faults, before.faults) << kern_fault_text();
      EXPECT_EQ(after.bh_depth, before.bh_depth);
    }
  }
}

// A reader at any point of the load, when a file is there before the table
// it shows: nothing to show yet, never a table that is not there.
struct LoadReader {
  int reads = 0;
  std::vector<std::string> texts;
};
void readAtEverySleep(void* ctx) {
  auto* r = static_cast<LoadReader*>(ctx);
  for (const char* f : kFiles) {
    const std::string path = std::string("kns/") + f;
    if (!kern_proc_exists(path.c_str())) continue;
    std::string buf(1 << 16, '\0');
    long n = kern_proc_read_all(path.c_str(), 4096, buf.data(), long(buf.size()));
    r->texts.push_back(n < 0 ? "<error>" : buf.substr(0, size_t(n)));
    r->reads++;
  }
  kern_set_pending(readAtEverySleep, ctx);  // and again at the next one
}
TEST(KnsLoad, ReadsWhileLoading) {
  Kernel k;
  LoadReader r;
  kern_set_pending(readAtEverySleep, &r);
  ASSERT_EQ(k.load(), 0);
  kern_set_pending(nullptr, nullptr);
  EXPECT_GT(r.reads, 7);
  for (const std::string& t : r.texts) {
    EXPECT_TRUE(t.empty() || t.rfind("mode = translate  \n", 0) == 0 || t.rfind("  interface name\t", 0) == 0) << t;
  }
}

TEST(KnsProc, ReadProcedureContract) {
  ASSERT_LT(kContractText.size(), size_t(PAGE_SIZE - 100));
  struct kern_census before;
  kern_census(&before);
  proc_dir_entry* dir = create_proc_entry("contract", S_IFDIR | 0555, nullptr);
  ASSERT_NE(dir, nullptr);
  read_proc_t* fns[] = {readMode0, readMode1, readMode2};
  const char* names[] = {"mode0", "mode1", "mode2"};
  for (int m = 0; m < 3; m++) {
    proc_dir_entry* e = create_proc_entry(names[m], S_IFREG | S_IRUGO, dir);
    ASSERT_NE(e, nullptr);
    e->read_proc = fns[m];
  }
  std::string buf(8192, '\0');
  for (const char* n : names) {
    for (int chunk : {1, 7, 13, 4096}) {
      SCOPED_TRACE(std::string(n) + " in pieces of " + std::to_string(chunk));
      long got = kern_proc_read_all((std::string("contract/") + n).c_str(), chunk, buf.data(), long(buf.size()));
      ASSERT_EQ(got, long(kContractText.size()));
      EXPECT_EQ(buf.substr(0, size_t(got)), kContractText);
    }
  }
  for (const char* n : names) remove_proc_entry(n, dir);
  remove_proc_entry("contract", nullptr);
  struct kern_census c;
  kern_census(&c);
  EXPECT_EQ(c.faults, before.faults) << kern_fault_text();
}

// The stand-in catches what would sleep where the target cannot.
TEST(KernelStandIn, SleepingAllocationInAtomicContextIsAFault) {
  struct kern_census before, after;
  kern_census(&before);
  local_bh_disable();
  kfree(kmalloc(8, GFP_ATOMIC));
  kfree_skb(alloc_skb(64, GFP_ATOMIC));
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults);
  kfree(kmalloc(8, GFP_KERNEL));
  local_bh_enable();
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults + 1);
  EXPECT_NE(std::string(kern_fault_text()).find("GFP_KERNEL allocation with bottom halves disabled"), std::string::npos);
}

// A control-channel send gives back what the send got, as netlink_unicast
// does, and takes the buffer whether or not the send succeeded.
TEST(KernelStandIn, ControlChannelSendReturnsTheSendsError) {
  Kernel k;
  for (int err : {0, -ECONNREFUSED, -ENOBUFS}) {
    SCOPED_TRACE(err);
    k.sendError = err;
    struct kern_census before, after;
    kern_census(&before);
    struct sk_buff* skb = alloc_skb(64, GFP_KERNEL);
    ASSERT_NE(skb, nullptr);
    u8* p = skb_put(skb, 16);
    std::memset(p, 0, 16);
    const u32 len = 16;
    std::memcpy(p, &len, 4);
    EXPECT_EQ(ccd_nl_xmit(skb, 0x4321, 0), err);
    kern_census(&after);
    EXPECT_EQ(after.skbs, before.skbs);
    EXPECT_EQ(after.faults, before.faults) << kern_fault_text();
  }
  EXPECT_EQ(k.sent.size(), 3u);
}

// A spin lock taken twice would deadlock on a multiprocessor.
TEST(KernelStandIn, SecondTakeOfAHeldLockIsAFault) {
  spinlock_t lock = SPIN_LOCK_UNLOCKED;
  struct kern_census before, after;
  kern_census(&before);
  spin_lock_bh(&lock);
  spin_unlock_bh(&lock);
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults);
  spin_lock_bh(&lock);
  spin_lock_bh(&lock);
  spin_unlock_bh(&lock);
  local_bh_enable();
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults + 1);
  EXPECT_EQ(after.bh_depth, before.bh_depth);
  EXPECT_NE(std::string(kern_fault_text()).find("spin_lock_bh: already held"), std::string::npos);
}

// A stated lock that is not held, or missing, is a fault; a held one is not.
TEST(KernelStandIn, AssertedLockMustBeHeld) {
  spinlock_t lock = SPIN_LOCK_UNLOCKED;
  struct kern_census before, after;
  kern_census(&before);
  spin_lock_bh(&lock);
  assert_spin_locked(&lock);
  spin_unlock_bh(&lock);
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults);
  assert_spin_locked(&lock);
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults + 1);
  EXPECT_NE(std::string(kern_fault_text()).find("assert_spin_locked: lock not held"), std::string::npos);
  assert_spin_locked(nullptr);
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults + 2);
  EXPECT_NE(std::string(kern_fault_text()).find("assert_spin_locked: no lock"), std::string::npos);
}

// Destroying a table frees its entries after its lock is let go: an entry
// may own tables under the same lock, as an interface entry owns its filters.
static struct kns_hash_table *inner_table;
static void free_with_inner(void *data) {
  kns_hash_destroy(inner_table);
  kfree(data);
}
TEST(KnsHash, DestroyFreesEntriesOutsideTheLock) {
  spinlock_t lock = SPIN_LOCK_UNLOCKED;
  struct kns_hash_table *outer = nullptr;
  ASSERT_EQ(kns_hash_create(&inner_table, 4, kns_fil_pfil_cmp, kns_fil_free), 0);
  ASSERT_EQ(kns_hash_create(&outer, 4, kns_fil_pfil_cmp, free_with_inner), 0);
  inner_table->lock = outer->lock = &lock;
  const u8 key[2] = {0x08, 0x00};
  ASSERT_EQ(kns_hash_insert(inner_table, key, 2, kmalloc(sizeof(struct kns_fil_pfil), GFP_KERNEL)), 0);
  struct kns_fil_pfil *f = (struct kns_fil_pfil *)kmalloc(sizeof(*f), GFP_KERNEL);
  f->protocol = 0x0800;
  ASSERT_EQ(kns_hash_insert(outer, key, 2, f), 0);
  struct kern_census before, after;
  kern_census(&before);
  kns_hash_destroy(outer);
  kern_census(&after);
  EXPECT_EQ(after.faults, before.faults) << kern_fault_text();
  EXPECT_EQ(after.bh_depth, before.bh_depth);
}

TEST(KnsHash, BucketCounts) {
  const int req[] = {0, 1, 2, 3, 5, 8, 64, 512};
  const u32 got[] = {1, 1, 2, 4, 8, 8, 64, 512};
  for (size_t i = 0; i < std::size(req); i++) {
    kns_hash_table* t = nullptr;
    ASSERT_EQ(kns_hash_create(&t, req[i], kns_fil_afil_cmp, kns_fil_free), 0);
    EXPECT_EQ(t->mask + 1, got[i]) << req[i];
    kns_hash_destroy(t);
  }
  kns_hash_table* t = reinterpret_cast<kns_hash_table*>(1);
  kern_fail_nth(KF_KMALLOC, 2);
  EXPECT_EQ(kns_hash_create(&t, 8, kns_fil_afil_cmp, kns_fil_free), -ENOMEM);
  EXPECT_EQ(t, nullptr);
}

kns_fil_afil* item(uint8_t last) {
  auto* f = static_cast<kns_fil_afil*>(kmalloc(sizeof(kns_fil_afil), GFP_KERNEL));
  std::memset(f, 0, sizeof(*f));
  f->staMac[5] = last;
  f->policy = last;
  return f;
}

TEST(KnsHash, InsertDeleteWalkDestroy) {
  struct kern_census before, after;
  kern_census(&before);
  kns_hash_table* t;
  ASSERT_EQ(kns_hash_create(&t, 1, kns_fil_afil_cmp, kns_fil_free), 0);  // one bucket: one chain
  int b = 5, p = 3;
  EXPECT_EQ(kns_hash_walk(t, &b, &p, kns_hash_entry_ret), nullptr);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(p, 0);
  kns_fil_afil* items[3] = {item(1), item(2), item(3)};
  for (auto* f : items) ASSERT_EQ(kns_hash_insert(t, f->staMac, 6, f), 0);
  kns_fil_afil* dup = item(2);
  dup->policy = 99;
  EXPECT_EQ(kns_hash_insert(t, dup->staMac, 6, dup), -EEXIST);
  kfree(dup);
  EXPECT_EQ(static_cast<kns_fil_afil*>(kns_hash_lookup(t, items[1]->staMac, 6))->policy, 2u);
  // newest first
  b = p = 0;
  EXPECT_EQ(kns_hash_walk(t, &b, &p, kns_hash_entry_ret), items[2]);
  u8 key3[6] = {0, 0, 0, 0, 0, 3};
  EXPECT_EQ(kns_hash_delete(t, key3, 6), 0);  // the head
  u8 key9[6] = {0, 0, 0, 0, 0, 9};
  EXPECT_EQ(kns_hash_delete(t, key9, 6), -ENOENT);
  u8 key1[6] = {0, 0, 0, 0, 0, 1}, key2[6] = {0, 0, 0, 0, 0, 2};
  EXPECT_NE(kns_hash_lookup(t, key1, 6), nullptr);
  EXPECT_NE(kns_hash_lookup(t, key2, 6), nullptr);
  std::set<void*> seen;
  b = p = 0;
  while (void* d = kns_hash_walk(t, &b, &p, kns_hash_entry_ret)) {
    seen.insert(d);
    p++;
  }
  EXPECT_EQ(seen.size(), 2u);
  kns_hash_destroy(t);
  kns_hash_destroy(nullptr);
  // a bigger table: everything, the last bucket's items too, is freed
  ASSERT_EQ(kns_hash_create(&t, 64, kns_fil_afil_cmp, kns_fil_free), 0);
  for (int i = 0; i < 200; i++) {
    kns_fil_afil* f = item(uint8_t(i));
    f->staMac[4] = uint8_t(i >> 3);
    ASSERT_EQ(kns_hash_insert(t, f->staMac, 6, f), 0);
  }
  kns_hash_destroy(t);
  kern_census(&after);
  EXPECT_EQ(censusDiff(before, after), "");
}

TEST(KnsHash, SpreadsKeys) {
  std::set<u32> buckets;
  for (int i = 0; i < 64; i++) {
    u8 m[6] = {0, 0x11, 0x22, 0x33, 0, uint8_t(i)};
    buckets.insert(hash(m, 6, 0) & 511);
  }
  EXPECT_GT(buckets.size(), 56u);
  EXPECT_NE(hash(reinterpret_cast<const u8*>("abcdefghijklmnopq"), 17, 0),
            hash(reinterpret_cast<const u8*>("abcdefghijklmnopr"), 17, 0));
}

// Every fallible call of the load made to fail in turn: the load reports
// the failure and leaves nothing behind.
TEST(KnsLoad, EveryInitStepCanFail) {
  Kernel k;
  unsigned long n = 1;
  std::set<int> errors;
  for (;; n++) {
    ASSERT_LT(n, 500u);
    kern_fail_nth(KF_ANY, n);
    int r = k.load();
    kern_fail_clear();
    if (r == 0) break;
    errors.insert(r);
    struct kern_census c;
    kern_census(&c);
    ASSERT_EQ(censusDiff(k.base, c), "") << "failing call " << n << " gave " << r << "\n" << kern_fault_text();
  }
  EXPECT_GT(n, 12u);
  EXPECT_TRUE(errors.count(-ENOENT));  // /proc
  EXPECT_TRUE(errors.count(-ENODEV));  // the relay device
  EXPECT_TRUE(errors.count(-ENOMEM));
  k.unload();
  // each kind on its own
  for (kern_fail_kind kind : {KF_PROC, KF_ALLOC_ETHERDEV, KF_DEV_ALLOC_NAME, KF_REGISTER_NETDEV, KF_DEV_OPEN,
                              KF_NF_HOOK, KF_NF_QUEUE, KF_CCD_REGISTER, KF_NOTIFIER}) {
    kern_fail_nth(kind, 1);
    EXPECT_NE(k.load(), 0) << kind;
    kern_fail_clear();
    struct kern_census c;
    kern_census(&c);
    EXPECT_EQ(censusDiff(k.base, c), "") << kind;
  }
  EXPECT_NE(std::string(kern_log_text()).find("<3>wtx_init: Failed to open kns_redist (-5)"), std::string::npos);
  EXPECT_NE(std::string(kern_log_text()).find("<3>wtx_init: Failed to allocate device structure"), std::string::npos);
}

TEST(KnsLoad, UnloadAfterTrafficLeavesNothing) {
  for (int noRedist : {0, 1}) {
    Kernel k;
    ASSERT_EQ(k.load(noRedist), 0);
    k.send(port8021x(1, "wlan0", 0x99, 0, 0));
    k.send(setIfc(1, "wlan0", 1, 1, 2));
    k.send(setIfc(1, "eth0", 0, 2, 1));
    k.send(setProto(1, "eth0", 0, 1, 0, 0, 0, {0x0800, 0x0806}));
    k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, mac("00:11:22:33:44:55")));
    k.send(setAuth(1, "wlan0", 0, 1, 0, 0, 0, mac("00:11:22:33:44:66")));
    k.send(encp(0x1330, 1, 0x0800));
    k.rx(k.wlan0, ethFrame(mac("00:11:22:33:44:66"), mac("00:11:22:33:44:55"), 0x0800));  // relayed, not sent yet
    k.rx(k.wlan0, ethFrame(mac("ff:ff:ff:ff:ff:ff"), mac("00:11:22:33:44:55"), 0x0806));
    k.rx(k.wlan0, ethFrame(mac("02:00:00:00:00:01"), mac("00:11:22:33:44:77"), 0x888e));
    k.tx(k.wlan0, ethFrame(mac("00:11:22:33:44:55"), mac("02:00:00:00:00:01"), 0x0800));
    k.rx(k.eth0, ethFrame(mac("02:00:00:00:00:01"), mac("00:11:22:33:44:55"), 0x0800));
    EXPECT_FALSE(k.sent.empty());
    k.unload();
    EXPECT_EQ(kern_proc_exists("kns"), 0);
    EXPECT_EQ(__dev_get_by_name("kns_redist"), nullptr);
    // the Kernel's destructor checks the census against the state before load
  }
}

}  // namespace
