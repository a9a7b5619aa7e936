#include "sieve/sieve_workers.h"

#include <sched.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/class_count.h"
#include "driver/mystuff.h"
#include "sieve/class_sieve.h"
#include "sieve/sieve_setup.h"

namespace {

// By default at most 16 workers, which make more candidates than one
// thread can copy into the tables.
const int SIEVE_WORKERS_DEFAULT_MAX = 16;

// One class of the window: what its segments share, and how far they are.
struct sieve_class {
  uint64_t k_start, k_max;
  uint32_t exponent, primes; // primes: prime_table entries sieved with
  int32_t table_size;
  uint64_t limit_bits; // L: the tables go on while their first bit is below it
  uint64_t sure_segs;  // segments that hold bits below L (at least 1)
  std::vector<uint32_t> tmpl;
  bool tmpl_claimed = false, tmpl_ready = false;
  uint64_t issued = 0;            // segments 0 .. issued-1 were handed to workers
  uint64_t demand = 0;            // the consumer waits for a segment below this
  std::vector<int64_t> seg_count; // survivors per segment, -1 not yet known
  uint64_t below_limit = 0;       // survivors of segment sure_segs - 1 below L
  uint64_t need = UINT64_MAX;     // survivors the class's tables take, once known
  bool dropped = false;
};

enum slot_state { SLOT_FREE, SLOT_BUSY, SLOT_DONE };

// A sieved segment's survivors (positions in the segment, ascending).
struct sieve_slot {
  slot_state state = SLOT_FREE;
  std::shared_ptr<sieve_class> cls;
  uint64_t seg = 0;
  uint32_t count = 0;
  std::vector<uint32_t> list;
};

// The pool, created once and never freed, so that workers still running
// at exit touch nothing that exit destroys.
struct sieve_pool {
  std::mutex lock;
  std::condition_variable work; // workers wait for a job
  std::condition_variable done; // the consumer waits for a segment
  std::vector<std::thread> threads;
  std::vector<sieve_slot> slots;
  int free_slots = 0;
  int busy = 0; // jobs being worked on
  bool stop = false;
  std::vector<std::shared_ptr<sieve_class>> window; // [0] is the consumer's class
  uint32_t prepared_exponent = 0, prepared_primes = 0;
};

sieve_pool *pool = nullptr;
int wanted_workers = -1;

// The consumer's place (the calling thread only).
struct sieve_reader {
  bool pooled = false;
  std::shared_ptr<sieve_class> cls;
  uint64_t seg = 0;       // segment being read
  uint32_t idx = 0;       // next survivor of that segment
  uint64_t table_bit = 0; // stream bit of the next table's first k
  sieve_slot *slot = nullptr;
};
sieve_reader reader;

int default_workers(void)
{
  const char *env = std::getenv("KORVEX_SIEVE_THREADS");
  if (env && *env) {
    const int n = std::atoi(env);
    return n < 0 ? 0 : n > SIEVE_WORKERS_MAX ? SIEVE_WORKERS_MAX : n;
  }
  if (mystuff.sieve_threads > 0)
    return mystuff.sieve_threads > (uint32_t)SIEVE_WORKERS_MAX ? SIEVE_WORKERS_MAX : (int)mystuff.sieve_threads;
  cpu_set_t set;
  int cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  // The device's threads run on the same processors; the workers sleep
  // whenever they are far enough ahead.
  return cpus <= 1 ? 0 : cpus > 2 * SIEVE_WORKERS_DEFAULT_MAX ? SIEVE_WORKERS_DEFAULT_MAX : (cpus + 1) / 2;
}

// Survivors among segments 0 .. s-1 when all are known, else -1.
int64_t counted_before(const sieve_class &c, uint64_t s)
{
  int64_t sum = 0;
  for (uint64_t i = 0; i < s; ++i) {
    if (i >= c.seg_count.size() || c.seg_count[i] < 0) return -1;
    sum += c.seg_count[i];
  }
  return sum;
}

// Whether segment s of class c will be read by the consumer.
bool segment_needed(sieve_class &c, uint64_t s)
{
  if (s < c.sure_segs || s < c.demand) return true;
  if (c.need == UINT64_MAX) return false;
  const int64_t before = counted_before(c, s);
  return before >= 0 && (uint64_t)before < c.need;
}

// The need of class c once its sure segments are counted.
void update_need(sieve_class &c)
{
  if (c.need != UINT64_MAX) return;
  const int64_t before = counted_before(c, c.sure_segs - 1);
  if (before < 0 || c.seg_count.size() < c.sure_segs || c.seg_count[c.sure_segs - 1] < 0) return;
  const uint64_t s = (uint64_t)before + c.below_limit;
  c.need = (s / (uint64_t)c.table_size + 1) * (uint64_t)c.table_size;
}

struct sieve_job {
  std::shared_ptr<sieve_class> cls;
  int slot; // -1: the class's template
  uint64_t seg;
};

// The next job in run order: the classes' templates, then their segments.
// Classes after the consumer's leave `reserve` slots free for it.
bool next_job(sieve_pool &p, sieve_job *job)
{
  const int reserve = (int)p.threads.size();
  for (size_t ci = 0; ci < p.window.size(); ++ci) {
    sieve_class &c = *p.window[ci];
    if (!c.tmpl_ready) {
      if (c.tmpl_claimed) continue;
      c.tmpl_claimed = true;
      *job = {p.window[ci], -1, 0};
      return true;
    }
    if (!segment_needed(c, c.issued)) continue;
    if (p.free_slots == 0 || (ci > 0 && p.free_slots <= reserve)) return false;
    for (size_t i = 0; i < p.slots.size(); ++i) {
      if (p.slots[i].state != SLOT_FREE) continue;
      sieve_slot &slot = p.slots[i];
      slot.state = SLOT_BUSY;
      slot.cls = p.window[ci];
      slot.seg = c.issued;
      --p.free_slots;
      *job = {p.window[ci], (int)i, c.issued};
      ++c.issued;
      return true;
    }
    return false;
  }
  return false;
}

void free_slot(sieve_pool &p, sieve_slot &slot)
{
  slot.state = SLOT_FREE;
  slot.cls.reset();
  ++p.free_slots;
}

void worker_main(sieve_pool *p)
{
  std::vector<uint32_t> offsets(SIEVE_PRIME_COUNT);
  std::vector<uint32_t> bits(SIEVE_BYTES / sizeof(uint32_t) + 1);
  std::shared_ptr<sieve_class> last_cls; // the class and segment last sieved here
  uint64_t last_seg = 0;
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    sieve_job job;
    while (!p->stop && !next_job(*p, &job)) p->work.wait(hold);
    if (p->stop) return;
    ++p->busy;
    sieve_class &c = *job.cls;
    if (job.slot < 0) {
      hold.unlock();
      c.tmpl.resize(SIEVE_BYTES / sizeof(uint32_t) + 1);
      class_sieve_offsets(c.k_start, c.primes, offsets.data());
      class_sieve_template(offsets.data(), c.primes, c.tmpl.data());
      last_cls = job.cls; // the offsets are segment 0's
      last_seg = UINT64_MAX;
      hold.lock();
      c.tmpl_ready = true;
    } else {
      sieve_slot &slot = p->slots[(size_t)job.slot];
      hold.unlock();
      const uint64_t first_bit = job.seg * SIEVE_SIZE;
      // The offsets left by this worker's last segment are the ones of
      // the segment after it.
      if (job.cls != last_cls || job.seg != last_seg + 1)
        class_sieve_offsets(c.k_start + (uint64_t)NUM_CLASSES * first_bit, c.primes, offsets.data());
      last_cls = job.cls;
      last_seg = job.seg;
      class_sieve_segment(c.tmpl.data(), offsets.data(), c.primes, bits.data());
      const uint32_t count = class_sieve_count(bits.data(), SIEVE_SIZE);
      uint64_t below = 0;
      if (job.seg + 1 == c.sure_segs)
        below = class_sieve_count(bits.data(), (uint32_t)(c.limit_bits - first_bit));
      if (slot.list.size() < (size_t)count + 32) slot.list.resize((size_t)count + 32);
      slot.count = class_sieve_survivors(bits.data(), slot.list.data());
      hold.lock();
      if (c.seg_count.size() <= job.seg) c.seg_count.resize(job.seg + 1, -1);
      c.seg_count[job.seg] = count;
      if (job.seg + 1 == c.sure_segs) c.below_limit = below;
      update_need(c);
      if (c.dropped)
        free_slot(*p, slot);
      else
        slot.state = SLOT_DONE;
    }
    --p->busy;
    p->done.notify_all();
    p->work.notify_all();
  }
}

