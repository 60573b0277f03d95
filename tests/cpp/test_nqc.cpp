// NQC coefficient sets, their evaluation, and their determination at merger.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QuorvelinS.h"

namespace {

// A parameters record owned by the test, installed as EOBPars.
class NQCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    par = EOBParameters{};
    par.nu = 0.25;
    par.q = 1.;
    par.use_spins = 0;
    par.output_dir = ::testing::TempDir();
    EOBPars = &par;
    for (int k = 0; k < KMAX; k++) nNegAmp[k] = 0;
  }
  void TearDown() override {
    EOBPars = nullptr;
    NQC = nullptr;
  }

  std::string write_file(const std::string &name, const std::string &text) {
    const std::string path = ::testing::TempDir() + name + "." + std::to_string(getpid());
    std::ofstream out(path);
    out << text;
    return path;
  }

  EOBParameters par;
};

void fill_garbage(NQCcoefs *c) {
  for (int k = 0; k < KMAX; k++) {
    c->a1[k] = c->a2[k] = c->a3[k] = c->b1[k] = c->b2[k] = c->b3[k] = 7.;
    for (int j = 0; j < 6; j++) c->n[k][j] = 7.;
    c->activemode[k] = 1;
  }
  c->maxk = 34;
  c->add = 7;
}

// ---------------------------------------------------------------------------
// Fits
// ---------------------------------------------------------------------------

TEST_F(NQCTest, SpinFitsWithoutSpinsAtEqualMass) {
  par.use_spins = 0;
  EXPECT_NEAR(get_a1_fit_22(0.25, 0., 0.), 0.070974, 1e-15);
  EXPECT_NEAR(get_a2_fit_22(0.25, 0., 0.), 1.315133, 1e-15);
  // With spins on, equal masses take the unnormalised-Shat branch: at zero spin its leading constants.
  par.use_spins = 1;
  EXPECT_NEAR(get_a1_fit_22(0.25, 0., 0.), 0.121187, 1e-15);
  EXPECT_NEAR(get_a2_fit_22(0.25, 0., 0.), 1.331703, 1e-15);
}

TEST_F(NQCTest, NonspinningFitsAtEqualMass) {
  NQCcoefs c;
  fill_garbage(&c);
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 0;
  c.maxk = -1;
  par.nu = 0.25;  // xnu = 0: every fit reduces to its leading constant
  eob_nqc_setcoefs_nospin201602(&c);
  EXPECT_EQ(c.maxk, 4);
  EXPECT_EQ(c.add, 1);
  EXPECT_EQ(c.activemode[0] + c.activemode[1] + c.activemode[4], 3);
  EXPECT_DOUBLE_EQ(c.a1[1], -0.0805236959);
  EXPECT_DOUBLE_EQ(c.a2[1], 1.5299534255);
  EXPECT_DOUBLE_EQ(c.b1[1], 0.146768094955 * 1.01691256);
  EXPECT_DOUBLE_EQ(c.b2[1], 0.896911234248 * 0.94295129);
  EXPECT_DOUBLE_EQ(c.a1[0], 0.0162387198 * 0.73496656);
  EXPECT_DOUBLE_EQ(c.b2[4], 0.61913 * 0.80672432);
  for (int k : {0, 1, 4}) {
    EXPECT_EQ(c.a3[k], 0.);
    EXPECT_EQ(c.b3[k], 0.);
  }
}

TEST_F(NQCTest, SpinFitCuts) {
  // chi1 = chi2 = chi makes Shat_norm = chi.
  struct Case {
    double nu, chi;
    bool cut;
  } cases[] = {
      {0.002, 0.0, true},                       // below nu = 0.0025 always cut
      {0.003, 0.0, false}, {0.08, 0.84, true},  // 0.83 cut below nu = 0.09
      {0.08, 0.82, false}, {0.1, 0.86, false},  // the 0.83 cut does not reach nu = 0.1
      {0.1, 0.88, true},                        // 0.87 cut below nu = 0.13
      {0.14, 0.95, false},
  };
  par.use_spins = 1;
  for (const Case &cs : cases) {
    par.nu = cs.nu;
    par.chi1 = par.chi2 = cs.chi;
    NQCcoefs c;
    fill_garbage(&c);
    eob_nqc_setcoefs_spin202002(&c);
    SCOPED_TRACE(testing::Message() << "nu = " << cs.nu << ", chi = " << cs.chi);
    EXPECT_EQ(c.maxk, 1);
    EXPECT_EQ(c.activemode[1], 1);
    if (cs.cut) {
      EXPECT_EQ(c.a1[1], 0.);
      EXPECT_EQ(c.a2[1], 0.);
    } else {
      EXPECT_EQ(c.a1[1], get_a1_fit_22(cs.nu, cs.chi, cs.chi));
      EXPECT_EQ(c.a2[1], get_a2_fit_22(cs.nu, cs.chi, cs.chi));
      EXPECT_NE(c.a1[1], 0.);
    }
    EXPECT_EQ(c.a3[1], 0.);
    EXPECT_EQ(c.b1[1] + c.b2[1] + c.b3[1], 0.);
  }
}

