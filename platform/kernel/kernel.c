/*
 * Kernel services stand-in: see hvxk/kernel.h.  One processor, no
 * preemption: "softirq" work runs only when the host calls kern_do_softirq,
 * so everything here is deterministic.
 */
#define _GNU_SOURCE
#include <hvxk/host.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* ------------------------------------------------------------------ */
/* bookkeeping                                                          */

static unsigned long fail_calls[KF_COUNT];
/* Holds the absolute call number at which a kind fails, not a countdown. Zero means nothing is
   armed. */
static unsigned long fail_at[KF_COUNT];

/* Counts of live objects: a path that creates one adds one, and the matching release takes one
   away. kern_census reports them, so a caller can compare two snapshots to find leaks. A new error
   path must keep them balanced. */
static long n_kmalloc, n_skbs, n_skb_data, n_hooks, n_qhandlers, n_notifiers;
static long n_netdevs, n_dev_refs, n_proc, n_ccd, bh_depth, rtnl_depth, n_faults;
/* > 0 while a hook, the queue handler or the transmit softirq runs */
static long atomic_depth;

static char fault_text[8192];
static char log_text[65536];
static size_t log_len;
static kern_printk_sink_t printk_sink;
static void *printk_ctx;

/* Appends to a bounded text and discards older text when it fills up. A single string is cut to
   size / 2 - 1 bytes, and the kept part is at most half the buffer, so both fit with the ending
   zero. With size 8192 the worst case is 4095 + 4095 + 1 = 8191 bytes. */
static void text_append(char *buf, size_t size, size_t *len, const char *s)
{
	size_t n = strlen(s);
	if (n >= size / 2)
		n = size / 2 - 1;
	if (*len + n + 1 > size) {
		/* keep the newer half */
		size_t keep = *len / 2;
		memmove(buf, buf + *len - keep, keep);
		*len = keep;
	}
	memcpy(buf + *len, s, n);
	*len += n;
	buf[*len] = 0;
}

static void fault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Records a broken kernel rule and returns, so the caller decides whether to go on, return an
   error or abort. The text collects in fault_text, which kern_log_clear leaves alone. */
static void fault(const char *fmt, ...)
{
	static size_t len;
	char line[256];
	va_list ap;
	va_start(ap, fmt);
	/* The limit is one below the array size, so the text takes at most 254 bytes and strcat still
	   has room for the newline and the ending zero. */
	vsnprintf(line, sizeof(line) - 1, fmt, ap);
	va_end(ap);
	strcat(line, "\n");
	n_faults++;
	text_append(fault_text, sizeof(fault_text), &len, line);
	fprintf(stderr, "kernel fault: %s", line);
}

/* Counts a call under its own kind and under KF_ANY, then tells the caller whether to fail it. One
   operation may count several times: alloc_etherdev counts itself and then the kmalloc inside it,
   which moves KF_ANY by two. */
static int should_fail(enum kern_fail_kind kind)
{
	int fail = 0;
	fail_calls[kind]++;
	fail_calls[KF_ANY]++;
	if (fail_at[kind] && fail_calls[kind] == fail_at[kind]) {
		/* Disarming here makes an injected failure happen once; later calls of the kind succeed
		   until kern_fail_nth arms it again. */
		fail_at[kind] = 0;
		fail = 1;
	}
	if (fail_at[KF_ANY] && fail_calls[KF_ANY] == fail_at[KF_ANY]) {
		fail_at[KF_ANY] = 0;
		fail = 1;
	}
	return fail;
}

void kern_fail_nth(enum kern_fail_kind kind, unsigned long n)
{
	if (kind >= KF_COUNT)
		return;
	/* Counts from now: with 7 calls already made and n = 3, the stored number is 10, so two more
	   calls pass and the third fails. n = 0 disarms the kind. */
	fail_at[kind] = n ? fail_calls[kind] + n : 0;
}

void kern_fail_clear(void)
{
	/* Only the armed failures go. The call counters keep running, so kern_fail_calls still gives
	   totals since the start. */
	memset(fail_at, 0, sizeof(fail_at));
}

unsigned long kern_fail_calls(enum kern_fail_kind kind)
{
	return kind < KF_COUNT ? fail_calls[kind] : 0;
}

void kern_census(struct kern_census *c)
{
	c->kmalloc_blocks = n_kmalloc;
	c->skbs = n_skbs;
	c->skb_data = n_skb_data;
	c->hooks = n_hooks;
	c->queue_handlers = n_qhandlers;
	c->notifiers = n_notifiers;
	c->netdevs = n_netdevs;
	c->dev_refs = n_dev_refs;
	c->proc_entries = n_proc;
	c->ccd_handlers = n_ccd;
	c->bh_depth = bh_depth;
	c->rtnl_depth = rtnl_depth;
	c->faults = n_faults;
}

const char *kern_fault_text(void)
{
	return fault_text;
}

/* ------------------------------------------------------------------ */
/* memory                                                               */

#define KM_MAGIC 0x6b6d616cu
#define KM_FREED 0x64656164u
/* Sits directly in front of the memory kmalloc hands out; kfree steps back by one header to find
   it and checks the magic before releasing the block. */
struct km_head {
	u32 magic;
	u32 pad;
	size_t size;
};

/* ------------------------------------------------------------------ */
/* time                                                                 */

static unsigned long jiffies_added;

unsigned long kern_jiffies(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	/* Whole seconds give HZ ticks each, and the nanoseconds are divided by the length of one tick.
	   With HZ at 100 a tick is 10000000 ns, so 2.35 s gives 200 + 35 = 235, plus whatever
	   kern_jiffies_advance has added. */
	return (unsigned long)ts.tv_sec * HZ + (unsigned long)ts.tv_nsec / (1000000000L / HZ) + jiffies_added;
}

void kern_jiffies_advance(unsigned long ticks)
{
	jiffies_added += ticks;
}

/* A token bucket: a message costs 5 s of tokens, the bucket holds ten. */
int net_ratelimit(void)
{
	static const unsigned long cost = 5 * HZ, burst = 10 * 5 * HZ;
	static unsigned long tokens = 10 * 5 * HZ, last;
	static int held;
	unsigned long now = kern_jiffies();
	/* Zero marks the first call, which must not credit all the time since the clock started. */
	if (!last)
		last = now;
	tokens += now - last;
	last = now;
	if (tokens > burst)
		tokens = burst;
	/* Tokens are counted in ticks. Ten messages in a row empty a full bucket, and the next one
	   passes once 5 * HZ further ticks have gone by, whether by waiting or through
	   kern_jiffies_advance. */
	if (tokens < cost) {
		held++;
		return 0;
	}
	tokens -= cost;
	if (held) {
		printk(KERN_WARNING "net_ratelimit: %d messages suppressed\n", held);
		held = 0;
	}
	return 1;
}

/* An event of another thread, due at the caller's next sleep. */
static kern_pending_fn_t pending_fn;
static void *pending_ctx;

/* There is one slot: a second call replaces an event that has not run yet, and a null function
   cancels it. */
void kern_set_pending(kern_pending_fn_t fn, void *ctx)
{
	pending_fn = fn;
	pending_ctx = ctx;
}

