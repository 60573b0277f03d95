// In-process waveform runs for the end-to-end tests.
#pragma once
#include <functional>

#include "QuorvelinS.h"

struct RunResult {
  int status = -1;
  Owned<Waveform> hpc;
  Owned<WaveformFD> hfpc;
  Owned<Waveform_lm> hlm;
  Owned<WaveformFD_lm> hflm;
  Owned<Dynamics> dyn;
  Owned<EOBParameters> pars;  // the run's parameters as EOBRun left them
};

// Defaults of `choice`, then `setup`, then the derived parameters (and
// `derived`, e.g. to wrap a model slot), then one run.
inline RunResult run_waveform(const std::function<void(EOBParameters *)> &setup, int choice = DEFAULT_PARS_BBH,
                              const std::function<void()> &derived = {}) {
  RunResult r;
  EOBParameters *p = nullptr;
  EOBParameters_alloc(&p);
  r.pars.reset(p);
  EOBParameters_defaults(choice, p);
  p->output_hpc = 0;
  setup(p);
  EOBPars = p;
  for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hlm = nullptr;
  WaveformFD_lm *hflm = nullptr;
  Dynamics *dyn = nullptr;
  try {
    eob_set_params(choice, 1);
    if (derived) derived();
    r.status = EOBRun(&hpc, &hfpc, &hlm, &hflm, &dyn, choice, 1);
  } catch (...) {
    EOBPars = nullptr;
    throw;
  }
  r.hpc.reset(hpc);
  r.hfpc.reset(hfpc);
  r.hlm.reset(hlm);
  r.hflm.reset(hflm);
  r.dyn.reset(dyn);
  EOBPars = nullptr;
  return r;
}

// The configurations of the example parameter files.
inline void bbh_nonspinning(EOBParameters *p) {
  p->q = 1.;
  p->use_spins = 0;
  p->use_flm = USEFLM_SSNLO;
  p->postadiabatic_dynamics = 0;
}
inline void bbh_spinning(EOBParameters *p) {
  p->q = 2.;
  p->chi1 = 0.4;
  p->chi2 = -0.2;
  p->use_flm = USEFLM_SSNLO;
  p->postadiabatic_dynamics = 0;
  p->nqc = NQC_MANUAL;
  p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
  p->nqc_coefs_hlm = NQC_HLM_NRFIT_SPIN_202002;
}
inline void bns_tidal(EOBParameters *p) {
  p->q = 1.;
  p->LambdaAl2 = p->LambdaBl2 = 400.;
  p->postadiabatic_dynamics = 0;
  p->initial_frequency = 0.006;
}