TEST_F(NQCTest, SetcoefsOptions) {
  NQCcoefs flx, hlm;
  NQCdata data = {&flx, &hlm};

  fill_garbage(&flx);
  fill_garbage(&hlm);
  par.nqc_coefs_flx = NQC_FLX_NONE;
  par.nqc_coefs_hlm = NQC_HLM_NONE;
  eob_nqc_setcoefs(&data);
  for (NQCcoefs *c : {&flx, &hlm}) {
    EXPECT_EQ(c->maxk, -1);
    EXPECT_EQ(c->add, 0);
  }
  // Cleared even though neither set is in use.
  EXPECT_EQ(hlm.activemode[3], 0);
  EXPECT_EQ(flx.a1[1], 0.);
  EXPECT_EQ(flx.n[10][5], 0.);

  // A new run starts without the amplitude signs of the previous one.
  nNegAmp[3] = 1;
  eob_nqc_setcoefs(&data);
  EXPECT_EQ(nNegAmp[3], 0);

  fill_garbage(&flx);
  fill_garbage(&hlm);
  par.nqc_coefs_flx = NQC_FLX_NRFIT_NOSPIN_201602;
  par.nqc_coefs_hlm = NQC_HLM_COMPUTE;
  eob_nqc_setcoefs(&data);
  EXPECT_EQ(flx.maxk, 4);
  EXPECT_EQ(flx.add, 1);
  EXPECT_EQ(hlm.maxk, -1);  // determined at merger instead
  EXPECT_EQ(hlm.add, 1);
  EXPECT_EQ(hlm.activemode[1], 0);
  EXPECT_EQ(flx.activemode[2], 0);
}

// ---------------------------------------------------------------------------
// Evaluation at one instant
// ---------------------------------------------------------------------------

TEST_F(NQCTest, FactorsOnACircularOrbitAreTrivial) {
  NQCcoefs c;
  fill_garbage(&c);
  Waveform_lm_t h;
  eob_wav_hlmNQC(0.25, 5., 0., 0.08, 0., &c, &h);
  for (int k = 0; k < KMAX; k++) {
    EXPECT_EQ(h.ampli[k], 1.) << k;
    EXPECT_EQ(h.phase[k], 0.) << k;
  }
}

TEST_F(NQCTest, FactorsOnAPlunge) {
  NQCcoefs c;
  fill_garbage(&c);
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 0;
  c.activemode[1] = c.activemode[4] = 1;
  c.maxk = 4;
  c.a1[1] = 0.1, c.a2[1] = 0.2, c.a3[1] = 0.3, c.b1[1] = 0.4, c.b2[1] = 0.5, c.b3[1] = 0.6;
  c.a1[4] = -0.1, c.a2[4] = -0.2, c.a3[4] = 0., c.b1[4] = 0.3, c.b2[4] = 0.4, c.b3[4] = 0.;
  c.activemode[6] = 1;  // beyond maxk: never read

  const double r = 3., Omg = 0.2, pr = -0.1, ddotr = -0.05;
  Waveform_lm_t h;
  eob_wav_hlmNQC(0.25, r, pr, Omg, ddotr, &c, &h);

  const double p = pr / (r * Omg);
  const double c23 = std::pow(Omg, 2. / 3.);
  // (2,2): second phase basis r Omega prstar instead of Omega^(2/3) p.
  EXPECT_NEAR(h.ampli[1], 1. + 0.1 * p * p + 0.2 * ddotr / (r * Omg * Omg) + 0.3 * pr * pr * p * p, 1e-14);
  EXPECT_NEAR(h.phase[1], 0.4 * p + 0.5 * r * Omg * pr + 0.6 * c23 * pr * pr * p, 1e-14);
  EXPECT_NEAR(h.ampli[4], 1. - 0.1 * p * p - 0.2 * ddotr / (r * Omg * Omg), 1e-14);
  EXPECT_NEAR(h.phase[4], 0.3 * p + 0.4 * c23 * p, 1e-14);
  EXPECT_EQ(h.ampli[6], 1.);
  EXPECT_EQ(h.phase[6], 0.);
  EXPECT_EQ(h.ampli[0], 1.);
}

