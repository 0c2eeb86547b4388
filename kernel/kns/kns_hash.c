/*
 * kns: the one chained hash table every table of the module is made of,
 * with its resumable walk and the reader that turns a table into /proc text.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/interrupt.h>
#include "kns.h"

#define KNS_HASH_MAX_BUCKETS (1 << 20)

/* Bob Jenkins' lookup2 mix */
#define mix(a, b, c)                          \
	do {                                  \
		a -= b; a -= c; a ^= (c >> 13);  \
		b -= c; b -= a; b ^= (a << 8);   \
		c -= a; c -= b; c ^= (b >> 13);  \
		a -= b; a -= c; a ^= (c >> 12);  \
		b -= c; b -= a; b ^= (a << 16);  \
		c -= a; c -= b; c ^= (b >> 5);   \
		a -= b; a -= c; a ^= (c >> 3);   \
		b -= c; b -= a; b ^= (a << 10);  \
		c -= a; c -= b; c ^= (b >> 15);  \
	} while (0)

u32 hash(const u8 *k, u32 length, u32 initval)
{
	u32 a, b, c, len = length;

	a = b = 0x9e3779b9;
	c = initval;
	while (len >= 12) {
		a += k[0] + ((u32)k[1] << 8) + ((u32)k[2] << 16) + ((u32)k[3] << 24);
		b += k[4] + ((u32)k[5] << 8) + ((u32)k[6] << 16) + ((u32)k[7] << 24);
		c += k[8] + ((u32)k[9] << 8) + ((u32)k[10] << 16) + ((u32)k[11] << 24);
		mix(a, b, c);
		k += 12;
		len -= 12;
	}
	c += length;
	switch (len) {
	case 11: c += (u32)k[10] << 24; /* fall through */
	case 10: c += (u32)k[9] << 16;  /* fall through */
	case 9:  c += (u32)k[8] << 8;   /* fall through */
	case 8:  b += (u32)k[7] << 24;  /* fall through */
	case 7:  b += (u32)k[6] << 16;  /* fall through */
	case 6:  b += (u32)k[5] << 8;   /* fall through */
	case 5:  b += k[4];             /* fall through */
	case 4:  a += (u32)k[3] << 24;  /* fall through */
	case 3:  a += (u32)k[2] << 16;  /* fall through */
	case 2:  a += (u32)k[1] << 8;   /* fall through */
	case 1:  a += k[0];
	}
	mix(a, b, c);
	return c;
}

int kns_hash_create(struct kns_hash_table **t, int n, kns_hash_cmp_t cmp, kns_hash_free_t fr)
{
	struct kns_hash_table *tbl;
	u32 buckets = 1;

	*t = NULL;
	while ((int)buckets < n && buckets < KNS_HASH_MAX_BUCKETS)
		buckets <<= 1;
	tbl = kmalloc(sizeof(*tbl), GFP_KERNEL);
	if (!tbl)
		return -ENOMEM;
	tbl->bkt = kmalloc(buckets * sizeof(*tbl->bkt), GFP_KERNEL);
	if (!tbl->bkt) {
		kfree(tbl);
		return -ENOMEM;
	}
	memset(tbl->bkt, 0, buckets * sizeof(*tbl->bkt));
	tbl->cmp = cmp;
	tbl->free = fr;
	tbl->mask = buckets - 1;
	tbl->lock = NULL;
	*t = tbl;
	return 0;
}

static void kns_hash_lock(struct kns_hash_table *t)
{
	if (t->lock)
		spin_lock_bh(t->lock);
	else
		local_bh_disable();
}

static void kns_hash_unlock(struct kns_hash_table *t)
{
	if (t->lock)
		spin_unlock_bh(t->lock);
	else
		local_bh_enable();
}

static u32 kns_hash_bucket(const struct kns_hash_table *t, const void *key, int klen)
{
	return hash(key, (u32)klen, 0) & t->mask;
}

struct kns_hash_node *kns_hash_find(struct kns_hash_table *t, int bkt, const void *key, int klen)
{
	struct kns_hash_node *head = t->bkt[bkt], *node;

	if (!head)
		return NULL;
	node = head;
	do {
		if (t->cmp(key, klen, node->data) == 0)
			return node;
		node = node->next;
	} while (node != head);
	return NULL;
}

void *kns_hash_lookup(struct kns_hash_table *t, const void *key, int klen)
{
	struct kns_hash_node *node = kns_hash_find(t, kns_hash_bucket(t, key, klen), key, klen);
	return node ? node->data : NULL;
}

int kns_hash_insert(struct kns_hash_table *t, const void *key, int klen, void *data)
{
	u32 b = kns_hash_bucket(t, key, klen);
	struct kns_hash_node *node, *head;

	if (kns_hash_find(t, b, key, klen))
		return -EEXIST;
	node = kmalloc(sizeof(*node), GFP_KERNEL);
	if (!node)
		return -ENOMEM;
	node->data = data;
	kns_hash_lock(t);
	head = t->bkt[b];
	if (!head) {
		node->next = node->prev = node;
	} else {
		node->next = head;
		node->prev = head->prev;
		head->prev->next = node;
		head->prev = node;
	}
	t->bkt[b] = node;
	kns_hash_unlock(t);
	return 0;
}

