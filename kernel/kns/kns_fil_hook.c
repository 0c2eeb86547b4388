/*
 * kns: the filter hooks, frame evaluation, frame indications to user space
 * and the start and stop of the filter side.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/interrupt.h>
#include <linux/netfilter.h>
#include <linux/netdevice.h>
#include <linux/netlink.h>
#include "kns.h"

struct kns_fil_drops kns_fil_drops;

struct nf_hook_ops kns_nf_hook_ops[3] = {
	{ { NULL, NULL }, kns_fil_inbound, KNS_PF, 0, 0 },
	{ { NULL, NULL }, kns_fil_outbound, KNS_PF, 1, 0 },
	{ { NULL, NULL }, kns_fil_redistribute, KNS_PF, 2, 0 },
};

/* whether hook 2 was registered at load, so unload undoes exactly that */
static int kns_redist_hooked;

#define KNS_CB_PID 20
#define KNS_CB_GROUP 24
#define KNS_FRAME_TLV_LEN 8
#define KNS_PFIL_TLV_LEN 52
#define KNS_AFIL_TLV_LEN 50

unsigned int kns_fil_inbound(unsigned int hooknum, struct sk_buff **pskb,
			     const struct net_device *in, const struct net_device *out,
			     int (*okfn)(struct sk_buff *))
{
	(void)hooknum;
	(void)out;
	(void)okfn;
	return kns_fil_eval(eNS_FIL_DIR_IN, *pskb, in, 6);
}

unsigned int kns_fil_outbound(unsigned int hooknum, struct sk_buff **pskb,
			      const struct net_device *in, const struct net_device *out,
			      int (*okfn)(struct sk_buff *))
{
	struct sk_buff *skb = *pskb;
	(void)hooknum;
	(void)in;
	(void)okfn;
	skb->mac.raw = skb->data;
	return kns_fil_eval(eNS_FIL_DIR_OUT, skb, out, 0);
}

/* Bytes of the Ethernet frame from its link header on, or -1 when the link
 * header position lies outside the buffer's data. */
static long kns_fil_eth_len(const struct sk_buff *skb)
{
	if (!skb->mac.raw || skb->mac.raw < skb->head || skb->mac.raw > skb->tail)
		return -1;
	return skb->tail - skb->mac.raw;
}

/* A frame dropped unread: counted, and said in the kernel log at a rate
 * that a flood cannot turn into a flood of lines. */
static void kns_fil_drop(const struct net_device *dev, u32 *counter, const char *reason)
{
	(*counter)++;
	if (net_ratelimit())
		printk(KERN_ERR "kns: %s: frame dropped: %s (%u so far)\n", dev->name, reason, *counter);
}

