/* Load and unload entries of a Linux 2.4 module. */
#ifndef HVXK_LINUX_INIT_H
#define HVXK_LINUX_INIT_H
#include <hvxk/kernel.h>

#define __init
#define __exit
#define __initdata
int init_module(void);
void cleanup_module(void);
#define module_init(fn) int init_module(void) { return fn(); }
#define module_exit(fn) void cleanup_module(void) { fn(); }
#endif
