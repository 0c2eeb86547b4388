/*
 * kns: 802.3 encapsulation and 802.1H translation for the wireless module,
 * the selective translation table, its control messages and /proc file.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/skbuff.h>
#include <linux/proc_fs.h>
#include "kns.h"

/* 0 encapsulates whole frames behind a 22-byte header, 1 translates between Ethernet II and
   802.3/SNAP. Requests write it under rtnl; the conversions read it without a lock. */
u32 kns_encp_mode = 1;
struct kns_hash_table *kns_stt;
spinlock_t kns_stt_lock = SPIN_LOCK_UNLOCKED;
struct kns_encp_drops kns_encp_drops;
static struct proc_dir_entry *kns_encp_proc_dir;
static int kns_encp_proc_made;

static const u8 kns_rfc1042_oui[3] = { 0x00, 0x00, 0x00 };
static const u8 kns_ethbrtunnel_oui[3] = { 0x00, 0x00, 0xf8 };
static const u8 kns_snap_hdr[3] = { 0xaa, 0xaa, 0x03 };

/* Addresses and length (14), SNAP start (3), OUI (3) and type (2). Translation adds only the last
   three parts, 8 bytes, since the frame's own addresses move forward. */
#define KNS_ENCP_HDR_LEN 22
#define KNS_TRANS_HDR_LEN 8

EXPORT_SYMBOL(kns_encp_8023in);
EXPORT_SYMBOL(kns_encp_8023out);

static int kns_encp_stt_cmp(const void *key, int klen, void *data)
{
	/* The key is the type high byte first, the entry a u16 in host order: { 0x81, 0x37 } matches
	   0x8137. Zero means equal. */
	const u8 *k = key;
	if (klen != 2)
		return 1;
	return (k[0] * 256 + k[1]) != *(u16 *)data;
}

static void kns_encp_stt_free(void *data)
{
	kfree(data);
}

static int kns_encp_in_stt(u16 type)
{
	u8 key[2] = { (u8)(type >> 8), (u8)type };
	int in;

	/* a request on another processor may be deleting the entry */
	spin_lock_bh(&kns_stt_lock);
	in = kns_stt && kns_hash_lookup(kns_stt, key, 2) != NULL;
	spin_unlock_bh(&kns_stt_lock);
	return in;
}

/* The protocol of an Ethernet frame of 'len' bytes: 0 when it names none,
 * -1 when the frame ends before a byte the answer depends on. */
int kns_eth_parse_proto(const u8 *eth, unsigned int len)
{
	u16 t;

	if (len < ETH_HLEN)
		return -1;
	/* From 0x600 up the field is a type; below that it is an 802.3 length and the type, if there
	   is one, sits in a SNAP header. */
	t = kns_get16(eth + 12);
	if (t >= 0x600 && t != ETH_P_8021Q)
		return t;
	if (t == ETH_P_8021Q) {
		/* The tag shifts what follows by 4 bytes: the inner type or length is at 16, the SNAP
		   start at 18 and the SNAP type at 24 instead of 20. */
		if (len < 18)
			return -1;
		if (kns_get16(eth + 16) >= 0x600)
			return kns_get16(eth + 16);
		if (len < 21)
			return -1;
		if (memcmp(eth + 18, kns_snap_hdr, 3) != 0)
			return 0;
		if (len < 26)
			return -1;
		return kns_get16(eth + 24);
	}
	if (len < 17)
		return -1;
	if (memcmp(eth + 14, kns_snap_hdr, 3) != 0)
		return 0;
	if (len < 22)
		return -1;
	return kns_get16(eth + 20);
}

unsigned char *kns_encp_8023in(struct sk_buff *skb)
{
	u8 *d = skb->data;

	/* The outer header goes without a look at its contents. A frame shorter than 22 bytes keeps
	   its data. */
	if (kns_encp_mode == 0) {
		if (skb->len >= KNS_ENCP_HDR_LEN)
			skb_pull(skb, KNS_ENCP_HDR_LEN);
		skb->mac.raw = skb->data;
		return skb->data;
	}
	if (skb->len < KNS_ENCP_HDR_LEN || memcmp(d + 14, kns_snap_hdr, 3) != 0)
		return d;
	if (memcmp(d + 17, kns_ethbrtunnel_oui, 3) == 0) {
		/* translate */
	} else if (memcmp(d + 17, kns_rfc1042_oui, 3) == 0) {
		/* A listed type under the RFC 1042 OUI stays 802.3. kns_encp_8023out sends listed types
		   under the tunnel OUI instead, so the two forms remain distinct in both directions. */
		if (kns_encp_in_stt(kns_get16(d + 20)))
			return d;
	} else {
		return d;
	}
	/* The source address must move first: the destination's new place, bytes 8 to 13, overlaps the
	   source's old one, 6 to 11. The SNAP type at 20 stays put and becomes the Ethernet type at 12
	   once 8 bytes are pulled. */
	memmove(d + 14, d + 6, ETH_ALEN);
	memmove(d + 8, d, ETH_ALEN);
	skb_pull(skb, KNS_TRANS_HDR_LEN);
	skb->mac.raw = skb->data;
	return skb->data;
}