int kern_pending_run(void)
{
	kern_pending_fn_t fn = pending_fn;
	if (!fn)
		return 0;
	/* Cleared before the call, since the event may itself allocate with GFP_KERNEL or release rtnl
	   and would otherwise start itself again. It also lets the event set a successor. */
	pending_fn = NULL;
	fn(pending_ctx);
	return 1;
}

/* A sleeping allocation where the target may not sleep. */
static void check_gfp(const char *fn, unsigned int gfp)
{
	/* Records the fault but lets the allocation proceed. Both depths must be zero for GFP_KERNEL:
	   bh_depth covers locks taken with spin_lock_bh, atomic_depth covers hooks, the queue handler
	   and softirq transmits. */
	if (gfp == GFP_KERNEL && (bh_depth || atomic_depth))
		fault("%s: GFP_KERNEL allocation %s", fn,
		      atomic_depth ? "in the packet path" : "with bottom halves disabled");
}

/* Returns a block filled with 0xa5, or NULL on real or injected failure. The pending event runs
   before the failure test, so a GFP_KERNEL caller must expect shared state to have changed even
   when it gets NULL. */
void *kmalloc(size_t size, unsigned int gfp)
{
	struct km_head *h;
	check_gfp("kmalloc", gfp);
	/* A GFP_KERNEL allocation may sleep: another thread runs meanwhile,
	 * unless it waits for rtnl, which the sleeper holds. */
	if (gfp == GFP_KERNEL && !rtnl_depth)
		kern_pending_run();
	if (should_fail(KF_KMALLOC))
		return NULL;
	h = malloc(sizeof(*h) + size);
	if (!h)
		return NULL;
	h->magic = KM_MAGIC;
	h->size = size;
	/* kernel memory is not zeroed: make forgotten fields visible */
	memset(h + 1, 0xa5, size);
	n_kmalloc++;
	return h + 1;
}

void kfree(const void *p)
{
	struct km_head *h;
	if (!p)
		return;
	/* Steps back over the header, so p has to be exactly the pointer kmalloc returned, not one
	   into the middle of the block. */
	h = (struct km_head *)p - 1;
	if (h->magic != KM_MAGIC) {
		fault("kfree: bad or double free of %p", p);
		abort();
	}
	h->magic = KM_FREED;
	n_kmalloc--;
	free(h);
}

/* ------------------------------------------------------------------ */
/* printk                                                               */

void kern_set_printk_sink(kern_printk_sink_t fn, void *ctx)
{
	printk_sink = fn;
	printk_ctx = ctx;
}

/* Formats into a line of at most 1023 bytes, then passes the same text to the log, the sink and,
   if the environment asks for it, stderr. The return value is the full formatted length, which can
   exceed what was stored. */
int printk(const char *fmt, ...)
{
	char line[1024];
	va_list ap;
	int n;
	va_start(ap, fmt);
	n = vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	text_append(log_text, sizeof(log_text), &log_len, line);
	if (printk_sink)
		printk_sink(printk_ctx, line);
	if (getenv("HVXK_PRINTK_STDERR"))
		fputs(line, stderr);
	return n;
}

const char *kern_log_text(void)
{
	return log_text;
}

void kern_log_clear(void)
{
	log_len = 0;
	log_text[0] = 0;
}

/* ------------------------------------------------------------------ */
/* bottom halves and rtnl                                               */

void local_bh_disable(void)
{
	bh_depth++;
}

void local_bh_enable(void)
{
	/* An unmatched enable leaves the depth at zero rather than making it negative, since a
	   negative depth would read as disabled in the tests of bh_depth. */
	if (bh_depth <= 0) {
		fault("local_bh_enable without local_bh_disable");
		return;
	}
	bh_depth--;
}

void spin_lock_bh(spinlock_t *lock)
{
	/* Bottom halves go off before the lock is taken and come back after it is released, so
	   GFP_KERNEL allocations are reported for the whole time the lock is held. */
	local_bh_disable();
	if (lock->held)
		fault("spin_lock_bh: already held (deadlock on a multiprocessor)");
	lock->held = 1;
}

void spin_unlock_bh(spinlock_t *lock)
{
	if (!lock->held) {
		fault("spin_unlock_bh without spin_lock_bh");
		return;
	}
	lock->held = 0;
	local_bh_enable();
}

void assert_spin_locked(const spinlock_t *lock)
{
	if (!lock)
		fault("assert_spin_locked: no lock");
	else if (!lock->held)
		fault("assert_spin_locked: lock not held");
}

void rtnl_lock(void)
{
	if (rtnl_depth)
		fault("rtnl_lock: already held (deadlock on the target)");
	rtnl_depth++;
}

void rtnl_unlock(void)
{
	if (rtnl_depth <= 0) {
		fault("rtnl_unlock without rtnl_lock");
		return;
	}
	/* The pending event runs only when the depth is back to zero, so it may take rtnl itself. The
	   caller must not rely on device state it read before this call. */
	rtnl_depth--;
	/* a thread waiting for rtnl gets it now */
	if (!rtnl_depth)
		kern_pending_run();
}

/* ------------------------------------------------------------------ */
/* socket buffers                                                       */

/* The shared data counter lives beside the buffer, found through a small
 * registry keyed by the buffer's head, so that an overrun of the data
 * area is caught by the address sanitizer rather than corrupting it. */
struct data_rec {
	unsigned char *head;
	/* Number of sk_buffs that share this data area. The area and its record are released when it
	   reaches zero, which is separate from the users count of a single sk_buff. */
	int dataref;
	struct data_rec *next;
};
static struct data_rec *data_recs;

static struct data_rec *data_find(unsigned char *head)
{
	struct data_rec *r;
	for (r = data_recs; r; r = r->next)
		if (r->head == head)
			return r;
	return NULL;
}

/* Builds an empty buffer with one user and a data area with one reference. The three allocations
   are tested together, so one cleanup serves whichever of them failed, as free accepts NULL. */
static struct sk_buff *skb_new(unsigned int size)
{
	struct sk_buff *skb = calloc(1, sizeof(*skb));
	struct data_rec *r = calloc(1, sizeof(*r));
	/* A size of zero still gets one byte, so that head is a real, unique address for data_find.
	   end is set to head + 0, so that byte does not count as tailroom. */
	unsigned char *data = malloc(size ? size : 1);
	if (!skb || !r || !data) {
		free(skb);
		free(r);
		free(data);
		return NULL;
	}
	memset(data, 0xa5, size ? size : 1);
	r->head = data;
	r->dataref = 1;
	r->next = data_recs;
	data_recs = r;
	skb->head = skb->data = skb->tail = data;
	skb->end = data + size;
	atomic_set(&skb->users, 1);
	n_skbs++;
	n_skb_data++;
	return skb;
}

struct sk_buff *alloc_skb(unsigned int size, unsigned int gfp)
{
	check_gfp("alloc_skb", gfp);
	if (should_fail(KF_ALLOC_SKB))
		return NULL;
	return skb_new(size);
}

/* Asks for 16 bytes more than requested and reserves them as headroom, so a caller can later push
   a short header without a new data area. */
struct sk_buff *dev_alloc_skb(unsigned int length)
{
	struct sk_buff *skb = alloc_skb(length + 16, GFP_ATOMIC);
	if (skb)
		skb_reserve(skb, 16);
	return skb;
}

