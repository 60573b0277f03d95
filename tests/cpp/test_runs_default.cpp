// End-to-end runs of the default model: higher multipoles with NQC factors
// determined at merger, and the post-adiabatic inspiral.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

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

// ---- Smoothness in the parameters -----------------------------------------

// A series at time x, from the natural spline through all its samples.
double series_at(const std::vector<double> &t, const std::vector<double> &y, int n, double x) {
  std::vector<double> tt(t.begin(), t.begin() + n), yy(y.begin(), y.begin() + n);
  double yi = 0.;
  interp_spline_omp(tt.data(), yy.data(), n, &x, 1, &yi);
  return yi;
}

// The (2,2) NQC coefficients of the last determination on this thread, fitted
// back from the correction factors it writes on the merger stretch: the
// amplitude factor is 1 + a1 n1 + a2 n2 and the phase correction b1 n4 + b2 n5.
thread_local eob_wav_hlmNQC_find_a1a2a3_mrg_fn determine_nqc = nullptr;
thread_local double nqc22[4];
void determine_and_record_nqc(Dynamics *dm, Waveform_lm *hm, Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm) {
  determine_nqc(dm, hm, hnqc, dyn, hlm);
  double s11 = 0., s12 = 0., s22 = 0., sa1 = 0., sa2 = 0., t11 = 0., t12 = 0., t22 = 0., sb1 = 0., sb2 = 0.;
  for (int i = 0; i < hm->size; i++) {
    const double r = dm->data[EOB_RAD][i], w = dm->data[EOB_MOMG][i], p = dm->data[EOB_PRSTAR][i];
    const double n1 = p * p / (r * r * w * w), n2 = dm->data[EOB_DDOTR][i] / (r * w * w);
    const double n4 = p / (r * w), n5 = n4 * r * r * w * w;
    const double fa = hnqc->ampli[1][i] - 1., fp = hnqc->phase[1][i];
    s11 += n1 * n1, s12 += n1 * n2, s22 += n2 * n2, sa1 += n1 * fa, sa2 += n2 * fa;
    t11 += n4 * n4, t12 += n4 * n5, t22 += n5 * n5, sb1 += n4 * fp, sb2 += n5 * fp;
  }
  const double da = s11 * s22 - s12 * s12, db = t11 * t22 - t12 * t12;
  nqc22[0] = (sa1 * s22 - sa2 * s12) / da;
  nqc22[1] = (sa2 * s11 - sa1 * s12) / da;
  nqc22[2] = (sb1 * t22 - sb2 * t12) / db;
  nqc22[3] = (sb2 * t11 - sb1 * t12) / db;
}

// Along a scan in the spins, everything the merger stage decides must move
// smoothly: no second difference stands out from the others. At the default
// tolerances the integrator's own step choices leave noise of ~1e-6 rad in the
// phase, about the size of the scan's curvature; tighter tolerances put it far
// below, so that what remains are the merger stage's decisions.
TEST(Smoothness, SpinScanOfPeakNqcAndRingdownHasNoJumps) {
  const int n = 101;
  const char *names[] = {"peak time", "peak amplitude", "merger phase", "ringdown phase", "a1", "a2", "b1", "b2"};
  std::vector<std::array<double, 8>> v(n);
  for (int i = 0; i < n; i++) {
    const double chi = 0.20 + 0.02 * i / (n - 1);
    const auto r = run_waveform(
        [&](EOBParameters *p) {
          p->q = 1.5;
          p->chi1 = p->chi2 = chi;
          p->ode_reltol = 1e-13;
          p->ode_abstol = 1e-15;
        },
        DEFAULT_PARS_BBH,
        [] {
          determine_nqc = eob_wav_hlmNQC_find_a1a2a3_mrg;
          eob_wav_hlmNQC_find_a1a2a3_mrg = determine_and_record_nqc;
        });
    ASSERT_EQ(r.status, OK);
    const Waveform_lm *h = r.hlm.get();
    const auto &A = h->ampli[1];
    const int ipk = (int)(std::max_element(A.begin(), A.begin() + h->size) - A.begin());
    double Apk = 0.;
    const double tpk = find_max_spline(h->time.data(), A.data(), h->size, ipk, &Apk);
    v[i] = {tpk,
            Apk,
            series_at(h->time, h->phase[1], h->size, tpk),
            series_at(h->time, h->phase[1], h->size, tpk + 20.),
            nqc22[0],
            nqc22[1],
            nqc22[2],
            nqc22[3]};
  }
  for (int q = 0; q < 8; q++) {
    std::vector<double> d2(n - 2);
    for (int i = 1; i < n - 1; i++) d2[i - 1] = std::fabs(v[i + 1][q] - 2. * v[i][q] + v[i - 1][q]);
    std::vector<double> sorted(d2);
    std::nth_element(sorted.begin(), sorted.begin() + (n - 2) / 2, sorted.end());
    const double median = sorted[(n - 2) / 2];
    const int worst = (int)(std::max_element(d2.begin(), d2.end()) - d2.begin());
    EXPECT_LE(d2[worst], 10. * median) << names[q] << ": second difference " << d2[worst]
                                       << " at chi = " << 0.20 + 0.02 * (worst + 1) / (n - 1) << ", median " << median;
  }
}

