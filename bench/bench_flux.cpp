// Per-call cost of the quasi-circular flux (every right-hand-side evaluation)
// and of the multipole assembly (every stored sample of the dynamics).
#include <benchmark/benchmark.h>

#include <cmath>

#include "QuorvelinS.h"

namespace {

// A spinning black-hole binary, q = 3, chi1 = 0.6, chi2 = -0.3, with the
// (2,2) NQC amplitude factor in the flux and fitted NQC factors in the
// multipoles.
struct Setup {
  EOBParameters pars{};
  Dynamics dyn{};
  NQCcoefs flx{}, hlmc{};
  NQCdata nqc{};

  // Stores the addresses of its own members in the globals EOBPars and NQC, so the object must
  // stay in place, neither copied nor moved, while the core is called.
  explicit Setup(int use_flm) {
    EOBPars = &pars;
    pars.use_flm = use_flm;
    pars.nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
    pars.nqc_coefs_hlm = NQC_HLM_NRFIT_NOSPIN_201602;
    for (int &f : pars.firstcall) f = 1;
    // The four function pointers are switched as one set and are global, so each new Setup
    // replaces the previous benchmark's choice. Any value other than USEFLM_HM takes the second
    // set.
    if (use_flm == USEFLM_HM) {
      eob_wav_flm = eob_wav_flm_HM;
      eob_wav_flm_s = eob_wav_flm_s_HM;
      eob_wav_hlmNewt = eob_wav_hlmNewt_HM;
      eob_wav_deltalm = eob_wav_deltalm_HM;
    } else {
      eob_wav_flm = eob_wav_flm_v1;
      eob_wav_flm_s = eob_wav_flm_s_SSNLO;
      eob_wav_hlmNewt = eob_wav_hlmNewt_v1;
      eob_wav_deltalm = eob_wav_deltalm_v1;
    }
    // Starts both sets with no highest mode; maxk is then raised to the largest index activated, 1
    // for the flux and 4 for the multipoles.
    for (NQCcoefs *c : {&flx, &hlmc}) c->maxk = -1;
    flx.activemode[1] = 1;
    flx.maxk = 1;
    flx.a1[1] = 0.07, flx.a2[1] = 1.3;
    // Modes 2 and 3 stay inactive although they lie below maxk.
    for (int k : {0, 1, 4}) {
      hlmc.activemode[k] = 1;
      hlmc.a1[k] = 0.05, hlmc.a2[k] = 1.4, hlmc.b1[k] = 0.15, hlmc.b2[k] = 0.8;
    }
    hlmc.maxk = 4;
    nqc.flx = &flx;
    nqc.hlm = &hlmc;
    NQC = &nqc;

    dyn.nu = 3. / 16.;
    dyn.X1 = 0.75;
    dyn.X2 = 0.25;
    dyn.chi1 = 0.6;
    dyn.chi2 = -0.3;
    dyn.a1 = dyn.X1 * dyn.chi1;
    dyn.a2 = dyn.X2 * dyn.chi2;
    dyn.C_Q1 = dyn.C_Q2 = 1.;
    dyn.use_spins = 1;
  }

  // A circular-like state at radius r.
  void at(double r) {
    // Needs r > 3 to keep the square roots below real; radius() starts at 4, where Heff = 1, jhat
    // = 2 and Omg = 0.125.
    const double u = 1. / r;
    dyn.r = r;
    dyn.r_omega = r * (1. + 0.01 * u);
    dyn.Omg = pow(r, -1.5);
    dyn.phi = 40. * dyn.Omg;
    dyn.prstar = -0.05 * u * u;
    dyn.ddotr = -1e-3 * u * u;
    dyn.Heff = (1. - 2. * u) / sqrt(1. - 3. * u);
    dyn.jhat = 1. / sqrt(1. - 3. * u);
    // H is stored divided by nu, so the flux call multiplies it by nu again. At r = 4 it is 16/3.
    dyn.H = sqrt(1. + 2. * dyn.nu * (dyn.Heff - 1.)) / dyn.nu;
    // Time advances on each call, so no two states share it even when the radii repeat.
    dyn.t += 1.;
  }
};

// Radii spread over the inspiral, so that no result is reused.
double radius(int64_t i) { return 4. + 0.001 * static_cast<double>(i % 16000); }

void flux_benchmark(benchmark::State &state, int use_flm) {
  Setup s(use_flm);
  int64_t i = 0;
  for (auto _ : state) {
    // Updating the state is inside the timed loop, so its small cost is part of the result.
    s.at(radius(i++));
    const Dynamics &d = s.dyn;
    // Squared product of r_omega and Omg: at r = 4, (4.01 * 0.125)^2 is about 0.251.
    const double x = (d.r_omega * d.Omg) * (d.r_omega * d.Omg);
    double F = eob_flx_Flux_s(x, d.Omg, d.r_omega, d.nu * d.H, d.Heff, d.jhat, d.r, d.prstar, d.ddotr, &s.dyn);
    benchmark::DoNotOptimize(F);
  }
}

void hlm_benchmark(benchmark::State &state, int use_speedytail) {
  Setup s(USEFLM_SSNLO);
  // Setting this after construction still takes effect, since EOBPars points at s.pars itself.
  s.pars.use_speedytail = use_speedytail;
  Waveform_lm_t h;
  int64_t i = 0;
  for (auto _ : state) {
    s.at(radius(i++));
    eob_wav_hlm_circ(&s.dyn, &h);
    benchmark::DoNotOptimize(h.ampli[1]);
    benchmark::ClobberMemory();
  }
}

void BM_eob_flx_Flux_s_SSNLO(benchmark::State &state) { flux_benchmark(state, USEFLM_SSNLO); }
void BM_eob_flx_Flux_s_HM(benchmark::State &state) { flux_benchmark(state, USEFLM_HM); }
void BM_eob_wav_hlm_circ_exact_tail(benchmark::State &state) { hlm_benchmark(state, 0); }
void BM_eob_wav_hlm_circ_speedy_tail(benchmark::State &state) { hlm_benchmark(state, 1); }

}  // namespace

BENCHMARK(BM_eob_flx_Flux_s_SSNLO);
BENCHMARK(BM_eob_flx_Flux_s_HM);
BENCHMARK(BM_eob_wav_hlm_circ_exact_tail);
BENCHMARK(BM_eob_wav_hlm_circ_speedy_tail);

BENCHMARK_MAIN();