// The flux takes only the (2,2) amplitude factor, from its own function: it
// must be bitwise eob_wav_hlmNQC's, and 1 when (2,2) is not active or lies
// beyond maxk.
TEST_F(NQCTest, FluxAmplitudeFactorIsTheFullEvaluations) {
  struct Case {
    const char *what;
    int active22, maxk;
  };
  const Case cases[] = {{"active", 1, 4}, {"inactive", 0, 4}, {"beyond maxk", 1, 0}};
  const double states[][4] = {{3., -0.1, 0.2, -0.05}, {12., -1e-4, 0.02, -1e-6}, {1.8, -0.6, 0.3, 0.4}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.what);
    NQCcoefs c;
    fill_garbage(&c);
    for (int k = 0; k < KMAX; k++) c.activemode[k] = 0;
    c.activemode[1] = cs.active22;
    c.maxk = cs.maxk;
    c.a1[1] = 0.37, c.a2[1] = -2.1, c.a3[1] = 1.3e-2;
    for (const auto &s : states) {
      Waveform_lm_t h;
      eob_wav_hlmNQC(0.2, s[0], s[1], s[2], s[3], &c, &h);
      const double a = eob_wav_hlmNQC_ampli22(s[0], s[1], s[2], s[3], &c);
      EXPECT_EQ(std::memcmp(&a, &h.ampli[1], sizeof a), 0) << a << " " << h.ampli[1];
    }
  }
}

// ---------------------------------------------------------------------------
// Coefficient file
// ---------------------------------------------------------------------------

TEST_F(NQCTest, ReaderStopsAfter35CountedLinesAndSkipsBadIndices) {
  std::string text = "# k l m a1 a2 a3 b1 b2 b3\n";
  text += "35 8 9 1 1 1 1 1 1\n";  // counted, index out of range
  text += "-1 2 0 1 1 1 1 1 1\n";  // counted, index out of range
  text += "\n";                    // counted, empty
  text += "5 4 2 9 9 9 9 9 9\n";   // overwritten below
  for (int k = 0; k < 31; k++) {
    text += "# comment lines do not count\n";
    text += std::to_string(k) + " " + std::to_string(LINDEX[k]) + " " + std::to_string(MINDEX[k]) + " " +
            std::to_string(k + 0.1) + " 0.2 0.3 0.4 0.5 0.6\n";
  }
  // 35 counted lines so far: these are never read.
  for (int k = 31; k < 35; k++) text += std::to_string(k) + " 8 8 1 1 1 1 1 1\n";
  const std::string path = write_file("nqc_reader.txt", text);

  NQCcoefs c;
  fill_garbage(&c);
  for (int k = 0; k < KMAX; k++) c.activemode[k] = 0, c.a1[k] = 0.;
  c.maxk = -1;
  eob_nqc_setcoefs_fromfile(&c, path.c_str());
  EXPECT_EQ(c.maxk, 30);
  EXPECT_EQ(c.add, 1);
  for (int k = 0; k < 31; k++) {
    EXPECT_EQ(c.activemode[k], 1) << k;
    EXPECT_DOUBLE_EQ(c.a1[k], k + 0.1) << k;
  }
  for (int k = 31; k < KMAX; k++) EXPECT_EQ(c.activemode[k], 0) << k;
  EXPECT_DOUBLE_EQ(c.a2[5], 0.2);
  EXPECT_DOUBLE_EQ(c.a3[5], 0.3);
  EXPECT_DOUBLE_EQ(c.b1[5], 0.4);
  EXPECT_DOUBLE_EQ(c.b2[5], 0.5);
  EXPECT_DOUBLE_EQ(c.b3[5], 0.6);
  std::remove(path.c_str());
}

TEST_F(NQCTest, ReaderRejectsMalformedLinesAndMissingFiles) {
  // The seven-column layout of "nqc_coefs.txt" is not a coefficient file.
  const std::string path = write_file("nqc_malformed.txt",
                                      "# q=1\n"
                                      "0 2 1 0.1 0.2 0.3 0.4 0.5 0.6\n"
                                      "1 2 2 0.1 0.2 0.4 0.5\n");
  NQCcoefs c{};
  c.maxk = -1;
  try {
    eob_nqc_setcoefs_fromfile(&c, path.c_str());
    FAIL() << "malformed line accepted";
  } catch (const FatalError &e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(path), std::string::npos) << msg;
    EXPECT_NE(msg.find("line 3"), std::string::npos) << msg;
  }
  std::remove(path.c_str());

  const std::string missing = ::testing::TempDir() + "no/such/nqc_file.txt";
  try {
    eob_nqc_setcoefs_fromfile(&c, missing.c_str());
    FAIL() << "missing file accepted";
  } catch (const FatalError &e) {
    EXPECT_EQ(std::string(e.what()), "error opening file " + missing);
  }
}

// ---------------------------------------------------------------------------
// Determination at merger
// ---------------------------------------------------------------------------

