/*
 * kns: per-interface filter tables and the filter control messages
 * 0x1300 to 0x130E.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/interrupt.h>
#include <linux/netdevice.h>
#include "kns.h"

/* Indexed by direction: 0 inbound, 1 outbound. The lookups and requests here use these two slots
   only. */
struct kns_hash_table *ifc_db[3];
spinlock_t ifc_db_lock = SPIN_LOCK_UNLOCKED;
/* Buckets of an interface's protocol table and of its station table, in that order. */
static const int kns_fil_db_bkt[2] = { 64, 512 };

static const u8 kns_bcast_mac[ETH_ALEN] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
static const u8 kns_zero_mac[ETH_ALEN] = { 0, 0, 0, 0, 0, 0 };

/* ---- table callbacks ---- */

int kns_fil_ifc_cmp(const void *key, int klen, void *data)
{
	const struct kns_fil_ifc *ifc = data;
	if (klen != (int)sizeof(ifc->dev))
		return 1;
	/* The key is the device pointer itself, not anything in the device, so a renamed interface
	   keeps its entry. */
	return memcmp(key, &ifc->dev, sizeof(ifc->dev));
}

int kns_fil_pfil_cmp(const void *key, int klen, void *data)
{
	const u8 *k = key;
	const struct kns_fil_pfil *f = data;
	if (klen != 2)
		return 1;
	/* The key has the high byte first, the entry host order: { 0x88, 0x8E } matches 0x888E. */
	return (k[0] * 256 + k[1]) != f->protocol;
}

int kns_fil_afil_cmp(const void *key, int klen, void *data)
{
	const struct kns_fil_afil *f = data;
	if (klen != ETH_ALEN)
		return 1;
	return memcmp(key, f->staMac, ETH_ALEN);
}

void kns_fil_free(void *data)
{
	kfree(data);
}

void kns_fil_ifc_free(void *data)
{
	struct kns_fil_ifc *ifc = data;
	/* The entry owns both filter tables, so they go before the memory that holds their pointers. */
	kns_hash_destroy(ifc->pfil_db);
	kns_hash_destroy(ifc->afil_db);
	kfree(ifc);
}

void *kns_fil_proc_ent_ret(int bkt, int pos, void *data)
{
	return kns_hash_entry_ret(bkt, pos, data);
}

struct kns_fil_ifc *kns_fil_ifc_lookup(int idx, const struct net_device *dev)
{
	if (idx < 0 || idx > 1 || !ifc_db[idx])
		return NULL;
	/* The key is the value of the pointer, hence its address here. No lock is taken: requests rely
	   on rtnl, and code outside it must hold ifc_db_lock while it uses the entry. */
	return kns_hash_lookup(ifc_db[idx], &dev, sizeof(dev));
}

/* ---- answers ---- */

static u32 kns_fil_status(int err)
{
	switch (err) {
	case 0:
		return eNS_STATUS_SUCCESS;
	case -EINVAL:
		return eNS_STATUS_INVALID;
	case -ENODEV:
		return eNS_STATUS_NO_DEVICE;
	case -ENOENT:
		return eNS_STATUS_NOT_FOUND;
	case -E2BIG:
		return eNS_STATUS_TOO_MANY;
	/* Codes without a status of their own, such as -ENOMEM, are reported as a general failure. */
	default:
		return eNS_STATUS_FAILURE;
	}
}

void kns_fil_send_rsp(const struct nlmsghdr *nlh, u16 type, u32 transId, int err)
{
	kns_send_rsp(nlh, type, transId, kns_fil_status(err), "kns_fil_send_rsp");
}

/* ---- lookups ---- */

int kns_fil_validate_req(const char *ifName, u32 direction, struct net_device **dev, int *idx)
{
	struct net_device *d = dev_get_by_name(ifName);

	if (!d)
		return -ENODEV;
	/* the device is a key only: the notifier removes its entries before it goes */
	dev_put(d);
	*dev = d;
	/* Checked after the name, so an unknown interface is reported ahead of a bad direction. Both
	   directions (2) pass here, and a caller that indexes a table with the result must exclude
	   that value. */
	if (direction > eNS_FIL_DIR_BOTH)
		return -EINVAL;
	*idx = (int)direction;
	return 0;
}

/* As kns_fil_validate_req, for requests that name one direction only. */
static int kns_fil_validate_one_dir(const char *ifName, u32 direction, struct net_device **dev,
				    int *idx)
{
	int err = kns_fil_validate_req(ifName, direction, dev, idx);

	/* A value of 2 would index past the two tables in use. */
	if (!err && direction > eNS_FIL_DIR_OUT)
		err = -EINVAL;
	return err;
}