/* Makes a second sk_buff over the same bytes. Moving data or tail in one does not affect the
   other, but writing through either changes what both see, so a writer should first test
   skb_cloned. */
struct sk_buff *skb_clone(struct sk_buff *skb, unsigned int gfp)
{
	struct sk_buff *n;
	struct data_rec *r;
	check_gfp("skb_clone", gfp);
	if (should_fail(KF_SKB_CLONE))
		return NULL;
	n = malloc(sizeof(*n));
	if (!n)
		return NULL;
	*n = *skb;
	n->next = n->prev = NULL;
	atomic_set(&n->users, 1);
	/* The destructor stays with the original, so it runs once and not again when the clone is
	   freed. */
	n->destructor = NULL;
	n->cloned = 1;
	skb->cloned = 1;
	r = data_find(skb->head);
	r->dataref++;
	n_skbs++;
	return n;
}

/* Makes an independent buffer, headroom and tailroom included. Pointers are carried over as
   offsets from head: data at old head + 16 becomes new head + 16, and header pointers that were
   NULL stay NULL. The copy has no destructor and is not marked cloned. */
struct sk_buff *skb_copy(const struct sk_buff *skb, unsigned int gfp)
{
	struct sk_buff *n;
	unsigned int size = skb->end - skb->head;
	check_gfp("skb_copy", gfp);
	if (should_fail(KF_SKB_COPY))
		return NULL;
	n = skb_new(size);
	if (!n)
		return NULL;
	memcpy(n->head, skb->head, size);
	n->data = n->head + (skb->data - skb->head);
	n->tail = n->head + (skb->tail - skb->head);
	n->mac.raw = skb->mac.raw ? n->head + (skb->mac.raw - skb->head) : NULL;
	n->nh.raw = skb->nh.raw ? n->head + (skb->nh.raw - skb->head) : NULL;
	n->h.raw = skb->h.raw ? n->head + (skb->h.raw - skb->head) : NULL;
	n->len = skb->len;
	n->dev = skb->dev;
	n->protocol = skb->protocol;
	n->pkt_type = skb->pkt_type;
	memcpy(n->cb, skb->cb, sizeof(n->cb));
	return n;
}

/* Gives the buffer a private, larger data area with nhead more bytes in front and ntail more
   behind. A 100 byte area with 16 and 8 becomes 124 bytes, and the byte at old offset 20 moves to
   offset 36. Pointers the caller took into the old area are stale after success; on failure the
   buffer is unchanged. */
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, unsigned int gfp)
{
	unsigned int size = (unsigned int)(skb->end - skb->head);
	unsigned char *old = skb->head;
	struct data_rec *r, **pp;
	struct sk_buff *fresh;
	long off;
	check_gfp("pskb_expand_head", gfp);
	if (nhead < 0 || ntail < 0) {
		fault("pskb_expand_head: negative room %d/%d", nhead, ntail);
		return -EINVAL;
	}
	if (should_fail(KF_SKB_COPY))
		return -ENOMEM;
	fresh = skb_new(nhead + size + ntail);
	if (!fresh)
		return -ENOMEM;
	memcpy(fresh->head + nhead, old, size);
	/* the new data area moves over; the spare sk_buff goes */
	off = (fresh->head + nhead) - old;
	skb->head = fresh->head;
	skb->end = fresh->end;
	skb->data += off;
	skb->tail += off;
	if (skb->mac.raw)
		skb->mac.raw += off;
	if (skb->nh.raw)
		skb->nh.raw += off;
	if (skb->h.raw)
		skb->h.raw += off;
	skb->cloned = 0;
	/* Frees just the spare sk_buff. Its data area and record now belong to skb, so n_skbs drops
	   back while n_skb_data keeps the new area counted. */
	free(fresh);
	n_skbs--;
	r = data_find(old);
	/* Clones may still use the old area, so it goes away only with its last reference; until then
	   it stays in the registry for them. */
	if (r && --r->dataref == 0) {
		for (pp = &data_recs; *pp != r; pp = &(*pp)->next)
			;
		*pp = r->next;
		free(r->head);
		free(r);
		n_skb_data--;
	}
	return 0;
}

/* Releases the sk_buff without looking at users; kfree_skb is the entry that honours other
   holders. The buffer must be off any list, which skb_dequeue ensures by clearing its links. */
void __kfree_skb(struct sk_buff *skb)
{
	struct data_rec *r, **pp;
	if (skb->next) {
		fault("__kfree_skb: buffer still on a list");
		abort();
	}
	/* Runs while the data area is still there, so the destructor can read the packet. */
	if (skb->destructor)
		skb->destructor(skb);
	r = data_find(skb->head);
	if (!r) {
		fault("__kfree_skb: unknown buffer %p", (void *)skb);
		abort();
	}
	if (--r->dataref == 0) {
		for (pp = &data_recs; *pp != r; pp = &(*pp)->next)
			;
		*pp = r->next;
		free(r->head);
		free(r);
		n_skb_data--;
	}
	n_skbs--;
	free(skb);
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb)
		return;
	if (atomic_read(&skb->users) <= 0) {
		fault("kfree_skb: buffer already freed");
		abort();
	}
	/* A sole holder goes straight to the release; otherwise one count is dropped, and the buffer
	   is released if that was the last. */
	if (atomic_read(&skb->users) == 1 || atomic_dec_and_test(&skb->users))
		__kfree_skb(skb);
}

struct sk_buff *skb_get(struct sk_buff *skb)
{
	atomic_inc(&skb->users);
	return skb;
}

int skb_cloned(const struct sk_buff *skb)
{
	struct data_rec *r = data_find(skb->head);
	/* The flag alone is not enough, since it stays set after the other clones are freed. Once
	   dataref is back to 1 the remaining buffer owns its data again and the answer is 0. */
	return skb->cloned && r && r->dataref != 1;
}

/* Extends the packet at the front and returns its new start, where the caller writes the header.
   Too little headroom aborts, so callers check skb_headroom first and use pskb_expand_head if
   needed. */
unsigned char *skb_push(struct sk_buff *skb, unsigned int len)
{
	if ((unsigned int)(skb->data - skb->head) < len) {
		fault("skb_under_panic: push %u with headroom %u", len,
		      (unsigned int)(skb->data - skb->head));
		abort();
	}
	skb->data -= len;
	skb->len += len;
	return skb->data;
}

unsigned char *skb_pull(struct sk_buff *skb, unsigned int len)
{
	/* Asking for more than the packet holds changes nothing and returns NULL, unlike skb_push and
	   skb_put, which abort. */
	if (len > skb->len)
		return NULL;
	skb->len -= len;
	skb->data += len;
	return skb->data;
}

/* Extends the packet at the end and returns the old tail, the start of the new bytes. Those bytes
   are not initialized here; the caller must fill them. */
unsigned char *skb_put(struct sk_buff *skb, unsigned int len)
{
	unsigned char *tmp = skb->tail;
	if ((unsigned int)(skb->end - skb->tail) < len) {
		fault("skb_over_panic: put %u with tailroom %u", len,
		      (unsigned int)(skb->end - skb->tail));
		abort();
	}
	skb->tail += len;
	skb->len += len;
	return tmp;
}

