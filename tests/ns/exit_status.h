// The status a shell gives for a child's end: its exit status, or 128 + N
// when signal N ended it.  Shared by the test wrappers, which pass their
// command's status on.
#pragma once

#include <sys/wait.h>

inline int statusOf(int wstatus)
{
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return 1;
}
