// End-to-end quasi-circular runs: structure of the results and the physics
// that a correct run must satisfy along the way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "qv_test_run.h"

namespace {

int argmax(const std::vector<double> &v, int n) {
  return (int)(std::max_element(v.begin(), v.begin() + n) - v.begin());
}

void expect_complete_waveform(const RunResult &r, bool with_ringdown) {
  ASSERT_EQ(r.status, OK);
  ASSERT_TRUE(r.hpc && r.hlm && r.dyn);
  const int n = r.hpc->size;
  ASSERT_GT(n, 100);
  for (int i = 1; i < n; i++) ASSERT_GT(r.hpc->time[i], r.hpc->time[i - 1]) << "at " << i;
  const auto &A = r.hlm->ampli[1];
  for (int i = 0; i < r.hlm->size; i++) ASSERT_TRUE(std::isfinite(A[i]) && std::isfinite(r.hlm->phase[1][i]));
  const int ipk = argmax(A, r.hlm->size);
  if (with_ringdown) {
    // The (2,2) amplitude peaks inside the run and decays through the ringdown.
    ASSERT_LT(ipk, r.hlm->size - 100);
    EXPECT_LT(A[r.hlm->size - 1], 1e-3 * A[ipk]);
    // The phase is continuous across the attachment: no step much larger than its neighbours.
    const auto &ph = r.hlm->phase[1];
    for (int i = 2; i < r.hlm->size; i++) {
      const double dt1 = r.hlm->time[i] - r.hlm->time[i - 1];
      ASSERT_LT(std::fabs(ph[i] - ph[i - 1]), 0.8 * dt1 + 0.3) << "phase jump at t = " << r.hlm->time[i];
    }
  }
}

TEST(Runs, NonspinningBinaryBlackHoleMergesAndRingsDown) {
  const auto r = run_waveform(bbh_nonspinning);
  expect_complete_waveform(r, true);
  EXPECT_NE(r.hlm->name.find("hlm"), std::string::npos);
}

TEST(Runs, SpinningBinaryBlackHoleMergesAndRingsDown) { expect_complete_waveform(run_waveform(bbh_spinning), true); }

// The eighth-order pair integrates the same orbit in fewer right-hand sides:
// on the uniform grid (the same start for both) the same (2,2) multipole up
// to the merger (2e-4 rad, 7e-4 in amplitude here), in some 45 % fewer.
TEST(Runs, EighthOrderPairFollowsTheSameOrbitInFewerEvaluations) {
  struct Out {
    long rhs;
    RunResult r;
  };
  auto run_with = [](int pair) {
    RunResult r = run_waveform([pair](EOBParameters *p) {
      bbh_spinning(p);
      p->interp_uniform_grid = 1;
      p->dt_interp = 0.5;
      p->ode_integrator = pair;
    });
    EXPECT_EQ(r.status, OK);
    return Out{EOBRun_rhs_evaluations, std::move(r)};  // counted from the run's start
  };
  const Out rkf45 = run_with(ODE_INTEGRATOR_RKF45), rk8pd = run_with(ODE_INTEGRATOR_RK8PD);
  ASSERT_TRUE(rkf45.r.hlm && rk8pd.r.hlm);
  EXPECT_LT(rk8pd.rhs, 0.7 * rkf45.rhs);
  const auto &a = rkf45.r.hlm->ampli[1], &b = rk8pd.r.hlm->ampli[1];
  const auto &pa = rkf45.r.hlm->phase[1], &pb = rk8pd.r.hlm->phase[1];
  const int ipk = argmax(a, rkf45.r.hlm->size);
  ASSERT_LT(ipk, rk8pd.r.hlm->size);
  EXPECT_EQ(argmax(b, rk8pd.r.hlm->size), ipk);
  double dphi = 0., damp = 0.;
  for (int i = 0; i <= ipk; i++) {
    dphi = std::max(dphi, std::fabs(pa[i] - pb[i]));
    damp = std::max(damp, std::fabs(a[i] - b[i]) / a[i]);
  }
  EXPECT_LT(dphi, 1e-3);
  EXPECT_LT(damp, 3e-3);
}

TEST(Runs, BinaryNeutronStarEndsAtItsLastIntegratedSample) {
  const auto r = run_waveform(bns_tidal, DEFAULT_PARS_BNS);
  expect_complete_waveform(r, false);
  // No ringdown samples were appended: the multipoles end where the integration ended.
  EXPECT_EQ(r.hlm->size, r.pars->size);
  EXPECT_GT(r.dyn->r, 2.0);
}

TEST(Runs, EnergyBalanceAlongTheInspiral) {
  // dE/dt = nu * Omega * dpphi/dt: the radiated energy is the torque times the frequency.
  const auto r = run_waveform(bbh_nonspinning);
  ASSERT_EQ(r.status, OK);
  const Dynamics *d = r.dyn.get();
  const auto &t = d->time;
  const auto &E = d->data[EOB_E0];
  const auto &pphi = d->data[EOB_PPHI];
  const auto &Om = d->data[EOB_MOMG];
  const double nu = r.pars->nu;
  int checked = 0;
  // Sample 0 holds the initial data's circular energy, not the energy of the corrected state: start past it.
  for (int i = 3; i + 2 < d->size && d->data[EOB_RAD][i] > 8.; i += 7) {
    double x[5] = {t[i - 2], t[i - 1], t[i], t[i + 1], t[i + 2]};
    double e[5], j[5];
    for (int s = 0; s < 5; s++) {
      e[s] = E[i - 2 + s];
      j[s] = pphi[i - 2 + s];
    }
    const double dE = d4(x, e, 2), dJ = d4(x, j, 2);
    EXPECT_NEAR(dE / (nu * Om[i] * dJ), 1.0, 1e-4) << "at r = " << d->data[EOB_RAD][i];
    checked++;
  }
  EXPECT_GT(checked, 10);
}

TEST(Runs, QuadrupolePhaseFollowsTwiceTheOrbitalPhaseEarly) {
  const auto r = run_waveform(bbh_nonspinning);
  ASSERT_EQ(r.status, OK);
  const Dynamics *d = r.dyn.get();
  const auto &ph = r.hlm->phase[1];
  // Over the first few orbits, phase_22 - 2 phi drifts by far less than a cycle.
  const double off0 = ph[0] - 2 * d->data[EOB_PHI][0];
  for (int i = 0; i < d->size && d->data[EOB_PHI][i] < 6 * TwoPi; i++)
    EXPECT_NEAR(ph[i] - 2 * d->data[EOB_PHI][i], off0, 0.1) << "at t = " << d->time[i];
}

TEST(Runs, FrequencyDomainReturnsPolarizationsOnTheRequestedGrid) {
  const auto r = run_waveform([](EOBParameters *p) {
    bbh_nonspinning(p);
    p->use_geometric_units = 0;
    p->M = 50.;
    p->initial_frequency = 20.;
    p->srate = p->srate_interp = 4096.;
    p->df = 0.5;
    p->domain = DOMAIN_FD_22;
  });
  ASSERT_EQ(r.status, OK);
  ASSERT_TRUE(r.hfpc && r.hflm);
  EXPECT_FALSE(r.hpc);
  EXPECT_EQ(r.hfpc->size, 4057);
  EXPECT_DOUBLE_EQ(r.hfpc->freq[0], 20.);
  EXPECT_DOUBLE_EQ(r.hfpc->freq[4056], 2048.);
  int finite = 0;
  for (int i = 0; i < r.hfpc->size; i++) finite += std::isfinite(r.hfpc->preal[i]) && std::isfinite(r.hfpc->cimag[i]);
  EXPECT_EQ(finite, r.hfpc->size);
}

TEST(Runs, UniformGridResamplingInPhysicalUnits) {
  const auto r = run_waveform([](EOBParameters *p) {
    bbh_nonspinning(p);
    p->use_geometric_units = 0;
    p->M = 50.;
    p->initial_frequency = 20.;
    p->interp_uniform_grid = 1;
    p->distance = 100.;
  });
  ASSERT_EQ(r.status, OK);
  const double dt = 1. / 4096.;
  for (int i = 1; i < r.hpc->size; i++) ASSERT_NEAR(r.hpc->time[i] - r.hpc->time[i - 1], dt, 1e-9);
  // tc is the last sample before resampling, which the uniform grid reaches to within one step.
  const double t_last = r.hlm->time[r.hlm->size - 1] * 50. * MSUN_S;
  EXPECT_GE(r.pars->tc, t_last);
  EXPECT_LT(r.pars->tc - t_last, dt);
  double hmax = 0.;
  for (int i = 0; i < r.hpc->size; i++) hmax = std::max(hmax, std::hypot(r.hpc->real[i], r.hpc->imag[i]));
  // A 50 solar-mass merger at 100 Mpc peaks at a strain of a few 1e-21, face-on.
  EXPECT_GT(hmax, 1e-21);
  EXPECT_LT(hmax, 1e-20);
}

// Which merger path a run takes fixes the grid the series end on: the NQC
// window joined back on its own step, then ringdown samples spaced by the
// path's ringdown step.
TEST(Runs, MergerPathsFixTheJoinAndRingdownGrids) {
  struct Case {
    const char *what;
    int use_flm, ode_timestep;
    double merger_step, ringdown_step;  // 0: no window joined back
  };
  const Case cases[] = {
      {"uniform, whole series", USEFLM_SSNLO, ODE_TSTEP_UNIFORM, 0., 0.2},
      {"adaptive, window at the post-peak step", USEFLM_SSNLO, ODE_TSTEP_ADAPTIVE, 0.1, 0.3},
      {"higher modes, window at 0.5", USEFLM_HM, ODE_TSTEP_ADAPTIVE, 0.5, 0.3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_waveform([&](EOBParameters *p) {
      p->q = 1.5;
      p->use_flm = c.use_flm;
      p->ode_timestep = c.ode_timestep;
      p->postadiabatic_dynamics = 0;
      p->dt = 0.2;
      p->dt_merger_interp = 0.3;
    });
    ASSERT_EQ(r.status, OK);
    const Waveform_lm *h = r.hlm.get();
    const int n = h->size, count = n - 500;
    EXPECT_EQ(h->name, "hlm_nqc");
    EXPECT_EQ(count, r.dyn->size);
    EXPECT_EQ(r.pars->size, n);
    EXPECT_EQ(h->time[count - 1], r.dyn->time[count - 1]);
    for (int i = count; i < n; i++) ASSERT_NEAR(h->time[i] - h->time[i - 1], c.ringdown_step, 1e-9) << i;
    if (c.merger_step > 0.)
      for (int i = count - 20; i < count; i++) ASSERT_NEAR(h->time[i] - h->time[i - 1], c.merger_step, 1e-9) << i;
  }
}

// Physical units: times in seconds, strain nu M (G M_sun/c^2) / D times the
// multipole and its harmonic; face-on only the (2,2) harmonic survives.
TEST(Runs, PhysicalUnitsScaleTimesAndStrain) {
  const auto r = run_waveform([](EOBParameters *p) {
    bbh_nonspinning(p);
    p->use_geometric_units = 0;
    p->M = 100.;
    p->distance = 100.;
    p->initial_frequency = 20.;
  });
  ASSERT_EQ(r.status, OK);
  const double Ms = 100. * 4.925491025543576e-6;
  const double pref = 25. * 1476.6250614046494 / (100. * 3.085677581491367e22) * std::sqrt(5. / (4. * Pi));
  const Waveform_lm *h = r.hlm.get();
  ASSERT_EQ(r.hpc->size, h->size);
  EXPECT_EQ(r.pars->tc, h->time[h->size - 1] * Ms);
  for (int i = 0; i < h->size; i += 97) {
    EXPECT_NEAR(r.hpc->time[i], h->time[i] * Ms, 1e-15 * r.pars->tc);
    EXPECT_NEAR(std::hypot(r.hpc->real[i], r.hpc->imag[i]), pref * h->ampli[1][i], 1e-12 * pref * h->ampli[1][i]);
  }
  // Geometric units: tc is the last multipole time in M and the prefactor is 1.
  const auto g = run_waveform(bbh_nonspinning);
  ASSERT_EQ(g.status, OK);
  const int last = g.hlm->size - 1;
  EXPECT_EQ(g.pars->tc, g.hlm->time[last]);
  EXPECT_NEAR(std::hypot(g.hpc->real[last], g.hpc->imag[last]), std::sqrt(5. / (4. * Pi)) * g.hlm->ampli[1][last],
              1e-12 * g.hlm->ampli[1][last]);
}

// After a step the record comes from the step's last evaluation, and the
// multipoles take that evaluation's resummed amplitudes and tidal
// multipoles: both must be bitwise what the right-hand side and the
// multipoles compute afresh at the sample's state.
TEST(Runs, StepRecordsAndMultipoleAmplitudesAreThoseOfTheirState) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("qv_test_step_records_" + std::to_string(::getpid()));
  struct Case {
    const char *what;
    std::function<void(EOBParameters *)> setup;
    int choice;
  };
  const Case cases[] = {
      {"spinning, higher modes",
       [](EOBParameters *p) {
         p->q = 2.;
         p->chi1 = 0.4;
         p->chi2 = -0.2;
         p->postadiabatic_dynamics = 0;
       },
       DEFAULT_PARS_BBH},
      {"tides (whose dynamics are kept only with their file)",
       [&](EOBParameters *p) {
         bns_tidal(p);
         p->output_dynamics = 1;
         p->output_dir = out.string();
       },
       DEFAULT_PARS_BNS},
      {"nonspinning", bbh_nonspinning, DEFAULT_PARS_BBH},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = run_waveform(c.setup, c.choice);
    ASSERT_EQ(r.status, OK);
    // The model slots are still the run's; the NQC factors do not enter what is compared.
    EOBPars = r.pars.get();
    EOBPars->nqc_coefs_flx = NQC_FLX_NONE;
    EOBPars->nqc_coefs_hlm = NQC_HLM_NONE;
    Dynamics *d = r.dyn.get();
    const auto rhs = d->use_spins ? eob_dyn_rhs_s : eob_dyn_rhs;
    // The first half of the samples lies before the merger window.
    const int n = d->size / 2;
    ASSERT_GT(n, 20);
    // The record of sample i, with (flux) or without the flux evaluation.
    auto record_at = [&](int i, bool flux) {
      double y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS];
      y[EOB_EVOLVE_RAD] = d->data[EOB_RAD][i];
      y[EOB_EVOLVE_PHI] = d->data[EOB_PHI][i];
      y[EOB_EVOLVE_PRSTAR] = d->data[EOB_PRSTAR][i];
      y[EOB_EVOLVE_PPHI] = d->data[EOB_PPHI][i];
      d->store = 1;
      d->noflx = !flux;
      rhs(d->time[i], y, dy, d);
      d->store = d->noflx = 0;
    };
    // The multipoles with the amplitudes the flux left, and computed afresh.
    auto expect_multipoles_afresh = [&](int i) {
      Waveform_lm_t with_memo, afresh;
      eob_wav_hlm(d, &with_memo);
      d->amplitudes.key.set = false;
      eob_wav_hlm(d, &afresh);
      EXPECT_EQ(std::memcmp(with_memo.ampli, afresh.ampli, sizeof afresh.ampli), 0) << "at t = " << d->time[i];
      EXPECT_EQ(std::memcmp(with_memo.phase, afresh.phase, sizeof afresh.phase), 0) << "at t = " << d->time[i];
    };
    for (int i = 1; i < n; i += n / 20) {
      const double stored[4] = {d->data[EOB_MOMG][i], d->data[EOB_DDOTR][i], d->data[EOB_OMGORB][i],
                                d->data[EOB_E0][i]};
      record_at(i, true);
      const double fresh[4] = {d->Omg, d->ddotr, d->Omg_orb, d->E};
      EXPECT_EQ(std::memcmp(stored, fresh, sizeof stored), 0) << "record at t = " << d->time[i];
      ASSERT_TRUE(d->amplitudes.key.set);
      expect_multipoles_afresh(i);
      // At the next sample the amplitudes of this one must not be taken,
      // nor at this one once a parameter of the binary has changed (as the
      // model's Python bindings allow).
      record_at(i, true);
      record_at(i + 1, false);
      expect_multipoles_afresh(i + 1);
      for (double Dynamics::*f : {&Dynamics::a1, &Dynamics::C_Q2, &Dynamics::khatA2}) {
        record_at(i, true);
        const double saved = d->*f;
        d->*f = 1.01 * saved + 1e-3;
        expect_multipoles_afresh(i);
        d->*f = saved;
      }
    }
    EOBPars = nullptr;
  }
  std::filesystem::remove_all(out);
}

