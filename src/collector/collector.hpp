#pragma once
// The remote data collectors in one include: pure readers of remote command output and the fixed
// security records. None of them runs a command; the SSH layer and the command bodies do.
#include "collector/logs.hpp"
#include "collector/proc.hpp"
#include "collector/process.hpp"
#include "collector/security.hpp"

namespace vc {

// Groups the metric readers; the probe reads memory and load through ProcParser, and a sample
// is assembled by the SSH layer, so this type has no operations of its own yet.
struct MetricsCollector {};

}  // namespace vc
