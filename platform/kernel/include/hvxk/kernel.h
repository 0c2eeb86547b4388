/*
 * Kernel services for modules built in user space.
 *
 * A small Linux 2.4 lookalike: memory, socket buffers, netfilter with
 * queueing, net devices with a transmit queue, the device notifier, /proc
 * entries with the 2.4 read-procedure contract, bottom-half and rtnl
 * control, printk and the control-channel module (ccd_*).  Every object and
 * reference is counted so a test can prove that a module leaves nothing
 * behind, and any fallible call can be made to fail on its Nth use.
 *
 * Only kernel-side names live here; what the host program and the tests
 * use to drive the kernel is in hvxk/host.h.
 */
#ifndef HVXK_KERNEL_H
#define HVXK_KERNEL_H

#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Linux error numbers */
#ifndef EPERM
#define EPERM 1
#endif
#ifndef ENOENT
#define ENOENT 2
#endif
#ifndef EIO
#define EIO 5
#endif
#ifndef E2BIG
#define E2BIG 7
#endif
#ifndef ENOMEM
#define ENOMEM 12
#endif
#ifndef EBUSY
#define EBUSY 16
#endif
#ifndef EEXIST
#define EEXIST 17
#endif
#ifndef ENODEV
#define ENODEV 19
#endif
#ifndef EISDIR
#define EISDIR 21
#endif
#ifndef EINVAL
#define EINVAL 22
#endif
#ifndef ENFILE
#define ENFILE 23
#endif
#ifndef ENOSPC
#define ENOSPC 28
#endif
#ifndef ENOPROTOOPT
#define ENOPROTOOPT 92
#endif
#ifndef ENETDOWN
#define ENETDOWN 100
#endif
#ifndef ENOBUFS
#define ENOBUFS 105
#endif
#ifndef ECONNREFUSED
#define ECONNREFUSED 111
#endif

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;

typedef struct { volatile int counter; } atomic_t;
#define atomic_read(v) ((v)->counter)
#define atomic_set(v, i) ((v)->counter = (i))
#define atomic_inc(v) ((v)->counter++)
#define atomic_dec(v) ((v)->counter--)
#define atomic_dec_and_test(v) (--(v)->counter == 0)

/* ---- memory ---- */
#define GFP_ATOMIC 0x01u
#define GFP_KERNEL 0x02u
void *kmalloc(size_t size, unsigned int gfp);
void kfree(const void *p);

/* ---- time ---- */
#define HZ 100
/* Ticks since start: the host's monotonic clock plus what tests added. */
unsigned long kern_jiffies(void);
#define jiffies (kern_jiffies())
/* Whether a kernel message may go out now: ten at once, then one each 5 s;
 * the first one let through afterwards says how many were held back. */
int net_ratelimit(void);

/* ---- printk ---- */
#define KERN_EMERG "<0>"
#define KERN_ALERT "<1>"
#define KERN_CRIT "<2>"
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifndef __cplusplus
/* the kernel's own formatting helpers (the C library's, here) */
int sprintf(char *buf, const char *fmt, ...);
int snprintf(char *buf, size_t size, const char *fmt, ...);
#endif

/* ---- bottom halves, rtnl ---- */
void local_bh_disable(void);
void local_bh_enable(void);
void rtnl_lock(void);
void rtnl_unlock(void);

/* ---- spin locks ----
 * One processor, no preemption: taking a lock with spin_lock_bh is
 * disabling bottom halves. The host remembers whether a lock is held, and
 * taking it again faults, since that would deadlock on a multiprocessor. */
typedef struct {
	int held;
} spinlock_t;
#define SPIN_LOCK_UNLOCKED { 0 }
void spin_lock_bh(spinlock_t *lock);
void spin_unlock_bh(spinlock_t *lock);
/* States that the caller holds the lock, as later kernels' check of that
 * name does (nothing on a one-processor build).  The host faults when the
 * lock is not held, or when there is no lock to hold. */
void assert_spin_locked(const spinlock_t *lock);

/* ---- socket buffers ---- */
struct net_device;

