// Quasi-circular initial data: start radius, circular momenta, post-adiabatic
// radial momentum, and the root searches behind them.
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "QuorvelinS.h"

namespace {

// A binary set up by hand, the way the derived-parameter step would.
class InitialDataTest : public ::testing::Test {
 protected:
  EOBParameters pars{};
  Dynamics dyn{};

  void SetUp() override {
    gsl_set_error_handler_off();
    EOBPars = &pars;
    pars.a6c = 30.;
    pars.nqc_coefs_flx = NQC_FLX_NONE;
    pars.use_flm = USEFLM_SSLO;
    eob_wav_flm = eob_wav_flm_v1;
    eob_wav_flm_s = eob_wav_flm_s_SSLO;
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
    binary(1., 0., 0., false);
  }

  void TearDown() override { EOBPars = nullptr; }

  void binary(double q, double chi1, double chi2, bool spins) {
    binary_nu(q / ((1. + q) * (1. + q)), chi1, chi2, spins);
  }

  void binary_nu(double nu, double chi1, double chi2, bool spins) {
    const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
    const double X2 = 1. - X1;
    dyn.nu = pars.nu = nu;
    dyn.X1 = pars.X1 = X1;
    dyn.X2 = pars.X2 = X2;
    dyn.chi1 = pars.chi1 = chi1;
    dyn.chi2 = pars.chi2 = chi2;
    dyn.S1 = X1 * X1 * chi1;
    dyn.S2 = X2 * X2 * chi2;
    dyn.a1 = X1 * chi1;
    dyn.a2 = X2 * chi2;
    dyn.S = dyn.S1 + dyn.S2;
    dyn.Sstar = X2 * dyn.a1 + X1 * dyn.a2;
    dyn.aK2 = (dyn.a1 + dyn.a2) * (dyn.a1 + dyn.a2);
    dyn.C_Q1 = dyn.C_Q2 = dyn.C_Oct1 = dyn.C_Oct2 = dyn.C_Hex1 = dyn.C_Hex2 = 1.;
    dyn.cN3LO = 45.;
    dyn.use_tidal = pars.use_tidal = TIDES_OFF;
    dyn.use_spins = pars.use_spins = spins ? 1 : 0;
    for (int &f : pars.firstcall) f = 1;  // new nu and c3 for the coefficient caches
  }
};

TEST(InitialRadius, KeplerLawHolds) {
  for (double f0 : {1e-4, 0.0035, 0.01, 0.05}) {
    const double r0 = eob_dyn_r0_Kepler(f0);
    const double w = Pi * f0;
    EXPECT_NEAR(w * w * r0 * r0 * r0, 1., 1e-14) << "f0 = " << f0;
  }
}

// Test-mass limit: circular Schwarzschild orbit, and no flux, so no drift.
TEST_F(InitialDataTest, TestMassLimitIsSchwarzschildCircular) {
  binary_nu(0., 0., 0., false);
  for (double r0 : {14., 20., 50.}) {
    double y[EOB_ID_NVARS];
    eob_dyn_ic(r0, &dyn, y);
    const double j = r0 / std::sqrt(r0 - 3.);
    EXPECT_EQ(y[EOB_ID_RAD], r0);
    EXPECT_EQ(y[EOB_ID_PHI], 0.);
    EXPECT_NEAR(y[EOB_ID_J], j, 1e-12 * j);
    EXPECT_EQ(y[EOB_ID_PRSTAR], 0.);
    EXPECT_EQ(y[EOB_ID_PR], 0.);
    EXPECT_EQ(y[EOB_ID_PPHI], y[EOB_ID_J]);
    EXPECT_EQ(y[EOB_ID_E0], 1.);
    EXPECT_NEAR(y[EOB_ID_OMGJ], std::pow(r0, -1.5), 1e-12 * std::pow(r0, -1.5));
  }
}

// Equal masses far apart: close to the Schwarzschild-like circular values,
// falling inwards at the quadrupole rate.
TEST_F(InitialDataTest, EqualMassAtLargeRadiusIsNearlyCircular) {
  const double nu = 0.25, r0 = 50.;
  double y[EOB_ID_NVARS];
  eob_dyn_ic(r0, &dyn, y);

  const double j2_schw = r0 * r0 / (r0 - 3.);
  EXPECT_NEAR(y[EOB_ID_J] * y[EOB_ID_J] / j2_schw, 1., 1e-3);
  const double Heff_schw = (1. - 2. / r0) / std::sqrt(1. - 3. / r0);
  const double E_schw = std::sqrt(1. + 2. * nu * (Heff_schw - 1.));
  EXPECT_NEAR(y[EOB_ID_E0], E_schw, 1e-6);
  EXPECT_LT(y[EOB_ID_E0], 1.);  // bound orbit
  EXPECT_NEAR(y[EOB_ID_OMGJ] * std::pow(r0, 1.5), 1., 1e-2);

  // dr/dt = -(64/5) nu / r^3 at leading order; pr* ~ dr/dt here.
  const double rdot_quadrupole = -64. / 5. * nu / (r0 * r0 * r0);
  EXPECT_LT(y[EOB_ID_PRSTAR], 0.);
  EXPECT_LT(y[EOB_ID_PR], 0.);
  EXPECT_NEAR(y[EOB_ID_PRSTAR] / rdot_quadrupole, 1., 0.2);
  // The correction of the angular momentum is of second order in pr*.
  EXPECT_NEAR(y[EOB_ID_PPHI] / y[EOB_ID_J], 1., 1e-5);
  EXPECT_NE(y[EOB_ID_PPHI], y[EOB_ID_J]);
}

// The spinning construction at zero spins reproduces the nonspinning one,
// up to the bisection tolerance and the horizon-flux variant.
TEST_F(InitialDataTest, SpinningDataAtZeroSpinMatchNonspinning) {
  for (double q : {1., 2., 5.}) {
    for (double r0 : {14., 25.}) {
      binary(q, 0., 0., false);
      double y[EOB_ID_NVARS];
      eob_dyn_ic(r0, &dyn, y);
      binary(q, 0., 0., true);
      double ys[EOB_ID_NVARS];
      eob_dyn_ic_s(r0, &dyn, ys);

      SCOPED_TRACE("q = " + std::to_string(q) + ", r0 = " + std::to_string(r0));
      EXPECT_EQ(ys[EOB_ID_RAD], r0);
      EXPECT_EQ(ys[EOB_ID_PHI], 0.);
      EXPECT_NEAR(ys[EOB_ID_J], y[EOB_ID_J], 1e-12 * y[EOB_ID_J]);
      EXPECT_NEAR(ys[EOB_ID_E0], y[EOB_ID_E0], 1e-13);
      EXPECT_NEAR(ys[EOB_ID_OMGJ], y[EOB_ID_OMGJ], 1e-12 * y[EOB_ID_OMGJ]);
      // The two horizon fluxes differ by up to 1e-5 of the flux at r = 14.
      EXPECT_NEAR(ys[EOB_ID_PRSTAR], y[EOB_ID_PRSTAR], 1e-5 * std::fabs(y[EOB_ID_PRSTAR]));
      EXPECT_NEAR(ys[EOB_ID_PR], y[EOB_ID_PR], 1e-5 * std::fabs(y[EOB_ID_PR]));
      // The angular-momentum correction is small: compare it, not pphi.
      const double dpphi = y[EOB_ID_PPHI] - y[EOB_ID_J];
      EXPECT_NEAR(ys[EOB_ID_PPHI] - ys[EOB_ID_J], dpphi, 1e-3 * std::fabs(dpphi));
    }
  }
}

// Aligned spins: the orbit is bound, falls inwards, and its angular momentum
// makes dHeff/dr vanish; spins aligned with L need less angular momentum.
TEST_F(InitialDataTest, SpinningDataAreCircularOrbits) {
  binary(2., 0., 0., true);
  double y0[EOB_ID_NVARS];
  eob_dyn_ic_s(20., &dyn, y0);

  binary(2., 0.6, 0.3, true);
  double y[EOB_ID_NVARS];
  eob_dyn_ic_s(20., &dyn, y);
  EXPECT_LT(y[EOB_ID_J], y0[EOB_ID_J]);
  EXPECT_LT(y[EOB_ID_PRSTAR], 0.);
  EXPECT_LT(y[EOB_ID_E0], 1.);
  EXPECT_NEAR(y[EOB_ID_PPHI] / y[EOB_ID_J], 1., 1e-4);

  double A, B, dA, d2A, dB, d2B, rc, drc_dr, d2rc_dr2;
  eob_metric_s(20., &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  eob_dyn_s_get_rc(20., dyn.nu, dyn.a1, dyn.a2, dyn.aK2, 1., 1., 1., 1., 1., 1., 0, &rc, &drc_dr, &d2rc_dr2);
  DHeff0_tmp_params p = {20.,       A,      dA,       rc,       drc_dr, dyn.aK2, dyn.S,
                         dyn.Sstar, dyn.nu, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2,  dyn.cN3LO};
  EXPECT_NEAR(eob_dyn_DHeff0(y[EOB_ID_J], &p), 0., 1e-15);
}

// eob_dyn_r0_eob inverts the model's circular frequency.
TEST_F(InitialDataTest, EobRadiusInvertsCircularFrequency) {
  struct Case {
    double q, chi1, chi2;
    bool spins;
  };
  for (const Case &c :
       {Case{1., 0., 0., false}, Case{3., 0., 0., false}, Case{1.5, 0.5, 0.3, true}, Case{2., -0.4, 0.2, true}}) {
    binary(c.q, c.chi1, c.chi2, c.spins);
    for (double f0 : {0.002, 0.01}) {
      const double r = eob_dyn_r0_eob(f0, &dyn);
      Omegaorb0_tmp_params p = {0., &dyn};
      const double omg = eob_dyn_Omegaorb0(r, &p);
      SCOPED_TRACE("q = " + std::to_string(c.q) + ", chi1 = " + std::to_string(c.chi1) +
                   ", f0 = " + std::to_string(f0));
      EXPECT_NEAR(omg / (Pi * f0), 1., 1e-12);
      if (c.spins) {
        // The same orbit as the circular momentum found by bisection.
        double y[EOB_ID_NVARS];
        eob_dyn_ic_s(r, &dyn, y);
        EXPECT_NEAR(y[EOB_ID_OMGJ] / (Pi * f0), 1., 1e-10);
      } else {
        double y[EOB_ID_NVARS];
        eob_dyn_ic(r, &dyn, y);
        EXPECT_NEAR(y[EOB_ID_OMGJ] / (Pi * f0), 1., 1e-12);
      }
    }
  }
  // Test-mass limit: the model radius is Kepler's.
  binary_nu(0., 0., 0., false);
  EXPECT_NEAR(eob_dyn_r0_eob(0.01, &dyn), eob_dyn_r0_Kepler(0.01), 1e-12);
}

// Failed root searches are fatal and name the search and its bracket.
TEST_F(InitialDataTest, FailedRootSearchesAreFatal) {
  auto expect_fatal = [](auto &&call, const std::string &who) {
    try {
      call();
      ADD_FAILURE() << who << " did not fail";
    } catch (const FatalError &e) {
      EXPECT_NE(std::string(e.what()).find(who), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("bracket"), std::string::npos) << e.what();
    }
  };

  binary(1., 0.3, 0.3, true);
  double A, B, dA, d2A, dB, d2B, rc, drc_dr, d2rc_dr2;
  eob_metric_s(20., &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  eob_dyn_s_get_rc(20., dyn.nu, dyn.a1, dyn.a2, dyn.aK2, 1., 1., 1., 1., 1., 1., 0, &rc, &drc_dr, &d2rc_dr2);
  // A guess a tenth of the circular value: the bracket holds no root.
  expect_fatal(
      [&] {
        eob_dyn_bisecHeff0_s(dyn.nu, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.cN3LO, 0.5, 20., A, dA, rc, drc_dr,
                             dyn.aK2, dyn.S, dyn.Sstar);
      },
      "eob_dyn_bisecHeff0_s");
  // Inside r = 3 the initial guess is not a number.
  expect_fatal(
      [&] {
        double y[EOB_ID_NVARS];
        eob_dyn_ic_s(2.5, &dyn, y);
      },
      "eob_dyn_bisecHeff0_s");

  binary(1., 0., 0., false);
  // A frequency far above every circular orbit near r0_kepl = 100.
  expect_fatal([&] { eob_dyn_bisecOmegaorb0(&dyn, 0.3, 100.); }, "eob_dyn_bisecOmegaorb0");
}

// ---------------------------------------------------------------------------
// Eccentric and hyperbolic initial data
// ---------------------------------------------------------------------------

class EccentricDataTest : public InitialDataTest {
 protected:
  // The run parameters hold what the record holds (j0 and "1PA" read them).
  void eccentric(double q, double chi1, double chi2, bool spins, double e, int freq = ECCFREQ_AVERAGE) {
    binary(q, chi1, chi2, spins);
    dyn.ecc = pars.ecc = e;
    pars.ecc_freq = freq;
    pars.S1 = dyn.S1, pars.S2 = dyn.S2, pars.S = dyn.S, pars.Sstar = dyn.Sstar;
    pars.a1 = dyn.a1, pars.a2 = dyn.a2, pars.aK2 = dyn.aK2, pars.cN3LO = dyn.cN3LO;
    pars.C_Q1 = pars.C_Q2 = pars.C_Oct1 = pars.C_Oct2 = pars.C_Hex1 = pars.C_Hex2 = 1.;
  }
  // Effective energy at a turning point (prstar = 0).
  double Heff_at(double r, double j) {
    double A, B, dA, d2A, dB, d2B, H, Heff;
    if (dyn.use_spins) {
      double rc, drc, d2rc, Horb;
      eob_metric_s(r, &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_dyn_s_get_rc(r, dyn.nu, dyn.a1, dyn.a2, dyn.aK2, 1., 1., 1., 1., 1., 1., 0, &rc, &drc, &d2rc);
      eob_ham_s(dyn.nu, r, rc, drc, j, 0., dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.aK2, dyn.cN3LO, A,
                dA, &H, &Heff, &Horb, nullptr, nullptr, nullptr, nullptr);
    } else {
      eob_metric(r, &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      eob_ham(dyn.nu, r, j, 0., A, dA, &H, &Heff, nullptr, nullptr, nullptr);
    }
    return Heff;
  }
};

TEST_F(EccentricDataTest, HyperbolicDataOfTheReferenceEncounter) {
  binary_nu(0.2, 0., 0., false);
  pars.a6c = 25.;
  double y[EOB_ID_NVARS];
  ASSERT_EQ(eob_dyn_ic_hyp(300., 1.02, 4.5, &dyn, y), 0);
  // The incoming root to 50 digits (mpmath); the cancelling form
  // (sqrt(Delta) - 1)/(2a) gives -0.4675932354299548 and an energy of
  // 1.0199999999998706 instead of the one asked for.
  EXPECT_NEAR(y[EOB_ID_PRSTAR], -0.46759323543150898855, 1e-15);
  EXPECT_NEAR(y[EOB_ID_E0], 1.02, 1e-15);
  EXPECT_EQ(y[EOB_ID_RAD], 300.);
  EXPECT_EQ(y[EOB_ID_PHI], 0.);
  EXPECT_EQ(y[EOB_ID_PPHI], 4.5);
  EXPECT_EQ(y[EOB_ID_PR], 0.);
  EXPECT_EQ(y[EOB_ID_J], 0.);
  EXPECT_GT(y[EOB_ID_OMGJ], 0.);

  // Below the potential there is no real momentum, and nothing is written.
  for (double &v : y) v = -7.;
  EXPECT_EQ(eob_dyn_ic_hyp(50., 0.99, 4.5, &dyn, y), 1);
  for (double v : y) EXPECT_EQ(v, -7.);

  // Far out, where 4ac drops below the rounding of 1: the data still carry
  // the energy asked for (root to 50 digits, mpmath).
  struct Far {
    double r0, H, prstar;
  } far[] = {{1e4, 1.001, -0.10114258521970587828}, {1e9, 1.01, -0.32097517738915576163}};
  for (const Far &f : far) {
    ASSERT_EQ(eob_dyn_ic_hyp(f.r0, f.H, 4.5, &dyn, y), 0) << "r0=" << f.r0;
    EXPECT_NEAR(y[EOB_ID_PRSTAR] / f.prstar, 1., 1e-12) << "r0=" << f.r0;
    EXPECT_NEAR(y[EOB_ID_E0], f.H, 1e-15) << "r0=" << f.r0;
  }
}

TEST_F(EccentricDataTest, SemiLatusRectumGivesTheChosenFrequency) {
  struct Case {
    double q, chi1, chi2, e;
    bool spins;
  } cases[] = {{1., 0., 0., 0.3, false}, {3., 0., 0., 0.1, false}, {2., 0.5, -0.3, 0.4, true}};
  for (const Case &c : cases) {
    for (int freq : {ECCFREQ_PERIASTRON, ECCFREQ_AVERAGE, ECCFREQ_APASTRON}) {
      SCOPED_TRACE(testing::Message() << "q=" << c.q << " e=" << c.e << " ecc_freq=" << ecc_freq_opt[freq]);
      eccentric(c.q, c.chi1, c.chi2, c.spins, c.e, freq);
      const double f0 = 0.004;
      const double p = eob_dyn_r0_ecc(f0, &dyn);
      Omegaecc0_tmp_params prm = {0., &dyn};
      EXPECT_NEAR(eob_dyn_Omegaecc0(p, &prm) / (Pi * f0), 1., 1e-12);

      // Periastron above the average above apastron, for the same orbit.
      double per, avg, apo;
      pars.ecc_freq = ECCFREQ_PERIASTRON, per = eob_dyn_Omegaecc0(p, &prm);
      pars.ecc_freq = ECCFREQ_AVERAGE, avg = eob_dyn_Omegaecc0(p, &prm);
      pars.ecc_freq = ECCFREQ_APASTRON, apo = eob_dyn_Omegaecc0(p, &prm);
      EXPECT_GT(per, avg);
      EXPECT_GT(avg, apo);
      EXPECT_DOUBLE_EQ(avg, 0.5 * (per + apo));
      // The "0PA" data start at apastron with its frequency.
      double y[EOB_ID_NVARS];
      eob_dyn_ic_ecc(p, &dyn, y);
      EXPECT_EQ(y[EOB_ID_OMGJ], apo);
    }
  }
}

TEST_F(EccentricDataTest, TurningPointsHaveEqualEnergies) {
  for (bool spins : {false, true}) {
    SCOPED_TRACE(testing::Message() << "spins=" << spins);
    eccentric(2., spins ? 0.6 : 0., spins ? -0.4 : 0., spins, 0.35);
    const double p = 12., e = 0.35;
    const double j0 = eob_dyn_ecc_j0(p, &dyn);
    EXPECT_NEAR(Heff_at(p / (1. - e), j0), Heff_at(p / (1. + e), j0), 1e-14);
  }
  // Test mass: the Schwarzschild bound orbit, j0^2 = p^2/(p - 3 - e^2).
  binary_nu(0., 0., 0., false);
  for (double e : {0.1, 0.5}) {
    eccentric(1., 0., 0., false, e);
    binary_nu(0., 0., 0., false);
    pars.nu = 0.;
    const double p = 20.;
    const double j0 = eob_dyn_ecc_j0(p, &dyn);
    EXPECT_NEAR(j0 * j0, p * p / (p - 3. - e * e), 1e-10 * j0 * j0) << "e=" << e;
  }
}

TEST_F(EccentricDataTest, ZeroAndFirstOrderDataStartAtApastron) {
  for (bool spins : {false, true}) {
    SCOPED_TRACE(testing::Message() << "spins=" << spins);
    eccentric(1.5, spins ? 0.3 : 0., spins ? 0.2 : 0., spins, 0.2);
    const double p = 15.;
    const double j0 = eob_dyn_ecc_j0(p, &dyn);
    double y0[EOB_ID_NVARS], y1[EOB_ID_NVARS];
    eob_dyn_ic_ecc(p, &dyn, y0);
    EXPECT_EQ(y0[EOB_ID_RAD], p / 0.8);
    EXPECT_EQ(y0[EOB_ID_PHI], 0.);
    EXPECT_EQ(y0[EOB_ID_PRSTAR], 0.);
    EXPECT_EQ(y0[EOB_ID_PR], 0.);
    EXPECT_EQ(y0[EOB_ID_PPHI], j0);
    EXPECT_EQ(y0[EOB_ID_J], j0);
    EXPECT_LT(y0[EOB_ID_E0], 1.);

    eob_dyn_ic_ecc_PA(p, &dyn, y1);
    EXPECT_EQ(y1[EOB_ID_RAD], p / 0.8);
    EXPECT_EQ(y1[EOB_ID_PPHI], j0);
    EXPECT_EQ(y1[EOB_ID_J], j0);
    // Radiation drains the orbit: it starts falling inwards.
    EXPECT_LT(y1[EOB_ID_PRSTAR], 0.);
    EXPECT_LT(y1[EOB_ID_PR], 0.);
    EXPECT_NEAR(y1[EOB_ID_OMGJ] / y0[EOB_ID_OMGJ], 1., 1e-12);
  }
}

TEST_F(EccentricDataTest, NearlyCircularFirstOrderDataApproachTheCircularOnes) {
  eccentric(2., 0.4, 0.1, true, 1e-3);
  const double p = 16.;
  double ye[EOB_ID_NVARS], yc[EOB_ID_NVARS];
  eob_dyn_ic_ecc_PA(p, &dyn, ye);
  eob_dyn_ic_s(p, &dyn, yc);
  EXPECT_NEAR(ye[EOB_ID_PPHI] / yc[EOB_ID_PPHI], 1., 2e-3);
  EXPECT_NEAR(ye[EOB_ID_OMGJ] / yc[EOB_ID_OMGJ], 1., 4e-3);
  EXPECT_NEAR(ye[EOB_ID_PRSTAR] / yc[EOB_ID_PRSTAR], 1., 0.05);
}

TEST_F(EccentricDataTest, FrequencyOutOfReachIsFatalAndNamesTheKeys) {
  // A frequency far above every orbit near r0_kepl = 100.
  eccentric(1., 0., 0., false, 0.3, ECCFREQ_APASTRON);
  try {
    eob_dyn_bisecOmegaecc0(&dyn, 0.3, 100.);
    FAIL() << "expected FatalError";
  } catch (const FatalError &e) {
    const std::string m = e.what();
    for (const char *key : {"apastron", "initial_frequency", "ecc = 0.3", "bracket"})
      EXPECT_NE(m.find(key), std::string::npos) << m;
  }
}

TEST_F(EccentricDataTest, CircularOrbitHasNoEccentricDataAndSaysSo) {
  eccentric(1., 0., 0., false, 0.);
  double y[EOB_ID_NVARS];
  try {
    eob_dyn_ic_ecc(15., &dyn, y);
    FAIL() << "expected FatalError";
  } catch (const FatalError &e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("j0 is not finite"), std::string::npos) << m;
    EXPECT_NE(m.find("ecc"), std::string::npos) << m;
  }
}

}  // namespace