void start_pool(int workers)
{
  if (!pool) pool = new sieve_pool;
  sieve_pool &p = *pool;
  p.stop = false;
  p.slots = std::vector<sieve_slot>((size_t)(3 * workers + 2));
  p.free_slots = (int)p.slots.size();
  for (int i = 0; i < workers; ++i) p.threads.emplace_back(worker_main, pool);
  if (mystuff.verbosity >= 2) printf("Host sieve: %d worker thread%s\n", workers, workers == 1 ? "" : "s");
}

// Drops every class of the window and frees their finished segments
// (the calling thread holds the lock).
void drop_window(sieve_pool &p)
{
  for (auto &c : p.window) c->dropped = true;
  p.window.clear();
  for (auto &slot : p.slots)
    if (slot.state == SLOT_DONE) free_slot(p, slot);
}

std::shared_ptr<sieve_class> make_class(uint32_t exponent, uint64_t k_start, uint64_t k_max, uint32_t primes,
                                        int32_t table_size)
{
  auto c = std::make_shared<sieve_class>();
  c->exponent = exponent;
  c->k_start = k_start;
  c->k_max = k_max;
  c->primes = primes;
  c->table_size = table_size;
  c->limit_bits = k_max > k_start ? (k_max - k_start) / NUM_CLASSES : 0;
  c->sure_segs = (c->limit_bits + SIEVE_SIZE - 1) / SIEVE_SIZE;
  if (c->sure_segs == 0) c->sure_segs = 1;
  return c;
}

