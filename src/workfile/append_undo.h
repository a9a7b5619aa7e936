// An append that can be taken back: a file another program reads (work
// file, results file) must never keep half of what a failed write (a full
// disk) put into it.
#pragma once

#include <cstdio>

/* append_undo.cpp */
// Makes f, opened for appending, unbuffered (so that nothing of a failed
// write is left to be written at the close) and returns its length, or -1
// when it is unknown.
long append_start(FILE *f);
// Cuts f back to length (from append_start) and syncs it to the disk;
// nothing when length is negative.
void append_undo(FILE *f, long length);
