// Post-adiabatic inspiral on the radial grid: the grid, the alternating
// corrections, time and phase, and the refusal of grids it cannot build.
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "QuorvelinS.h"

namespace {

class PostAdiabaticTest : public ::testing::Test {
 protected:
  EOBParameters pars{};
  Dynamics dyn{};

  void SetUp() override {
    gsl_set_error_handler_off();
    EOBPars = &pars;
    pars.a6c = 30.;
    pars.nqc_coefs_flx = NQC_FLX_NONE;
    pars.use_flm = USEFLM_SSLO;
    pars.postadiabatic_dynamics_N = 8;
    pars.postadiabatic_dynamics_rmin = 14.;
    eob_wav_flm = eob_wav_flm_v1;
    eob_wav_flm_s = eob_wav_flm_s_SSLO;
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
    binary_nu(0.25, 0., 0., false);
  }

  void TearDown() override { EOBPars = nullptr; }

  void binary(double q, double chi1, double chi2, bool spins) {
    binary_nu(q / ((1. + q) * (1. + q)), chi1, chi2, spins);
  }

  void binary_nu(double nu, double chi1, double chi2, bool spins) {
    const double X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
    const double X2 = 1. - X1;
    dyn.nu = pars.nu = nu;
    dyn.X1 = X1;
    dyn.X2 = X2;
    dyn.chi1 = chi1;
    dyn.chi2 = chi2;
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
    for (int &f : pars.firstcall) f = 1;
  }

  // Series sized as the run driver's Dynamics_push leaves them.
  void grid(int size) {
    dyn.size = size;
    dyn.time.assign(size, 0.);
    for (auto &d : dyn.data) d.assign(size, 0.);
  }

  double at(int var, int i) const { return dyn.data[var][i]; }