void skb_reserve(struct sk_buff *skb, unsigned int len)
{
	if ((unsigned int)(skb->end - skb->tail) < len) {
		fault("skb_reserve beyond the buffer");
		abort();
	}
	/* Moves data and tail together and leaves len alone, so this belongs before the first skb_put.
	   On a filled buffer it would skip leading bytes and take in bytes after the packet. */
	skb->data += len;
	skb->tail += len;
}

unsigned int skb_headroom(const struct sk_buff *skb)
{
	return skb->data - skb->head;
}

unsigned int skb_tailroom(const struct sk_buff *skb)
{
	return skb->end - skb->tail;
}

void skb_queue_head_init(struct sk_buff_head *list)
{
	/* The list head takes part in the ring as if it were an sk_buff, so next and prev must lie at
	   the same place in both types. An empty list points at itself. */
	list->next = list->prev = (struct sk_buff *)list;
	list->qlen = 0;
}

void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *skb)
{
	struct sk_buff *prev = list->prev;
	skb->next = (struct sk_buff *)list;
	skb->prev = prev;
	prev->next = skb;
	list->prev = skb;
	list->qlen++;
}

struct sk_buff *skb_dequeue(struct sk_buff_head *list)
{
	struct sk_buff *skb = list->next;
	if (skb == (struct sk_buff *)list)
		return NULL;
	list->next = skb->next;
	skb->next->prev = (struct sk_buff *)list;
	/* Null links mark the buffer as off the list; __kfree_skb aborts on a buffer whose next is
	   still set. */
	skb->next = skb->prev = NULL;
	list->qlen--;
	return skb;
}

void skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;
	while ((skb = skb_dequeue(list)) != NULL)
		kfree_skb(skb);
}

/* ------------------------------------------------------------------ */
/* notifier                                                             */

static struct notifier_block *netdev_chain;

int register_netdevice_notifier(struct notifier_block *nb)
{
	struct notifier_block **pp;
	if (should_fail(KF_NOTIFIER))
		return -ENOMEM;
	for (pp = &netdev_chain; *pp; pp = &(*pp)->next) {
		if (*pp == nb) {
			fault("register_netdevice_notifier: registered twice");
			return -EEXIST;
		}
		/* Keeps the chain in falling priority, with equals in order of registration: adding a 5 to
		   10, 5, 1 puts it between the old 5 and the 1. */
		if (nb->priority > (*pp)->priority)
			break;
	}
	nb->next = *pp;
	*pp = nb;
	n_notifiers++;
	return 0;
}

int unregister_netdevice_notifier(struct notifier_block *nb)
{
	struct notifier_block **pp;
	for (pp = &netdev_chain; *pp; pp = &(*pp)->next) {
		if (*pp == nb) {
			*pp = nb->next;
			n_notifiers--;
			return 0;
		}
	}
	fault("unregister_netdevice_notifier: not registered");
	return -ENOENT;
}

static void netdev_notify(unsigned long event, struct net_device *dev)
{
	struct notifier_block *nb, *next;
	for (nb = netdev_chain; nb; nb = next) {
		/* Read before the call, so a notifier may unregister itself while it handles the event. */
		next = nb->next;
		nb->notifier_call(nb, event, dev);
	}
}

/* ------------------------------------------------------------------ */
/* net devices                                                          */

static struct net_device *dev_base;
/* Devices with transmit work waiting for kern_do_softirq, oldest first. A device is linked here
   while its __LINK_STATE_SCHED bit is set. */
static struct net_device *sched_list;
static int next_ifindex = 1;

#define NET_XMIT_DROP 1

/* Takes over the buffer in both cases: it is queued, or freed when the queue is at its limit. The
   caller must not touch it after NET_XMIT_DROP. */