static struct net_device *kns_fil_dev_by_name(const char *ifName)
{
	struct net_device *d = dev_get_by_name(ifName);
	/* The reference is given back at once; the pointer stays good because the requests run under
	   rtnl, which holds off unregistering. */
	if (d)
		dev_put(d);
	return d;
}

/* ---- interface entries ---- */

int kns_fil_ifc_create(int idx, struct net_device *dev, u32 protoDefPolicy, u32 staDefPolicy)
{
	/* The entry is built completely and inserted last, so the hooks never find one without its
	   tables or policies. */
	struct kns_fil_ifc *ifc = kmalloc(sizeof(*ifc), GFP_KERNEL);
	int err;

	if (!ifc)
		return -ENOMEM;
	memset(ifc, 0, sizeof(*ifc));
	ifc->dev = dev;
	ifc->proto_def_policy = protoDefPolicy;
	ifc->sta_def_policy = staDefPolicy;
	err = kns_hash_create(&ifc->pfil_db, kns_fil_db_bkt[0], kns_fil_pfil_cmp, kns_fil_free);
	if (!err) {
		/* The filter tables share the lock of the interface tables: a hook that holds it can go
		   from interface to filter without a second lock. */
		ifc->pfil_db->lock = &ifc_db_lock;
		err = kns_hash_create(&ifc->afil_db, kns_fil_db_bkt[1], kns_fil_afil_cmp, kns_fil_free);
	}
	if (!err)
		ifc->afil_db->lock = &ifc_db_lock;
	if (!err)
		err = kns_hash_insert(ifc_db[idx], &ifc->dev, sizeof(ifc->dev), ifc);
	if (err) {
		kns_fil_ifc_free(ifc);
		return err;
	}
	return 0;
}

int kns_fil_ifc_set(int idx, struct net_device *dev, u32 protoDefPolicy, u32 staDefPolicy)
{
	struct kns_fil_ifc *ifc;

	/* Queueing is no valid default: an interface entry has no pid or group to send to, unlike a
	   single filter. */
	if (protoDefPolicy > eNS_FIL_POLICY_DISCARD || staDefPolicy > eNS_FIL_POLICY_DISCARD)
		return -EINVAL;
	ifc = kns_fil_ifc_lookup(idx, dev);
	/* A policy of 0 means accept for a new entry but leaves an existing one as it is. With (0, 2)
	   a new interface gets accept and discard; one that discards protocols by default goes on
	   doing so. */
	if (!ifc)
		return kns_fil_ifc_create(idx, dev,
					  protoDefPolicy ? protoDefPolicy : eNS_FIL_POLICY_ACCEPT,
					  staDefPolicy ? staDefPolicy : eNS_FIL_POLICY_ACCEPT);
	/* Policies and counters change in one step, so no frame is counted between the new policy and
	   the reset. */
	spin_lock_bh(&ifc_db_lock);
	if (protoDefPolicy)
		ifc->proto_def_policy = protoDefPolicy;
	if (staDefPolicy)
		ifc->sta_def_policy = staDefPolicy;
	ifc->proto_def_matches = 0;
	ifc->sta_def_matches = 0;
	spin_unlock_bh(&ifc_db_lock);
	return 0;
}

int kns_fil_ifc_del(int idx, struct net_device *dev)
{
	return kns_hash_delete(ifc_db[idx], &dev, sizeof(dev));
}

int kns_fil_ifc_unregister(struct net_device *dev)
{
	int idx;
	/* Both directions, as the key is an address: an entry left behind would match a later device
	   allocated at the same place. Having no entry is normal, so the results are ignored. */
	for (idx = 0; idx < 2; idx++)
		if (ifc_db[idx])
			kns_hash_delete(ifc_db[idx], &dev, sizeof(dev));
	return 0;
}

/* ---- protocol filters ---- */