TEST(Runs, NoSelectedMultipoleIsRefused) {
  EXPECT_THROW(run_waveform([](EOBParameters *p) {
                 bbh_nonspinning(p);
                 p->use_mode_lm = {-1};
                 p->use_mode_lm_size = 1;
               }),
               FatalError);
}

TEST(Runs, ShortTmaxStopsWithoutMerger) {
  const auto r = run_waveform([](EOBParameters *p) {
    bbh_nonspinning(p);
    p->ode_tmax = 200.;
  });
  ASSERT_EQ(r.status, OK);
  EXPECT_LE(r.dyn->time[r.dyn->size - 1], 200. + 1e-9);
  EXPECT_GT(r.dyn->r, 10.);
}

}  // namespace

namespace {

// ---- A failure inside the run ----------------------------------------------

thread_local eob_dyn_s_get_rc_fn model_rc = nullptr;
void rc_not_finite_inside_12(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                             double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                             double *drc_dr, double *d2rc_dr2) {
  model_rc(r, nu, at1, at2, aK2, C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2, usetidal, rc, drc_dr, d2rc_dr2);
  if (r < 12.) *rc = NAN;
}

// The run reports its failure as specified on standard output, and says
// why, with the keys, for the front ends' error.
TEST(Runs, AFailureInsideTheRunSaysWhyWithItsKeys) {
  testing::internal::CaptureStdout();
  const auto r = run_waveform(bbh_spinning, DEFAULT_PARS_BBH, [] {
    model_rc = eob_dyn_s_get_rc;
    eob_dyn_s_get_rc = rc_not_finite_inside_12;
  });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2.0\t0.400\t-0.200\nODE solver returned NaN radius.\n");
  EXPECT_EQ(r.status, ERROR_ODEINT);
  const std::string why = EOBRun_failure();
  for (const char *part : {"non-finite radius at t = ", "q = 2, chi1 = 0.4, chi2 = -0.2", "ode_abstol = 1e-13"})
    EXPECT_NE(why.find(part), std::string::npos) << why;
  ASSERT_EQ(run_waveform(bbh_spinning).status, OK);
  EXPECT_EQ(EOBRun_failure(), "");
}

// ---- Interrupting a run -----------------------------------------------------

// Counts its calls and ends the run at call `stop_at` (never for 0).
thread_local long hook_calls = 0, hook_stop_at = 0;
void counting_hook() {
  if (++hook_calls == hook_stop_at) throw RunInterrupted();
}

struct InstalledHook {
  explicit InstalledHook(long stop_at) {
    hook_calls = 0;
    hook_stop_at = stop_at;
    eob_interrupt_hook = counting_hook;
  }
  ~InstalledHook() { eob_interrupt_hook = nullptr; }
};

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_results(const RunResult &a, const RunResult &b) {
  if (a.status != b.status || !a.hlm || !b.hlm || a.hlm->size != b.hlm->size) return false;
  for (int k = 0; k < KMAX; k++)
    if (!same_bits(a.hlm->ampli[k], b.hlm->ampli[k]) || !same_bits(a.hlm->phase[k], b.hlm->phase[k])) return false;
  if (a.hpc) return b.hpc && same_bits(a.hpc->real, b.hpc->real) && same_bits(a.hpc->imag, b.hpc->imag);
  return a.hfpc && b.hfpc && same_bits(a.hfpc->preal, b.hfpc->preal) && same_bits(a.hfpc->cimag, b.hfpc->cimag);
}

// A hook that ends the run at any of its calls unwinds the run, leaving no
// file behind, and a hook that does not changes no number.
TEST(Runs, AnInterruptEndsTheRunAtAnyPointAndTheHookChangesNoNumber) {
  char tmpl[] = "/tmp/qv_interrupt_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto files = [&] {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  };
  // Integration, post-adiabatic grid, NQC and ringdown, the uniform grid and a
  // file written in parallel chunks; the frequency domain.
  const std::vector<std::function<void(EOBParameters *)>> cases = {
      [&](EOBParameters *p) {
        p->use_mode_lm = {0, 1, 4};
        p->use_mode_lm_size = 3;
        p->interp_uniform_grid = 1;
        p->dt_interp = 0.1;
        p->output_hpc = 1;
        p->output_dir = dir;
      },
      [&](EOBParameters *p) {
        bbh_nonspinning(p);
        p->use_geometric_units = 0;
        p->M = 50.;
        p->initial_frequency = 20.;
        p->domain = DOMAIN_FD_22;
        p->df = 0.05;
        p->output_hpc = 1;
        p->output_dir = dir;
      },
  };
  for (size_t c = 0; c < cases.size(); c++) {
    SCOPED_TRACE(c);
    const auto plain = run_waveform(cases[c]);
    ASSERT_EQ(plain.status, OK);
    long calls = 0;
    {
      InstalledHook hook(0);
      EXPECT_TRUE(same_results(run_waveform(cases[c]), plain));
      calls = hook_calls;
    }
    EXPECT_GT(calls, 100);
    for (long at : {1L, calls / 2, calls}) {
      SCOPED_TRACE(at);
      std::filesystem::remove_all(dir);
      std::filesystem::create_directory(dir);
      InstalledHook hook(at);
      EXPECT_THROW(run_waveform(cases[c]), RunInterrupted);
      EXPECT_EQ(files(), 0);
    }
    EXPECT_TRUE(same_results(run_waveform(cases[c]), plain));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