// A synthetic merger stretch: smooth analytic dynamics and multipoles on a
// grid of spacing dt (after an optional non-uniform head), with the peak of
// MOmega_orb placed on sample ipk.
class NQCMergerTest : public NQCTest {
 protected:
  static constexpr double dt = 0.15;  // keeps t_NQC off the samples

  void SetUp() override {
    NQCTest::SetUp();
    par.delta_t0_sigmoid_NQC = 5.;
    par.alpha_sigmoid_NQC = 2.;
    par.output_nqc_coefs = 0;
  }

  // nhead samples with spacings 1.0, 0.95, ... precede the uniform part.
  void make(int N, int ipk, std::vector<int> modes, double nu = 0.25, int nhead = 0) {
    std::vector<double> t(N);
    double tt = 0.;
    for (int i = 0; i < N; i++) {
      t[i] = tt;
      tt += (i < nhead) ? 1.0 - 0.05 * i : dt;
    }
    dyn = Dynamics{};
    dyn.nu = nu;
    dyn.X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
    dyn.X2 = 1. - dyn.X1;
    dyn.Mbhf = 0.95;
    dyn.abhf = 0.68;
    dyn.size = N;
    dyn.time = t;
    for (auto &d : dyn.data) d.assign(N, 0.);
    const double T = t[N - 1];
    for (int i = 0; i < N; i++) {
      const double x = t[i] / T;
      dyn.data[EOB_RAD][i] = 3. - 1.5 * x;
      dyn.data[EOB_MOMG][i] = 0.12 + 0.2 * x * x;
      dyn.data[EOB_PRSTAR][i] = -0.02 - 0.08 * x * x * x;
      dyn.data[EOB_DDOTR][i] = -0.01 - 0.03 * x * x;
      const double y = t[i] - t[ipk];
      dyn.data[EOB_OMGORB][i] = 0.3 - 0.001 * y * y;
    }
    hlm = Waveform_lm{};
    hlm.size = N;
    hlm.time = t;
    for (int k = 0; k < KMAX; k++) hlm.kmask[k] = 0;
    for (int k : modes) {
      hlm.kmask[k] = 1;
      hlm.ampli[k].resize(N);
      hlm.phase[k].resize(N);
      for (int i = 0; i < N; i++) {
        hlm.ampli[k][i] = (1.4 + 0.01 * t[i]) / (LINDEX[k] * MINDEX[k]);
        hlm.phase[k][i] = 0.15 * MINDEX[k] * t[i] + 0.001 * t[i] * t[i];
      }
    }
    hnqc = hlm;
    for (int k : modes) {
      hnqc.ampli[k].assign(N, -7.);
      hnqc.phase[k].assign(N, -7.);
    }
    dyn_run = dyn;
    hlm_run = hlm;
    orig = hlm;
  }

  // Corrected amplitude (normalised), its derivative, frequency and its
  // derivative at sample j, by the stencils on [s, s + n).
  std::array<double, 4> measure(const Waveform_lm &h, int k, int j, int s, int n, double h_dt) {
    const int l = LINDEX[k];
    const double nlm = std::sqrt((double)((l + 2) * (l + 1) * l * (l - 1)));
    std::vector<double> p1(n), dp1(n), w(n), dw(n), ph(h.phase[k].begin() + s, h.phase[k].begin() + s + n);
    for (int i = 0; i < n; i++) p1[i] = std::fabs(h.ampli[k][s + i] / nlm);
    D0(p1.data(), h_dt, n, dp1.data());
    D0(ph.data(), h_dt, n, w.data());
    D0(w.data(), h_dt, n, dw.data());
    return {p1[j - s], dp1[j - s], w[j - s], dw[j - s]};
  }

  // The same, read at time tm from the splines of the whole series, for an
  // amplitude of sign `sign` in the weak field.
  std::array<double, 4> measure_at(const Waveform_lm &h, int k, double tm, double sign) {
    const int l = LINDEX[k], n = h.size;
    const double nlm = std::sqrt((double)((l + 2) * (l + 1) * l * (l - 1)));
    const double h_dt = h.time[1] - h.time[0];
    std::vector<double> p1(n), dp1(n), w(n), dw(n), ph(h.phase[k].begin(), h.phase[k].begin() + n);
    for (int i = 0; i < n; i++) p1[i] = sign * h.ampli[k][i] / nlm;
    D0(p1.data(), h_dt, n, dp1.data());
    D0(ph.data(), h_dt, n, w.data());
    D0(w.data(), h_dt, n, dw.data());
    const double *t = h.time.data();
    return {spline_value_at(t, p1.data(), n, tm), spline_value_at(t, dp1.data(), n, tm),
            spline_value_at(t, w.data(), n, tm), spline_value_at(t, dw.data(), n, tm)};
  }