int kns_fil_pfil_create(struct kns_fil_ifc *ifc, u16 protocol, u32 policy, u32 pid, u32 group,
			u32 usrData)
{
	struct kns_fil_pfil *f = kmalloc(sizeof(*f), GFP_KERNEL);
	u8 key[2] = { (u8)(protocol >> 8), (u8)protocol };
	int err;

	if (!f)
		return -ENOMEM;
	memset(f, 0, sizeof(*f));
	f->protocol = protocol;
	f->policy = policy;
	f->pid = pid;
	f->group = group;
	f->usrData = usrData;
	/* The table takes over the filter only when the insert succeeds; on failure it is still ours
	   to free. */
	err = kns_hash_insert(ifc->pfil_db, key, 2, f);
	if (err) {
		kfree(f);
		return err;
	}
	/* counted only once it is really in the table */
	if (protocol == KNS_ETH_P_EAPOL)
		ifc->num_eapol_pfil++;
	else
		ifc->num_pfil++;
	return 0;
}

int kns_fil_pfil_set(int idx, struct net_device *dev, u32 policy, u32 pid, u32 group,
		     u32 usrData, const u16 *protos, int n)
{
	struct kns_fil_ifc *ifc;
	int invalid = policy > eNS_FIL_POLICY_QUEUE, i, err = 0;

	for (i = 0; i < n; i++)
		if (protos[i] < 0x600)
			invalid = 1;
	/* Looked up before the verdict on the arguments, so a missing interface entry gives -ENODEV
	   even when the policy or a type is bad too. */
	ifc = kns_fil_ifc_lookup(idx, dev);
	if (!ifc)
		return -ENODEV;
	if (invalid)
		return -EINVAL;
	/* Not all or nothing: with 31 filters present and two new types, the first becomes number 32,
	   the second gets -E2BIG, and the first stays. An empty list changes nothing and succeeds. */
	for (i = 0; i < n; i++) {
		u8 key[2] = { (u8)(protos[i] >> 8), (u8)protos[i] };
		struct kns_fil_pfil *f = kns_hash_lookup(ifc->pfil_db, key, 2);
		if (f) {
			/* The lookup needs no lock under rtnl, but the hooks read these fields, so they must
			   see the old set or the new one, not a mixture. Setting a filter again also restarts
			   its match count. */
			spin_lock_bh(&ifc_db_lock);
			f->policy = policy;
			f->pid = pid;
			f->group = group;
			f->usrData = usrData;
			f->matches = 0;
			spin_unlock_bh(&ifc_db_lock);
			err = 0;
			continue;
		}
		/* 0x888E has its own counter and is exempt from the limit, so it can be added to a full
		   table. */
		if (protos[i] != KNS_ETH_P_EAPOL && ifc->num_pfil >= KNS_MAX_PFIL) {
			err = -E2BIG;
			break;
		}
		err = kns_fil_pfil_create(ifc, protos[i], policy, pid, group, usrData);
		if (err)
			break;
	}
	return err;
}

static void kns_fil_pfil_uncount(struct kns_fil_ifc *ifc, u16 protocol)
{
	if (protocol == KNS_ETH_P_EAPOL) {
		/* The counters are unsigned; one below zero would wrap and make the table look full for
		   good. */
		if (ifc->num_eapol_pfil)
			ifc->num_eapol_pfil--;
	} else if (ifc->num_pfil) {
		ifc->num_pfil--;
	}
}

int kns_fil_pfil_del(int idx, struct net_device *dev, const u16 *protos, int n)
{
	struct kns_fil_ifc *ifc;
	int i, err = 0;

	/* All types are checked before the first delete, so a bad one leaves the table untouched. */
	for (i = 0; i < n; i++)
		if (protos[i] < 0x600)
			return -EINVAL;
	ifc = kns_fil_ifc_lookup(idx, dev);
	if (!ifc)
		return -ENODEV;
	if (n) {
		for (i = 0; i < n; i++) {
			u8 key[2] = { (u8)(protos[i] >> 8), (u8)protos[i] };
			/* A type that is not there does not stop the rest; the call then ends with -ENOENT
			   although the others were deleted. */
			if (kns_hash_delete(ifc->pfil_db, key, 2) == 0)
				kns_fil_pfil_uncount(ifc, protos[i]);
			else
				err = -ENOENT;
		}
	} else {
		/* An empty list clears the table except for 0x888E, which goes only when named. The
		   position moves on past a kept entry alone: with 0x888E at 0 and two others behind it,
		   both are deleted at position 1. */
		int b = 0, p = 0;
		struct kns_fil_pfil *f;
		while ((f = kns_hash_walk(ifc->pfil_db, &b, &p, kns_fil_proc_ent_ret)) != NULL) {
			/* Copied first, since the entry must not be read once it has been deleted. */
			u16 proto = f->protocol;
			u8 key[2] = { (u8)(proto >> 8), (u8)proto };
			if (proto == KNS_ETH_P_EAPOL) {
				p++;
				continue;
			}
			/* the cursor now names the next entry */
			if (kns_hash_delete(ifc->pfil_db, key, 2) == 0)
				kns_fil_pfil_uncount(ifc, proto);
		}
	}
	return err;
}

