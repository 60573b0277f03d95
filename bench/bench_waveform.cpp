// Time per waveform for fixed reference binaries in physical units, sampled
// at 4096 Hz on the uniform grid. Run with --benchmark_repetitions=5 for
// medians; the counter "rhs" is the number of right-hand-side evaluations of
// the integration, "samples" the length of the uniform output.
#include <benchmark/benchmark.h>

#include <vector>

#include "QuorvelinS.h"

namespace {

struct Config {
  double M, q, chi1, chi2, f0;
  int use_flm;  // USEFLM_SSNLO: NQC factors from fits; USEFLM_HM: the default model
  int postadiabatic;
  std::vector<int> modes;
  double lambda = 0.;  // both stars; > 0 selects the neutron-star defaults
};

const std::vector<int> k22 = {1};
const std::vector<int> kNR = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};

void run_once(const Config &c, benchmark::State &state) {
  const int choice = c.lambda > 1. ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  EOBParameters_defaults(choice, p);
  EOBPars = p;
  p->M = c.M;
  p->q = c.q;
  p->chi1 = c.chi1;
  p->chi2 = c.chi2;
  p->LambdaAl2 = p->LambdaBl2 = c.lambda;
  p->use_geometric_units = 0;
  p->initial_frequency = c.f0;
  p->srate = p->srate_interp = 4096.;
  p->interp_uniform_grid = 1;
  p->output_hpc = 0;
  p->postadiabatic_dynamics = c.postadiabatic;
  if (choice == DEFAULT_PARS_BBH && c.use_flm != USEFLM_HM) {
    p->use_flm = c.use_flm;
    p->nqc = NQC_MANUAL;
    p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
    p->nqc_coefs_hlm = NQC_HLM_NRFIT_SPIN_202002;
  }
  p->use_mode_lm = c.modes;
  p->use_mode_lm_size = (int)c.modes.size();
  for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
  eob_set_params(choice, 1);
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hlm = nullptr;
  WaveformFD_lm *hflm = nullptr;
  Dynamics *dyn = nullptr;
  const int status = EOBRun(&hpc, &hfpc, &hlm, &hflm, &dyn, choice, 1);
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

}  // namespace

#define WAVEFORM(name, ...) BENCHMARK_CAPTURE(BM_waveform, name, Config{__VA_ARGS__})->Unit(benchmark::kMillisecond)

// Leading-multipole model, NQC factors from fits, integrated inspiral.
WAVEFORM(bbh50_q1_20Hz_SSNLO, 50, 1, 0, 0, 20, USEFLM_SSNLO, 0, k22);
WAVEFORM(bbh50_q1_10Hz_SSNLO, 50, 1, 0, 0, 10, USEFLM_SSNLO, 0, k22);
WAVEFORM(bbh50_q3_spin_20Hz_SSNLO, 50, 3, 0.5, -0.3, 20, USEFLM_SSNLO, 0, k22);
// Default model (higher multipoles, NQC determined at merger), integrated inspiral.
WAVEFORM(bbh50_q1_20Hz_HM_22, 50, 1, 0, 0, 20, USEFLM_HM, 0, k22);
WAVEFORM(bbh50_q1_10Hz_HM_22, 50, 1, 0, 0, 10, USEFLM_HM, 0, k22);
WAVEFORM(bbh50_q3_spin_20Hz_HM_22, 50, 3, 0.5, -0.3, 20, USEFLM_HM, 0, k22);
WAVEFORM(bbh50_q1_20Hz_HM_10modes, 50, 1, 0, 0, 20, USEFLM_HM, 0, kNR);
WAVEFORM(bbh50_q1_10Hz_HM_10modes, 50, 1, 0, 0, 10, USEFLM_HM, 0, kNR);
WAVEFORM(bbh50_q3_spin_20Hz_HM_10modes, 50, 3, 0.5, -0.3, 20, USEFLM_HM, 0, kNR);
// Post-adiabatic inspiral against the integration, default model.
WAVEFORM(bbh20_q1_10Hz_HM_22_integrated, 20, 1, 0, 0, 10, USEFLM_HM, 0, k22);
WAVEFORM(bbh20_q1_10Hz_HM_22_postadiabatic, 20, 1, 0, 0, 10, USEFLM_HM, 1, k22);
WAVEFORM(bns2p7_q1_10Hz_integrated, 2.7, 1, 0, 0, 10, USEFLM_SSNLO, 0, k22, 400.);
WAVEFORM(bns2p7_q1_10Hz_postadiabatic, 2.7, 1, 0, 0, 10, USEFLM_SSNLO, 1, k22, 400.);

BENCHMARK_MAIN();
