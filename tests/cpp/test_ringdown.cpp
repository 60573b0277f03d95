// Ringdown template and its attachment to the multipoles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QuorvelinS.h"

namespace {

// Template coefficients built from physical quantities the way the QNM fits build them.
struct Built {
  double a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai;
};
Built build(double Amrg, double alpha1, double alpha21, double c3A, double c3phi, double c4phi, double omega1,
            double Domg) {
  Built c;
  c.a2 = alpha21 / 2.;
  c.a3 = c3A;
  c.a1 = Amrg * alpha1 * std::cosh(c3A) * std::cosh(c3A) / c.a2;
  c.a4 = Amrg - c.a1 * std::tanh(c3A);
  c.b2 = alpha21;
  c.b3 = c3phi;
  c.b4 = c4phi;
  c.b1 = Domg * (1. + c3phi + c4phi) / ((c3phi + 2. * c4phi) * alpha21);
  c.sigmar = alpha1;
  c.sigmai = omega1;
  return c;
}
void tmpl(const Built &c, double x, double *psi) {
  eob_wav_ringdown_template(x, c.a1, c.a2, c.a3, c.a4, c.b1, c.b2, c.b3, c.b4, c.sigmar, c.sigmai, psi);
}

TEST(RingdownTemplate, MatchesMergerValuesAndQNMBehaviour) {
  const double Amrg = 1.5, alpha1 = 0.0889, alpha21 = 0.183, omega1 = 0.3737, Domg = 0.11;
  const Built c = build(Amrg, alpha1, alpha21, -0.56, 3.84, 1.47, omega1, Domg);
  double psi[2], psp[2], psm[2];

  tmpl(c, 0., psi);
  EXPECT_NEAR(psi[0], Amrg, 1e-14);
  EXPECT_EQ(psi[1], 0.);

  // Amplitude stationary at merger, frequency sigmai - Domg there.
  const double h = 1e-5;
  tmpl(c, h, psp);
  tmpl(c, -h, psm);
  EXPECT_NEAR((psp[0] - psm[0]) / (2. * h), 0., 1e-8);
  EXPECT_NEAR((psp[1] - psm[1]) / (2. * h), omega1 - Domg, 1e-8);

  // Late times: frequency omega1, amplitude decaying at alpha1.
  const double x = 400.;
  tmpl(c, x + h, psp);
  tmpl(c, x - h, psm);
  EXPECT_NEAR((psp[1] - psm[1]) / (2. * h), omega1, 1e-8);
  EXPECT_NEAR(std::log(psp[0] / psm[0]) / (2. * h), -alpha1, 1e-7);

  // A mode without coefficients.
  eob_wav_ringdown_template(12., 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, psi);
  EXPECT_EQ(psi[0], 0.);
  EXPECT_EQ(psi[1], 0.);
}

// A merger stretch by hand: uniform times, a peak of MOmega_orb at sample
// ipk, smooth multipoles extended by ringdown samples.
class RingdownTest : public ::testing::Test {
 protected:
  static constexpr double dt = 0.4;  // keeps merger times off the samples
  void SetUp() override {
    par = EOBParameters{};
    par.use_spins = 0;
    EOBPars = &par;
    for (int k = 0; k < KMAX; k++) nNegAmp[k] = 0;
  }
  void TearDown() override { EOBPars = nullptr; }

  // Nd dynamics samples with the peak at ipk, N multipole samples.
  void make(int Nd, int ipk, int N, std::vector<int> modes) {
    dyn = Dynamics{};
    dyn.nu = 0.25, dyn.X1 = dyn.X2 = 0.5, dyn.chi1 = dyn.chi2 = 0., dyn.a1 = dyn.a2 = 0.;
    dyn.Mbhf = 0.95, dyn.abhf = 0.69;
    dyn.dt = dt;
    dyn.size = Nd;
    dyn.time.resize(Nd);
    for (auto &d : dyn.data) d.assign(Nd, 0.);
    for (int i = 0; i < Nd; i++) {
      dyn.time[i] = 100. + i * dt;
      const double x = (i - ipk) * dt;
      dyn.data[EOB_OMGORB][i] = 0.15 - 0.01 * x * x;  // vertex on sample ipk
    }
    hlm = Waveform_lm{};
    hlm.size = N;
    hlm.time.resize(N);
    for (int i = 0; i < N; i++) hlm.time[i] = 100. + i * dt;
    for (int k = 0; k < KMAX; k++) hlm.kmask[k] = 0;
    for (int k : modes) {
      hlm.kmask[k] = 1;
      hlm.ampli[k].resize(N);
      hlm.phase[k].resize(N);
      for (int i = 0; i < N; i++) {
        hlm.ampli[k][i] = 0.4 + 0.001 * i;
        hlm.phase[k][i] = 0.1 * MINDEX[k] * hlm.time[i];
      }
    }
    before = hlm;
  }

