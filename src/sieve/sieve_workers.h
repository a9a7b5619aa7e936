// The host sieve on worker threads.  The segments of a class are
// independent once each knows its own first k, so worker threads sieve
// them side by side, and sieve the next classes ahead while the device
// tests the current one.  The calling thread (the one that drives the
// device) only copies the survivors into the k tables, in stream order, so
// every table is exactly the one Init_class and collect_candidates give.
//
// A class's tables run until the first table whose first k lies beyond
// k_max, as the class pipeline issues them: with L = floor((k_max -
// k_start) / 4620) and S the survivors among bits 0 .. L-1, that is
// floor(S / T) + 1 tables of T entries.  The workers sieve a class's
// segments up to that point and no further.
#pragma once

#include <cstdint>

// More workers than this would only fill memory with sieved segments.
const int SIEVE_WORKERS_MAX = 64;

/* sieve_workers.cpp */

// Prepares the class k_start .. k_max (k_max above k_start, as the class
// pipeline takes it) for sieve_workers_table with tables of table_size
// entries; next[0 .. next_count-1] are the first k of the classes that
// follow in run order (same exponent, k_max and setting), which the
// workers sieve ahead.  Without workers (or without a prime table) this is
// Init_class.
void sieve_workers_class(uint32_t exponent, uint64_t k_start, uint64_t k_max, uint32_t sieve_primes,
                         int32_t table_size, const uint64_t *next, int next_count);

// Fills ktab with the class's next table, as collect_candidates would, and
// sets sieve_table_k_base.  Only after sieve_workers_class, with the same
// table_size; after a direct Init_class it is collect_candidates.
void sieve_workers_table(int32_t table_size, uint32_t *ktab, uint32_t sieve_primes);

// The worker threads the next class uses: n >= 1 workers (at most
// SIEVE_WORKERS_MAX), 0 for the sieve on the calling thread, -1 for the
// default.  The default is KORVEX_SIEVE_THREADS from the environment when
// it is set (0 there: the sieve on the calling thread), else the
// "SieveThreads" setting (mystuff.sieve_threads) when above 0, else half the
// processors this thread may run on, rounded up, at most 16 (it shares them
// with the device's threads; 0 on one processor).
void sieve_workers_set_count(int n);

// The number of worker threads in use (0 before the first class).
int sieve_workers_count(void);

// Drops what the workers prepared and waits until none is sieving (for
// Init_class, which rewrites the constants the workers read).
void sieve_workers_forget_class(void);

// Stops and joins the workers; the next class starts them again.
void sieve_workers_stop(void);
