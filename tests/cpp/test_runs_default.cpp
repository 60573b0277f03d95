// End-to-end runs of the default model: higher multipoles with NQC factors
// determined at merger, and the post-adiabatic inspiral.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "qv_test_run.h"

namespace {

const std::vector<int> kNRModes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};

struct Binary {
  double q, chi1, chi2;
};

class DefaultModel : public ::testing::TestWithParam<Binary> {};

// Every NR-informed mode is finite, peaks, then rings down at the damping rate
// and frequency of its quasi-normal-mode fit, with a continuous phase.
TEST_P(DefaultModel, TenModesRingDownAtTheirQuasiNormalModes) {
  const Binary b = GetParam();
  const auto r = run_waveform([&](EOBParameters *p) {
    p->q = b.q;
    p->chi1 = b.chi1;
    p->chi2 = b.chi2;
    p->postadiabatic_dynamics = 0;
    p->use_mode_lm = kNRModes;
    p->use_mode_lm_size = (int)kNRModes.size();
  });
  ASSERT_EQ(r.status, OK);
  const Waveform_lm *h = r.hlm.get();
  const int n = h->size;
  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  QNM_coefs(r.pars->abhf, alpha21, alpha1, omega1);
  const bool equal = std::fabs(r.pars->nu - 0.25) < 1e-9 && std::fabs(b.chi1 - b.chi2) < 1e-9;
  for (int k : kNRModes) {
    SCOPED_TRACE("mode (" + std::to_string(LINDEX[k]) + "," + std::to_string(MINDEX[k]) + ")");
    const auto &A = h->ampli[k];
    const auto &ph = h->phase[k];
    for (int i = 0; i < n; i++) ASSERT_TRUE(std::isfinite(A[i]) && std::isfinite(ph[i])) << "sample " << i;
    // Modes the model gives no ringdown: odd m for equal masses and spins; (3,1), (4,1) with spins.
    if ((equal && MINDEX[k] % 2) || k == 2 || k == 5) continue;
    int ipk = 0;
    for (int i = 0; i < n; i++)
      if (std::fabs(A[i]) > std::fabs(A[ipk])) ipk = i;
    ASSERT_LT(ipk, n - 200) << "no peak before the ringdown";
    EXPECT_LT(std::fabs(A[n - 1]), 1e-4 * std::fabs(A[ipk]));
    const int i1 = n - 60, i2 = n - 10;
    const double dt = h->time[i2] - h->time[i1];
    const double rate = -std::log(std::fabs(A[i2] / A[i1])) / dt;
    const double freq = (ph[i2] - ph[i1]) / dt;
    EXPECT_NEAR(rate, alpha1[k] / r.pars->Mbhf, 1e-3 * rate);
    EXPECT_NEAR(freq, omega1[k] / r.pars->Mbhf, 1e-3 * freq);
    // No step of the phase exceeds what the mode's highest frequency allows.
    const double wmax = 1.05 * omega1[k] / r.pars->Mbhf;
    for (int i = ipk - 100; i < n; i++)
      ASSERT_LT(std::fabs(ph[i] - ph[i - 1]), wmax * (h->time[i] - h->time[i - 1]) + 1e-6) << "at t = " << h->time[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Binaries, DefaultModel,
                         ::testing::Values(Binary{1., 0.3, 0.3}, Binary{2., 0.5, -0.2}, Binary{4., -0.4, 0.6},
                                           Binary{1., 0., 0.}));

// The complex (2,2) multipole of a run, on the uniform grid t0 + i dt.
std::vector<std::complex<double>> h22_on(const RunResult &r, double t0, double dt, int n) {
  std::vector<double> ti(n), a(n), p(n);
  for (int i = 0; i < n; i++) ti[i] = t0 + i * dt;
  const Waveform_lm *h = r.hlm.get();
  std::vector<double> t(h->time), A(h->ampli[1]), P(h->phase[1]);
  interp_spline_omp(t.data(), A.data(), h->size, ti.data(), n, a.data());
  interp_spline_omp(t.data(), P.data(), h->size, ti.data(), n, p.data());
  std::vector<std::complex<double>> out(n);
  for (int i = 0; i < n; i++) out[i] = std::polar(a[i], -p[i]);
  return out;
}

void postadiabatic_binary(EOBParameters *p) {
  p->q = 2.;
  p->chi1 = 0.2;
  p->chi2 = -0.1;
  p->initial_frequency = 0.0015;  // r0 ~ 32 M: a post-adiabatic grid of ~180 points
}

TEST(PostAdiabatic, AgreesWithTheIntegratedInspiral) {
  const auto pa = run_waveform(postadiabatic_binary);
  const auto ode = run_waveform([](EOBParameters *p) {
    postadiabatic_binary(p);
    p->postadiabatic_dynamics = 0;
  });
  ASSERT_EQ(pa.status, OK);
  ASSERT_EQ(ode.status, OK);
  ASSERT_DOUBLE_EQ(pa.pars->r0, ode.pars->r0);
  ASSERT_GT(pa.pars->r0, 30.);

  // At the end of the grid (r = 14) the two (2,2) phases agree to a small fraction of a radian.
  const Dynamics *d = pa.dyn.get();
  int iend = 0;
  while (d->data[EOB_RAD][iend + 1] > 14.0 + 0.05) iend++;
  double t_end = d->time[iend];
  std::vector<double> t(ode.hlm->time), P(ode.hlm->phase[1]);
  double phase_ode = 0.;
  interp_spline_omp(t.data(), P.data(), ode.hlm->size, &t_end, 1, &phase_ode);
  EXPECT_NEAR(pa.hlm->phase[1][iend], phase_ode, 0.05);
  std::printf("(2,2) phase difference at r = 14: %.3e rad\n", pa.hlm->phase[1][iend] - phase_ode);

  // The merged (2,2) waveforms, aligned at their peaks, have a tiny mismatch
  // (flat noise, maximised over a constant phase and a shift within 2 M).
  auto peak_time = [](const RunResult &r) {
    const auto &A = r.hlm->ampli[1];
    return r.hlm->time[std::max_element(A.begin(), A.end()) - A.begin()];
  };
  const double dt = 0.1, span = 1500.;
  const int n = (int)(span / dt);
  const auto h1 = h22_on(pa, peak_time(pa) - span + 200., dt, n);
  double best = 0.;
  for (double shift = -2.; shift <= 2.; shift += 0.05) {
    const auto h2 = h22_on(ode, peak_time(ode) - span + 200. + shift, dt, n);
    std::complex<double> s = 0.;
    double n1 = 0., n2 = 0.;
    for (int i = 0; i < n; i++) {
      s += h1[i] * std::conj(h2[i]);
      n1 += std::norm(h1[i]);
      n2 += std::norm(h2[i]);
    }
    best = std::max(best, std::abs(s) / std::sqrt(n1 * n2));
  }
  std::printf("mismatch of the merged (2,2) waveforms: %.3e\n", 1. - best);
  EXPECT_LT(1. - best, 1e-4);
}

TEST(PostAdiabatic, StopAfterThePostAdiabaticPartWithAShortTmax) {
  const auto r = run_waveform([](EOBParameters *p) {
    postadiabatic_binary(p);
    p->ode_tmax = 1000.;  // the grid alone lasts longer
  });
  ASSERT_EQ(r.status, OK);
  EXPECT_EQ(r.pars->postadiabatic_dynamics_stop, 1);
  // Only the grid: samples 0.1 M apart in r down to the grid's inner end, no merger.
  const Dynamics *d = r.dyn.get();
  EXPECT_EQ(d->size, r.hlm->size);
  EXPECT_NEAR(d->data[EOB_RAD][d->size - 1], 14., 0.1);
  for (int i = 1; i < d->size; i++) ASSERT_NEAR(d->data[EOB_RAD][i - 1] - d->data[EOB_RAD][i], 0.1, 1e-9);
}

TEST(DefaultRun, FourRequiredKeysGiveACompleteWaveform) {
  const auto r = run_waveform([](EOBParameters *p) {
    p->q = 1.5;
    p->chi1 = 0.1;
  });
  ASSERT_EQ(r.status, OK);
  EXPECT_EQ(r.hlm->name, "hlm_nqc");
  EXPECT_GT(r.hlm->size, r.dyn->size);  // ringdown appended
}

}  // namespace