static int kns_fil_pfil_del_one(int idx, struct net_device *dev, const u16 *protos, int n)
{
	int err = kns_fil_pfil_del(idx, dev, protos, n);
	/* Clearing the whole list also puts the protocol default back to accept and zeroes both
	   default match counters; the station policy of an existing entry stays. */
	if (n == 0)
		err = kns_fil_ifc_set(idx, dev, eNS_FIL_POLICY_ACCEPT, eNS_FIL_POLICY_DEFAULT);
	return err;
}

/* The first failure wins: a success on one table must not hide a failure
 * on the other. */
int kns_fil_pfil_delete(u32 direction, const char *ifName, const u16 *protos, int n)
{
	int idx, result = 0;

	for (idx = 0; idx < 2; idx++) {
		int err = 0;
		if (direction == eNS_FIL_DIR_BOTH ? 0 : direction != (u32)idx)
			continue;
		/* An empty name stands for every interface that has an entry in this direction. */
		if (ifName[0]) {
			struct net_device *dev = kns_fil_dev_by_name(ifName);
			err = dev ? kns_fil_pfil_del_one(idx, dev, protos, n) : -ENODEV;
		} else {
			int b = 0, p = 0;
			struct kns_fil_ifc *ifc;
			while ((ifc = kns_hash_walk(ifc_db[idx], &b, &p, kns_fil_proc_ent_ret)) != NULL) {
				int e = kns_fil_pfil_del_one(idx, ifc->dev, protos, n);
				/* One interface's error does not keep the others from being handled; the first is
				   kept for the answer. */
				if (e && !err)
					err = e;
				p++;
			}
		}
		if (err && !result)
			result = err;
	}
	return result;
}

static void kns_fil_pfil_clr(struct kns_fil_ifc *ifc)
{
	int b = 0, p = 0;
	struct kns_fil_pfil *f;

	/* Held over the whole walk so that the hooks cannot count in between. The lock is not
	   recursive: callers must not hold it. */
	spin_lock_bh(&ifc_db_lock);
	ifc->proto_def_matches = 0;
	while ((f = kns_hash_walk(ifc->pfil_db, &b, &p, kns_fil_proc_ent_ret)) != NULL) {
		f->matches = 0;
		p++;
	}
	spin_unlock_bh(&ifc_db_lock);
}

int kns_fil_pfil_stats_clr(int idx, struct net_device *dev)
{
	struct kns_fil_ifc *ifc = kns_fil_ifc_lookup(idx, dev);
	if (!ifc)
		return -ENODEV;
	kns_fil_pfil_clr(ifc);
	return 0;
}

/* ---- station filters ---- */

int kns_fil_afil_create(struct kns_fil_ifc *ifc, const u8 *mac, u32 policy, u32 pid, u32 group,
			u32 usrData)
{
	struct kns_fil_afil *f = kmalloc(sizeof(*f), GFP_KERNEL);
	int err;

	if (!f)
		return -ENOMEM;
	memset(f, 0, sizeof(*f));
	memcpy(f->staMac, mac, ETH_ALEN);
	f->policy = policy;
	f->pid = pid;
	f->group = group;
	f->usrData = usrData;
	/* The key is the entry's own copy of the address, not the request's buffer. */
	err = kns_hash_insert(ifc->afil_db, f->staMac, ETH_ALEN, f);
	if (err) {
		kfree(f);
		return err;
	}
	ifc->num_afil++;
	return 0;
}

int kns_fil_afil_set(int idx, struct net_device *dev, u32 policy, u32 pid, u32 group,
		     u32 usrData, const u8 *mac)
{
	struct kns_fil_ifc *ifc;
	struct kns_fil_afil *f;

	/* Neither broadcast nor the zero address names a single station. Unlike the protocol filters,
	   bad arguments are reported here before a missing interface. */
	if (policy > eNS_FIL_POLICY_QUEUE || memcmp(mac, kns_bcast_mac, ETH_ALEN) == 0 ||
	    memcmp(mac, kns_zero_mac, ETH_ALEN) == 0)
		return -EINVAL;
	ifc = kns_fil_ifc_lookup(idx, dev);
	if (!ifc)
		return -ENODEV;
	f = kns_hash_lookup(ifc->afil_db, mac, ETH_ALEN);
	/* An existing filter is changed in place and counts from zero again, so num_afil stays as it
	   is. */
	if (f) {
		spin_lock_bh(&ifc_db_lock);
		f->policy = policy;
		f->pid = pid;
		f->group = group;
		f->usrData = usrData;
		f->matches = 0;
		spin_unlock_bh(&ifc_db_lock);
		return 0;
	}
	return kns_fil_afil_create(ifc, mac, policy, pid, group, usrData);
}

