// Lookups of single values in the settings file ("korvex.ini").
//
// A setting line is the key in the first column, "=", the value and LF
// (possibly CR LF), e.g.
//   SievePrimes=25000
//   WorkFile=worktodo.txt
//   TestSieveSizes=64,96,128
// Nothing is cached: each lookup scans the file from its first line, and
// the first line that yields a usable value wins; a key counts only at the
// start of a line, and a UTF-8 byte-order mark in front of the first line
// is passed over.  When another line gives the key too, a warning names
// both line numbers (once per key and run).  Destinations are written only
// when a value is found.
#pragma once

#include <cstdint>
#include <cstdio>

// Line pieces read at a time: integer lookups, text and list lookups.
#define INI_INT_PIECE 99
#define INI_TEXT_PIECE 511
// Room of the list destination of ini_read_int_list.
#define INI_LIST_MAX 30

/* ini_reader.cpp */

// Signed decimal value of key name; 0 when found and stored, 1 otherwise.
// Always closes in.  Values beyond int32 are clamped to INT32_MIN/INT32_MAX.
int ini_read_int(FILE *in, const char *name, int32_t *value);

// Unsigned 64-bit decimal value of "SieveCPUMask"; 0 when found, 1
// otherwise.  Always closes in.  Values beyond 64 bits give UINT64_MAX.
int ini_read_u64(FILE *in, uint64_t *value);

// After a value found by ini_read_int or ini_read_u64: the text of the value
// up to the first blank (cut to INI_NUMBER_TEXT - 1 characters), and whether
// it was a plain decimal number in range.  A number followed by a blank and
// a comment is plain; "3x", "0x5", "2.5", "1e30" or a value beyond the
// destination's range are not (the stored value is then what the
// conversion gave: 3, 0, 2, 1, the clamped limit).
#define INI_NUMBER_TEXT 32
extern char ini_number_text[INI_NUMBER_TEXT];
extern int ini_number_plain;

// Text value of the first name_len characters of name, cut to len - 1
// characters, without the line terminator.  0 when a non-empty value was
// stored, 1 otherwise (an empty value leaves an empty text).  Always
// closes in.
int ini_read_string(const char *name, char *string, int32_t len, FILE *in, int32_t name_len);
// Set by ini_read_string when the value it stored was cut (longer than
// len - 1 characters, or on a line longer than INI_TEXT_PIECE); clear otherwise.
extern int ini_value_cut;

// Comma-separated unsigned values of key name in file inifile, at most
// INI_LIST_MAX of them; the number stored, or -1 when the file cannot be
// opened.
int ini_read_int_list(const char *inifile, const char *name, uint32_t *values);