/* Rewrites in front of the data only on a data area of the frame's own: a
 * clone (a bridge floods clones of one buffer) first gets a private copy.
 * -1 when no memory is left for it. */
static int kns_encp_own_data(struct sk_buff *skb)
{
	if (!skb_cloned(skb))
		return 0;
	/* This can move the data area, so pointers into the frame must be taken after it, as both
	   callers do. GFP_ATOMIC because the data path may not sleep. */
	if (pskb_expand_head(skb, 0, 0, GFP_ATOMIC) != 0) {
		kns_encp_drops.no_memory++;
		return -1;
	}
	return 0;
}

unsigned char *kns_encp_8023out(struct sk_buff *skb)
{
	u8 *n;
	int proto;

	if (skb->len < ETH_HLEN) {
		kns_encp_drops.short_frames++;
		return NULL;
	}
	if (kns_encp_mode == 0) {
		proto = kns_eth_parse_proto(skb->data, skb->len);
		if (proto < 0) {
			kns_encp_drops.short_frames++;
			return NULL;
		}
		if (skb_headroom(skb) < KNS_ENCP_HDR_LEN) {
			kns_encp_drops.no_headroom++;
			return NULL;
		}
		if (kns_encp_own_data(skb))
			return NULL;
		n = skb_push(skb, KNS_ENCP_HDR_LEN);
		memcpy(n, n + KNS_ENCP_HDR_LEN, 2 * ETH_ALEN);
		/* skb->len already includes the push: a 60-byte frame is now 82 long and the field says
		   68. */
		kns_put16(n + 12, (u16)(skb->len - ETH_HLEN));
		memcpy(n + 14, kns_snap_hdr, 3);
		memcpy(n + 17, kns_ethbrtunnel_oui, 3);
		kns_put16(n + 20, (u16)proto);
		skb->mac.raw = n;
		return n;
	}
	if (kns_get16(skb->data + 12) < 0x600)
		return skb->data;
	if (skb_headroom(skb) < KNS_TRANS_HDR_LEN) {
		kns_encp_drops.no_headroom++;
		return NULL;
	}
	if (kns_encp_own_data(skb))
		return NULL;
	proto = kns_get16(skb->data + 12);
	n = skb_push(skb, KNS_TRANS_HDR_LEN);
	/* Moving 12 bytes by 8 overlaps, hence memmove. The old type is now at n + 20, just where the
	   SNAP header wants it, so it isn't written again. */
	memmove(n, n + KNS_TRANS_HDR_LEN, 2 * ETH_ALEN);
	skb->mac.raw = n;
	kns_put16(n + 12, (u16)(skb->len - ETH_HLEN));
	memcpy(n + 14, kns_snap_hdr, 3);
	memcpy(n + 17, kns_encp_in_stt((u16)proto) ? kns_ethbrtunnel_oui : kns_rfc1042_oui, 3);
	return n;
}

void kns_encp_send_rsp(const struct nlmsghdr *nlh, u16 type, u32 transId, int err)
{
	u32 status = err == 0 ? eNS_STATUS_SUCCESS
			      : err == -EINVAL ? eNS_STATUS_INVALID : eNS_STATUS_FAILURE;
	kns_send_rsp(nlh, type, transId, status, "kns_encp_send_rsp");
}

static int kns_encp_stt_add(u16 type)
{
	u8 key[2] = { (u8)(type >> 8), (u8)type };
	u16 *item;
	int err;

	/* Smaller values are lengths on the wire and could never match a type. */
	if (type < 0x600)
		return -EINVAL;
	/* Adding a type twice counts as success and leaves one entry. */
	if (kns_hash_lookup(kns_stt, key, 2))
		return 0;
	item = kmalloc(sizeof(*item), GFP_KERNEL);
	if (!item)
		return -ENOMEM;
	*item = type;
	err = kns_hash_insert(kns_stt, key, 2, item);
	if (err)
		kfree(item);
	return err == -EEXIST ? 0 : err;
}