  void expect_targets(const std::array<double, 4> &got, const std::array<double, 4> &want) {
    EXPECT_NEAR(got[0], want[0], 1e-10 * std::fabs(want[0]) + 1e-13);
    EXPECT_NEAR(got[1], want[1], 1e-9 * std::fabs(want[1]) + 1e-12);
    EXPECT_NEAR(got[2], want[2], 1e-10 * std::fabs(want[2]) + 1e-13);
    EXPECT_NEAR(got[3], want[3], 1e-9 * std::fabs(want[3]) + 1e-12);
  }

  std::array<double, 4> targets22() {
    std::array<double, 4> tg;
    eob_nqc_point(&dyn_run, &tg[0], &tg[1], &tg[2], &tg[3]);
    return tg;
  }

  // Matching sample of the (2,2)-only rule for a peak on sample ipk (DeltaT = 1).
  int j22(int ipk) {
    const double tNQC = dyn.time[ipk] - 1.;
    int p = 1;
    while (!(hlm.time[p] > tNQC)) p++;
    return p - 2;
  }

  void run22() { eob_wav_hlmNQC_find_a1a2a3_mrg_22(&dyn, &hlm, &hnqc, &dyn_run, &hlm_run); }

  Dynamics dyn, dyn_run;
  Waveform_lm hlm, hlm_run, hnqc, orig;
};

TEST_F(NQCMergerTest, Merger22HitsTheTargetsAtTheMatchingSample) {
  const int N = 200, ipk = 150;
  make(N, ipk, {1});
  run22();
  const int j = j22(ipk);
  ASSERT_EQ(j, ipk - 8);
  expect_targets(measure(hlm, 1, j, 0, N, dt), targets22());
  // The whole run gets the same factors; hnqc holds them.
  for (int i : {0, j, N - 1}) {
    EXPECT_DOUBLE_EQ(hlm_run.ampli[1][i], hlm.ampli[1][i]);
    EXPECT_DOUBLE_EQ(hlm_run.phase[1][i], hlm.phase[1][i]);
    EXPECT_DOUBLE_EQ(hnqc.ampli[1][i] * orig.ampli[1][i], hlm.ampli[1][i]);
    EXPECT_DOUBLE_EQ(orig.phase[1][i] - hnqc.phase[1][i], hlm.phase[1][i]);
    EXPECT_EQ(hnqc.time[i], hlm.time[i]);
  }
  EXPECT_NE(hnqc.ampli[1][j], 1.);
  EXPECT_EQ(nNegAmp[1], 0);
}

TEST_F(NQCMergerTest, DeterminedCoefficientsBecomeTheRunsMultipoleSet) {
  NQCcoefs flx{}, set{};
  NQCdata data{&flx, &set};
  NQC = &data;
  const int N = 200;
  make(N, 150, {1});
  fill_garbage(&set);
  run22();
  // Evaluated with the (2,2) basis, the set gives the factors the determination applied.
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(set.activemode[k], k == 1) << "k=" << k;
  EXPECT_EQ(set.maxk, 1);
  EXPECT_EQ(set.add, 1);
  EXPECT_EQ(set.a3[1], 0.);
  EXPECT_EQ(set.b3[1], 0.);
  for (int i : {0, 77, 160, N - 1}) {
    Waveform_lm_t f;
    eob_wav_hlmNQC(dyn.nu, dyn.data[EOB_RAD][i], dyn.data[EOB_PRSTAR][i], dyn.data[EOB_MOMG][i], dyn.data[EOB_DDOTR][i],
                   &set, &f);
    EXPECT_NEAR(f.ampli[1], hnqc.ampli[1][i], 1e-14) << "i=" << i;
    EXPECT_NEAR(f.phase[1], hnqc.phase[1][i], 1e-14) << "i=" << i;
  }

  // Higher multipoles: the modes with targets, not the others.
  make(N, 150, {0, 1, 4, 9}, 0.24);
  fill_garbage(&set);
  eob_wav_hlmNQC_find_a1a2a3_mrg_HM(&dyn, &hlm, &hnqc, &dyn_run, &hlm_run);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(set.activemode[k], k == 0 || k == 1 || k == 4) << "k=" << k;
  EXPECT_EQ(set.maxk, 4);
  EXPECT_NE(set.a1[4], 0.);
}

TEST_F(NQCMergerTest, BackwardPeakWalkSkipsTheSecondToLastSample) {
  const int N = 200;
  make(N, 150, {1});
  // Highest at N-2, but N-1 beats N-3: the last sample is the peak.
  for (int i = 0; i < N; i++) dyn.data[EOB_OMGORB][i] = 0.1 + 1e-3 * i;
  dyn.data[EOB_OMGORB][N - 2] = 1.;
  dyn.data[EOB_OMGORB][N - 1] = 0.1 + 1e-3 * (N - 2.5);
  run22();
  expect_targets(measure(hlm, 1, j22(N - 1), 0, N, dt), targets22());
}

