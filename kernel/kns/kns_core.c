/*
 * kns: load and unload, the control-message demultiplexer of channel 18,
 * the answer format common to the family and the net-device notifier.
 */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/notifier.h>
#include <linux/netdevice.h>
#include <linux/proc_fs.h>
#include <linux/rtnetlink.h>
#include <linux/capability.h>
#include "kns.h"

MODULE_DESCRIPTION("Network Services");
MODULE_LICENSE("Proprietary");

int kns_no_redist = 0;
MODULE_PARM(kns_no_redist, "i");
MODULE_PARM_DESC(kns_no_redist, "Do not enable redistribution hook");

struct proc_dir_entry *kns_proc = NULL;

struct notifier_block kns_nb = {
	.notifier_call = kns_notify,
	.next = NULL,
	.priority = 0,
};

void kns_send_rsp(const struct nlmsghdr *req, u16 type, u32 transId, u32 status, const char *who)
{
	struct sk_buff *skb = dev_alloc_skb(KNS_RSP_LEN);
	struct nlmsghdr *nlh;
	u8 *p;

	if (!skb) {
		printk(KERN_ERR "%s:  dev_alloc_skb() failed.\n", who);
		return;
	}
	p = skb_put(skb, KNS_RSP_LEN);
	/* bytes 4 to 19 of the request: type, flags, seq, pid, devIndex */
	memcpy(p + 4, (const u8 *)req + 4, 16);
	nlh = (struct nlmsghdr *)p;
	nlh->nlmsg_len = KNS_RSP_LEN;
	kns_put16(p + 20, type);
	kns_put16(p + 22, 12);
	kns_put32(p + 24, transId);
	kns_put32(p + 28, status);
	ccd_nl_xmit(skb, req->nlmsg_pid, 0);
}

/* Every request but the NOP changes what reaches the data path or the
 * agent: only an administrator's is taken.  1 when the sender holds no
 * CAP_NET_ADMIN; the request is then logged and answered with the
 * invalid-request status. */
static int kns_refused(const struct nlmsghdr *nlh, u16 type)
{
	const u8 *msg = (const u8 *)nlh;

	if (capable(CAP_NET_ADMIN))
		return 0;
	printk(KERN_ERR "kns: request 0x%04x from port %u refused: no CAP_NET_ADMIN\n", type,
	       nlh->nlmsg_pid);
	kns_send_rsp(nlh, type + 1, nlh->nlmsg_len >= KNS_HDR_LEN + 4 ? kns_get32(msg + KNS_HDR_LEN) : 0,
		     eNS_STATUS_INVALID, "kns_msg_handler");
	return 1;
}

int kns_msg_handler(struct nlmsghdr *nlh)
{
	const u8 *msg = (const u8 *)nlh;
	u32 len = nlh->nlmsg_len;
	u16 type, mlen;
	int blen;

	if (len < KNS_HDR_LEN)
		return 0;
	type = kns_get16(msg + 20);
	mlen = kns_get16(msg + 22);
	blen = (int)mlen - 4;
	printk(KERN_DEBUG "kns msg rcvd: type = 0x%hx\tlength = %hd\n", type, (short)blen);

	switch (type) {
	case eNS_FIL_SET_IFC_SPEC_REQ:
	case eNS_FIL_DEL_IFC_SPEC_REQ:
	case eNS_FIL_SET_PROTO_SPEC_REQ:
	case eNS_FIL_DEL_PROTO_SPEC_REQ:
	case eNS_FIL_SET_AUTH_SPEC_REQ:
	case eNS_FIL_DEL_AUTH_SPEC_REQ:
	case eNS_FIL_CLR_PROTO_STATS_REQ:
	case eNS_FIL_SET_8021X_PORT_REQ:
		if (kns_refused(nlh, type))
			return 0;
		/* the body must lie inside what was received */
		if (blen < 0 || (u32)blen > len - KNS_HDR_LEN) {
			kns_fil_send_rsp(nlh, eNS_INVALID_REQ_RSP, 0, 0);
			return 0;
		}
		/* Its allocations may sleep: rtnl keeps the device notifier out
		 * meanwhile, so the device a request found, and the entry it
		 * works on, stay until the request is done. */
		rtnl_lock();
		kns_fil_msg_handler(nlh, type, blen, msg + KNS_HDR_LEN, 1);
		rtnl_unlock();
		return 0;
	case eNS_ENCP_SET_MODE_REQ:
	case eNS_ENCP_ADD_STT_REQ:
	case eNS_ENCP_DEL_STT_REQ:
		if (kns_refused(nlh, type))
			return 0;
		if (blen < 0 || (u32)blen > len - KNS_HDR_LEN) {
			kns_encp_send_rsp(nlh, eNS_INVALID_REQ_RSP, 0, 0);
			return 0;
		}
		/* As for the filters: the requests that change the table take
		 * turns, so each may look it up without its lock. */
		rtnl_lock();
		kns_encp_msg_handler(nlh, type, blen, msg + KNS_HDR_LEN);
		rtnl_unlock();
		return 0;
	case eNS_NOP_REQ:
		return 0;
	default:
		return -EINVAL;
	}
}

int kns_notify(struct notifier_block *nb, unsigned long event, void *ptr)
{
	(void)nb;
	if (event == NETDEV_UNREGISTER)
		kns_fil_ifc_unregister((struct net_device *)ptr);
	return NOTIFY_DONE;
}

static int __init kns_init(void)
{
	int err;

	kns_proc = create_proc_entry("kns", S_IFDIR | 0555, NULL);
	if (!kns_proc)
		return -ENOENT;
	err = kns_encp_init(kns_proc);
	if (err)
		goto out_proc;
	err = kns_fil_init(kns_proc);
	if (err)
		goto out_encp;
	err = ccd_register(CCD_ID_KNS, kns_msg_handler);
	if (err)
		goto out_fil;
	err = register_netdevice_notifier(&kns_nb);
	if (err)
		goto out_ccd;
	return 0;

out_ccd:
	ccd_unregister(CCD_ID_KNS, kns_msg_handler);
out_fil:
	kns_fil_exit();
out_encp:
	kns_encp_exit();
out_proc:
	remove_proc_entry("kns", NULL);
	kns_proc = NULL;
	return err;
}

static void __exit kns_exit(void)
{
	ccd_unregister(CCD_ID_KNS, kns_msg_handler);
	unregister_netdevice_notifier(&kns_nb);
	kns_fil_exit();
	kns_encp_exit();
	remove_proc_entry("kns", NULL);
	kns_proc = NULL;
}

module_init(kns_init);
module_exit(kns_exit);
