/*
 * What the host program and the tests use to drive the kernel stand-in:
 * failure injection, the object census, devices of the host's own, frame
 * injection through the netfilter hooks, the transmit softirq, /proc reads,
 * delivery of netlink messages to the control channel and capture of what
 * the control channel transmits.
 */
#ifndef HVXK_HOST_H
#define HVXK_HOST_H

#include <hvxk/kernel.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kinds of fallible calls; KF_ANY counts every one of them. */
enum kern_fail_kind {
	KF_ANY = 0,
	KF_KMALLOC,
	KF_ALLOC_SKB,
	KF_SKB_CLONE,
	KF_SKB_COPY,
	KF_NF_HOOK,
	KF_NF_QUEUE,
	KF_ALLOC_ETHERDEV,
	KF_DEV_ALLOC_NAME,
	KF_REGISTER_NETDEV,
	KF_DEV_OPEN,
	KF_NOTIFIER,
	KF_PROC,
	KF_CCD_REGISTER,
	KF_COUNT
};

/* The nth call (1-based) of that kind from now on fails once; 0 disarms. */
void kern_fail_nth(enum kern_fail_kind kind, unsigned long n);
void kern_fail_clear(void);
/* Fallible calls of a kind made so far. */
unsigned long kern_fail_calls(enum kern_fail_kind kind);

/* Moves the kernel's clock on (jiffies), as if that much time had passed. */
void kern_jiffies_advance(unsigned long ticks);

/* Another thread's work (a device unregistration, say) that becomes due at
 * the caller's next point of sleep: a GFP_KERNEL allocation made without
 * rtnl, or the release of rtnl, which that thread is taken to wait for.
 * One event at a time; kern_pending_run runs it now if it is still due and
 * returns 1 when it ran. */
typedef void (*kern_pending_fn_t)(void *ctx);
void kern_set_pending(kern_pending_fn_t fn, void *ctx);
int kern_pending_run(void);

/* Everything the kernel holds on behalf of modules. */
struct kern_census {
	long kmalloc_blocks;
	long skbs;
	long skb_data;
	long hooks;
	long queue_handlers;
	long notifiers;
	long netdevs;           /* registered devices */
	long dev_refs;          /* sum of the references held on registered devices */
	long proc_entries;      /* entries below the /proc root */
	long ccd_handlers;
	long bh_depth;
	long rtnl_depth;
	long faults;            /* misuse seen: unbalanced calls, stuck unregistration, ... */
};
void kern_census(struct kern_census *c);
/* A line per fault seen, newest last; a test prints them when it fails. */
const char *kern_fault_text(void);

/* printk lines are kept (last 64 KiB) and, with a sink, passed on. */
typedef void (*kern_printk_sink_t)(void *ctx, const char *line);
void kern_set_printk_sink(kern_printk_sink_t fn, void *ctx);
const char *kern_log_text(void);
void kern_log_clear(void);

/* Control channel: what modules transmit goes to the sink, which gets a copy
 * of the message bytes and returns 0, or the send's negative errno (a port
 * nobody holds, a full receive queue), which ccd_nl_xmit passes on; without
 * a sink the messages are dropped. */
typedef int (*kern_ccd_sink_t)(void *ctx, const unsigned char *msg, unsigned int len,
			       u32 pid, u32 group);
void kern_set_ccd_sink(kern_ccd_sink_t fn, void *ctx);
/* Hands one netlink message as received from user space to the handler of
 * its nlmsg_type, as exactly nlmsg_len bytes of kernel memory.  Returns the
 * handler's result, -ENOPROTOOPT without a handler, -EINVAL for bytes that
 * are no netlink message (shorter than its header or than its nlmsg_len). */
int kern_ccd_deliver(const void *msg, unsigned int len);
/* The same for a sender whose effective capabilities are 'caps' (bit n for
 * capability n), as the host reads them from the sender's credentials;
 * kern_ccd_deliver hands messages over as from a sender holding all. */
int kern_ccd_deliver_cred(const void *msg, unsigned int len, u32 caps);

/* Host devices: an Ethernet-class device registered and up, whose transmit
 * function passes every frame to the given callback and frees it. */
typedef void (*kern_xmit_fn_t)(void *ctx, struct net_device *dev, const unsigned char *frame,
			       unsigned int len);
struct net_device *kern_host_dev_add(const char *name, kern_xmit_fn_t xmit, void *ctx);
int kern_host_dev_del(struct net_device *dev);

/* Builds a received frame as a driver would: headroom, the Ethernet frame
 * copied in, mac.raw at its start, data after the Ethernet header. */
struct sk_buff *kern_rx_skb(struct net_device *dev, const unsigned char *frame, unsigned int len,
			    unsigned int headroom);
/* Runs the transmit softirq until no device is scheduled. */
void kern_do_softirq(void);

/* Reads a /proc file ("kns/encp") through its read procedure as a user's
 * read(2) of count bytes at *pos would, advancing *pos; 2.4 contract. */
int kern_proc_read(const char *path, long *pos, char *buf, int count);
/* Whole text, read in pieces of 'chunk' bytes until a read returns 0;
 * returns the length or a negative error; the text is NUL-terminated. */
long kern_proc_read_all(const char *path, int chunk, char *buf, long size);
int kern_proc_exists(const char *path);

#ifdef __cplusplus
}
#endif
#endif
