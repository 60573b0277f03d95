// The reference runs of the performance targets, shared by the benchmarks,
// the instruction-count driver and the bitwise-equality guard.
//
//   G1        BNS 1.35 + 1.35 Msun (Lambda = 400) from 10 Hz, (2,2), post-adiabatic
//             inspiral, native grid
//   G2        BBH 50 Msun, q = 1, from 20 Hz, defaults, the ten modes of the
//             higher-multipole model
//   G2_22     G2 with (2,2) only
//   G3        G1 on a uniform 4096 Hz grid, no file
//   G3_file   G3 with the waveform file written
// and, for the guard only, runs through the other paths: a spinning unequal-mass
// binary with higher modes on the uniform grid (merger window, NQC, ringdown
// and uniform resampling of ten modes) and the leading-multipole model with
// NQC factors from fits.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "QuorvelinS.h"
#include "qv_test_run.h"  // run_waveform, shared with the end-to-end tests

namespace reference {

struct Run {
  const char *name;
  const char *what;
  double target_ms;  // per waveform, one thread
  bool bns;
  double M, f0;
  std::vector<int> modes;
  bool uniform, file;  // file: the waveform file (guard runs: and the dynamics file)
  double q = 1., chi1 = 0., chi2 = 0.;
  bool guard_only = false;
  int use_flm = -1;  // -1: the default set's
  double ecc = 0.;
};

inline const std::vector<int> ten_modes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};

inline const std::vector<Run> &runs() {
  static const std::vector<Run> all = {
      {"G1", "BNS 2.7 Msun from 10 Hz, (2,2), post-adiabatic, native grid", 10., true, 2.7, 10., {1}, false, false},
      {"G2", "BBH 50 Msun q=1 from 20 Hz, ten modes", 5., false, 50., 20., ten_modes, false, false},
      {"G2_22", "BBH 50 Msun q=1 from 20 Hz, (2,2)", 3., false, 50., 20., {1}, false, false},
      {"G3", "G1 on a uniform 4096 Hz grid, no file", 120., true, 2.7, 10., {1}, true, false},
      {"G3_file", "G3 with the waveform file written", 600., true, 2.7, 10., {1}, true, true},
      {"X_spin_hm", "BBH 30 Msun q=3 chi=(0.5,-0.3) from 20 Hz, ten modes, uniform, files", 0., false, 30., 20.,
       ten_modes, true, true, 3., 0.5, -0.3, true},
      {"X_ssnlo", "BBH 20 Msun q=2 chi=(0.4,-0.2) from 15 Hz, SSNLO, NQC fits, uniform", 0., false, 20., 15., {1},
       true, false, 2., 0.4, -0.2, true, USEFLM_SSNLO},
      {"X_ecc", "BBH 20 Msun q=2 chi1=0.3 e=0.2 from 20 Hz, four modes, uniform", 0., false, 20., 20., {0, 1, 4, 8},
       true, false, 2., 0.3, 0., true, -1, 0.2},
  };
  return all;
}

inline const Run *find(const char *name) {
  for (const Run &r : runs())
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

// One run of `r` on the calling thread; files (if any) go to output_dir.
inline RunResult run(const Run &r, const std::string &output_dir = "./data") {
  const int choice = r.bns ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
  return run_waveform(
      [&](EOBParameters *p) {
        p->M = r.M;
        p->q = r.q;
        p->chi1 = r.chi1;
        p->chi2 = r.chi2;
        if (r.use_flm >= 0) {
          p->use_flm = r.use_flm;
          p->nqc = NQC_MANUAL;
          p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
          p->nqc_coefs_hlm = NQC_HLM_NRFIT_SPIN_202002;
        }
        if (r.bns) p->LambdaAl2 = p->LambdaBl2 = 400.;
        p->ecc = r.ecc;
        p->use_geometric_units = 0;
        p->initial_frequency = r.f0;
        p->distance = 100.;
        p->srate = p->srate_interp = 4096.;
        p->interp_uniform_grid = r.uniform;
        p->postadiabatic_dynamics = 1;
        p->use_mode_lm = r.modes;
        p->use_mode_lm_size = (int)r.modes.size();
        p->output_hpc = r.file;
        p->output_dynamics = r.file && r.guard_only;  // the dynamics file on the uniform grid
        p->output_dir = output_dir;
      },
      choice);
}

}  // namespace reference
