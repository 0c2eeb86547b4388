/*
 * kns: the six filter files under /proc/kns.
 */
#include <linux/kernel.h>
#include <linux/proc_fs.h>
#include <linux/netdevice.h>
#include "kns.h"

const char *kns_fil_policy_name[4] = { "default", "accept ", "discard", "queue  " };

static const char *kns_fil_proc_fn[6] = {
	"fil_ifc_in", "fil_ifc_out", "fil_proto_in", "fil_proto_out", "fil_auth_in", "fil_auth_out"
};
static struct proc_dir_entry *kns_fil_proc[6];
static struct proc_dir_entry *kns_fil_proc_dir;

static const char *kns_fil_pname(u32 policy)
{
	return policy < 4 ? kns_fil_policy_name[policy] : "???????";
}

char *kns_fil_proc_ifc_str(void *data)
{
	static char line[128];
	const struct kns_fil_ifc *ifc = data;

	if (!ifc)
		return "  interface name\tproto/   matches\tauth/   matches\n";
	snprintf(line, sizeof(line), "%16s\t%s/%9ld\t%s/%9ld\n", ifc->dev->name,
		 kns_fil_pname(ifc->proto_def_policy), (long)ifc->proto_def_matches,
		 kns_fil_pname(ifc->sta_def_policy), (long)ifc->sta_def_matches);
	return line;
}

char *kns_fil_proc_pfil_str(void *data)
{
	static char line[128];
	const struct kns_fil_pfil *f = data;

	if (!f)
		return "\tprotocol\tpolicy        pid    group  usrData  matches\n";
	snprintf(line, sizeof(line), "\t%8hx\t%s %9lx%9lx%9lx%9ld\n", f->protocol,
		 kns_fil_pname(f->policy), (unsigned long)f->pid, (unsigned long)f->group,
		 (unsigned long)f->usrData, (long)f->matches);
	return line;
}

char *kns_fil_proc_afil_str(void *data)
{
	static char line[128];
	const struct kns_fil_afil *f = data;
	const u8 *m;

	if (!f)
		return "\t MAC Address\tpolicy        pid    group  usrData  matches\n";
	m = f->staMac;
	snprintf(line, sizeof(line), "\t%02x%02x%02x%02x%02x%02x\t%s %9lx%9lx%9lx%9ld\n", m[0], m[1],
		 m[2], m[3], m[4], m[5], kns_fil_pname(f->policy), (unsigned long)f->pid,
		 (unsigned long)f->group, (unsigned long)f->usrData, (long)f->matches);
	return line;
}

char *kns_fil_proc_ifcname_str(void *data)
{
	static char line[IFNAMSIZ + 8];
	const struct kns_fil_ifc *ifc = data;

	if (!ifc)
		return "";
	snprintf(line, sizeof(line), "%-16s\n", ifc->dev->name);
	return line;
}

/* Per interface entry: its name line, then the text of one of its filter
 * tables. */
static int kns_fil_proc_fil_rd(char *page, long off, int count, int *eof,
			       struct kns_hash_table *t, int stations)
{
	kns_hash_fmt_t fmt = stations ? kns_fil_proc_afil_str : kns_fil_proc_pfil_str;
	struct kns_fil_ifc *ifc;
	int b = 0, p = 0, copied = 0;
	long pos = 0, want = off < 0 ? 0 : off;  /* want: text position of the next byte */

	assert_spin_locked(t->lock);
	if (count <= 0)
		return 0;
	/* Each table is measured in the same pass that copies it: a counter
	 * whose printed width changes between a measure and a copy would
	 * otherwise move the text positions, down to a negative offset into
	 * the next name.  want never falls behind pos. */
	while ((ifc = kns_hash_walk(t, &b, &p, kns_fil_proc_ent_ret)) != NULL) {
		struct kns_hash_table *ft = stations ? ifc->afil_db : ifc->pfil_db;
		const char *name = kns_fil_proc_ifcname_str(ifc);
		long nlen = (long)strlen(name), flen = 0;
		int sub_eof = 0;

		p++;
		if (want < pos + nlen) {
			long from = want > pos ? want - pos : 0;
			long n = nlen - from;
			if (n > count - copied)
				n = count - copied;
			memcpy(page + copied, name + from, (size_t)n);
			copied += (int)n;
			want = pos + from + n;
		}
		pos += nlen;
		if (copied >= count)
			return copied;
		copied += kns_hash_proc_rd_len(page + copied, want - pos, count - copied, &sub_eof, ft,
					       fmt, &flen);
		if (copied >= count)
			return copied;
		/* the whole table was walked: the text went up to pos + flen */
		pos += flen;
		if (want < pos)
			want = pos;
	}
	*eof = 1;
	return copied;
}

int kns_fil_proc_read(char *page, char **start, long off, int count, int *eof, void *data)
{
	long idx = (long)data;
	struct kns_hash_table *t;
	int n;

	if (idx < 0 || idx > 5) {
		*eof = 1;
		return -ENOENT;
	}
	/* A request or the device notifier on another processor deletes
	 * entries only under this lock: none is freed while the read is on it. */
	spin_lock_bh(&ifc_db_lock);
	t = ifc_db[idx & 1];
	if (!t) {
		/* the module is still loading: no table to show yet */
		*eof = 1;
		n = 0;
	} else if (idx < 2) {
		n = kns_hash_proc_rd(page, off, count, eof, t, kns_fil_proc_ifc_str);
	} else {
		n = kns_fil_proc_fil_rd(page, off, count, eof, t, idx >= 4);
	}
	spin_unlock_bh(&ifc_db_lock);
	if (n > 0)
		*start = page;
	return n;
}

int kns_fil_proc_create(struct proc_dir_entry *dir)
{
	int i;

	kns_fil_proc_dir = dir;
	for (i = 0; i < 6; i++) {
		kns_fil_proc[i] = create_proc_entry(kns_fil_proc_fn[i], S_IFREG | S_IRUGO, dir);
		if (!kns_fil_proc[i]) {
			while (i-- > 0) {
				remove_proc_entry(kns_fil_proc_fn[i], dir);
				kns_fil_proc[i] = NULL;
			}
			return -ENOENT;
		}
		kns_fil_proc[i]->read_proc = kns_fil_proc_read;
		kns_fil_proc[i]->data = (void *)(long)i;
	}
	return 0;
}

void kns_fil_proc_remove(void)
{
	int i;
	for (i = 0; i < 6; i++) {
		if (kns_fil_proc[i]) {
			remove_proc_entry(kns_fil_proc_fn[i], kns_fil_proc_dir);
			kns_fil_proc[i] = NULL;
		}
	}
}