int kns_fil_afil_del(int idx, struct net_device *dev, const u8 *mac)
{
	struct kns_fil_ifc *ifc = kns_fil_ifc_lookup(idx, dev);
	int err;

	if (!ifc)
		return -ENODEV;
	err = kns_hash_delete(ifc->afil_db, mac, ETH_ALEN);
	/* Counted down only for a filter that was really removed. */
	if (err == 0 && ifc->num_afil)
		ifc->num_afil--;
	return err;
}

/* ---- control messages ---- */

struct kns_fil_req_len {
	u16 type;
	u16 len;
	/* 1: the body must have this very length; 0: it may be longer, as with lists of protocols. */
	u8 exact;
};

/* Each length covers the fixed fields the handler reads for its type, so those reads need no
   further check: a station filter has 40 bytes before its 6-byte address, 46 in all. */
static const struct kns_fil_req_len kns_fil_req_lens[] = {
	{ eNS_FIL_SET_IFC_SPEC_REQ, 32, 0 },
	{ eNS_FIL_DEL_IFC_SPEC_REQ, 24, 0 },
	{ eNS_FIL_SET_PROTO_SPEC_REQ, 48, 0 },
	{ eNS_FIL_DEL_PROTO_SPEC_REQ, 28, 0 },
	{ eNS_FIL_SET_AUTH_SPEC_REQ, 46, 1 },
	{ eNS_FIL_DEL_AUTH_SPEC_REQ, 30, 1 },
	{ eNS_FIL_CLR_PROTO_STATS_REQ, 24, 1 },
	{ eNS_FIL_SET_8021X_PORT_REQ, 32, 1 },
};

/* Reads whole words from 'off' up to a zero word or the end of the body. */
static int kns_fil_proto_list(const u8 *body, int blen, int off, u16 **list)
{
	int n = 0, o;

	*list = NULL;
	/* Counting and filling use the same condition, so the second pass writes just as many items as
	   were allocated. With 48 bytes and words 0x800 and 0 from offset 40, the list is one long. */
	for (o = off; o + 4 <= blen && kns_get32(body + o); o += 4)
		n++;
	/* No list is a valid result: 0 with a null pointer, which the handler can pass on and free. */
	if (n == 0)
		return 0;
	*list = kmalloc(n * sizeof(u16), GFP_KERNEL);
	if (!*list)
		return -ENOMEM;
	for (o = off, n = 0; o + 4 <= blen && kns_get32(body + o); o += 4)
		(*list)[n++] = (u16)kns_get32(body + o);
	return n;
}