bool same_class(const sieve_class &c, uint32_t exponent, uint64_t k_start, uint64_t k_max, uint32_t primes,
                int32_t table_size)
{
  return c.exponent == exponent && c.k_start == k_start && c.k_max == k_max && c.primes == primes &&
         c.table_size == table_size;
}

} // namespace

void sieve_workers_set_count(int n) { wanted_workers = n > SIEVE_WORKERS_MAX ? SIEVE_WORKERS_MAX : n; }

int sieve_workers_count(void) { return pool ? (int)pool->threads.size() : 0; }

void sieve_workers_stop(void)
{
  reader = sieve_reader();
  if (!pool) return;
  sieve_pool &p = *pool;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    drop_window(p);
    p.stop = true;
  }
  p.work.notify_all();
  for (auto &t : p.threads) t.join();
  p.threads.clear();
  p.slots.clear();
  p.free_slots = 0;
  p.busy = 0;
  p.prepared_exponent = p.prepared_primes = 0;
}

void sieve_workers_forget_class(void)
{
  reader.pooled = false;
  reader.cls.reset();
  reader.slot = nullptr;
  if (!pool) return;
  sieve_pool &p = *pool;
  std::unique_lock<std::mutex> hold(p.lock);
  drop_window(p);
  while (p.busy > 0) p.done.wait(hold);
  // Init_class may prepare the constants for another exponent.
  p.prepared_exponent = p.prepared_primes = 0;
}

