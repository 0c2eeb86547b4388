/* What the station machines post to each other. */
#include "hvxVemStaMisc.h"

int sendStaAscScss(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eSTA_ASC_SCSS);
}

int sendStaAscFail(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eSTA_ASC_FAIL);
}

int sendStaDisAscDone(tHvxVemEventArgs *arg)
{
    return vemPost(arg, eSTA_DIS_ASC_DONE);
}
