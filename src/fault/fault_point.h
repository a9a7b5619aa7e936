// Named crash points for the crash-recovery tests.  In the korvex binary
// users get, fault_point does nothing; the test build's korvex_faults kills
// itself with SIGKILL at the point named by the environment variable
// KORVEX_FAULT ("name", or "name:n" for its n-th hit).
#pragma once

void fault_point(const char *name);