int kns_fil_msg_handler(struct nlmsghdr *nlh, u16 type, int blen, const u8 *body, int rsp)
{
	char ifName[IFNAMSIZ + 1];
	struct net_device *dev = NULL;
	u32 transId, direction = 0;
	u16 *list = NULL;
	int i, err, idx = 0, n;

	for (i = 0; i < (int)(sizeof(kns_fil_req_lens) / sizeof(kns_fil_req_lens[0])); i++) {
		const struct kns_fil_req_len *l = &kns_fil_req_lens[i];
		if (l->type != type)
			continue;
		if (blen < l->len || (l->exact && blen != l->len)) {
			/* The body is not read until its length is known, so this answer carries transaction
			   id 0. */
			if (rsp)
				kns_fil_send_rsp(nlh, eNS_INVALID_REQ_RSP, 0, 0);
			return -EINVAL;
		}
		break;
	}
	if (i == (int)(sizeof(kns_fil_req_lens) / sizeof(kns_fil_req_lens[0])))
		return -EINVAL;

	transId = kns_get32(body);
	/* a name that fills all 16 bytes has no NUL of its own */
	memcpy(ifName, body + 4, IFNAMSIZ);
	ifName[IFNAMSIZ] = 0;
	/* The 802.1X request has no direction; it holds the pid at this offset. */
	if (type != eNS_FIL_SET_8021X_PORT_REQ)
		direction = kns_get32(body + 20);

	switch (type) {
	case eNS_FIL_SET_IFC_SPEC_REQ: {
		u32 protoDefPolicy = kns_get32(body + 24), staDefPolicy = kns_get32(body + 28);
		err = kns_fil_validate_one_dir(ifName, direction, &dev, &idx);
		if (!err)
			err = kns_fil_ifc_set(idx, dev, protoDefPolicy, staDefPolicy);
		break;
	}
	case eNS_FIL_DEL_IFC_SPEC_REQ:
		err = kns_fil_validate_one_dir(ifName, direction, &dev, &idx);
		if (!err)
			err = kns_fil_ifc_del(idx, dev);
		break;
	case eNS_FIL_SET_PROTO_SPEC_REQ:
		err = kns_fil_validate_one_dir(ifName, direction, &dev, &idx);
		if (err)
			break;
		/* The types follow policy, pid, group and user data, which take bytes 24 to 39. */
		n = kns_fil_proto_list(body, blen, 40, &list);
		if (n < 0) {
			err = n;
			break;
		}
		err = kns_fil_pfil_set(idx, dev, kns_get32(body + 24), kns_get32(body + 28),
				       kns_get32(body + 32), kns_get32(body + 36), list, n);
		break;
	case eNS_FIL_DEL_PROTO_SPEC_REQ:
		/* Name and direction are left to kns_fil_pfil_delete, because this request may name no
		   interface or both directions. */
		n = kns_fil_proto_list(body, blen, 24, &list);
		if (n < 0) {
			err = n;
			break;
		}
		err = kns_fil_pfil_delete(direction, ifName, list, n);
		break;
	case eNS_FIL_SET_AUTH_SPEC_REQ:
		err = kns_fil_validate_one_dir(ifName, direction, &dev, &idx);
		if (!err)
			err = kns_fil_afil_set(idx, dev, kns_get32(body + 24), kns_get32(body + 28),
					       kns_get32(body + 32), kns_get32(body + 36), body + 40);
		break;
	case eNS_FIL_DEL_AUTH_SPEC_REQ:
		err = kns_fil_validate_one_dir(ifName, direction, &dev, &idx);
		if (!err)
			err = kns_fil_afil_del(idx, dev, body + 24);
		break;
	case eNS_FIL_CLR_PROTO_STATS_REQ:
		err = 0;
		if (ifName[0]) {
			err = kns_fil_validate_req(ifName, direction, &dev, &idx);
			if (!err) {
				/* The results are dropped: an interface with an entry in only one direction is no
				   error. */
				kns_fil_pfil_stats_clr(0, dev);
				kns_fil_pfil_stats_clr(1, dev);
			}
		} else {
			for (idx = 0; idx < 2; idx++) {
				int b = 0, p = 0;
				struct kns_fil_ifc *ifc;
				/* Walked without ifc_db_lock, which kns_fil_pfil_clr takes itself for each
				   interface; rtnl keeps the entries in place. */
				while ((ifc = kns_hash_walk(ifc_db[idx], &b, &p, kns_fil_proc_ent_ret))) {
					kns_fil_pfil_clr(ifc);
					p++;
				}
			}
		}
		break;
	case eNS_FIL_SET_8021X_PORT_REQ: {
		u16 eapol = KNS_ETH_P_EAPOL;
		err = kns_fil_validate_req(ifName, eNS_FIL_DIR_IN, &dev, &idx);
		/* The interface entry has to come first, as kns_fil_pfil_set fails without one. Together
		   the two calls discard inbound frames of unknown stations by default and queue 0x888E to
		   the requester's pid; an existing protocol default is kept. */
		if (!err)
			err = kns_fil_ifc_set(eNS_FIL_DIR_IN, dev, eNS_FIL_POLICY_DEFAULT,
					      eNS_FIL_POLICY_DISCARD);
		if (!err)
			err = kns_fil_pfil_set(eNS_FIL_DIR_IN, dev, eNS_FIL_POLICY_QUEUE,
					       kns_get32(body + 20), kns_get32(body + 24),
					       kns_get32(body + 28), &eapol, 1);
		break;
	}
	default:
		err = -EINVAL;
		break;
	}
	/* Reached from every case, with or without a list: kfree accepts null, and the filters hold
	   copies of the types. */
	kfree(list);
	/* An answer's type is the request's plus one, 0x1304 giving 0x1305. */
	if (rsp)
		kns_fil_send_rsp(nlh, type + 1, transId, err);
	return err;
}
