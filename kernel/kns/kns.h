/*
 * kns: network services module.  Shared declarations of its parts: core
 * and control messages, hash tables, filters, encapsulation and the
 * redistribution device.
 */
#ifndef KNS_H
#define KNS_H

#include <linux/kernel.h>
#include <linux/skbuff.h>
#include <linux/netdevice.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <linux/proc_fs.h>
#include <linux/spinlock.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CCD_ID_KNS 18

/* message types of channel 18 */
enum {
	eNS_FIL_SET_IFC_SPEC_REQ = 0x1300,
	eNS_FIL_SET_IFC_SPEC_RSP = 0x1301,
	eNS_FIL_DEL_IFC_SPEC_REQ = 0x1302,
	eNS_FIL_DEL_IFC_SPEC_RSP = 0x1303,
	eNS_FIL_SET_PROTO_SPEC_REQ = 0x1304,
	eNS_FIL_SET_PROTO_SPEC_RSP = 0x1305,
	eNS_FIL_DEL_PROTO_SPEC_REQ = 0x1306,
	eNS_FIL_DEL_PROTO_SPEC_RSP = 0x1307,
	eNS_FIL_SET_AUTH_SPEC_REQ = 0x1308,
	eNS_FIL_SET_AUTH_SPEC_RSP = 0x1309,
	eNS_FIL_DEL_AUTH_SPEC_REQ = 0x130A,
	eNS_FIL_DEL_AUTH_SPEC_RSP = 0x130B,
	eNS_FIL_CLR_PROTO_STATS_REQ = 0x130C,
	eNS_FIL_CLR_PROTO_STATS_RSP = 0x130D,
	eNS_FIL_SET_8021X_PORT_REQ = 0x130E,
	eNS_FIL_SET_8021X_PORT_RSP = 0x130F,
	eNS_FIL_FRAME_IND = 0x1310,
	eNS_ENCP_SET_MODE_REQ = 0x132E,
	eNS_ENCP_SET_MODE_RSP = 0x132F,
	eNS_ENCP_ADD_STT_REQ = 0x1330,
	eNS_ENCP_ADD_STT_RSP = 0x1331,
	eNS_ENCP_DEL_STT_REQ = 0x1332,
	eNS_ENCP_DEL_STT_RSP = 0x1333,
	eNS_NOP_REQ = 0x1334,
	eNS_INVALID_REQ_RSP = 0x134A
};

/* answer status words */
enum {
	eNS_STATUS_SUCCESS = 0,
	eNS_STATUS_INVALID = 2,
	eNS_STATUS_FAILURE = 3,
	eNS_STATUS_NO_DEVICE = 0x1801,
	eNS_STATUS_NOT_FOUND = 0x1802,
	eNS_STATUS_TOO_MANY = 0x1803
};

enum { eNS_FIL_DIR_IN = 0, eNS_FIL_DIR_OUT = 1, eNS_FIL_DIR_BOTH = 2 };
enum {
	eNS_FIL_POLICY_DEFAULT = 0,
	eNS_FIL_POLICY_ACCEPT = 1,
	eNS_FIL_POLICY_DISCARD = 2,
	eNS_FIL_POLICY_QUEUE = 3
};

#define KNS_HDR_LEN 24          /* netlink header, devIndex, msgType, msgLen */
#define KNS_RSP_LEN 32
#define KNS_PF 1                /* netfilter protocol family shared with the wireless module */
#define KNS_ETH_P_EAPOL 0x888E
#define KNS_MAX_PFIL 32

/* Big-endian fields, byte by byte, whatever their alignment. */
static inline u16 kns_get16(const u8 *p)
{
	return (u16)((p[0] << 8) | p[1]);
}
static inline u32 kns_get32(const u8 *p)
{
	return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}
static inline void kns_put16(u8 *p, u16 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}
static inline void kns_put32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

/* ---- core ---- */
extern int kns_no_redist;
extern struct proc_dir_entry *kns_proc;
int kns_msg_handler(struct nlmsghdr *nlh);
int kns_notify(struct notifier_block *nb, unsigned long event, void *ptr);
/* Builds and sends one 32-byte answer; 'who' names the sender in its log line. */
void kns_send_rsp(const struct nlmsghdr *req, u16 type, u32 transId, u32 status, const char *who);

/* ---- hash table ---- */
struct kns_hash_node {
	struct kns_hash_node *next;
	struct kns_hash_node *prev;
	void *data;
};
typedef int (*kns_hash_cmp_t)(const void *key, int klen, void *data);
typedef void (*kns_hash_free_t)(void *data);
typedef void *(*kns_hash_walk_t)(int bkt, int pos, void *data);
typedef char *(*kns_hash_fmt_t)(void *data);

