/*
 * Holds one process-wide status in an atomic that threads can share.
 */
#include "app/state/exit_status.h"

#include <atomic>

namespace {
std::atomic<int> g_status{0};
}  // namespace

int ExitStatus() { return g_status.load(); }
void SetExitStatus(int status) { g_status = status; }