  void hm_coefs(double *a1, double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4,
                double *sr, double *si) {
    QNMHybridFitCab_HM(dyn.nu, dyn.X1, dyn.X2, dyn.chi1, dyn.chi2, dyn.a1 + dyn.a2, dyn.Mbhf, dyn.abhf, a1, a2, a3, a4,
                       b1, b2, b3, b4, sr, si);
  }

  EOBParameters par;
  Dynamics dyn;
  Waveform_lm hlm, before;
};

TEST_F(RingdownTest, HMAttachesFourStepsAfterMergerKeepingThePhase) {
  const int Nd = 60, ipk = 50, N = 160;
  make(Nd, ipk, N, {0, 1});
  nNegAmp[1] = 1;
  eob_wav_ringdown_HM(&dyn, &hlm);

  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sr[KMAX], si[KMAX];
  hm_coefs(a1, a2, a3, a4, b1, b2, b3, b4, sr, si);
  const double Mbh = dyn.Mbhf;

  // (2,2): merger 3 M before the peak (DeltaT = 1), between samples; matched
  // dn = floor(4/0.95) = 4 steps later, where the phase keeps its value. The
  // (2,2) template also covers the step before the matching time.
  const int k = 1;
  const double tm = hlm.time[ipk] - 3., trng = tm + 4 * dt;
  const int jrng = ipk - 5;  // t = 118, 1.5 steps before trng = 118.6 (to rounding)
  for (int j = 0; j < jrng; j++) {
    ASSERT_EQ(hlm.phase[k][j], before.phase[k][j]) << j;
    ASSERT_EQ(hlm.ampli[k][j], before.ampli[k][j]) << j;
  }
  double psi[2], psm[2];
  eob_wav_ringdown_template((trng - tm) / Mbh, a1[k], a2[k], a3[k], a4[k], b1[k], b2[k], b3[k], b4[k], sr[k], si[k],
                            psm);
  // The synthetic phase is linear: its spline at trng is exact.
  const double Dphi = psm[1] - 0.1 * MINDEX[k] * trng;
  for (int j : {jrng, jrng + 1, N - 1}) {
    eob_wav_ringdown_template((hlm.time[j] - tm) / Mbh, a1[k], a2[k], a3[k], a4[k], b1[k], b2[k], b3[k], b4[k], sr[k],
                              si[k], psi);
    EXPECT_NEAR(hlm.phase[k][j], psi[1] - Dphi, 1e-11) << j;
    EXPECT_NEAR(hlm.ampli[k][j], -psi[0], 1e-14) << j;  // sign from nNegAmp
    EXPECT_LT(hlm.ampli[k][j], 0.);
  }

  // (2,1) merges about 5.8 M after (2,2): its matching time would lie past
  // the dynamics and is held at the last dynamics sample, which keeps its phase.
  EXPECT_EQ(hlm.phase[0][Nd - 1], before.phase[0][Nd - 1]);
  EXPECT_EQ(hlm.phase[0][Nd - 2], before.phase[0][Nd - 2]);
  EXPECT_EQ(hlm.phase[0][N - 1], before.phase[0][Nd - 1]);
  EXPECT_EQ(hlm.ampli[0][N - 1], 0.);  // equal masses and spins: (2,1) has no ringdown
}

// On the 0.5 M merger grid built from the peak time, the (2,2) matching time
// 1 M before the peak is a sample, whatever rounding does: the template
// starts one sample before it, and keeps the phase of the matching sample.
TEST_F(RingdownTest, HMMatchingOnAGridSampleStartsThere) {
  const int Nd = 60, ipk = 50, N = 160;
  for (double Mbh : {0.93, 0.951, 0.9617, 0.97, 0.9833}) {
    for (int k = 0; k < 40; k++) {
      make(Nd, ipk, N, {1});
      const double t0 = 1000. + 0.37 * k;
      for (int i = 0; i < N; i++) hlm.time[i] = before.time[i] = t0 + 0.5 * i;
      for (int i = 0; i < Nd; i++) dyn.time[i] = hlm.time[i];
      dyn.tOmg_pk = t0 - 8. + 0.5 * 16 + (ipk - 16) * 0.5;  // the peak as the run has it
      dyn.dt = 0.5;
      dyn.Mbhf = Mbh;
      eob_wav_ringdown_HM(&dyn, &hlm);
      ASSERT_EQ(hlm.ampli[1][ipk - 4], before.ampli[1][ipk - 4]) << "Mbh " << Mbh << ", t0 " << t0;
      ASSERT_NE(hlm.ampli[1][ipk - 3], before.ampli[1][ipk - 3]) << "Mbh " << Mbh << ", t0 " << t0;
      ASSERT_NEAR(hlm.phase[1][ipk - 2], before.phase[1][ipk - 2], 1e-12) << "Mbh " << Mbh << ", t0 " << t0;
    }
  }
}

// The matching times count from the run's peak time, not from the samples:
// samples moved by a millionth of an M change the attached phases at equal
// times by a millionth of the frequency mismatch at the matching time (up to
// 0.5 between these synthetic phases and the templates), not by a step.
TEST_F(RingdownTest, HMIndependentOfWhereTheSamplesFall) {
  const int Nd = 60, ipk = 50, N = 160;
  std::vector<Waveform_lm> out;
  const double t0 = 1000.;
  for (double shift : {0., 1e-6, -1e-6}) {
    make(Nd, ipk, N, {0, 1, 3, 4, 8});
    for (int i = 0; i < N; i++) hlm.time[i] = t0 + shift + 0.5 * i;
    for (int i = 0; i < Nd; i++) dyn.time[i] = hlm.time[i];
    for (int k : {0, 1, 3, 4, 8})
      for (int i = 0; i < N; i++) hlm.phase[k][i] = 0.1 * MINDEX[k] * hlm.time[i];
    dyn.tOmg_pk = t0 + 0.5 * ipk;
    dyn.dt = 0.5;
    dyn.chi1 = dyn.a1 = 0.3;  // spins so that the odd modes have ringdowns
    dyn.X1 = 0.6, dyn.X2 = 0.4, dyn.nu = 0.24;
    eob_wav_ringdown_HM(&dyn, &hlm);
    out.push_back(hlm);
  }
  for (size_t r = 1; r < out.size(); r++) {
    const Waveform_lm &a = out[0], &b = out[r];
    for (int k : {0, 1, 3, 4, 8}) {
      double worst = 0.;
      for (int i = 4; i < Nd - 4; i++)  // samples within the dynamics, away from the ends
        worst = std::max(worst, std::fabs(spline_value_at(b.time.data(), b.phase[k].data(), N, a.time[i]) -
                                          a.phase[k][i]));
      EXPECT_LE(worst, 5e-7) << "mode " << k << ", samples moved by " << (r == 1 ? 1e-6 : -1e-6);
    }
  }
}

TEST_F(RingdownTest, HMMatchingAtTheFirstSampleStaysInside) {
  make(1, 0, 40, {1});
  eob_wav_ringdown_HM(&dyn, &hlm);
  // index_rng = 0: the template starts at sample 0 itself.
  EXPECT_EQ(hlm.phase[1][0], before.phase[1][0]);
  EXPECT_NE(hlm.ampli[1][0], before.ampli[1][0]);
}

TEST_F(RingdownTest, RemnantMassMustBeFiniteAndPositive) {
  for (double M : {0., -0.9, (double)NAN, (double)INFINITY}) {
    make(60, 50, 160, {1});
    dyn.Mbhf = M;
    for (auto fn : {eob_wav_ringdown_HM, eob_wav_ringdown_v1}) {
      try {
        fn(&dyn, &hlm);
        ADD_FAILURE() << "accepted Mbhf = " << M;
      } catch (const FatalError &e) {
        EXPECT_NE(std::string(e.what()).find("Mbhf"), std::string::npos) << e.what();
      }
    }
  }
}

TEST_F(RingdownTest, V1MatchesTwoSamplesBeforeTheMatchingTime) {
  const int Nd = 60, ipk = 50, N = 160;
  make(Nd, ipk, N, {1});
  eob_wav_ringdown_v1(&dyn, &hlm);

  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sr[KMAX], si[KMAX];
  QNMHybridFitCab(dyn.nu, dyn.X1, dyn.X2, dyn.chi1, dyn.chi2, 0., dyn.Mbhf, dyn.abhf, a1, a2, a3, a4, b1, b2, b3, b4,
                  sr, si);
  const double Mbh = dyn.Mbhf;
  // Peak refined exactly onto the parabola's vertex; matching at t_pk - DeltaT = t_pk - 1,
  // first sample past it is ipk - 2, the matching sample two before.
  const int k = 1, idx = ipk - 4;
  const double tmrg = hlm.time[ipk] / Mbh - 3. / Mbh;
  EXPECT_EQ(hlm.phase[k][idx], before.phase[k][idx]);
  EXPECT_EQ(hlm.phase[k][idx - 1], before.phase[k][idx - 1]);
  EXPECT_EQ(hlm.ampli[k][idx - 1], before.ampli[k][idx - 1]);
  double psi[2];
  eob_wav_ringdown_template(hlm.time[idx] / Mbh - tmrg, a1[k], a2[k], a3[k], a4[k], b1[k], b2[k], b3[k], b4[k], sr[k],
                            si[k], psi);
  EXPECT_NEAR(hlm.ampli[k][idx], psi[0], 1e-12);
  EXPECT_LT(hlm.ampli[k][N - 1], 0.1 * hlm.ampli[k][idx]);  // decayed
}

// (2,1) and (3,3) merge after (2,2) by their nu-dependent delays: at nu = 0.2
// about 6.24 M and 4.12 M, so they match 12 and 6 samples after the peak.
TEST_F(RingdownTest, V1DelaysTheMergerOfTwoOneAndThreeThree) {
  const int Nd = 60, ipk = 30, N = 160;
  make(Nd, ipk, N, {0, 1, 4});
  dyn.nu = 0.2;
  dyn.X1 = 0.5 * (1. + std::sqrt(0.2));
  dyn.X2 = 1. - dyn.X1;
  eob_wav_ringdown_v1(&dyn, &hlm);
  const struct { int k, idx; } cases[] = {{1, ipk - 4}, {0, ipk + 12}, {4, ipk + 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(hlm.phase[c.k][c.idx], before.phase[c.k][c.idx]);
    EXPECT_EQ(hlm.phase[c.k][c.idx - 1], before.phase[c.k][c.idx - 1]);
    EXPECT_EQ(hlm.ampli[c.k][c.idx - 1], before.ampli[c.k][c.idx - 1]);
    EXPECT_NE(hlm.ampli[c.k][c.idx], before.ampli[c.k][c.idx]);
    EXPECT_NE(hlm.phase[c.k][c.idx + 1], before.phase[c.k][c.idx + 1]);
  }
}

// Uniform stepping leaves 0.5 M samples up to the one that saw the frequency
// fall and 0.1 M ones after it: the seven-point formula for spacing 0.1 would
// misplace the peak, the spline through the samples does not.
TEST_F(RingdownTest, V1PeakFromSamplesOfTwoSpacings) {
  const int Nd = 80, ipk = 40, N = 200;
  make(Nd, ipk, N, {1});
  for (int i = 0; i < N; i++)
    hlm.time[i] = before.time[i] = 100. + ((i <= ipk + 1) ? 0.5 * i : 0.5 * (ipk + 1) + 0.1 * (i - ipk - 1));
  const double tpk = hlm.time[ipk] + 0.17;
  for (int i = 0; i < Nd; i++) {
    dyn.time[i] = hlm.time[i];
    dyn.data[EOB_OMGORB][i] = 0.15 - 0.01 * (dyn.time[i] - tpk) * (dyn.time[i] - tpk);
  }
  dyn.dt = 0.1;
  eob_wav_ringdown_v1(&dyn, &hlm);

  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sr[KMAX], si[KMAX];
  QNMHybridFitCab(dyn.nu, dyn.X1, dyn.X2, dyn.chi1, dyn.chi2, 0., dyn.Mbhf, dyn.abhf, a1, a2, a3, a4, b1, b2, b3, b4,
                  sr, si);
  const int k = 1;
  const double Mbh = dyn.Mbhf;
  // Late in the ringdown the amplitude decays at a fixed rate from the merger time.
  auto amplitude = [&](double tOmg_pk) {
    double psi[2];
    eob_wav_ringdown_template(hlm.time[N - 1] / Mbh - (tOmg_pk - 3.) / Mbh, a1[k], a2[k], a3[k], a4[k], b1[k], b2[k],
                              b3[k], b4[k], sr[k], si[k], psi);
    return psi[0];
  };
  EXPECT_NEAR(hlm.ampli[k][N - 1], amplitude(tpk), 1e-8 * amplitude(tpk));
  double f[7];
  for (int i = 0; i < 7; i++) f[i] = dyn.data[EOB_OMGORB][ipk - 3 + i];
  EXPECT_GT(std::fabs(amplitude(find_max(7, 0.1, dyn.time[ipk], f, nullptr)) / amplitude(tpk) - 1.), 1e-3);
}

TEST_F(RingdownTest, V1PeakAtTheEndOfTheDynamicsIsExtrapolated) {
  const int Nd = 60, N = 160;
  make(Nd, Nd - 1, N, {1});
  eob_wav_ringdown_v1(&dyn, &hlm);
  for (int j = 0; j < N; j++) ASSERT_TRUE(std::isfinite(hlm.ampli[1][j]) && std::isfinite(hlm.phase[1][j])) << j;
  // A peak among the first three samples leaves no room for the seven-point refinement.
  make(Nd, 1, N, {1});
  for (int i = 0; i < Nd; i++) dyn.data[EOB_OMGORB][i] = (i <= 1) ? 0.2 : 0.1 - 1e-3 * i;
  EXPECT_THROW(eob_wav_ringdown_v1(&dyn, &hlm), FatalError);
}

}  // namespace