struct kns_hash_table {
	struct kns_hash_node **bkt;
	kns_hash_cmp_t cmp;
	kns_hash_free_t free;
	u32 mask;
	spinlock_t *lock;       /* taken around link changes; none: bottom halves only */
};

u32 hash(const u8 *k, u32 length, u32 initval);
int kns_hash_create(struct kns_hash_table **t, int n, kns_hash_cmp_t cmp, kns_hash_free_t fr);
int kns_hash_insert(struct kns_hash_table *t, const void *key, int klen, void *data);
int kns_hash_delete(struct kns_hash_table *t, const void *key, int klen);
void *kns_hash_lookup(struct kns_hash_table *t, const void *key, int klen);
struct kns_hash_node *kns_hash_find(struct kns_hash_table *t, int bkt, const void *key, int klen);
void kns_hash_destroy(struct kns_hash_table *t);
void *kns_hash_walk(struct kns_hash_table *t, int *bkt, int *pos, kns_hash_walk_t cb);
void *kns_hash_entry_ret(int bkt, int pos, void *data);
int kns_hash_proc_rd(char *page, long off, int count, int *eof, struct kns_hash_table *t,
		     kns_hash_fmt_t fmt);
long kns_hash_proc_len(struct kns_hash_table *t, kns_hash_fmt_t fmt);
/* As kns_hash_proc_rd; *len is the length of the text walked, measured in
 * the same pass as the copy (the whole text when *eof was set). */
int kns_hash_proc_rd_len(char *page, long off, int count, int *eof, struct kns_hash_table *t,
			 kns_hash_fmt_t fmt, long *len);

/* ---- filters ---- */
struct kns_fil_pfil {
	u16 protocol;
	u32 policy;
	u32 pid;
	u32 group;
	u32 usrData;
	u32 matches;
};

struct kns_fil_afil {
	u8 staMac[ETH_ALEN];
	u32 policy;
	u32 pid;
	u32 group;
	u32 usrData;
	u32 matches;
};

struct kns_fil_ifc {
	struct net_device *dev;
	struct kns_hash_table *pfil_db;
	u32 proto_def_policy;
	u32 proto_def_matches;
	u32 num_pfil;           /* protocol filters other than 0x888E */
	u32 num_eapol_pfil;     /* 0 or 1 */
	struct kns_hash_table *afil_db;
	u32 sta_def_policy;
	u32 sta_def_matches;
	u32 num_afil;
};

struct kns_fil_qinfo {
	int kind;               /* 0 protocol filter, 1 station filter */
	u32 usrData;
	char ifName[IFNAMSIZ];
	u32 direction;
	u16 protocol;
	u8 staMac[ETH_ALEN];
};

/* Frames the filters refused to read or rewrite: too short for their
 * header, or without the room an indication needs. */
struct kns_fil_drops {
	u32 short_frames;
	u32 no_headroom;
	u32 shared;             /* a clone: writing in front would change the others' frames */
};
extern struct kns_fil_drops kns_fil_drops;

extern struct kns_hash_table *ifc_db[3];
/* Guards the interface tables, their filter tables and the fields of their
 * entries against the hooks and the /proc readers: taken wherever they
 * could see a change half made, and by them while they read. */
extern spinlock_t ifc_db_lock;
extern const char *kns_fil_policy_name[4];

int kns_fil_msg_handler(struct nlmsghdr *nlh, u16 type, int blen, const u8 *body, int rsp);
void kns_fil_send_rsp(const struct nlmsghdr *nlh, u16 type, u32 transId, int err);
int kns_fil_validate_req(const char *ifName, u32 direction, struct net_device **dev, int *idx);
int kns_fil_ifc_set(int idx, struct net_device *dev, u32 protoDefPolicy, u32 staDefPolicy);
int kns_fil_ifc_del(int idx, struct net_device *dev);
int kns_fil_ifc_create(int idx, struct net_device *dev, u32 protoDefPolicy, u32 staDefPolicy);
int kns_fil_pfil_set(int idx, struct net_device *dev, u32 policy, u32 pid, u32 group,
		     u32 usrData, const u16 *protos, int n);
int kns_fil_pfil_del(int idx, struct net_device *dev, const u16 *protos, int n);
int kns_fil_pfil_create(struct kns_fil_ifc *ifc, u16 protocol, u32 policy, u32 pid, u32 group,
			u32 usrData);
int kns_fil_pfil_stats_clr(int idx, struct net_device *dev);
int kns_fil_pfil_delete(u32 direction, const char *ifName, const u16 *protos, int n);
int kns_fil_afil_set(int idx, struct net_device *dev, u32 policy, u32 pid, u32 group,
		     u32 usrData, const u8 *mac);
int kns_fil_afil_del(int idx, struct net_device *dev, const u8 *mac);
int kns_fil_afil_create(struct kns_fil_ifc *ifc, const u8 *mac, u32 policy, u32 pid, u32 group,
			u32 usrData);