int kns_hash_delete(struct kns_hash_table *t, const void *key, int klen)
{
	u32 b = kns_hash_bucket(t, key, klen);
	struct kns_hash_node *node = kns_hash_find(t, b, key, klen);

	if (!node)
		return -ENOENT;
	kns_hash_lock(t);
	if (node->next == node) {
		t->bkt[b] = NULL;
	} else {
		node->prev->next = node->next;
		node->next->prev = node->prev;
		if (t->bkt[b] == node)
			t->bkt[b] = node->next;
	}
	kns_hash_unlock(t);
	if (t->free)
		t->free(node->data);
	kfree(node);
	return 0;
}

void kns_hash_destroy(struct kns_hash_table *t)
{
	struct kns_hash_node *dead = NULL, *node, *next;
	u32 b;

	if (!t)
		return;
	/* Unlinked under the lock, freed after it: freeing an entry may destroy
	 * tables of its own that take the same lock. */
	kns_hash_lock(t);
	for (b = 0; b <= t->mask; b++) {
		struct kns_hash_node *head = t->bkt[b];
		if (!head)
			continue;
		/* open the circle and chain it to the nodes taken so far */
		head->prev->next = dead;
		dead = head;
		t->bkt[b] = NULL;
	}
	kns_hash_unlock(t);
	for (node = dead; node; node = next) {
		next = node->next;
		if (t->free)
			t->free(node->data);
		kfree(node);
	}
	kfree(t->bkt);
	kfree(t);
}

void *kns_hash_walk(struct kns_hash_table *t, int *bkt, int *pos, kns_hash_walk_t cb)
{
	u32 b;

	if (*bkt < 0 || (u32)*bkt > t->mask) {
		*bkt = *pos = 0;
		return NULL;
	}
	for (b = (u32)*bkt; b <= t->mask; b++) {
		struct kns_hash_node *head = t->bkt[b], *node;
		int skip = (b == (u32)*bkt) ? *pos : 0, idx = 0;
		if (!head)
			continue;
		node = head;
		do {
			if (idx >= skip) {
				void *r = cb((int)b, idx, node->data);
				if (r) {
					*bkt = (int)b;
					*pos = idx;
					return r;
				}
			}
			idx++;
			node = node->next;
		} while (node != head);
	}
	*bkt = *pos = 0;
	return NULL;
}

void *kns_hash_entry_ret(int bkt, int pos, void *data)
{
	(void)bkt;
	(void)pos;
	return data;
}

/* Copies the part of one line that lies at or after the read offset;
 * returns 1 once the page holds 'count' bytes. */
struct kns_txt {
	char *page;
	long off;
	int count;
	int copied;
	long pos;
};

static int kns_txt_add(struct kns_txt *x, const char *line)
{
	long len = (long)strlen(line);

	if (x->copied < x->count && x->off < x->pos + len) {
		long from = x->off > x->pos ? x->off - x->pos : 0;
		long n = len - from;
		if (n > x->count - x->copied)
			n = x->count - x->copied;
		memcpy(x->page + x->copied, line + from, (size_t)n);
		x->copied += (int)n;
	}
	x->pos += len;
	return x->copied >= x->count;
}

/* Lines are measured one by one, so a widened counter cannot shift the
 * text of a later read. */
int kns_hash_proc_rd(char *page, long off, int count, int *eof, struct kns_hash_table *t,
		     kns_hash_fmt_t fmt)
{
	long len;
	return kns_hash_proc_rd_len(page, off, count, eof, t, fmt, &len);
}

int kns_hash_proc_rd_len(char *page, long off, int count, int *eof, struct kns_hash_table *t,
			 kns_hash_fmt_t fmt, long *len)
{
	struct kns_txt x = { page, off < 0 ? 0 : off, count, 0, 0 };
	int b = 0, p = 0;

	/* the reader is outside the control path: only the table's lock keeps
	 * an entry from being freed under it */
	assert_spin_locked(t->lock);
	*len = 0;
	if (count <= 0)
		return 0;
	if (!kns_txt_add(&x, fmt(NULL))) {
		for (;;) {
			void *d = kns_hash_walk(t, &b, &p, kns_hash_entry_ret);
			if (!d) {
				*eof = 1;
				break;
			}
			p++;
			if (kns_txt_add(&x, fmt(d)))
				break;
		}
	}
	*len = x.pos;
	return x.copied;
}

long kns_hash_proc_len(struct kns_hash_table *t, kns_hash_fmt_t fmt)
{
	long len = (long)strlen(fmt(NULL));
	int b = 0, p = 0;
	void *d;

	assert_spin_locked(t->lock);
	while ((d = kns_hash_walk(t, &b, &p, kns_hash_entry_ret)) != NULL) {
		p++;
		len += (long)strlen(fmt(d));
	}
	return len;
}