static int pfifo_enqueue(struct sk_buff *skb, struct Qdisc *q)
{
	if (q->q.qlen < q->limit) {
		skb_queue_tail(&q->q, skb);
		return 0;
	}
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

static struct sk_buff *pfifo_dequeue(struct Qdisc *q)
{
	return skb_dequeue(&q->q);
}

static void pfifo_reset(struct Qdisc *q)
{
	skb_queue_purge(&q->q);
}

struct net_device *alloc_etherdev(int sizeof_priv)
{
	struct net_device *dev;
	/* Rounds the device size up to a multiple of 32, so 300 becomes 320 and the private area
	   starts at offset 320. Both parts share one block, and a single kfree of the device releases
	   them. */
	size_t alloc = (sizeof(*dev) + 31) & ~(size_t)31;
	if (should_fail(KF_ALLOC_ETHERDEV))
		return NULL;
	dev = kmalloc(alloc + (sizeof_priv > 0 ? sizeof_priv : 0), GFP_KERNEL);
	if (!dev)
		return NULL;
	memset(dev, 0, alloc + (sizeof_priv > 0 ? sizeof_priv : 0));
	if (sizeof_priv > 0)
		dev->priv = (char *)dev + alloc;
	/* A template, not a usable name: register_netdevice refuses a name with a percent sign, so the
	   caller runs dev_alloc_name or sets a name first. */
	strcpy(dev->name, "eth%d");
	dev->hard_header_len = ETH_HLEN;
	dev->addr_len = ETH_ALEN;
	dev->mtu = 1500;
	dev->type = 1;
	dev->tx_queue_len = 100;
	return dev;
}

/* Tries the numbers from 0 and takes the first name not in use: with eth0 and eth1 registered,
   "eth%d" gives eth2 and returns 2. The name is not reserved until register_netdevice links the
   device, so both belong under one hold of rtnl. */
int dev_alloc_name(struct net_device *dev, const char *name)
{
	char buf[IFNAMSIZ];
	int i;
	if (should_fail(KF_DEV_ALLOC_NAME))
		return -ENFILE;
	for (i = 0; i < 100; i++) {
		snprintf(buf, sizeof(buf), name, i);
		if (!__dev_get_by_name(buf)) {
			strcpy(dev->name, buf);
			return i;
		}
	}
	return -ENFILE;
}

struct net_device *__dev_get_by_name(const char *name)
{
	struct net_device *dev;
	for (dev = dev_base; dev; dev = dev->next)
		if (strncmp(dev->name, name, IFNAMSIZ) == 0)
			return dev;
	return NULL;
}

/* Takes a reference that the caller must give back with dev_put; __dev_get_by_name returns the
   device without one. */
struct net_device *dev_get_by_name(const char *name)
{
	struct net_device *dev = __dev_get_by_name(name);
	if (dev)
		dev_hold(dev);
	return dev;
}

void dev_hold(struct net_device *dev)
{
	atomic_inc(&dev->refcnt);
	n_dev_refs++;
}

void dev_put(struct net_device *dev)
{
	if (atomic_read(&dev->refcnt) <= 0) {
		fault("dev_put: %s has no reference to release", dev->name);
		return;
	}
	atomic_dec(&dev->refcnt);
	n_dev_refs--;
}

/* Links a named device into the device list and announces it. Registration takes no reference of
   its own, so whatever refcnt shows at unregistration belongs to other holders. */
int register_netdevice(struct net_device *dev)
{
	if (!rtnl_depth)
		fault("register_netdevice: rtnl not held");
	if (should_fail(KF_REGISTER_NETDEV))
		return -ENOMEM;
	if (!dev->name[0] || strchr(dev->name, '%'))
		return -EINVAL;
	if (__dev_get_by_name(dev->name))
		return -EEXIST;
	/* A device with a zero tx_queue_len gets no queue, and dev_queue_xmit then calls its transmit
	   function directly. The limit is copied here, so changing tx_queue_len later does not affect
	   the queue. */
	if (dev->tx_queue_len) {
		struct Qdisc *q = kmalloc(sizeof(*q), GFP_KERNEL);
		if (!q)
			return -ENOMEM;
		memset(q, 0, sizeof(*q));
		q->enqueue = pfifo_enqueue;
		q->dequeue = pfifo_dequeue;
		q->reset = pfifo_reset;
		q->dev = dev;
		q->limit = dev->tx_queue_len;
		skb_queue_head_init(&q->q);
		dev->qdisc = q;
	}
	dev->ifindex = next_ifindex++;
	dev->next = dev_base;
	dev_base = dev;
	dev->reg_state = 1;
	n_netdevs++;
	/* Announced last, so a notifier finds the device by name and with its index already set. */
	netdev_notify(NETDEV_REGISTER, dev);
	return 0;
}

/* Takes a device off the softirq list if it is there. Without this, kern_do_softirq could follow a
   pointer to a device that has since been freed. */
static void sched_remove(struct net_device *dev)
{
	struct net_device **pp;
	for (pp = &sched_list; *pp; pp = &(*pp)->next_sched) {
		if (*pp == dev) {
			*pp = dev->next_sched;
			break;
		}
	}
	dev->next_sched = NULL;
	dev->state &= ~(1ul << __LINK_STATE_SCHED);
}

int unregister_netdevice(struct net_device *dev)
{
	struct net_device **pp;
	if (!rtnl_depth)
		fault("unregister_netdevice: rtnl not held");
	if (dev->reg_state != 1) {
		fault("unregister_netdevice: %s is not registered", dev->name);
		return -ENODEV;
	}
	/* Closing comes first, so notifiers see NETDEV_DOWN while the device is still listed, and
	   NETDEV_UNREGISTER after it can no longer be found by name. The second event is their cue to
	   drop references, which are checked below. */
	if (dev->flags & IFF_UP)
		dev_close(dev);
	for (pp = &dev_base; *pp; pp = &(*pp)->next) {
		if (*pp == dev) {
			*pp = dev->next;
			break;
		}
	}
	dev->next = NULL;
	netdev_notify(NETDEV_UNREGISTER, dev);
	if (dev->qdisc) {
		dev->qdisc->reset(dev->qdisc);
		kfree(dev->qdisc);
		dev->qdisc = NULL;
	}
	dev->reg_state = 2;
	n_netdevs--;
	if (atomic_read(&dev->refcnt)) {
		/* the kernel would let softirqs run while it waits */
		kern_do_softirq();
	}
	if (atomic_read(&dev->refcnt)) {
		printk(KERN_EMERG "unregister_netdevice: waiting for %s to become free. Usage count = %d\n",
		       dev->name, atomic_read(&dev->refcnt));
		fault("unregister_netdevice: %s still has %d references: would wait forever",
		      dev->name, atomic_read(&dev->refcnt));
	}
	return 0;
}

int dev_open(struct net_device *dev)
{
	int ret = 0;
	if (dev->flags & IFF_UP)
		return 0;
	if (should_fail(KF_DEV_OPEN))
		return -EIO;
	/* The device is not yet marked up, so a frame its open function sends on it would be dropped
	   with -ENETDOWN. If open fails, flags and state stay as they were and no event goes out. */
	if (dev->open)
		ret = dev->open(dev);
	if (ret)
		return ret;
	dev->flags |= IFF_UP;
	dev->state |= 1ul << __LINK_STATE_START;
	netdev_notify(NETDEV_UP, dev);
	return 0;
}

int dev_close(struct net_device *dev)
{
	if (!(dev->flags & IFF_UP))
		return 0;
	/* Cleared before stop runs, so netif_running already reads false there. IFF_UP goes after
	   stop, which means frames can still be queued meanwhile; the reset that follows discards
	   them. */
	dev->state &= ~(1ul << __LINK_STATE_START);
	if (dev->stop)
		dev->stop(dev);
	dev->flags &= ~IFF_UP;
	/* a closed device keeps nothing queued */
	if (dev->qdisc)
		dev->qdisc->reset(dev->qdisc);
	sched_remove(dev);
	netdev_notify(NETDEV_DOWN, dev);
	return 0;
}

int netif_running(const struct net_device *dev)
{
	return (dev->state >> __LINK_STATE_START) & 1;
}

int netif_queue_stopped(const struct net_device *dev)
{
	return (dev->state >> __LINK_STATE_XOFF) & 1;
}

void netif_stop_queue(struct net_device *dev)
{
	/* A set bit means stopped, so a zeroed device starts with its queue open. Frames are still
	   accepted by dev_queue_xmit and wait in the queue. */
	dev->state |= 1ul << __LINK_STATE_XOFF;
}

void netif_start_queue(struct net_device *dev)
{
	dev->state &= ~(1ul << __LINK_STATE_XOFF);
}

/* Opening the queue alone sends nothing, so the device is also scheduled; the waiting frames leave
   at the next kern_do_softirq. */
void netif_wake_queue(struct net_device *dev)
{
	netif_start_queue(dev);
	netif_schedule(dev);
}

void netif_schedule(struct net_device *dev)
{
	struct net_device **pp;
	/* The bit guards against linking a device twice, which would cut off or loop the list. */
	if (dev->state & (1ul << __LINK_STATE_SCHED))
		return;
	dev->state |= 1ul << __LINK_STATE_SCHED;
	for (pp = &sched_list; *pp; pp = &(*pp)->next_sched)
		;
	dev->next_sched = NULL;
	*pp = dev;
}

/* The device whose transmit function runs now: a frame its own transmit
 * function sends on it again would loop for ever, and the kernel drops it
 * (its transmit lock is held by the same processor). */
static struct net_device *xmit_owner;

static int dead_loop(struct sk_buff *skb, struct net_device *dev)
{
	if (dev != xmit_owner)
		return 0;
	printk(KERN_DEBUG "Dead loop on netdevice %s, fix it urgently!\n", dev->name);
	kfree_skb(skb);
	return 1;
}

static int start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	/* Saved and restored because transmits nest: a device may send through another one from its
	   transmit function, and must be the owner again when that returns. */
	struct net_device *outer = xmit_owner;
	int ret;
	xmit_owner = dev;
	ret = dev->hard_start_xmit(skb, dev);
	xmit_owner = outer;
	return ret;
}

/* Takes the buffer on every path. With a queue the frame waits for kern_do_softirq, otherwise it
   is transmitted before this returns. The result is 0, NET_XMIT_DROP for a full queue or
   -ENETDOWN, so a positive value is a drop too. */
int dev_queue_xmit(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	if (!dev || !(dev->flags & IFF_UP)) {
		kfree_skb(skb);
		return -ENETDOWN;
	}
	if (dead_loop(skb, dev))
		return -ENETDOWN;
	if (dev->qdisc) {
		int ret = dev->qdisc->enqueue(skb, dev->qdisc);
		netif_schedule(dev);
		return ret;
	}
	if (start_xmit(skb, dev) != 0)
		kfree_skb(skb);
	return 0;
}