int kns_fil_ifc_unregister(struct net_device *dev);
struct kns_fil_ifc *kns_fil_ifc_lookup(int idx, const struct net_device *dev);
int kns_fil_ifc_cmp(const void *key, int klen, void *data);
int kns_fil_pfil_cmp(const void *key, int klen, void *data);
int kns_fil_afil_cmp(const void *key, int klen, void *data);
void kns_fil_ifc_free(void *data);
void kns_fil_free(void *data);
void *kns_fil_proc_ent_ret(int bkt, int pos, void *data);

unsigned int kns_fil_inbound(unsigned int hooknum, struct sk_buff **pskb,
			     const struct net_device *in, const struct net_device *out,
			     int (*okfn)(struct sk_buff *));
unsigned int kns_fil_outbound(unsigned int hooknum, struct sk_buff **pskb,
			      const struct net_device *in, const struct net_device *out,
			      int (*okfn)(struct sk_buff *));
unsigned int kns_fil_eval(int dir, struct sk_buff *skb, const struct net_device *dev, int sta_off);
int kns_fil_tlv_skb(struct sk_buff *skb, const struct kns_fil_qinfo *q, u32 pid);
int kns_fil_queue(struct sk_buff *skb, struct nf_info *info, void *data);
int kns_fil_init(struct proc_dir_entry *dir);
int kns_fil_exit(void);

/* ---- /proc ---- */
int kns_fil_proc_create(struct proc_dir_entry *dir);
void kns_fil_proc_remove(void);
int kns_fil_proc_read(char *page, char **start, long off, int count, int *eof, void *data);
int kns_encp_proc_read(char *page, char **start, long off, int count, int *eof, void *data);
char *kns_encp_stt_str(void *data);
char *kns_fil_proc_ifc_str(void *data);
char *kns_fil_proc_pfil_str(void *data);
char *kns_fil_proc_afil_str(void *data);
char *kns_fil_proc_ifcname_str(void *data);

/* ---- encapsulation ---- */
extern u32 kns_encp_mode;
extern struct kns_hash_table *kns_stt;
/* Guards the selective translation table's links and its pointer against
 * the conversions and the /proc reader, which take it while they read;
 * requests that change the table take turns under rtnl. */
extern spinlock_t kns_stt_lock;
struct kns_encp_drops {
	u32 short_frames;
	u32 no_headroom;
	u32 no_memory;          /* no private copy of a shared buffer */
};
extern struct kns_encp_drops kns_encp_drops;
int kns_eth_parse_proto(const u8 *eth, unsigned int len);
/* Frames from the wireless side, 802.3 to Ethernet II where the frame is
 * translated or encapsulated; else the frame as it was.  Works in place and
 * returns the new data start. */
unsigned char *kns_encp_8023in(struct sk_buff *skb);
/* Frames to the wireless side, Ethernet II to 802.3/SNAP, in place: the
 * new data start (a frame already 802.3 comes back unchanged), or NULL when
 * the frame is too short to convert (under 14 bytes, or a cut VLAN or SNAP
 * header in encapsulate mode), lacks the headroom (8 bytes to translate, 22
 * to encapsulate) or is a shared buffer for which no private copy could be
 * made.  NULL leaves the frame's bytes as they were and the caller drops it.
 * A shared (cloned) buffer is given a data area of its own before anything
 * is written, so the other clones' frames never change; the buffer itself
 * stays the caller's, never freed or queued here. */
unsigned char *kns_encp_8023out(struct sk_buff *skb);
int kns_encp_msg_handler(struct nlmsghdr *nlh, u16 type, int blen, const u8 *body);
void kns_encp_send_rsp(const struct nlmsghdr *nlh, u16 type, u32 transId, int err);
int kns_encp_init(struct proc_dir_entry *dir);
int kns_encp_exit(void);
int kns_encp_init_stt(void);

/* ---- redistribution device ---- */
extern struct net_device *tx_dev;
struct net_device *wtx_init(const char *name, int priv_size, int txqlen,
			    void (*setup)(struct net_device *));
void wtx_exit(struct net_device *dev);
int wtx_rx(struct net_device *dev, struct sk_buff *skb);
int wtx_hard_start_xmit(struct sk_buff *skb, struct net_device *dev);
struct net_device_stats *wtx_get_stats(struct net_device *dev);
int kns_fil_redist_init(void);
void kns_fil_redist_exit(void);
int kns_fil_redist_rx(struct sk_buff *skb);
unsigned int kns_fil_redistribute(unsigned int hooknum, struct sk_buff **pskb,
				  const struct net_device *in, const struct net_device *out,
				  int (*okfn)(struct sk_buff *));

#ifdef __cplusplus
}
#endif
#endif