TEST_F(NQCMergerTest, MatchingBeforeTheSecondSample) {
  // t_NQC between the first two samples: matched on the first.
  make(60, 7, {1});
  ASSERT_LT(dyn.time[7] - 1., hlm.time[1]);
  run22();
  expect_targets(measure(hlm, 1, 0, 0, 60, dt), targets22());
  // Before the grid: no matching sample.
  make(60, 3, {1});
  EXPECT_THROW(run22(), FatalError);
}

TEST_F(NQCMergerTest, ZeroBasisGivesZeroCoefficientsAndAThreeLineFile) {
  const int N = 200;
  make(N, 150, {1});
  for (Dynamics *d : {&dyn, &dyn_run}) {
    d->data[EOB_PRSTAR].assign(N, 0.);
    d->data[EOB_DDOTR].assign(N, 0.);
  }
  const std::string dir = ::testing::TempDir() + "nqc_out_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  par.output_dir = dir;
  par.output_nqc_coefs = 1;
  par.q = 1.;
  run22();
  for (int i = 0; i < N; i++) {
    ASSERT_EQ(hlm.ampli[1][i], orig.ampli[1][i]);
    ASSERT_EQ(hlm.phase[1][i], orig.phase[1][i]);
    ASSERT_EQ(hlm_run.ampli[1][i], orig.ampli[1][i]);
    ASSERT_EQ(hnqc.ampli[1][i], 1.);
  }
  std::ifstream in(dir + "/nqc_coefs.txt");
  ASSERT_TRUE(in.is_open());
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("# q=1.000000e+00 chizA=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("# M=", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "1 2 2 0.000000e+00 0.000000e+00 0.000000e+00 0.000000e+00");
  std::remove((dir + "/nqc_coefs.txt").c_str());

  // An output directory that does not exist is reported.
  par.output_dir = dir + "/missing";
  EXPECT_THROW(run22(), FatalError);
  rmdir(dir.c_str());
}

TEST_F(NQCMergerTest, NonFiniteCoefficientsNameTheMode) {
  const int N = 200, ipk = 150;
  make(N, ipk, {1});
  dyn.data[EOB_PRSTAR][j22(ipk)] = NAN;
  try {
    run22();
    FAIL() << "non-finite coefficients accepted";
  } catch (const FatalError &e) {
    EXPECT_NE(std::string(e.what()).find("(2,2)"), std::string::npos) << e.what();
  }
}

TEST_F(NQCMergerTest, NonCircularRunsAreDampedBeforeT0Only) {
  const int N = 200, ipk = 150;
  make(N, ipk, {1});
  run22();
  const Waveform_lm circ = hnqc;
  const int j = j22(ipk);
  // Circular: the factors are not switched off early.
  EXPECT_GT(std::fabs(circ.ampli[1][0] - 1.), 1e-4);

  make(N, ipk, {1});
  dyn_run.ecc = 0.1;
  run22();
  EXPECT_NEAR(hnqc.ampli[1][j], circ.ampli[1][j], 1e-14);
  EXPECT_NEAR(hnqc.phase[1][j], circ.phase[1][j], 1e-14);
  EXPECT_NEAR(hnqc.ampli[1][0], 1., 1e-12);
  EXPECT_NEAR(hnqc.phase[1][0], 0., 1e-12);
  EXPECT_NEAR(hlm_run.ampli[1][0], orig.ampli[1][0], 1e-12);

  make(N, ipk, {1});
  dyn_run.r_hyp = 100.;
  run22();
  EXPECT_NEAR(hnqc.ampli[1][0], 1., 1e-12);
}

TEST_F(NQCMergerTest, WholeRunUsesTheSpacingAroundTheMatchingSample) {
  // A non-uniform head of 30 samples, then the uniform plunge.
  const int N = 230, nhead = 30, ipk = 180;
  make(N, ipk, {1}, 0.25, nhead);
  eob_wav_hlmNQC_find_a1a2a3(&dyn_run, &hlm_run, &hnqc);
  const int j = j22(ipk);
  expect_targets(measure(hlm_run, 1, j, nhead, N - nhead, dt), targets22());
  EXPECT_EQ(hnqc.time[5], hlm_run.time[5]);

  // The whole-run peak is the first largest value.
  make(N, ipk, {1});
  dyn_run.data[EOB_OMGORB][ipk + 10] = dyn_run.data[EOB_OMGORB][ipk];
  eob_wav_hlmNQC_find_a1a2a3(&dyn_run, &hlm_run, &hnqc);
  expect_targets(measure(hlm_run, 1, j22(ipk), 0, N, dt), targets22());
}

TEST_F(NQCMergerTest, HyperbolicFactorsActInThePlungeOnly) {
  // An approach from r = 20 M: the factors fade out beyond the last sample
  // outside 10 M, and are gone beyond the last one outside 15 M. The
  // model's own damping leaves them nearly whole over this short grid.
  const int N = 230, ipk = 180;
  par.delta_t0_sigmoid_NQC = 100.;
  par.alpha_sigmoid_NQC = 0.02;
  auto run = [&](double ecc, double r_hyp) {
    make(N, ipk, {1});
    const double T = dyn_run.time[N - 1];
    for (int i = 0; i < N; i++) dyn_run.data[EOB_RAD][i] = 20. - 18.5 * dyn_run.time[i] / T;
    dyn_run.ecc = ecc;
    dyn_run.r_hyp = r_hyp;
    eob_wav_hlmNQC_find_a1a2a3(&dyn_run, &hlm_run, &hnqc);
  };
  run(0.1, 0.);
  const Waveform_lm damped = hlm_run;
  run(0., 100.);
  const double *r = dyn_run.data[EOB_RAD].data();
  int i_on = N - 2, i_off = N - 2;
  while (!(r[i_on] > 10.)) i_on--;
  while (!(r[i_off] > 15.)) i_off--;
  const int j = j22(ipk);
  ASSERT_TRUE(0 < i_off && i_off < i_on && i_on < j);

  // From the plunge on, as the damping alone gives.
  for (int i = i_on; i < N; i++) {
    ASSERT_EQ(hlm_run.ampli[1][i], damped.ampli[1][i]) << i;
    ASSERT_EQ(hlm_run.phase[1][i], damped.phase[1][i]) << i;
  }
  // Before the approach: no amplitude factor, no frequency correction (the
  // phase keeps the correction it has where the plunge begins).
  const double dphi_on = hnqc.phase[1][i_on];
  EXPECT_GT(std::fabs(dphi_on), 1e-3);
  for (int i = 0; i <= i_off; i++) {
    ASSERT_EQ(hlm_run.ampli[1][i], orig.ampli[1][i]) << i;
    ASSERT_NEAR(orig.phase[1][i] - hlm_run.phase[1][i], dphi_on, 1e-12) << i;
  }
  EXPECT_GT(std::fabs(damped.ampli[1][0] / orig.ampli[1][0] - 1.), 1e-3);
  // In between, the factor moves monotonically from 1 to its plunge value.
  for (int i = i_off; i < i_on; i++) {
    const double f0 = hnqc.ampli[1][i] - 1., f1 = hnqc.ampli[1][i + 1] - 1.;
    EXPECT_LE(std::fabs(f0), std::fabs(f1) + 1e-15) << i;
  }
}

TEST_F(NQCMergerTest, HigherMultipolesHitTheirTargets) {
  const int N = 260, ipk = 150;
  const double nu = 0.24;  // q ~ 1.5: odd-m modes carry signal
  par.use_spins = 0;
  // (5,1), k = 9, has no targets. (3,2) is negative, as its weak-field
  // amplitude is; the first sample of (3,3) is turned over, which must not
  // change its sign.
  make(N, ipk, {0, 1, 3, 4, 9}, nu);
  for (Waveform_lm *h : {&hlm, &hlm_run, &orig})
    for (auto &a : h->ampli[3]) a = -a;
  hlm_run.ampli[4][0] = -hlm_run.ampli[4][0];
  eob_wav_hlmNQC_find_a1a2a3_mrg_HM(&dyn, &hlm, &hnqc, &dyn_run, &hlm_run);

  double A[KMAX] = {0}, dA[KMAX] = {0}, w[KMAX] = {0}, dw[KMAX] = {0}, Dt[KMAX];
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sr[KMAX], si[KMAX];
  QNMHybridFitCab_HM(nu, dyn_run.X1, dyn_run.X2, 0., 0., 0., dyn_run.Mbhf, dyn_run.abhf, a1, a2, a3, a4, b1, b2, b3, b4,
                     sr, si);
  for (int k : {0, 3}) {
    const double nlm = k == 0 ? std::sqrt(24.) : std::sqrt(120.);
    eob_nqc_point_postpeak(dyn_run.Mbhf, a1[k] / nlm, a2[k], a3[k], a4[k] / nlm, b1[k], b2[k], b3[k], b4[k], sr[k],
                           si[k], &A[k], &dA[k], &w[k], &dw[k]);
  }
  eob_nqc_point_HM(&dyn_run, A, dA, w, dw);
  eob_nqc_deltat_lm(&dyn_run, Dt);

  // Each mode meets its targets at its matching time itself, between samples,
  // with its weak-field sign.
  const double tNQC = dyn.time[ipk] - 1.;
  for (int k : {0, 1, 3, 4}) {
    SCOPED_TRACE(k);
    const double tmatch = tNQC + Dt[k];
    ASSERT_GT(tmatch, hlm.time[3]);
    ASSERT_LT(tmatch, hlm.time[N - 4]);
    const double sign = k == 3 ? -1. : 1.;
    expect_targets(measure_at(hlm, k, tmatch, sign), {A[k], dA[k], w[k], dw[k]});
  }
  // Second bases Omega^(2/3) times the first for (2,1) (amplitude and phase)
  // and (3,3) (phase): the correction divided by the first basis is linear in Omega^(2/3).
  auto linear_in_c = [&](const std::vector<double> &f, bool by_n1) {
    double y[3], c[3];
    const int is[3] = {20, 90, 170};
    for (int m = 0; m < 3; m++) {
      const int i = is[m];
      const double r = dyn.data[EOB_RAD][i], Om = dyn.data[EOB_MOMG][i], pr = dyn.data[EOB_PRSTAR][i];
      const double n4 = pr / (r * Om);
      y[m] = by_n1 ? (f[i] - 1.) / (n4 * n4) : f[i] / n4;
      c[m] = std::cbrt(Om * Om);
    }
    const double s1 = (y[1] - y[0]) / (c[1] - c[0]), s2 = (y[2] - y[1]) / (c[2] - c[1]);
    EXPECT_NEAR(s1, s2, 1e-9 * std::fabs(s1));
    EXPECT_GT(std::fabs(s1), 0.);
  };
  linear_in_c(hnqc.ampli[0], true);
  linear_in_c(hnqc.phase[0], false);
  linear_in_c(hnqc.phase[4], false);

  EXPECT_EQ(nNegAmp[3], 1);
  EXPECT_EQ(nNegAmp[4], 0);
  EXPECT_EQ(nNegAmp[1], 0);
  // A mode without targets keeps its amplitude and phase.
  for (int i = 0; i < N; i++) {
    ASSERT_EQ(hlm.ampli[9][i], orig.ampli[9][i]);
    ASSERT_EQ(hlm_run.phase[9][i], orig.phase[9][i]);
    ASSERT_EQ(hnqc.ampli[9][i], 1.);
    ASSERT_EQ(hnqc.phase[9][i], 0.);
  }
}

TEST_F(NQCMergerTest, EccentricHigherMultipolesChooseTheirSecondBases) {
  // Ratio of the correction to its first basis at three late samples, where
  // the damping is 1: it is linear in the second basis over the first.
  auto slopes_agree = [&](const std::vector<double> &f, bool ampli, bool by_c) {
    double y[3], X[3];
    const int is[3] = {125, 160, 195};
    for (int m = 0; m < 3; m++) {
      const int i = is[m];
      const double r = dyn.data[EOB_RAD][i], Om = dyn.data[EOB_MOMG][i], pr = dyn.data[EOB_PRSTAR][i];
      const double n4 = pr / (r * Om);
      y[m] = ampli ? (f[i] - 1.) / (n4 * n4) : f[i] / n4;
      X[m] = by_c ? std::cbrt(Om * Om) : (ampli ? dyn.data[EOB_DDOTR][i] / (r * Om * Om) / (n4 * n4) : r * r * Om * Om);
    }
    const double s1 = (y[1] - y[0]) / (X[1] - X[0]), s2 = (y[2] - y[1]) / (X[2] - X[1]);
    return std::fabs(s1 - s2) < 1e-9 * std::fabs(s1);
  };
  struct Case {
    double chi;
    bool c33;  // (3,3) takes Omega^(2/3) n4 only when a spin is not positive
  } cases[] = {{0., true}, {-0.1, true}, {0.1, false}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(testing::Message() << "chi = " << cs.chi);
    make(200, 150, {3, 4}, 0.24);
    par.alpha_sigmoid_NQC = 50.;
    dyn_run.ecc = 0.1;
    dyn_run.chi1 = 0.1;
    dyn_run.chi2 = cs.chi;
    eob_wav_hlmNQC_find_a1a2a3_mrg_HM(&dyn, &hlm, &hnqc, &dyn_run, &hlm_run);
    // (3,2): both second bases replaced whatever the spins.
    EXPECT_TRUE(slopes_agree(hnqc.ampli[3], true, true));
    EXPECT_TRUE(slopes_agree(hnqc.phase[3], false, true));
    EXPECT_EQ(slopes_agree(hnqc.phase[4], false, true), cs.c33);
    EXPECT_EQ(slopes_agree(hnqc.phase[4], false, false), !cs.c33);
    EXPECT_TRUE(slopes_agree(hnqc.ampli[4], true, false));
  }
}

}  // namespace