void sieve_workers_class(uint32_t exponent, uint64_t k_start, uint64_t k_max, uint32_t sieve_primes,
                         int32_t table_size, const uint64_t *next, int next_count)
{
  const int workers = wanted_workers >= 0 ? wanted_workers : default_workers();
  if (pool && (int)pool->threads.size() != workers) sieve_workers_stop();
  if (workers == 0 || prime_table == nullptr || table_size <= 0) {
    Init_class(exponent, k_start, sieve_primes);
    return;
  }
  if (!pool || pool->threads.empty()) start_pool(workers);
  sieve_pool &p = *pool;
  const uint32_t n = class_sieve_prime_count(exponent, sieve_primes);
  if (k_max <= k_start) k_max = k_start + 1;

  std::unique_lock<std::mutex> hold(p.lock);
  if (exponent != p.prepared_exponent || n > p.prepared_primes) {
    // The constants change under no worker.
    drop_window(p);
    while (p.busy > 0) p.done.wait(hold);
    if (!class_sieve_prepare(exponent, n)) {
      hold.unlock();
      Init_class(exponent, k_start, sieve_primes);
      return;
    }
    p.prepared_exponent = exponent;
    p.prepared_primes = n;
  }
  // The classes named ahead keep what was sieved for them; the class read
  // last does not, even when it is named again (it was read from).
  std::vector<std::shared_ptr<sieve_class>> old;
  old.swap(p.window);
  if (!old.empty()) {
    old[0]->dropped = true;
    old[0].reset();
  }
  for (int i = -1; i < next_count; ++i) {
    const uint64_t k = i < 0 ? k_start : next[i];
    std::shared_ptr<sieve_class> found;
    for (auto &c : old)
      if (c && same_class(*c, exponent, k, k_max, n, table_size)) {
        found = c;
        c.reset();
      }
    p.window.push_back(found ? found : make_class(exponent, k, k_max, n, table_size));
  }
  for (auto &c : old)
    if (c) c->dropped = true;
  for (auto &slot : p.slots)
    if (slot.state == SLOT_DONE && slot.cls->dropped) free_slot(p, slot);
  hold.unlock();
  p.work.notify_all();

  reader = sieve_reader();
  reader.pooled = true;
  reader.cls = p.window[0];
  sieve_table_k_base = k_start;
}

void sieve_workers_table(int32_t table_size, uint32_t *ktab, uint32_t sieve_primes)
{
  if (!reader.pooled || table_size != reader.cls->table_size) {
    collect_candidates(table_size, ktab, sieve_primes);
    return;
  }
  sieve_pool &p = *pool;
  sieve_class &c = *reader.cls;
  const uint64_t table_bit = reader.table_bit;
  int32_t written = 0;
  uint64_t last_bit = table_bit;
  while (written < table_size) {
    if (!reader.slot) {
      std::unique_lock<std::mutex> hold(p.lock);
      for (;;) {
        for (auto &slot : p.slots)
          if (slot.state == SLOT_DONE && slot.cls == reader.cls && slot.seg == reader.seg) reader.slot = &slot;
        if (reader.slot) break;
        if (c.demand <= reader.seg) {
          c.demand = reader.seg + 1;
          p.work.notify_all();
        }
        p.done.wait(hold);
      }
    }
    const sieve_slot &slot = *reader.slot;
    const uint64_t seg_bit = reader.seg * SIEVE_SIZE;
    uint32_t take = slot.count - reader.idx;
    if (take > (uint32_t)(table_size - written)) take = (uint32_t)(table_size - written);
    // Entries count from the table's first bit; the class pipeline keeps
    // them below 2^32.
    const uint32_t shift = (uint32_t)(seg_bit - table_bit);
    const uint32_t *from = slot.list.data() + reader.idx;
    uint32_t *to = ktab + written;
    for (uint32_t j = 0; j < take; ++j) to[j] = from[j] + shift;
    if (take > 0) last_bit = seg_bit + from[take - 1];
    written += (int32_t)take;
    reader.idx += take;
    if (reader.idx == slot.count) {
      std::lock_guard<std::mutex> hold(p.lock);
      free_slot(p, *reader.slot);
      reader.slot = nullptr;
      ++reader.seg;
      reader.idx = 0;
      p.work.notify_all();
    }
  }
  sieve_table_k_base = c.k_start + (uint64_t)NUM_CLASSES * table_bit;
  reader.table_bit = last_bit + 1;
}
