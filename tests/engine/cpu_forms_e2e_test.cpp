// The real binary with PoCL set to an AVX2 CPU (haswell) on the host it
// runs on: korvex builds its kernel program for that target and finds a
// known factor just above 2^64 (the range of the IFMA and floating-point
// cores) with either sieve.  On a host with IFMA korvex still passes
// -DKX_IFMA=1 there; the program must build without the IFMA core, whose
// AVX-512 registers the target lacks.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "opencl/host_cpu.h"
#include "support/run_korvex.h"

namespace {

// PoCL's environment for a haswell target, restored afterwards.  A
// distribution's PoCL takes the CPU from the builtin library it is told
// (POCL_KERNELLIB_NAME), others from POCL_LLVM_CPU_NAME; the programs go to
// a cache of their own.
struct haswell_pocl {
  bool had_cache = false;
  std::string cache;
  haswell_pocl()
  {
    if (const char *c = std::getenv("POCL_CACHE_DIR")) {
      had_cache = true;
      cache = c;
    }
    setenv("POCL_KERNELLIB_NAME", "avx2", 1);
    setenv("POCL_LLVM_CPU_NAME", "haswell", 1);
    setenv("POCL_CACHE_DIR", KORVEX_BUILD_DIR "/pocl-cache-haswell", 1);
  }
  ~haswell_pocl()
  {
    unsetenv("POCL_KERNELLIB_NAME");
    unsetenv("POCL_LLVM_CPU_NAME");
    if (had_cache)
      setenv("POCL_CACHE_DIR", cache.c_str(), 1);
    else
      unsetenv("POCL_CACHE_DIR");
  }
};

} // namespace

TEST(CpuFormsE2E, HaswellTargetBuildsAndFindsAKnownFactor)
{
  const haswell_pocl pocl;
  const std::string q = mpz_class(mpz_class("856414860844") * 2 * 17933987 + 1).get_str();
  for (const char *sieve : {"1", "0"}) {
    SCOPED_TRACE(std::string("SieveOnGPU=") + sieve);
    run_dir dir;
    dir.write("korvex.ini",
              std::string("StopAfterFactor=2\nGridSize=0\nCheckpoints=0\nVerbosity=2\nSieveOnGPU=") + sieve +
                  "\n");
    run_result r = run_korvex(dir, {"-d", "11", "-tf", "17933987", "64", "65"});
    ASSERT_FALSE(r.timed_out);
    if (r.out.find("pthread-haswell") == std::string::npos)
      GTEST_SKIP() << "PoCL does not compile for haswell here (no x86-64 PoCL, or it ignores "
                      "POCL_KERNELLIB_NAME and POCL_LLVM_CPU_NAME)";
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // the case that failed to build: an IFMA host's option under an AVX2 target
    if (host_cpu_has_ifma()) {
      EXPECT_NE(r.out.find("-DKX_IFMA=1"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(has_line(r.out, "M17933987 has a factor: " + q)) << r.out;
  }
}
