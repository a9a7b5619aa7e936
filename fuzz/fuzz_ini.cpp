// Fuzz target: the settings file lookups and read_settings on a hostile
// settings file.
//
// The input is written to "korvex.ini".  Every destination is a heap block
// of exactly the room the reader is given, so that AddressSanitizer sees
// any write beyond it.  Checked:
//  - a lookup that reports "not found" leaves its destination as it was
//    (text lookups may leave an empty text);
//  - a found text is non-empty, fits its room and has no line end;
//  - a list has 0 to 30 values;
//  - read_settings (also when it refuses a text too long for its field)
//    leaves every field within its documented range and every text field
//    NUL-terminated within its room.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/ini_reader.h"
#include "config/settings.h"
#include "driver/mystuff.h"
#include "fuzz_files.h"

namespace {

const char *const INT_KEYS[] = {"Verbosity", "SievePrimes", "NumStreams", "GPUSieveProcessSize"};
const char *const TEXT_KEYS[] = {"WorkFile", "ProgressFormat", "V5UserID"};
const int32_t TEXT_ROOMS[] = {0, 1, 2, 7, 50, 150, 250, 600};

FILE *fuzz_open_ini(void)
{
  FILE *in = fopen("korvex.ini", "r");
  if (in == nullptr) fuzz_fail("cannot open the settings file");
  return in;
}

void fuzz_check_text(const char *key, size_t key_len, int32_t room)
{
  // one guard byte behind a zero-room buffer: the reader must not touch it
  size_t size = room > 0 ? (size_t)room : 1;
  char *text = static_cast<char *>(malloc(size));
  memset(text, 'Q', size);
  int r = ini_read_string(key, text, room, fuzz_open_ini(), (int32_t)key_len);
  if (room <= 0) {
    if (r != 1 || text[0] != 'Q') fuzz_fail("text lookup with no room wrote or succeeded");
  } else if (r == 0) {
    size_t n = strnlen(text, size);
    if (n == size) fuzz_fail("text not NUL-terminated within its room");
    if (n == 0) fuzz_fail("found text is empty");
    if (text[n - 1] == '\n') fuzz_fail("found text ends with a line break");
  } else if (r == 1) {
    if (!(text[0] == 'Q' || text[0] == '\0')) fuzz_fail("text lookup changed its destination");
  } else {
    fuzz_fail("text lookup returned neither 0 nor 1");
  }
  free(text);
}

void fuzz_check_lookups(void)
{
  for (const char *key : INT_KEYS) {
    int32_t v = 0x5a5a5a5a;
    int r = ini_read_int(fuzz_open_ini(), key, &v);
    if (r == 1 && v != 0x5a5a5a5a) fuzz_fail("int lookup changed its destination");
    if (r != 0 && r != 1) fuzz_fail("int lookup returned neither 0 nor 1");
  }
  uint64_t mask = 0x5a5a5a5a5a5a5a5aULL;
  int r = ini_read_u64(fuzz_open_ini(), &mask);
  if (r == 1 && mask != 0x5a5a5a5a5a5a5a5aULL) fuzz_fail("u64 lookup changed its destination");
  if (r != 0 && r != 1) fuzz_fail("u64 lookup returned neither 0 nor 1");

  for (const char *key : TEXT_KEYS)
    for (int32_t room : TEXT_ROOMS) fuzz_check_text(key, strlen(key), room);
  // a key compared over fewer characters than it has
  fuzz_check_text("WorkFileX", 8, 50);

  uint32_t *values = static_cast<uint32_t *>(malloc(INI_LIST_MAX * sizeof(uint32_t)));
  int count = ini_read_int_list("korvex.ini", "TestSieveSizes", values);
  if (count < 0 || count > INI_LIST_MAX) fuzz_fail("list count out of range");
  free(values);
  if (ini_read_int_list("no-such-file.ini", "TestSieveSizes", nullptr) != -1)
    fuzz_fail("list lookup in a missing file did not return -1");
}

template <size_t N> void fuzz_check_field(const char (&field)[N], size_t max_chars)
{
  size_t n = strnlen(field, N);
  if (n == N || n > max_chars) fuzz_fail("text setting too long or not terminated");
}

void fuzz_check_settings(int32_t verbosity)
{
  mystuff_t *ms = static_cast<mystuff_t *>(malloc(sizeof(mystuff_t)));
  mystuff_init(ms);
  ms->verbosity = verbosity;
  // read_settings fails only on a text value too long for its field (korvex
  // then stops); the fields must be sound either way.
  (void)read_settings(ms);
  if (ms->sieve_on_gpu != 0 && ms->sieve_on_gpu != 1) fuzz_fail("SieveOnGPU");
  if (ms->sieve_on_gpu == 1) {
    if (ms->gpu_sieve_primes < 54 || ms->gpu_sieve_primes > 1075000) fuzz_fail("GPUSievePrimes");
    if (ms->gpu_sieve_size < 4u * 1048576u || ms->gpu_sieve_size > 128u * 1048576u ||
        ms->gpu_sieve_size % 1048576u != 0)
      fuzz_fail("GPUSieveSize");
    uint32_t p = ms->gpu_sieve_processing_size;
    if (p != 8192 && p != 16384 && p != 24576 && p != 32768) fuzz_fail("GPUSieveProcessSize");
    if (ms->num_streams != 1 || ms->threads_per_grid_limit != 2097152) fuzz_fail("device-sieve streams");
  } else {
    if (ms->sieve_primes_min < 256 || ms->sieve_primes_min > 999999) fuzz_fail("SievePrimesMin");
    if (ms->sieve_primes_max > 1000000) fuzz_fail("SievePrimesMax");
    // A missing SievePrimes takes its default 25000 even beside a narrower
    // min..max; the work loop caps the depth before any class is sieved.
    if (ms->sieve_primes < 256 || ms->sieve_primes > 1000000) fuzz_fail("SievePrimes out of range");
    if (ms->sieve_primes_adjust == 0 && ms->sieve_primes_max != ms->sieve_primes)
      fuzz_fail("SievePrimesMax not lowered to SievePrimes without adjustment");
    if (ms->sieve_primes_adjust != 0 && ms->sieve_primes_adjust != 1) fuzz_fail("SievePrimesAdjust");
    if (ms->sieve_size != 1545232) fuzz_fail("sieve_size");
    if (ms->num_streams < 1 || ms->num_streams > MAX_STREAMS) fuzz_fail("NumStreams");
    uint32_t t = ms->threads_per_grid_limit;
    if (t != 131072 && t != 262144 && t != 524288 && t != 1048576 && t != 2097152) fuzz_fail("GridSize");
  }
  if (ms->checkpoint_delay > 3600) fuzz_fail("CheckpointDelay");
  if (ms->stages != 0 && ms->stages != 1) fuzz_fail("Stages");
  if (ms->stop_after_factor > 2) fuzz_fail("StopAfterFactor");
  if (ms->print_mode != 0 && ms->print_mode != 1) fuzz_fail("PrintMode");
  if (ms->time_stamp_in_results != 0 && ms->time_stamp_in_results != 1) fuzz_fail("TimeStampInResults");
  uint32_t v = ms->vector_size;
  if (v != 1 && v != 2 && v != 3 && v != 4 && v != 8 && v != 16) fuzz_fail("VectorSize");
  if (ms->gpu_type < 0 || ms->gpu_type > 7) fuzz_fail("GPUType");
  if (ms->small_exp != 0 && ms->small_exp != 1) fuzz_fail("SmallExp");
  fuzz_check_field(ms->work_file, 49);
  fuzz_check_field(ms->results_file, 49);
  fuzz_check_field(ms->v5_user_id, 49);
  fuzz_check_field(ms->computer_id, 49);
  fuzz_check_field(ms->progress_header, 249);
  fuzz_check_field(ms->progress_format, 249);
  fuzz_check_field(ms->ocl_compile_options, 149);
  if (ms->work_file[0] == '\0' || ms->results_file[0] == '\0') fuzz_fail("empty file name setting");
  free(ms);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_enter_private_dir("ini");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  fuzz_write_file("korvex.ini", data, size);
  fuzz_check_lookups();
  fuzz_check_settings(size > 0 && (data[0] & 1) ? 2 : -1);
  return 0;
}