unsigned int kns_fil_eval(int dir, struct sk_buff *skb, const struct net_device *dev, int sta_off)
{
	struct kns_fil_ifc *ifc;
	struct kns_fil_pfil *pf;
	struct kns_fil_afil *af;
	struct kns_fil_qinfo q;
	unsigned int verdict;
	u32 policy, pid = 0, group = 0;
	const u8 *eth;
	long len;
	int proto, err;
	u8 key[2];

	spin_lock_bh(&ifc_db_lock);
	ifc = kns_fil_ifc_lookup(dir, dev);
	if (!ifc) {
		verdict = NF_ACCEPT;
		goto out;
	}
	len = kns_fil_eth_len(skb);
	proto = len >= ETH_HLEN ? kns_eth_parse_proto(skb->mac.raw, (unsigned int)len) : -1;
	if (proto < 0) {
		kns_fil_drop(dev, &kns_fil_drops.short_frames, "short frame");
		verdict = NF_DROP;
		goto out;
	}
	eth = skb->mac.raw;
	memset(&q, 0, sizeof(q));

	key[0] = (u8)(proto >> 8);
	key[1] = (u8)proto;
	pf = kns_hash_lookup(ifc->pfil_db, key, 2);
	if (pf) {
		pf->matches++;
		policy = pf->policy ? pf->policy : ifc->proto_def_policy;
		if (policy == eNS_FIL_POLICY_QUEUE) {
			q.kind = 0;
			q.usrData = pf->usrData;
			q.protocol = (u16)proto;
			pid = pf->pid;
			group = pf->group;
		}
	} else {
		ifc->proto_def_matches++;
		policy = ifc->proto_def_policy;
	}

	if (policy == eNS_FIL_POLICY_ACCEPT) {
		af = kns_hash_lookup(ifc->afil_db, eth + sta_off, ETH_ALEN);
		if (af) {
			af->matches++;
			policy = af->policy ? af->policy : ifc->sta_def_policy;
			if (policy == eNS_FIL_POLICY_QUEUE) {
				q.kind = 1;
				q.usrData = af->usrData;
				memcpy(q.staMac, eth + sta_off, ETH_ALEN);
				pid = af->pid;
				group = af->group;
			}
		} else {
			ifc->sta_def_matches++;
			policy = ifc->sta_def_policy;
		}
	}

	switch (policy) {
	case eNS_FIL_POLICY_DISCARD:
		verdict = NF_DROP;
		break;
	case eNS_FIL_POLICY_QUEUE:
		strncpy(q.ifName, dev->name, IFNAMSIZ);
		q.direction = (u32)dir;
		memcpy(skb->cb + KNS_CB_PID, &pid, 4);
		memcpy(skb->cb + KNS_CB_GROUP, &group, 4);
		err = kns_fil_tlv_skb(skb, &q, pid);
		if (err == -EBUSY) {
			kns_fil_drop(dev, &kns_fil_drops.shared, "shared buffer");
			verdict = NF_DROP;
		} else if (err < 0) {
			kns_fil_drop(dev, &kns_fil_drops.no_headroom, "no headroom");
			verdict = NF_DROP;
		} else {
			verdict = NF_QUEUE;
		}
		break;
	default:
		verdict = NF_ACCEPT;
		break;
	}
out:
	spin_unlock_bh(&ifc_db_lock);
	return verdict;
}

/* Rewrites the frame's own buffer into eNS_FIL_FRAME_IND: header, filter
 * TLV, frame TLV, alignment fill, frame.  Everything is checked before the
 * first byte is written, so a refused frame is left as it was. */
int kns_fil_tlv_skb(struct sk_buff *skb, const struct kns_fil_qinfo *q, u32 pid)
{
	u8 *eth = skb->mac.raw, *p;
	unsigned int hh, fill, tlvlen, frameLen;
	struct nlmsghdr nlh;
	u32 group;
	long len = kns_fil_eth_len(skb);

	if (len < 0 || eth > skb->data)
		return -EINVAL;
	/* writing in front of a shared buffer would change its other users' bytes */
	if (skb_cloned(skb))
		return -EBUSY;
	hh = (unsigned int)(skb->data - eth);
	frameLen = skb->len + hh;
	if (frameLen > 0xffff)
		return -EINVAL;
	fill = (unsigned int)((unsigned long)eth & 3);
	tlvlen = q->kind ? KNS_AFIL_TLV_LEN : KNS_PFIL_TLV_LEN;
	if ((unsigned long)(eth - skb->head) < KNS_HDR_LEN + tlvlen + KNS_FRAME_TLV_LEN + fill)
		return -ENOSPC;

	skb_push(skb, hh);

	p = skb_push(skb, KNS_FRAME_TLV_LEN + fill);
	kns_put16(p, eNS_FIL_FRAME_IND);
	kns_put16(p + 2, KNS_FRAME_TLV_LEN);
	kns_put16(p + 4, (u16)frameLen);
	kns_put16(p + 6, (u16)(KNS_FRAME_TLV_LEN + fill));
	memset(p + KNS_FRAME_TLV_LEN, 0, fill);

	p = skb_push(skb, tlvlen);
	memset(p, 0, tlvlen);
	kns_put16(p, q->kind ? eNS_FIL_SET_AUTH_SPEC_REQ : eNS_FIL_SET_PROTO_SPEC_REQ);
	kns_put16(p + 2, (u16)tlvlen);
	kns_put32(p + 4, q->usrData);
	memcpy(p + 8, q->ifName, strnlen(q->ifName, IFNAMSIZ - 1)); /* zeroed above: always terminated */
	kns_put32(p + 24, q->direction);
	kns_put32(p + 28, eNS_FIL_POLICY_QUEUE);
	kns_put32(p + 32, pid);
	memcpy(&group, skb->cb + KNS_CB_GROUP, 4);
	kns_put32(p + 36, group);
	kns_put32(p + 40, q->usrData);
	if (q->kind)
		memcpy(p + 44, q->staMac, ETH_ALEN);
	else
		kns_put32(p + 44, q->protocol);

	p = skb_push(skb, KNS_HDR_LEN);
	/* a station filter's 50-byte TLV leaves the header on a 2-byte boundary */
	memset(&nlh, 0, sizeof(nlh));
	nlh.nlmsg_len = skb->len;
	nlh.nlmsg_type = CCD_ID_KNS;
	nlh.nlmsg_pid = pid;
	memcpy(p, &nlh, sizeof(nlh));
	memset(p + 16, 0, 4);
	kns_put16(p + 20, eNS_FIL_FRAME_IND);
	kns_put16(p + 22, 4);
	return 0;
}

