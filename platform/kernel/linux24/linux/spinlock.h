/* Linux 2.4 header name for the module build; the services are in hvxk/kernel.h. */
#ifndef HVXK_LINUX_SPINLOCK_H
#define HVXK_LINUX_SPINLOCK_H
#include <hvxk/kernel.h>
#endif
