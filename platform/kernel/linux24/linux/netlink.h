/* The netlink message header, in host order, as the control channel hands it over. */
#ifndef HVXK_LINUX_NETLINK_H
#define HVXK_LINUX_NETLINK_H
#include <hvxk/kernel.h>

struct nlmsghdr {
	u32 nlmsg_len;
	u16 nlmsg_type;
	u16 nlmsg_flags;
	u32 nlmsg_seq;
	u32 nlmsg_pid;
};
#define NLMSG_HDRLEN ((int)sizeof(struct nlmsghdr))
#endif