struct sk_buff {
	struct sk_buff *next;
	struct sk_buff *prev;
	struct net_device *dev;
	union { unsigned char *raw; } h;
	union { unsigned char *raw; } nh;
	union { unsigned char *raw; } mac;
	char cb[48];
	unsigned int len;
	unsigned char cloned;
	unsigned char pkt_type;
	unsigned short protocol;          /* network order, as eth_type_trans sets it */
	atomic_t users;
	void (*destructor)(struct sk_buff *);
	unsigned char *head;
	unsigned char *data;
	unsigned char *tail;
	unsigned char *end;
};

struct sk_buff_head {
	struct sk_buff *next;
	struct sk_buff *prev;
	unsigned int qlen;
};

struct sk_buff *alloc_skb(unsigned int size, unsigned int gfp);
struct sk_buff *dev_alloc_skb(unsigned int length);
struct sk_buff *skb_clone(struct sk_buff *skb, unsigned int gfp);
struct sk_buff *skb_copy(const struct sk_buff *skb, unsigned int gfp);
/* Gives the buffer a data area of its own with nhead more bytes of headroom
 * and ntail more of tailroom; its clones keep the old one.  0 or -ENOMEM
 * (failure kind KF_SKB_COPY), the buffer unchanged then. */
int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, unsigned int gfp);
void __kfree_skb(struct sk_buff *skb);
void kfree_skb(struct sk_buff *skb);
#define dev_kfree_skb(skb) kfree_skb(skb)
#define dev_kfree_skb_any(skb) kfree_skb(skb)
struct sk_buff *skb_get(struct sk_buff *skb);
int skb_cloned(const struct sk_buff *skb);
unsigned char *skb_push(struct sk_buff *skb, unsigned int len);
unsigned char *skb_pull(struct sk_buff *skb, unsigned int len);
unsigned char *skb_put(struct sk_buff *skb, unsigned int len);
void skb_reserve(struct sk_buff *skb, unsigned int len);
unsigned int skb_headroom(const struct sk_buff *skb);
unsigned int skb_tailroom(const struct sk_buff *skb);
void skb_queue_head_init(struct sk_buff_head *list);
void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *skb);
struct sk_buff *skb_dequeue(struct sk_buff_head *list);
void skb_queue_purge(struct sk_buff_head *list);

/* ---- net devices ---- */
#define IFNAMSIZ 16
#define ETH_ALEN 6
#define ETH_HLEN 14
#define ETH_P_8021Q 0x8100

#ifndef IFF_UP
#define IFF_UP 0x1
#endif

struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long rx_errors, tx_errors, rx_dropped, tx_dropped;
	unsigned long multicast, collisions;
};

struct Qdisc {
	int (*enqueue)(struct sk_buff *skb, struct Qdisc *q);
	struct sk_buff *(*dequeue)(struct Qdisc *q);
	void (*reset)(struct Qdisc *q);
	struct net_device *dev;
	struct sk_buff_head q;
	unsigned int limit;
};

/* dev->state bits */
#define __LINK_STATE_XOFF 0
#define __LINK_STATE_START 1
#define __LINK_STATE_SCHED 3

struct net_device {
	char name[IFNAMSIZ];
	int ifindex;
	unsigned short flags;
	unsigned short hard_header_len;
	unsigned short type;
	unsigned long tx_queue_len;
	unsigned long state;
	unsigned char dev_addr[ETH_ALEN];
	unsigned char addr_len;
	unsigned int mtu;
	atomic_t refcnt;
	void *priv;
	struct Qdisc *qdisc;
	int (*open)(struct net_device *dev);
	int (*stop)(struct net_device *dev);
	int (*hard_start_xmit)(struct sk_buff *skb, struct net_device *dev);
	struct net_device_stats *(*get_stats)(struct net_device *dev);
	void (*destructor)(struct net_device *dev);
	struct net_device *next;          /* device list */
	struct net_device *next_sched;    /* transmit softirq list */
	int reg_state;                    /* 0 none, 1 registered, 2 unregistered */
	void *host_data;                  /* for the host program's own devices */
};

struct net_device *alloc_etherdev(int sizeof_priv);
int dev_alloc_name(struct net_device *dev, const char *name);
int register_netdevice(struct net_device *dev);
int unregister_netdevice(struct net_device *dev);
int dev_open(struct net_device *dev);
int dev_close(struct net_device *dev);
int dev_queue_xmit(struct sk_buff *skb);
struct net_device *dev_get_by_name(const char *name);
struct net_device *__dev_get_by_name(const char *name);
void dev_hold(struct net_device *dev);
void dev_put(struct net_device *dev);
void netif_schedule(struct net_device *dev);
int netif_running(const struct net_device *dev);
int netif_queue_stopped(const struct net_device *dev);
void netif_stop_queue(struct net_device *dev);
void netif_wake_queue(struct net_device *dev);
void netif_start_queue(struct net_device *dev);
unsigned short eth_type_trans(struct sk_buff *skb, struct net_device *dev);

