// File helpers shared by the fuzz targets: a private scratch directory,
// writing and reading whole files, and a quiet standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/* fuzz_files.cpp */
// Creates a private directory under $TMPDIR (or /tmp), makes it the current
// directory and sends standard output to /dev/null.  Call once from
// LLVMFuzzerInitialize; aborts when the directory cannot be made.  The
// directory is removed at a normal exit.  Paths given to the fuzzer on its
// command line must therefore be absolute.
void fuzz_enter_private_dir(const char *target);
// Writes size bytes to name (created or emptied); aborts on failure.
void fuzz_write_file(const char *name, const uint8_t *data, size_t size);
// The whole content of name; *exists tells whether it could be opened.
std::string fuzz_read_file(const char *name, bool *exists);
// true when name exists.
bool fuzz_file_exists(const char *name);
// Deletes every entry of the current directory (the directory is flat).
void fuzz_clear_dir(void);
// Prints the reason to stderr and aborts, so that libFuzzer records the input.
[[noreturn]] void fuzz_fail(const char *what);