// A change of 1e-12 in the initial frequency is a change of the binary by
// 1e-12: the waveform must follow it by as little, not by rounding decisions.
TEST(Smoothness, InitialFrequencyChangeOfOneInATrillion) {
  auto run = [](double f) {
    return run_waveform([f](EOBParameters *p) {
      p->q = 1.;
      p->initial_frequency = f;
    });
  };
  const auto a = run(0.004), b = run(0.004 * (1. + 1e-12));
  ASSERT_EQ(a.status, OK);
  ASSERT_EQ(b.status, OK);
  const Waveform_lm *ha = a.hlm.get(), *hb = b.hlm.get();
  EXPECT_EQ(ha->size, hb->size);
  double worst = 0.;
  for (int i = 0; i < ha->size; i++) {
    const double t = ha->time[i];
    if (t < hb->time[0] || t > hb->time[hb->size - 1]) continue;
    worst = std::max(worst, std::fabs(series_at(hb->time, hb->phase[1], hb->size, t) - ha->phase[1][i]));
  }
  EXPECT_LE(worst, 1e-7) << "(2,2) phase at equal times";
}

// Every NR mode of one run at the (2,2) peak and the given times after it,
// as complex values A exp(-i phase).
std::vector<std::vector<std::complex<double>>> modes_after_peak(const RunResult &r, const std::vector<double> &taus) {
  const Waveform_lm *h = r.hlm.get();
  const auto &A22 = h->ampli[1];
  const int ipk = (int)(std::max_element(A22.begin(), A22.begin() + h->size) - A22.begin());
  const double tpk = find_max_spline(h->time.data(), A22.data(), h->size, ipk, nullptr);
  std::vector<std::vector<std::complex<double>>> v;
  for (int k : kNRModes) {
    std::vector<std::complex<double>> at;
    for (double tau : taus)
      at.push_back(std::polar(series_at(h->time, h->ampli[k], h->size, tpk + tau),
                              -series_at(h->time, h->phase[k], h->size, tpk + tau)));
    v.push_back(at);
  }
  return v;
}

// Along a scan, the largest second difference of a complex quantity against
// ten times the median one: a jump stands out, a smooth curve does not.
void expect_no_jump(const std::vector<std::complex<double>> &v, const std::vector<double> &x, const std::string &what) {
  const size_t n = v.size();
  std::vector<double> d2(n - 2);
  for (size_t i = 1; i + 1 < n; i++) d2[i - 1] = std::abs(v[i + 1] - 2. * v[i] + v[i - 1]);
  std::vector<double> sorted(d2);
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  const size_t worst = std::max_element(d2.begin(), d2.end()) - d2.begin();
  EXPECT_LE(d2[worst], 10. * median) << what << ": second difference " << d2[worst] << " at " << x[worst + 1]
                                     << ", median " << median;
}

// Short runs (from 14 M) at tolerances that put the integrator's noise far
// below the scans' curvature, ten modes.
RunResult scan_run(double q, double chi1, double chi2) {
  auto r = run_waveform([&](EOBParameters *p) {
    p->q = q;
    p->chi1 = chi1;
    p->chi2 = chi2;
    p->initial_frequency = 0.006;
    p->ode_reltol = 1e-13;
    p->ode_abstol = 1e-15;
    p->use_mode_lm = kNRModes;
    p->use_mode_lm_size = (int)kNRModes.size();
  });
  EXPECT_EQ(r.status, OK);
  return r;
}

// Near equal masses with opposite spins the (2,1) used to turn over between
// q = 1.00012 and 1.00013 (where its fits switched to an equal-mass branch)
// and to jump wherever its matching time crossed a sample.
TEST(Smoothness, TwoOneNearEqualMassesMovesSmoothly) {
  const int n = 41;
  std::vector<double> qs(n);
  std::vector<std::complex<double>> at_peak(n), after(n);
  for (int i = 0; i < n; i++) {
    qs[i] = 1. + 0.0006 * i / (n - 1);
    const auto v = modes_after_peak(scan_run(qs[i], 0.4, -0.4), {0., 10.});
    at_peak[i] = v[0][0];
    after[i] = v[0][1];
  }
  expect_no_jump(at_peak, qs, "(2,1) at the (2,2) peak");
  expect_no_jump(after, qs, "(2,1) 10 M after the (2,2) peak");
}

// Along this scan the matching time of (4,3) crossed a sample of the merger
// grid; no mode may jump.
TEST(Smoothness, EveryModeAlongAMassRatioScan) {
  const int n = 41;
  std::vector<double> qs(n);
  std::vector<std::vector<std::vector<std::complex<double>>>> v(n);
  for (int i = 0; i < n; i++) {
    qs[i] = 1.2 + 0.02 * i / (n - 1);
    v[i] = modes_after_peak(scan_run(qs[i], 0.3, 0.3), {0., 10.});
  }
  for (size_t m = 0; m < kNRModes.size(); m++)
    for (int j = 0; j < 2; j++) {
      std::vector<std::complex<double>> s(n);
      for (int i = 0; i < n; i++) s[i] = v[i][m][j];
      expect_no_jump(s, qs,
                     "(" + std::to_string(LINDEX[kNRModes[m]]) + "," + std::to_string(MINDEX[kNRModes[m]]) + ") " +
                         (j ? "10 M after" : "at") + " the (2,2) peak");
    }
}

}  // namespace
