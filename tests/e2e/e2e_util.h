// Helpers of the end-to-end tests: the process and file helpers of
// e2e_proc.h, and bytes from hex text.
#pragma once

#include <vector>

#include "e2e_proc.h"
#include "sta_model.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

inline Bytes unhex(const std::string& s) { return hvxpeer::unhex(s).value_or(Bytes{}); }

}  // namespace e2e
