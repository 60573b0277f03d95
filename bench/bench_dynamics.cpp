// Per-call cost of the spinning potentials and Hamiltonian, which run several
// times in every right-hand-side evaluation of the time integration.
#include <benchmark/benchmark.h>

#include <cmath>

#include "QuorvelinS.h"

namespace {

// A spinning black-hole binary, q = 3, chi1 = 0.6, chi2 = -0.3.
struct Setup {
  EOBParameters pars{};
  Dynamics dyn{};
  Setup() {
    // The global points into this object, so a Setup has to outlive every core call made with it;
    // each benchmark keeps its own on the stack for the whole loop.
    EOBPars = &pars;
    pars.a6c = -30.;
    pars.firstcall[FIRSTCALL_EOBDYNSGS] = 1;
    // This function pointer is set by hand because eob_set_params is not called here.
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
    // These follow from q = 3: X1 = 3/4, X2 = 1/4 and nu = X1 * X2 = 3/16. They must change
    // together.
    dyn.nu = 3. / 16.;
    dyn.X1 = 0.75;
    dyn.X2 = 0.25;
    dyn.chi1 = 0.6;
    dyn.chi2 = -0.3;
    dyn.a1 = dyn.X1 * dyn.chi1;
    dyn.a2 = dyn.X2 * dyn.chi2;
    // With a1 = 0.45 and a2 = -0.075 this is 0.375 squared, about 0.1406.
    dyn.aK2 = (dyn.a1 + dyn.a2) * (dyn.a1 + dyn.a2);
    dyn.S = dyn.X1 * dyn.X1 * dyn.chi1 + dyn.X2 * dyn.X2 * dyn.chi2;
    dyn.Sstar = dyn.X1 * dyn.X2 * (dyn.chi1 + dyn.chi2);
    dyn.C_Q1 = dyn.C_Q2 = dyn.C_Oct1 = dyn.C_Oct2 = dyn.C_Hex1 = dyn.C_Hex2 = 1.;
    dyn.cN3LO = 45.;
    dyn.use_spins = 1;
  }
};

// Radii spread over the inspiral, so that no result is reused.
double radius(int64_t i) { return 4. + 0.001 * static_cast<double>(i % 16000); }

void BM_eob_metric_A5PNlog(benchmark::State &state) {
  Setup s;
  int64_t i = 0;
  for (auto _ : state) {
    double A, dA, d2A;
    // Radii step by 0.001 from 4 to 19.999 and start again after 16000 iterations.
    eob_metric_A5PNlog(radius(i++), s.dyn.nu, &A, &dA, &d2A);
    benchmark::DoNotOptimize(A + dA + d2A);
  }
}
BENCHMARK(BM_eob_metric_A5PNlog);

void BM_eob_metric_s(benchmark::State &state) {
  Setup s;
  int64_t i = 0;
  for (auto _ : state) {
    double A, B, dA, d2A, dB, d2B;
    eob_metric_s(radius(i++), &s.dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    benchmark::DoNotOptimize(A + B + dA + d2A + dB + d2B);
  }
}
BENCHMARK(BM_eob_metric_s);

void BM_eob_ham_s(benchmark::State &state) {
  Setup s;
  int64_t i = 0;
  // The potentials are held fixed rather than computed at r, so that the loop times the
  // Hamiltonian without eob_metric_s.
  const double A = 0.7, dA = 0.05;
  for (auto _ : state) {
    const double r = radius(i++);
    double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
    eob_ham_s(s.dyn.nu, r, 1.01 * r, 0.99, 3.7, -0.01, s.dyn.S, s.dyn.Sstar, s.dyn.chi1, s.dyn.chi2, s.dyn.X1, s.dyn.X2,
              s.dyn.aK2, s.dyn.cN3LO, A, dA, &H, &Heff, &Heff_orb, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi,
              &d2Heff_dprstar20);
    benchmark::DoNotOptimize(H + dHeff_dr + dHeff_dprstar + dHeff_dpphi + d2Heff_dprstar20);
  }
}
BENCHMARK(BM_eob_ham_s);

void BM_eob_dyn_s_GS(benchmark::State &state) {
  Setup s;
  int64_t i = 0;
  double ggm[26];
  for (auto _ : state) {
    const double r = radius(i++);
    // The values -0.01 and 3.7 come in the opposite order to the eob_ham_s call, which takes 3.7
    // first.
    eob_dyn_s_GS(r, 1.01 * r, 0.99, 0.001, s.dyn.aK2, -0.01, 3.7, s.dyn.nu, s.dyn.chi1, s.dyn.chi2, s.dyn.X1, s.dyn.X2,
                 s.dyn.cN3LO, ggm);
    // The results are in an array, so the pair of calls makes the compiler treat its contents as
    // used and perform the stores.
    benchmark::DoNotOptimize(ggm);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_eob_dyn_s_GS);

void BM_eob_dyn_rhs_s_noflx(benchmark::State &state) {
  Setup s;
  s.dyn.noflx = 1;
  int64_t i = 0;
  for (auto _ : state) {
    // The state is rebuilt on each pass with only the radius changing; entries beyond the four
    // given would be zero.
    const double y[EOB_EVOLVE_NVARS] = {radius(i++), 0., -0.01, 3.7};
    double dy[EOB_EVOLVE_NVARS];
    eob_dyn_rhs_s(0., y, dy, &s.dyn);
    benchmark::DoNotOptimize(dy);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_eob_dyn_rhs_s_noflx);

}  // namespace

BENCHMARK_MAIN();
