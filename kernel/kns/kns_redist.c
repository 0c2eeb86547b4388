/*
 * kns: the redistribution device and the relay hook that sends frames
 * between the stations of one interface back out of it.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/interrupt.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/etherdevice.h>
#include <linux/rtnetlink.h>
#include "kns.h"

struct net_device *tx_dev;

EXPORT_SYMBOL(wtx_init);
EXPORT_SYMBOL(wtx_exit);
EXPORT_SYMBOL(wtx_rx);

struct net_device_stats *wtx_get_stats(struct net_device *dev)
{
	return (struct net_device_stats *)dev->priv;
}

/* A queued frame holds the device it will leave on while it waits, so a
 * frame purged with the queue releases it as well as a transmitted one. */
static void wtx_skb_release(struct sk_buff *skb)
{
	if (skb->dev)
		dev_put(skb->dev);
}

int wtx_hard_start_xmit(struct sk_buff *skb, struct net_device *dev)
{
	struct net_device_stats *stats = wtx_get_stats(dev);

	stats->tx_packets++;
	stats->tx_bytes += skb->len;
	/* Release the hold now, on the device it was taken on: past this point
	 * the interface's own transmit path may re-target the frame or give
	 * it a destructor of its own. */
	if (skb->destructor == wtx_skb_release) {
		skb->destructor = NULL;
		wtx_skb_release(skb);
	}
	/* out on the frame's own interface, not on this device */
	dev_queue_xmit(skb);
	return 0;
}

struct net_device *wtx_init(const char *name, int priv_size, int txqlen,
			    void (*setup)(struct net_device *))
{
	struct net_device *dev;
	int err;

	dev = alloc_etherdev(priv_size + (int)sizeof(struct net_device_stats));
	if (!dev) {
		printk(KERN_ERR "%s: Failed to allocate device structure", "wtx_init");
		return NULL;
	}
	memset(dev->priv, 0, sizeof(struct net_device_stats));
	dev->tx_queue_len = (unsigned long)txqlen;
	dev->hard_start_xmit = wtx_hard_start_xmit;
	dev->get_stats = wtx_get_stats;
	err = dev_alloc_name(dev, name);
	if (err < 0) {
		printk(KERN_ERR "%s: Failed to allocate device name %s (%d)", "wtx_init", name, err);
		kfree(dev);
		return NULL;
	}
	if (setup)
		setup(dev);
	rtnl_lock();
	err = register_netdevice(dev);
	if (err) {
		rtnl_unlock();
		printk(KERN_ERR "%s: Failed to register %s (%d)", "wtx_init", dev->name, err);
		kfree(dev);
		return NULL;
	}
	err = dev_open(dev);
	if (err) {
		printk(KERN_ERR "%s: Failed to open %s (%d)", "wtx_init", dev->name, err);
		unregister_netdevice(dev);
		rtnl_unlock();
		kfree(dev);
		return NULL;
	}
	rtnl_unlock();
	return dev;
}

void wtx_exit(struct net_device *dev)
{
	if (!dev)
		return;
	rtnl_lock();
	/* closing purges the queue, releasing what the queued frames hold */
	dev_close(dev);
	unregister_netdevice(dev);
	rtnl_unlock();
	kfree(dev);
}

int wtx_rx(struct net_device *dev, struct sk_buff *skb)
{
	struct net_device_stats *stats = wtx_get_stats(dev);
	unsigned int len = skb->len;
	int ret;

	if (!netif_running(dev) || !dev->qdisc || skb->destructor || !skb->dev) {
		if (netif_running(dev))
			stats->rx_dropped++;
		kfree_skb(skb);
		return -1;
	}
	local_bh_disable();
	dev_hold(skb->dev);
	skb->destructor = wtx_skb_release;
	ret = dev->qdisc->enqueue(skb, dev->qdisc);
	if (ret) {
		stats->rx_dropped++;
		local_bh_enable();
		return -1;
	}
	stats->rx_packets++;
	stats->rx_bytes += len;
	if (!netif_queue_stopped(dev))
		netif_schedule(dev);
	local_bh_enable();
	return 0;
}

int kns_fil_redist_init(void)
{
	tx_dev = wtx_init("kns_redist", 0, 300, NULL);
	return tx_dev ? 0 : -ENODEV;
}

void kns_fil_redist_exit(void)
{
	wtx_exit(tx_dev);
	tx_dev = NULL;
}

int kns_fil_redist_rx(struct sk_buff *skb)
{
	return wtx_rx(tx_dev, skb);
}

/* Moves the data position back to the link header; 0, or -1 when the link
 * header does not lie in front of the data. */
static int kns_redist_to_link(struct sk_buff *skb)
{
	if (!skb->mac.raw || skb->mac.raw < skb->head || skb->mac.raw > skb->data)
		return -1;
	skb_push(skb, (unsigned int)(skb->data - skb->mac.raw));
	return 0;
}

unsigned int kns_fil_redistribute(unsigned int hooknum, struct sk_buff **pskb,
				  const struct net_device *in, const struct net_device *out,
				  int (*okfn)(struct sk_buff *))
{
	static const u8 zero[6];
	struct sk_buff *skb = *pskb;
	const u8 *eth = skb->mac.raw;
	(void)hooknum;
	(void)out;
	(void)okfn;

	if (!eth || eth < skb->head || eth > skb->data || skb->tail - eth < ETH_HLEN)
		goto pass;
	if (!(eth[0] & 1)) {
		struct kns_fil_ifc *ifc;
		struct kns_fil_afil *af;
		u32 policy = eNS_FIL_POLICY_DEFAULT;

		spin_lock_bh(&ifc_db_lock);
		ifc = kns_fil_ifc_lookup(eNS_FIL_DIR_IN, in);
		if (ifc) {
			af = kns_hash_lookup(ifc->afil_db, eth, ETH_ALEN);
			if (af) {
				af->matches++;
				policy = af->policy ? af->policy : ifc->sta_def_policy;
			} else {
				ifc->sta_def_matches++;
			}
		}
		spin_unlock_bh(&ifc_db_lock);
		if (policy == eNS_FIL_POLICY_ACCEPT) {
			skb_get(skb);
			kns_redist_to_link(skb);
			kns_fil_redist_rx(skb);
			return NF_DROP;
		}
	} else if (memcmp(skb->cb, zero, 6) == 0) {
		/* A private copy: the transmit path rewrites the header in
		 * place, which must not reach the frame going up the stack. */
		struct sk_buff *copy = skb_copy(skb, GFP_ATOMIC);
		if (copy) {
			if (kns_redist_to_link(copy) == 0)
				kns_fil_redist_rx(copy);
			else
				kfree_skb(copy);
		}
	}
pass:
	memset(skb->cb, 0, 32);
	return NF_ACCEPT;
}