void kern_do_softirq(void)
{
	struct net_device *dev;
	int rounds = 0;
	/* The round limit ends the loop when devices keep scheduling each other. */
	while ((dev = sched_list) != NULL && rounds++ < 100000) {
		struct sk_buff *skb;
		sched_list = dev->next_sched;
		dev->next_sched = NULL;
		/* Cleared before transmitting, so that work arriving for this device meanwhile can put it
		   back on the list. */
		dev->state &= ~(1ul << __LINK_STATE_SCHED);
		if (!dev->qdisc)
			continue;
		atomic_depth++;
		while (!netif_queue_stopped(dev) && (skb = dev->qdisc->dequeue(dev->qdisc)) != NULL) {
			/* A nonzero return means the transmit function did not take the buffer, so it is freed
			   here and not queued again. */
			if (start_xmit(skb, dev) != 0)
				kfree_skb(skb);
		}
		atomic_depth--;
	}
}

unsigned short eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	unsigned char *eth = skb->data;
	skb->mac.raw = eth;
	skb_pull(skb, ETH_HLEN);
	/* The lowest bit of the first address byte marks a group address. The results are 0 for this
	   device, 1 for broadcast, 2 for multicast and 3 for another host. */
	if (eth[0] & 1)
		skb->pkt_type = memcmp(eth, "\xff\xff\xff\xff\xff\xff", 6) == 0 ? 1 : 2;
	else
		skb->pkt_type = memcmp(eth, dev->dev_addr, 6) == 0 ? 0 : 3;
	/* Copied as raw bytes, so protocol stays in network byte order. The caller must supply a full
	   Ethernet header, as kern_rx_skb checks. */
	memcpy(&skb->protocol, eth + 12, 2);
	return skb->protocol;
}

/* host devices */
struct host_priv {
	kern_xmit_fn_t fn;
	void *ctx;
};

static int host_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct host_priv *hp = dev->priv;
	if (hp->fn)
		hp->fn(hp->ctx, dev, skb->data, skb->len);
	/* The buffer is released as soon as the sink returns, so the sink has to copy any bytes it
	   wants to keep. */
	kfree_skb(skb);
	return 0;
}

struct net_device *kern_host_dev_add(const char *name, kern_xmit_fn_t xmit, void *ctx)
{
	struct net_device *dev = alloc_etherdev(sizeof(struct host_priv));
	struct host_priv *hp;
	size_t i;
	if (!dev)
		return NULL;
	hp = dev->priv;
	hp->fn = xmit;
	hp->ctx = ctx;
	strncpy(dev->name, name, IFNAMSIZ - 1);
	/* No queue: frames reach the sink within dev_queue_xmit, without a softirq run. */
	dev->tx_queue_len = 0;
	dev->hard_start_xmit = host_xmit;
	/* 0x02 marks a locally administered unicast address. The name is folded into the other five
	   bytes, so "eth0" gives 02:65:74:68:30:00 and the same name gives the same address each time. */
	dev->dev_addr[0] = 0x02;
	for (i = 0; name[i]; i++)
		dev->dev_addr[1 + i % 5] ^= (unsigned char)name[i];
	rtnl_lock();
	if (register_netdevice(dev) != 0) {
		rtnl_unlock();
		kfree(dev);
		return NULL;
	}
	dev_open(dev);
	rtnl_unlock();
	return dev;
}

int kern_host_dev_del(struct net_device *dev)
{
	int ret;
	rtnl_lock();
	ret = unregister_netdevice(dev);
	rtnl_unlock();
	/* Freed after rtnl is released, because rtnl_unlock can run a pending event that may still
	   look at the device. On error the device stays with the caller. */
	if (ret == 0)
		kfree(dev);
	return ret;
}

struct sk_buff *kern_rx_skb(struct net_device *dev, const unsigned char *frame, unsigned int len,
			    unsigned int headroom)
{
	/* Leaves 16 bytes of tailroom: headroom 2 and a 60 byte frame take 78 bytes, with data at
	   offset 2 and tail at 62. */
	struct sk_buff *skb = alloc_skb(headroom + len + 16, GFP_ATOMIC);
	if (!skb)
		return NULL;
	skb_reserve(skb, headroom);
	memcpy(skb_put(skb, len), frame, len);
	skb->dev = dev;
	if (len >= ETH_HLEN) {
		eth_type_trans(skb, dev);
	} else {
		/* A frame too short for an Ethernet header is delivered as it is, with no header pulled
		   and no protocol set. */
		skb->mac.raw = skb->data;
	}
	return skb;
}

/* ------------------------------------------------------------------ */
/* netfilter                                                            */

static struct list_head nf_hooks[NPROTO][NF_MAX_HOOKS];
static int nf_hooks_ready;
static struct {
	nf_queue_outfn_t outfn;
	void *data;
} queue_handler[NPROTO];

static void nf_init(void)
{
	int i, j;
	if (nf_hooks_ready)
		return;
	for (i = 0; i < NPROTO; i++)
		for (j = 0; j < NF_MAX_HOOKS; j++)
			nf_hooks[i][j].next = nf_hooks[i][j].prev = &nf_hooks[i][j];
	nf_hooks_ready = 1;
}

int nf_register_hook(struct nf_hook_ops *reg)
{
	struct list_head *head, *i;
	nf_init();
	if (reg->pf < 0 || reg->pf >= NPROTO || reg->hooknum < 0 || reg->hooknum >= NF_MAX_HOOKS)
		return -EINVAL;
	if (should_fail(KF_NF_HOOK))
		return -ENOMEM;
	head = &nf_hooks[reg->pf][reg->hooknum];
	for (i = head->next; i != head; i = i->next) {
		/* The cast needs list to be the first member of nf_hook_ops. */
		struct nf_hook_ops *o = (struct nf_hook_ops *)i;
		if (o == reg) {
			fault("nf_register_hook: registered twice");
			return -EEXIST;
		}
		/* Lower priorities run first and equals keep their registration order: adding 0 to -200,
		   0, 100 puts it just before the 100. */
		if (reg->priority < o->priority)
			break;
	}
	reg->list.next = i;
	reg->list.prev = i->prev;
	i->prev->next = &reg->list;
	i->prev = &reg->list;
	n_hooks++;
	return 0;
}

void nf_unregister_hook(struct nf_hook_ops *reg)
{
	struct list_head *head, *i;
	nf_init();
	head = &nf_hooks[reg->pf][reg->hooknum];
	for (i = head->next; i != head; i = i->next) {
		if (i == &reg->list) {
			i->prev->next = i->next;
			i->next->prev = i->prev;
			i->next = i->prev = NULL;
			n_hooks--;
			return;
		}
	}
	fault("nf_unregister_hook: not registered");
}

int nf_register_queue_handler(int pf, nf_queue_outfn_t outfn, void *data)
{
	if (pf < 0 || pf >= NPROTO)
		return -EINVAL;
	if (should_fail(KF_NF_QUEUE))
		return -ENOMEM;
	/* One handler per protocol family; a second one is refused until the first is unregistered. */
	if (queue_handler[pf].outfn)
		return -EBUSY;
	queue_handler[pf].outfn = outfn;
	queue_handler[pf].data = data;
	n_qhandlers++;
	return 0;
}