int kns_fil_queue(struct sk_buff *skb, struct nf_info *info, void *data)
{
	u32 pid, group;
	(void)data;
	memcpy(&pid, skb->cb + KNS_CB_PID, 4);
	memcpy(&group, skb->cb + KNS_CB_GROUP, 4);
	/* the control channel takes one reference, netfilter drops its own */
	skb_get(skb);
	ccd_nl_xmit(skb, pid, group);
	nf_reinject(skb, info, NF_DROP);
	return 0;
}

/* Takes the first n interface tables away under their lock, so that a
 * reader still on one is done with it, then destroys them. */
static void kns_fil_tables_destroy(int n)
{
	while (n-- > 0) {
		struct kns_hash_table *t;
		spin_lock_bh(&ifc_db_lock);
		t = ifc_db[n];
		ifc_db[n] = NULL;
		spin_unlock_bh(&ifc_db_lock);
		kns_hash_destroy(t);
	}
}

int kns_fil_init(struct proc_dir_entry *dir)
{
	int err, i, nhooks;

	err = kns_fil_proc_create(dir);
	if (err)
		return err;
	err = kns_fil_redist_init();
	if (err)
		goto out_proc;
	kns_redist_hooked = !kns_no_redist;
	nhooks = kns_redist_hooked ? 3 : 2;
	for (i = 0; i < nhooks; i++) {
		err = nf_register_hook(&kns_nf_hook_ops[i]);
		if (err)
			goto out_hooks;
	}
	err = nf_register_queue_handler(KNS_PF, kns_fil_queue, NULL);
	if (err)
		goto out_hooks;
	for (i = 0; i < 3; i++) {
		struct kns_hash_table *t;
		err = kns_hash_create(&t, 8, kns_fil_ifc_cmp, kns_fil_ifc_free);
		if (err)
			goto out_tables;
		t->lock = &ifc_db_lock;
		/* the /proc files are there already: a reader finds a table
		 * with its lock, or none */
		spin_lock_bh(&ifc_db_lock);
		ifc_db[i] = t;
		spin_unlock_bh(&ifc_db_lock);
	}
	return 0;

out_tables:
	kns_fil_tables_destroy(i);
	nf_unregister_queue_handler(KNS_PF);
	i = nhooks;
out_hooks:
	while (i-- > 0)
		nf_unregister_hook(&kns_nf_hook_ops[i]);
	kns_fil_redist_exit();
out_proc:
	kns_fil_proc_remove();
	return err;
}

int kns_fil_exit(void)
{
	kns_fil_proc_remove();
	nf_unregister_hook(&kns_nf_hook_ops[0]);
	nf_unregister_hook(&kns_nf_hook_ops[1]);
	if (kns_redist_hooked)
		nf_unregister_hook(&kns_nf_hook_ops[2]);
	nf_unregister_queue_handler(KNS_PF);
	kns_fil_tables_destroy(3);
	kns_fil_redist_exit();
	return 0;
}
