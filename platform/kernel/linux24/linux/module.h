/* Module declarations of a Linux 2.4 module, reduced to what a user-space
 * build needs: parameters stay plain variables the host can set. */
#ifndef HVXK_LINUX_MODULE_H
#define HVXK_LINUX_MODULE_H
#include <hvxk/kernel.h>

#define MODULE_LICENSE(x) static const char __module_license[] __attribute__((unused)) = x
#define MODULE_DESCRIPTION(x) static const char __module_description[] __attribute__((unused)) = x
#define MODULE_AUTHOR(x) static const char __module_author[] __attribute__((unused)) = x
#define MODULE_PARM(var, type) static const char __module_parm_##var[] __attribute__((unused)) = type
#define MODULE_PARM_DESC(var, desc) static const char __module_parm_desc_##var[] __attribute__((unused)) = desc
#define EXPORT_SYMBOL(sym) extern __typeof__(sym) sym
#define EXPORT_NO_SYMBOLS
#define THIS_MODULE ((void *)0)
#define MOD_INC_USE_COUNT do { } while (0)
#define MOD_DEC_USE_COUNT do { } while (0)
#endif