int nf_unregister_queue_handler(int pf)
{
	if (pf < 0 || pf >= NPROTO || !queue_handler[pf].outfn) {
		fault("nf_unregister_queue_handler: none registered for %d", pf);
		return -EINVAL;
	}
	queue_handler[pf].outfn = NULL;
	queue_handler[pf].data = NULL;
	n_qhandlers--;
	return 0;
}

/* Hands the packet to the protocol's queue handler with what is needed to resume it. Without a
   handler the packet is dropped. */
static void nf_queue(struct sk_buff *skb, int pf, unsigned int hook, struct nf_hook_ops *elem,
		     struct net_device *indev, struct net_device *outdev,
		     int (*okfn)(struct sk_buff *))
{
	struct nf_info *info;
	int status;
	if (!queue_handler[pf].outfn) {
		kfree_skb(skb);
		return;
	}
	info = kmalloc(sizeof(*info), GFP_ATOMIC);
	if (!info) {
		kfree_skb(skb);
		return;
	}
	info->elem = elem;
	info->pf = pf;
	info->hook = hook;
	info->indev = indev;
	info->outdev = outdev;
	info->okfn = okfn;
	/* The packet may wait for long, so the devices are held until nf_reinject or the error path
	   below gives them back. */
	if (indev)
		dev_hold(indev);
	if (outdev)
		dev_hold(outdev);
	atomic_depth++;
	status = queue_handler[pf].outfn(skb, info, queue_handler[pf].data);
	atomic_depth--;
	/* A negative status means the handler took nothing, so everything is undone here. Otherwise
	   skb and info belong to the handler, which must pass both to nf_reinject exactly once. */
	if (status < 0) {
		if (indev)
			dev_put(indev);
		if (outdev)
			dev_put(outdev);
		kfree(info);
		kfree_skb(skb);
	}
}

void nf_reinject(struct sk_buff *skb, struct nf_info *info, unsigned int verdict)
{
	/* Read out first, since info is freed before the function is called. */
	int (*okfn)(struct sk_buff *) = info->okfn;
	if (info->indev)
		dev_put(info->indev);
	if (info->outdev)
		dev_put(info->outdev);
	kfree(info);
	/* An accepted packet goes straight to okfn, without a walk over later hooks. Any other verdict
	   frees it. */
	if (verdict == NF_ACCEPT && okfn)
		okfn(skb);
	else
		kfree_skb(skb);
}

/* Runs the hooks of one point in order until one returns something other than NF_ACCEPT. With no
   hooks the packet is accepted. The caller gives up the buffer whatever the result. */
int nf_hook_slow(int pf, unsigned int hook, struct sk_buff *skb, struct net_device *indev,
		 struct net_device *outdev, int (*okfn)(struct sk_buff *))
{
	struct list_head *head, *i;
	unsigned int verdict = NF_ACCEPT;
	struct nf_hook_ops *elem = NULL;
	nf_init();
	if (pf < 0 || pf >= NPROTO || hook >= NF_MAX_HOOKS) {
		kfree_skb(skb);
		return -EINVAL;
	}
	head = &nf_hooks[pf][hook];
	for (i = head->next; i != head; i = i->next) {
		elem = (struct nf_hook_ops *)i;
		atomic_depth++;
		/* The hook gets the address of skb and may put another buffer in its place; later hooks
		   and okfn then see the new one. The walk reads the link after the call, so a hook that
		   accepts must still be registered when it returns. */
		verdict = elem->hook(hook, &skb, indev, outdev, okfn);
		atomic_depth--;
		if (verdict != NF_ACCEPT)
			break;
	}
	if (bh_depth)
		fault("hook left bottom halves disabled (depth %ld)", bh_depth);
	switch (verdict) {
	case NF_ACCEPT:
		return okfn ? okfn(skb) : (kfree_skb(skb), 0);
	case NF_DROP:
		kfree_skb(skb);
		return -EPERM;
	case NF_QUEUE:
		nf_queue(skb, pf, hook, elem, indev, outdev, okfn);
		return 0;
	/* The hook kept the buffer, so it must not be touched here. */
	case NF_STOLEN:
		return 0;
	default:
		fault("nf_hook_slow: unknown verdict %u", verdict);
		kfree_skb(skb);
		return -EINVAL;
	}
}

/* ------------------------------------------------------------------ */
/* /proc                                                                */

struct proc_dir_entry proc_root = { 0, "", S_IFDIR | 0555, NULL, NULL, NULL, NULL, NULL, NULL };

struct proc_dir_entry *create_proc_entry(const char *name, unsigned int mode,
					 struct proc_dir_entry *parent)
{
	struct proc_dir_entry *e;
	char *copy;
	size_t len = strlen(name);
	if (!parent)
		parent = &proc_root;
	if (should_fail(KF_PROC))
		return NULL;
	if (!len || strchr(name, '/'))
		return NULL;
	/* The name is stored right behind the entry in the same block, so the caller's string need not
	   outlive the call and one kfree releases both. */
	e = kmalloc(sizeof(*e) + len + 1, GFP_KERNEL);
	if (!e)
		return NULL;
	memset(e, 0, sizeof(*e));
	copy = (char *)(e + 1);
	memcpy(copy, name, len + 1);
	e->name = copy;
	e->namelen = (unsigned short)len;
	/* A mode without type bits means a regular file: 0644 becomes 0100644. Directories must pass
	   S_IFDIR. */
	if (!(mode & 0170000))
		mode |= S_IFREG;
	e->mode = mode;
	e->parent = parent;
	e->next = parent->subdir;
	parent->subdir = e;
	n_proc++;
	return e;
}

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	struct proc_dir_entry **pp, *e;
	if (!parent)
		parent = &proc_root;
	for (pp = &parent->subdir; (e = *pp) != NULL; pp = &e->next) {
		if (strcmp(e->name, name) == 0) {
			*pp = e->next;
			if (e->subdir)
				fault("remove_proc_entry: %s/%s busy", parent->name, name);
			kfree(e);
			n_proc--;
			return;
		}
	}
	fault("remove_proc_entry: %s/%s not found", parent->name, name);
}

/* Walks a path relative to the root, such as "net/x", one part at a time. A leading or doubled
   slash gives an empty part and finds nothing, as does an empty path; one trailing slash is
   accepted. Parts can have up to 63 bytes. */
static struct proc_dir_entry *proc_lookup(const char *path)
{
	struct proc_dir_entry *dir = &proc_root, *e = NULL;
	char part[64];
	while (*path) {
		size_t n = strcspn(path, "/");
		if (n == 0 || n >= sizeof(part))
			return NULL;
		memcpy(part, path, n);
		part[n] = 0;
		for (e = dir->subdir; e; e = e->next)
			if (strcmp(e->name, part) == 0)
				break;
		if (!e)
			return NULL;
		dir = e;
		path += n;
		if (*path == '/')
			path++;
	}
	return e;
}

int kern_proc_exists(const char *path)
{
	return proc_lookup(path) != NULL;
}

#define PROC_BLOCK_SIZE (PAGE_SIZE - 1024)

/* Reads up to nbytes by calling read_proc repeatedly with at most PROC_BLOCK_SIZE each time,
   advancing *ppos. What read_proc leaves in start selects one of three ways to interpret the page. */
