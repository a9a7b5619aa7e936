/*
 * An empty body lets callers stay the same in both builds.
 */
#include "fault/fault_point.h"

void fault_point(const char *) {}