/* ---- notifier ---- */
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NETDEV_UP 0x0001
#define NETDEV_DOWN 0x0002
#define NETDEV_REGISTER 0x0005
#define NETDEV_UNREGISTER 0x0006

struct notifier_block {
	int (*notifier_call)(struct notifier_block *self, unsigned long event, void *ptr);
	struct notifier_block *next;
	int priority;
};
int register_netdevice_notifier(struct notifier_block *nb);
int unregister_netdevice_notifier(struct notifier_block *nb);

/* ---- netfilter ---- */
#define NF_DROP 0
#define NF_ACCEPT 1
#define NF_STOLEN 2
#define NF_QUEUE 3
#define NF_REPEAT 4
#define NPROTO 32
#define NF_MAX_HOOKS 8

typedef unsigned int nf_hookfn(unsigned int hooknum, struct sk_buff **pskb,
			       const struct net_device *in, const struct net_device *out,
			       int (*okfn)(struct sk_buff *));

struct list_head { struct list_head *next, *prev; };

struct nf_hook_ops {
	struct list_head list;
	nf_hookfn *hook;
	int pf;
	int hooknum;
	int priority;
};

struct nf_info {
	struct nf_hook_ops *elem;
	int pf;
	unsigned int hook;
	struct net_device *indev, *outdev;
	int (*okfn)(struct sk_buff *);
};

typedef int (*nf_queue_outfn_t)(struct sk_buff *skb, struct nf_info *info, void *data);

int nf_register_hook(struct nf_hook_ops *reg);
void nf_unregister_hook(struct nf_hook_ops *reg);
int nf_register_queue_handler(int pf, nf_queue_outfn_t outfn, void *data);
int nf_unregister_queue_handler(int pf);
void nf_reinject(struct sk_buff *skb, struct nf_info *info, unsigned int verdict);
/* Runs the hooks of (pf, hook) on a frame; the frame is consumed. */
int nf_hook_slow(int pf, unsigned int hook, struct sk_buff *skb, struct net_device *indev,
		 struct net_device *outdev, int (*okfn)(struct sk_buff *));
#define NF_HOOK(pf, hook, skb, indev, outdev, okfn) nf_hook_slow((pf), (hook), (skb), (indev), (outdev), (okfn))

/* ---- /proc ---- */
#ifndef S_IFDIR
#define S_IFDIR 0040000
#endif
#ifndef S_IFREG
#define S_IFREG 0100000
#endif
#ifndef S_IRUGO
#define S_IRUGO 0444
#endif
#define PAGE_SIZE 4096

typedef int (read_proc_t)(char *page, char **start, long off, int count, int *eof, void *data);
typedef int (write_proc_t)(void *file, const char *buffer, unsigned long count, void *data);

struct proc_dir_entry {
	unsigned short namelen;
	const char *name;
	unsigned int mode;
	struct proc_dir_entry *next, *parent, *subdir;
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	void *data;
};

extern struct proc_dir_entry proc_root;
struct proc_dir_entry *create_proc_entry(const char *name, unsigned int mode,
					 struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

/* ---- capabilities ---- */
#define CAP_NET_ADMIN 12
/* Whether the current task holds the capability.  A control message is
 * handled in its sender's context, so while its handler runs this is the
 * sender's; elsewhere the kernel's own (every capability). */
int capable(int cap);

/* ---- control-channel module ---- */
struct nlmsghdr;
typedef int (*ccd_handler_t)(struct nlmsghdr *nlh);
int ccd_register(u32 id, ccd_handler_t handler);
int ccd_unregister(u32 id, ccd_handler_t handler);
/* Sends one netlink message to a port (or group): 0, or the send's negative
 * errno.  The buffer is the channel's either way. */
int ccd_nl_xmit(struct sk_buff *skb, u32 pid, u32 group);

#ifdef __cplusplus
}
#endif
#endif
