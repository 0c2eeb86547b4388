// Logging of the security library: function name, no file, line 0.
#ifndef HVX_SSM_LOG_H
#define HVX_SSM_LOG_H

#include "hvxAsfLog.h"

#define SSM_LOG(level, ...) hvxAsfLogMsg((level), nullptr, 0, __func__, __VA_ARGS__)
#define SSM_LOGF(level, fn, ...) hvxAsfLogMsg((level), nullptr, 0, (fn), __VA_ARGS__)

#endif
