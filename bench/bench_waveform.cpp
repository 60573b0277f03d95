// Time per waveform for fixed reference binaries in physical units.
// Run with --benchmark_repetitions=5 for medians; each reports the number of
// right-hand-side evaluations of its integration as the counter "rhs".
#include <benchmark/benchmark.h>

#include <functional>

#include "QuorvelinS.h"

namespace {

struct Config {
  double M, q, chi1, chi2, f0;
  int use_flm, nqc_hlm, pa;
  std::vector<int> modes;
};

void run_once(const Config &c, benchmark::State &state) {
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  EOBParameters_defaults(DEFAULT_PARS_BBH, p);
  EOBPars = p;
  p->M = c.M;
  p->q = c.q;
  p->chi1 = c.chi1;
  p->chi2 = c.chi2;
  p->use_geometric_units = 0;
  p->initial_frequency = c.f0;
  p->srate = p->srate_interp = 4096.;
  p->interp_uniform_grid = 1;
  p->output_hpc = 0;
  p->use_flm = c.use_flm;
  p->postadiabatic_dynamics = c.pa;
  if (c.use_flm != USEFLM_HM) {
    p->nqc = NQC_MANUAL;
    p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
    p->nqc_coefs_hlm = c.nqc_hlm;
  }
  p->use_mode_lm = c.modes;
  p->use_mode_lm_size = (int)c.modes.size();
  for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
  eob_set_params(DEFAULT_PARS_BBH, 1);
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hlm = nullptr;
  WaveformFD_lm *hflm = nullptr;
  Dynamics *dyn = nullptr;
  const int status = EOBRun(&hpc, &hfpc, &hlm, &hflm, &dyn, 0, 1);
  if (status != OK) state.SkipWithError("run failed");
  state.counters["rhs"] = (double)EOBRun_rhs_evaluations;
  state.counters["samples"] = hpc ? hpc->size : 0;
  Waveform_free(hpc);
  WaveformFD_free(hfpc);
  Waveform_lm_free(hlm);
  WaveformFD_lm_free(hflm);
  Dynamics_free(dyn);
  EOBParameters_free(p);
  EOBPars = nullptr;
}

void BM_waveform(benchmark::State &state, Config c) {
  for (auto _ : state) run_once(c, state);
}

const std::vector<int> k22 = {1};

}  // namespace

// Leading-multipole model, NQC factors from fits, integrated inspiral.
BENCHMARK_CAPTURE(BM_waveform, bbh50_q1_20Hz_SSNLO, Config{50, 1, 0, 0, 20, USEFLM_SSNLO, NQC_HLM_NRFIT_SPIN_202002, 0, k22})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_waveform, bbh50_q1_10Hz_SSNLO, Config{50, 1, 0, 0, 10, USEFLM_SSNLO, NQC_HLM_NRFIT_SPIN_202002, 0, k22})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_waveform, bbh50_q3_s_20Hz_SSNLO,
                  Config{50, 3, 0.5, -0.3, 20, USEFLM_SSNLO, NQC_HLM_NRFIT_SPIN_202002, 0, k22})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
