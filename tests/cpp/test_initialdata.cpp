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

}  // namespace