int kns_encp_msg_handler(struct nlmsghdr *nlh, u16 type, int blen, const u8 *body)
{
	u32 transId, v;
	int err;

	/* Both words, transaction id and value, must be there and nothing else; until that is known
	   the id is not read and the answer carries 0. */
	if (blen != 8 || (type != eNS_ENCP_SET_MODE_REQ && type != eNS_ENCP_ADD_STT_REQ &&
			  type != eNS_ENCP_DEL_STT_REQ)) {
		kns_encp_send_rsp(nlh, eNS_INVALID_REQ_RSP, 0, 0);
		return -EINVAL;
	}
	transId = kns_get32(body);
	v = kns_get32(body + 4);
	switch (type) {
	case eNS_ENCP_SET_MODE_REQ:
		err = v <= 1 ? 0 : -EINVAL;
		if (!err)
			kns_encp_mode = v;
		break;
	case eNS_ENCP_ADD_STT_REQ:
		err = kns_encp_stt_add((u16)v);
		break;
	default: {
		u8 key[2] = { (u8)(v >> 8), (u8)v };
		err = kns_hash_delete(kns_stt, key, 2);
		break;
	}
	}
	kns_encp_send_rsp(nlh, type + 1, transId, err);
	return err;
}

char *kns_encp_stt_str(void *data)
{
	/* One buffer for all calls: the /proc reader holds kns_stt_lock while it formats. The two
	   headings have the same length, so a mode change between partial reads does not shift the
	   text. */
	static char line[16];
	if (!data)
		return kns_encp_mode == 0
			       ? "mode = encapsulate\nSelective Translation Table\n"
			       : "mode = translate  \nSelective Translation Table\n";
	snprintf(line, sizeof(line), "%04hX\n", *(u16 *)data);
	return line;
}

int kns_encp_proc_read(char *page, char **start, long off, int count, int *eof, void *data)
{
	int n;
	(void)data;
	spin_lock_bh(&kns_stt_lock);
	if (kns_stt) {
		n = kns_hash_proc_rd(page, off, count, eof, kns_stt, kns_encp_stt_str);
	} else {
		/* the module is still loading: no table to show yet */
		*eof = 1;
		n = 0;
	}
	spin_unlock_bh(&kns_stt_lock);
	if (n > 0)
		*start = page;
	return n;
}

int kns_encp_init_stt(void)
{
	int err = kns_encp_stt_add(0x80F3);
	if (!err)
		err = kns_encp_stt_add(0x8137);
	return err;
}

int kns_encp_init(struct proc_dir_entry *dir)
{
	struct proc_dir_entry *e;
	struct kns_hash_table *t;
	int err;

	kns_encp_mode = 1;
	kns_encp_proc_dir = dir;
	e = create_proc_entry("encp", S_IFREG | S_IRUGO, dir);
	if (!e)
		return -ENOENT;
	e->read_proc = kns_encp_proc_read;
	e->data = NULL;
	kns_encp_proc_made = 1;
	err = kns_hash_create(&t, 64, kns_encp_stt_cmp, kns_encp_stt_free);
	if (!err) {
		/* Set before the table is published, so link changes are guarded from the first insert on. */
		t->lock = &kns_stt_lock;
		/* the file is there already: a reader finds a table with its
		 * lock, or none */
		spin_lock_bh(&kns_stt_lock);
		kns_stt = t;
		spin_unlock_bh(&kns_stt_lock);
		err = kns_encp_init_stt();
	}
	if (err)
		kns_encp_exit();
	return err;
}

int kns_encp_exit(void)
{
	struct kns_hash_table *t;

	/* The /proc file goes before the table, and the flag lets this also undo an init that failed
	   halfway. */
	if (kns_encp_proc_made) {
		remove_proc_entry("encp", kns_encp_proc_dir);
		kns_encp_proc_made = 0;
	}
	/* taken away under its lock: a conversion or reader still on it is
	 * done with it before it goes */
	spin_lock_bh(&kns_stt_lock);
	t = kns_stt;
	kns_stt = NULL;
	spin_unlock_bh(&kns_stt_lock);
	kns_hash_destroy(t);
	return 0;
}