  // Initial data of the same binary at radius r (nonspinning or spinning).
  void initial_data(double r, double *y) {
    if (dyn.use_spins)
      eob_dyn_ic_s(r, &dyn, y);
    else
      eob_dyn_ic(r, &dyn, y);
  }
};

TEST_F(PostAdiabaticTest, GridTimeAndPhase) {
  grid(40);
  dyn.data[EOB_E0].assign(40, -7.);
  EXPECT_EQ(eob_dyn_Npostadiabatic(&dyn, 20.), 0);

  ASSERT_EQ(dyn.time.size(), 40u);
  EXPECT_EQ(at(EOB_RAD, 0), 20.);
  EXPECT_NEAR(at(EOB_RAD, 39), 16.1, 1e-12);
  for (int i = 1; i < 40; i++) EXPECT_NEAR(at(EOB_RAD, i - 1) - at(EOB_RAD, i), 0.1, 1e-12);
  EXPECT_EQ(dyn.time[0], 0.);
  EXPECT_EQ(at(EOB_PHI, 0), 0.);
  for (int i = 1; i < 40; i++) {
    EXPECT_GT(dyn.time[i], dyn.time[i - 1]);
    EXPECT_GT(at(EOB_PHI, i), at(EOB_PHI, i - 1));
    EXPECT_LT(at(EOB_PRSTAR, i), 0.);
  }
  for (int i = 0; i < 40; i++) EXPECT_EQ(at(EOB_E0, i), -7.) << "the energy series is not written";

  // Leading-order inspiral time between the two radii, t = 5 (r0^4 - r^4)/(256 nu).
  const double t_quadrupole = 5. * (std::pow(20., 4) - std::pow(16.1, 4)) / (256. * 0.25);
  EXPECT_NEAR(dyn.time[39] / t_quadrupole, 1., 0.25);
  // About Omega t radians accumulate; Omega grows inwards.
  EXPECT_GT(at(EOB_PHI, 39), at(EOB_MOMG, 0) * dyn.time[39]);
  EXPECT_LT(at(EOB_PHI, 39), at(EOB_MOMG, 39) * dyn.time[39]);

  // The record holds the last grid point.
  EXPECT_EQ(dyn.t, dyn.time[39]);
  EXPECT_EQ(dyn.r, at(EOB_RAD, 39));
  EXPECT_EQ(dyn.pphi, at(EOB_PPHI, 39));
  EXPECT_EQ(dyn.prstar, at(EOB_PRSTAR, 39));
  EXPECT_EQ(dyn.Omg, at(EOB_MOMG, 39));
  EXPECT_EQ(dyn.ddotr, at(EOB_DDOTR, 39));
  EXPECT_EQ(dyn.Omg_orb, at(EOB_OMGORB, 39));

  // Deterministic: a second call gives the same series bit for bit.
  const std::vector<double> t1 = dyn.time, p1 = dyn.data[EOB_PHI];
  eob_dyn_Npostadiabatic(&dyn, 20.);
  EXPECT_EQ(dyn.time, t1);
  EXPECT_EQ(dyn.data[EOB_PHI], p1);
}

// A long grid from far away (low frequencies give tens of thousands of
// points): everything finite, and the time close to the quadrupole estimate,
// which dominates where most of the time is spent.
TEST_F(PostAdiabaticTest, LongGridFromFarAway) {
  const int size = 30001;
  const double r0 = 3014.;
  grid(size);
  eob_dyn_Npostadiabatic(&dyn, r0);
  EXPECT_NEAR(at(EOB_RAD, size - 1), 14., 1e-9);
  for (int i = 1; i < size; i++) ASSERT_GT(dyn.time[i], dyn.time[i - 1]) << "i = " << i;
  const double t_quadrupole = 5. * (std::pow(r0, 4) - std::pow(14., 4)) / (256. * 0.25);
  EXPECT_NEAR(dyn.time[size - 1] / t_quadrupole, 1., 0.01);
}

// One correction: only pr* moves, pphi keeps the circular value; both agree
// with the post-adiabatic initial data at the same radius. A second
// correction reproduces the initial data's corrected angular momentum.
TEST_F(PostAdiabaticTest, CorrectionsMatchInitialData) {
  struct Case {
    double q, chi1, chi2;
    bool spins;
  };
  for (const Case &c :
       {Case{1., 0., 0., false}, Case{4., 0., 0., false}, Case{2., 0.5, 0.2, true}, Case{1.5, -0.4, 0.3, true}}) {
    SCOPED_TRACE("q = " + std::to_string(c.q) + ", chi1 = " + std::to_string(c.chi1));
    binary(c.q, c.chi1, c.chi2, c.spins);
    const int size = 40;
    grid(size);
    pars.postadiabatic_dynamics_N = 1;
    eob_dyn_Npostadiabatic(&dyn, 20.);
    const std::vector<double> pphi1 = dyn.data[EOB_PPHI], prstar1 = dyn.data[EOB_PRSTAR];

    pars.postadiabatic_dynamics_N = 2;
    eob_dyn_Npostadiabatic(&dyn, 20.);
    const std::vector<double> pphi2 = dyn.data[EOB_PPHI], prstar2 = dyn.data[EOB_PRSTAR];

    for (int i = 2; i < size - 2; i += 6) {
      const double r = at(EOB_RAD, i);
      double y[EOB_ID_NVARS];
      initial_data(r, y);
      SCOPED_TRACE("r = " + std::to_string(r));
      EXPECT_NEAR(pphi1[i], y[EOB_ID_J], 1e-12 * y[EOB_ID_J]);
      EXPECT_NEAR(prstar1[i], y[EOB_ID_PRSTAR], 1e-8 * std::fabs(y[EOB_ID_PRSTAR]));
      EXPECT_EQ(prstar2[i], prstar1[i]);
      // The pphi correction is tiny; compare it, not pphi.
      const double dpphi_id = y[EOB_ID_PPHI] - y[EOB_ID_J];
      EXPECT_NEAR(pphi2[i] - pphi1[i], dpphi_id, 2e-3 * std::fabs(dpphi_id));
    }
  }
}

// Without radiation reaction (the flux scales with nu) pr* stays zero and
// pphi is the circular Schwarzschild value after any number of passes.
// The discriminant of the circular condition with spins vanishes with the
// spin-orbit coupling dG_dr: exactly at zero, and to full precision near it,
// against b^2 - 4ac expanded in quadruple precision, where the cancellation
// costs nothing.
TEST(PostAdiabaticDiscriminant, ZeroWithoutSpinOrbitCouplingAndAccurateNearIt) {
  using quad = __float128;
  const double nu = 0.2;
  for (double r : {6., 10., 14., 25., 60.}) {
    const double u = 1. / r;
    const double A = 1. - 2. * u + 2. * nu * u * u * u, dA = 2. * u * u - 6. * nu * u * u * u * u;
    const double uc2 = u * u, dAuc2_dr = (dA - 2. * A * u) * uc2;
    for (double dG : {0., 1e-12, -1e-9, 1e-6, -1e-3, 0.05}) {
      SCOPED_TRACE("r = " + std::to_string(r) + ", dG_dr = " + std::to_string(dG));
      const double Delta = eob_dyn_pa_circ_discriminant(A, dA, uc2, dAuc2_dr, dG);
      if (dG == 0.) {
        EXPECT_EQ(Delta, 0.);
        continue;
      }
      const quad qA = A, qdA = dA, qdG = dG, qX = dAuc2_dr;
      const quad a = qX * qX - 4 * qA * (quad)uc2 * qdG * qdG, b = 2 * qdA * qX - 4 * qA * qdG * qdG, c = qdA * qdA;
      EXPECT_NEAR(Delta / (double)(b * b - 4 * a * c), 1., 4e-15);
    }
  }
}

TEST_F(PostAdiabaticTest, NoFluxKeepsCircularOrbit) {
  binary_nu(1e-100, 0., 0., false);
  pars.postadiabatic_dynamics_N = 5;
  grid(30);
  eob_dyn_Npostadiabatic(&dyn, 20.);
  for (int i = 0; i < 30; i++) {
    const double r = at(EOB_RAD, i);
    EXPECT_LT(std::fabs(at(EOB_PRSTAR, i)), 1e-90);
    EXPECT_NEAR(at(EOB_PPHI, i), r / std::sqrt(r - 3.), 1e-13 * r);
    EXPECT_NEAR(at(EOB_MOMG, i), std::pow(r, -1.5), 1e-13);
  }
}

// Grids the construction cannot build are refused with a message that says why.
TEST_F(PostAdiabaticTest, RefusesUnbuildableGrids) {
  struct Case {
    const char *what;
    int N, size, series;
    double r0, rmin;
    const char *message;
  };
  const Case cases[] = {
      {"no correction", 0, 40, 40, 20., 14., "postadiabatic_dynamics_N"},
      {"negative N", -1, 40, 40, 20., 14., "postadiabatic_dynamics_N"},
      {"grid outwards", 4, 40, 40, 14., 16., "inner end"},
      {"r0 at rmin", 4, 40, 40, 14., 14., "inner end"},
      {"too short", 4, 4, 4, 20., 14., "fewer than 5"},
      {"series not sized", 4, 40, 39, 20., 14., "shorter than the grid"},
      {"into the light ring", 4, 60, 60, 6., 0., "at r = "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    pars.postadiabatic_dynamics_N = c.N;
    pars.postadiabatic_dynamics_rmin = c.rmin;
    grid(c.size);
    dyn.time.resize(c.series);
    try {
      eob_dyn_Npostadiabatic(&dyn, c.r0);
      ADD_FAILURE() << "accepted";
    } catch (const FatalError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("eob_dyn_Npostadiabatic"), std::string::npos) << e.what();
    }
  }
}

// Tidal runs end the grid at 14 whatever the option says.
TEST_F(PostAdiabaticTest, TidalRunsEndAtFourteen) {
  pars.use_tidal = TIDES_NNLO;
  pars.postadiabatic_dynamics_rmin = 10.;
  grid(20);
  try {
    eob_dyn_Npostadiabatic(&dyn, 13.);
    ADD_FAILURE() << "accepted";
  } catch (const FatalError &e) {
    EXPECT_NE(std::string(e.what()).find("inner end 14"), std::string::npos) << e.what();
  }
}

}  // namespace