int kern_proc_read(const char *path, long *ppos, char *buf, int nbytes)
{
	struct proc_dir_entry *e = proc_lookup(path);
	char *page, *start;
	int retval = 0, eof = 0, n, count;
	if (!e)
		return -ENOENT;
	if ((e->mode & 0170000) == S_IFDIR)
		return -EISDIR;
	if (!e->read_proc)
		return -EIO;
	page = malloc(PAGE_SIZE);
	if (!page)
		return -ENOMEM;
	while (nbytes > 0 && !eof) {
		count = nbytes < PROC_BLOCK_SIZE ? nbytes : PROC_BLOCK_SIZE;
		start = NULL;
		/* Refilled each round, so bytes claimed but not written by read_proc show up as 0xa5 and
		   not as leftovers of the previous round. */
		memset(page, 0xa5, PAGE_SIZE);
		n = e->read_proc(page, &start, *ppos, count, &eof, e->data);
		if (n == 0)
			break;
		if (n < 0) {
			/* An error after some data is not reported; the caller gets the bytes already copied. */
			if (retval == 0)
				retval = n;
			break;
		}
		if (start == NULL) {
			if (n > PAGE_SIZE) {
				fault("proc read %s: %d bytes overflow the page", path, n);
				n = PAGE_SIZE;
			}
			/* With start unset, the page holds the file from its beginning and n is its total
			   length. For n = 100, *ppos = 40 and count = 50, 60 bytes remain, 50 are copied from
			   page + 40 and the offset becomes 90. */
			n -= *ppos;
			if (n <= 0)
				break;
			if (n > count)
				n = count;
			start = page + *ppos;
		} else if (start < page) {
			/* the data is at the start of the page; 'start' only
			 * says how far the offset moves */
			if (n > count) {
				fault("proc read %s: returned %d for %d", path, n, count);
				n = count;
			}
			/* Here start is a small number, not an address: with start = 1 and n = 80, 80 bytes
			   are copied but the offset moves by 1, so a read_proc can count records. */
			memcpy(buf, page, n);
			*ppos += (long)(uintptr_t)start;
			nbytes -= n;
			buf += n;
			retval += n;
			continue;
		} else {
			if (n > count) {
				fault("proc read %s: returned %d for %d", path, n, count);
				n = count;
			}
			/* Otherwise start points into the page and the offset moves by n. The bytes must end
			   within the page before they are copied. */
			if (start >= page + PAGE_SIZE || n > page + PAGE_SIZE - start) {
				fault("proc read %s: %d bytes at page offset %ld leave the page", path, n,
				      (long)(start - page));
				break;
			}
		}
		memcpy(buf, start, n);
		*ppos += n;
		nbytes -= n;
		buf += n;
		retval += n;
	}
	free(page);
	return retval;
}

/* Reads the entry in steps of chunk until it ends or the buffer is full, and ends the text with a
   zero. A full buffer is not an error, so a result of size - 1 may be a cut text. */
long kern_proc_read_all(const char *path, int chunk, char *buf, long size)
{
	long pos = 0, len = 0;
	int n;
	if (size <= 0)
		return -EINVAL;
	for (;;) {
		int want = chunk;
		/* Keeps one byte for the ending zero: with size 100 and chunk 64 the requests are 64 and
		   then 35, making 99 bytes. */
		if (len + want > size - 1)
			want = (int)(size - 1 - len);
		if (want <= 0)
			break;
		n = kern_proc_read(path, &pos, buf + len, want);
		if (n < 0) {
			buf[len] = 0;
			return n;
		}
		if (n == 0)
			break;
		len += n;
	}
	buf[len] = 0;
	return len;
}

/* ------------------------------------------------------------------ */
/* control-channel module                                               */

#define CCD_MAX_ID 32
static ccd_handler_t ccd_handlers[CCD_MAX_ID];
static kern_ccd_sink_t ccd_sink;
static void *ccd_ctx;

int ccd_register(u32 id, ccd_handler_t handler)
{
	/* A null handler is refused because NULL marks a free slot in the table. */
	if (id >= CCD_MAX_ID || !handler)
		return -EINVAL;
	if (should_fail(KF_CCD_REGISTER))
		return -ENOMEM;
	if (ccd_handlers[id])
		return -EBUSY;
	ccd_handlers[id] = handler;
	n_ccd++;
	return 0;
}

int ccd_unregister(u32 id, ccd_handler_t handler)
{
	/* The caller must name the handler it registered, so one user cannot remove another's by
	   number alone. */
	if (id >= CCD_MAX_ID || ccd_handlers[id] != handler) {
		fault("ccd_unregister: %u not registered with that handler", id);
		return -EINVAL;
	}
	ccd_handlers[id] = NULL;
	n_ccd--;
	return 0;
}

/* Takes the buffer whether or not the send succeeds, as netlink_unicast
 * does: the caller never frees it. */
int ccd_nl_xmit(struct sk_buff *skb, u32 pid, u32 group)
{
	u32 nlen = 0;
	int ret = 0;
	if (skb->len >= 4)
		memcpy(&nlen, skb->data, 4);
	/* The first four bytes are the message length and must equal the buffer length; 16 is the size
	   of a netlink header. A mismatch is recorded, and the message still goes to the sink. */
	if (skb->len < 16 || nlen != skb->len)
		fault("ccd_nl_xmit: nlmsg_len %u for %u bytes", nlen, skb->len);
	if (ccd_sink)
		ret = ccd_sink(ccd_ctx, skb->data, skb->len, pid, group);
	kfree_skb(skb);
	return ret < 0 ? ret : 0;
}

void kern_set_ccd_sink(kern_ccd_sink_t fn, void *ctx)
{
	ccd_sink = fn;
	ccd_ctx = ctx;
}

static u32 current_caps = 0xffffffffu;

int capable(int cap)
{
	/* The range test comes first, since shifting a 32-bit value by 32 or more is undefined. */
	return cap >= 0 && cap < 32 && ((current_caps >> cap) & 1);
}

int kern_ccd_deliver_cred(const void *msg, unsigned int len, u32 caps)
{
	u32 saved = current_caps;
	int ret;
	current_caps = caps;
	ret = kern_ccd_deliver(msg, len);
	/* Restored after the handler returns, so the capabilities apply to this one message and nested
	   deliveries get their outer set back. */
	current_caps = saved;
	return ret;
}

int kern_ccd_deliver(const void *msg, unsigned int len)
{
	u32 nlen;
	u16 type;
	unsigned char *copy;
	int ret;
	if (len < 16)
		return -EINVAL;
	/* Copied out because msg may not be aligned for direct access. */
	memcpy(&nlen, msg, 4);
	memcpy(&type, (const unsigned char *)msg + 4, 2);
	/* Bytes after the stated length are ignored: with len 40 and nlen 36, the handler gets 36
	   bytes. */
	if (nlen < 16 || nlen > len)
		return -EINVAL;
	if (type >= CCD_MAX_ID || !ccd_handlers[type])
		return -ENOPROTOOPT;
	/* exactly the message, so a read past its end is caught */
	copy = malloc(nlen);
	if (!copy)
		return -ENOMEM;
	memcpy(copy, msg, nlen);
	ret = ccd_handlers[type]((struct nlmsghdr *)copy);
	/* The copy lives only for the call, so a handler must not keep a pointer into the message. */
	free(copy);
	if (bh_depth)
		fault("control handler left bottom halves disabled");
	return ret;
}
