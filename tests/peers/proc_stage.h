// A reader of the /proc texts that the library's waits for a sign read
// (hvxAsfIpcSetProcReader): it shows the kernel's own texts and, at the
// first read of one path, first runs a step the test staged. A test thus
// puts something exactly between two steps of a send and its sign: the
// mark of the drops reads /proc/net/snmp last, after the lookups before
// the send; a wait reads /proc/net/softnet_stat first, after the send.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "file_text.h"
#include "hvxAsfIpc.h"

namespace hvxtest {

class ProcStage {
public:
    ProcStage(const char *path, std::function<void()> step)
    {
        path_ = path;
        step_ = std::move(step);
        ran_ = false;
        hvxAsfIpcSetProcReader(read);
    }
    ~ProcStage()
    {
        hvxAsfIpcSetProcReader(nullptr);
        step_ = nullptr;
    }
    ProcStage(const ProcStage &) = delete;
    ProcStage &operator=(const ProcStage &) = delete;
    // Whether the step ran: a test whose step never ran proves nothing.
    static bool ran() { return ran_; }

private:
    static int read(const char *path, char *buf, int size)
    {
        if (step_ && std::strcmp(path, path_) == 0) {
            std::function<void()> step = std::move(step_);
            step_ = nullptr;
            step();
            ran_ = true;
        }
        std::optional<std::string> text = slurp(path);
        if (!text) {
            errno = ENOENT;
            return -1;
        }
        int n = std::min((int)text->size(), size);
        std::memcpy(buf, text->data(), (size_t)n);
        return n;
    }
    static inline const char *path_ = "";
    static inline std::function<void()> step_;
    static inline bool ran_ = false;
};

} // namespace hvxtest
