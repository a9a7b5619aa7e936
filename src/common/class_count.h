// The residue classes of k: every factor q = 2*k*p + 1 of M(p) lies in one
// of NUM_CLASSES classes modulo 4 * 3 * 5 * 7 * 11, and 960 of them can hold
// factors for every prime p above 11.
#pragma once

#define NUM_CLASSES 4620

// Classes that may hold factors for a prime exponent above 11; the count at
// which an assignment counts as fully done.
#define NUM_CANDIDATE_CLASSES 960
