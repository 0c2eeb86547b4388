/* The whole application framework. */
#ifndef HVX_ASF_H
#define HVX_ASF_H
#include "hvxAsfDict.h"
#include "hvxAsfEvent.h"
#include "hvxAsfHashTable.h"
#include "hvxAsfIpc.h"
#include "hvxAsfLog.h"
#include "hvxAsfMisc.h"
#include "hvxAsfPacket.h"
#include "hvxAsfPlatform.h"
#include "hvxAsfPortMap.h"
#include "hvxAsfTimer.h"
#include "hvxAsfUtils.h"
#endif
