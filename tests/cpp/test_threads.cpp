// Runs on different threads share nothing: each gives bitwise the result it
// gives alone.
#include <gtest/gtest.h>

#include <thread>

#include "qv_test_run.h"

namespace {

struct Binary {
  double q, chi1, chi2;
  int use_flm;
};

RunResult run(const Binary &b) {
  return run_waveform([&](EOBParameters *p) {
    p->q = b.q;
    p->chi1 = b.chi1;
    p->chi2 = b.chi2;
    p->use_flm = b.use_flm;
    // The test below compares these same three indices, so change both lists together.
    p->use_mode_lm = {0, 1, 4};
    p->use_mode_lm_size = 3;
    // Of the binaries below only the third, with USEFLM_SSNLO, takes this branch; the others keep
    // the default NQC settings.
    if (b.use_flm != USEFLM_HM) {
      p->nqc = NQC_MANUAL;
      p->nqc_coefs_hlm = NQC_HLM_NRFIT_SPIN_202002;
    }
  });
}

TEST(Threads, ParallelRunsEqualSerialRunsBitwise) {
  const std::vector<Binary> binaries = {
      {1., 0., 0., USEFLM_HM}, {2., 0.3, -0.1, USEFLM_HM}, {3., -0.5, 0.2, USEFLM_SSNLO}, {1.5, 0.6, 0.6, USEFLM_HM}};
  std::vector<RunResult> serial;
  for (const auto &b : binaries) serial.push_back(run(b));

  // Sized before any thread starts, so each thread assigns its own element and the vector never
  // reallocates under them. Twice the binaries means each one runs on two threads: runs 1 and 5
  // both use binary 1.
  std::vector<RunResult> parallel(2 * binaries.size());
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while threads run.
  for (size_t i = 0; i < parallel.size(); i++)
    threads.emplace_back([&, i] { parallel[i] = run(binaries[i % binaries.size()]); });
  for (auto &t : threads) t.join();

  for (size_t i = 0; i < parallel.size(); i++) {
    const RunResult &a = serial[i % binaries.size()], &b = parallel[i];
    ASSERT_EQ(b.status, OK);
    ASSERT_EQ(a.hlm->size, b.hlm->size);
    // Exact equality, with no tolerance: a difference in the last bit fails.
    EXPECT_EQ(a.hlm->time, b.hlm->time);
    for (int k : {0, 1, 4}) {
      EXPECT_EQ(a.hlm->ampli[k], b.hlm->ampli[k]) << "run " << i << " mode " << k;
      EXPECT_EQ(a.hlm->phase[k], b.hlm->phase[k]) << "run " << i << " mode " << k;
    }
    EXPECT_EQ(a.hpc->real, b.hpc->real);
    EXPECT_EQ(a.hpc->imag, b.hpc->imag);
  }
}

}  // namespace
