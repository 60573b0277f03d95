// Conservative dynamics: potentials, Hamiltonians, centrifugal radius,
// gyro-gravitomagnetic functions, right-hand sides, light ring and LSO.
#include <gsl/gsl_errno.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "QuorvelinS.h"

namespace {

// Fourth-order centred difference.
double fd(const std::function<double(double)> &f, double x, double h) {
  // The weights cancel the even-order and cubic error terms, so the result is exact for
  // polynomials up to degree four and otherwise errs by about h^4. For f(x) = x at 0 with h = 1 it
  // gives (-2 + 8 + 8 - 2) / 12 = 1. A smaller h is not automatically better, because rounding
  // error grows as 1/h.
  return (f(x - 2. * h) - 8. * f(x - h) + 8. * f(x + h) - f(x + 2. * h)) / (12. * h);
}

// |a - b| within tol relative to the larger of |a|, |b| and scale.
::testing::AssertionResult Close(double a, double b, double tol, double scale = 1e-12) {
  // The floor keeps the reference above zero when both values vanish, so comparing 0 with 0 passes
  // instead of dividing by zero. With the default floor, values below 1e-12 are compared
  // absolutely: at tol 1e-9 a difference of 1e-21 still passes.
  const double ref = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), scale);
  // A NaN in either operand makes this comparison false and so ends in a failure, even though fmax
  // itself ignores a NaN argument.
  if (std::fabs(a - b) <= tol * ref) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs " << b << " (rel. diff " << std::fabs(a - b) / ref << ")";
}

using RcFn = eob_dyn_s_get_rc_fn;

// Fixture that owns the run parameters and the dynamics record which the library reaches through
// globals. GoogleTest builds a new object for each test, so changes to pars or dyn do not carry
// over. Helpers read dyn when called, so a test must finish its set-up (binary, then tides, then
// the rc function) before evaluating anything.
class DynamicsTest : public ::testing::Test {
 protected:
  EOBParameters pars{};
  Dynamics dyn{};

  void SetUp() override {
    // GSL's default error handler aborts the process; with it off, GSL routines report failures
    // through their return codes. The setting is process-wide and is not restored in TearDown.
    gsl_set_error_handler_off();
    EOBPars = &pars;
    // Fixed so that the reference numbers for A are reproducible. Tests that need another value
    // overwrite it before evaluating the potential.
    pars.a6c = 30.;
    pars.firstcall[FIRSTCALL_EOBDYNSGS] = 1;
    // Default of rc = r. Spinning tests replace this global pointer, and both rc_of and the
    // spinning metric then follow the new choice.
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOSPIN;
    set_binary(0.25, 0., 0.);
  }
  void TearDown() override {
    // The globals are cleared because EOBPars points into this fixture object, which is destroyed
    // right after the test.
    EOBPars = nullptr;
    eob_dyn_s_get_rc = nullptr;
  }

  // Black-hole binary with aligned spins; first-call flag raised for the new nu.
  void set_binary(double nu, double chi1, double chi2) {
    // Derives the masses and spin combinations from nu and the two dimensionless spins, and
    // switches tides off. It also puts the C coefficients back to 1, so set_tides has to come
    // after it, not before. The tidal couplings themselves are left as they were.
    dyn.nu = nu;
    // Root of X1 X2 = nu with X1 >= X2. For nu = 0.16 the square root is 0.6, giving X1 = 0.8 and
    // X2 = 0.2; nu = 0 gives X1 = 1 and X2 = 0. A nu above 0.25 would make the root NaN.
    dyn.X1 = 0.5 * (1. + std::sqrt(1. - 4. * nu));
    dyn.X2 = 1. - dyn.X1;
    dyn.chi1 = chi1;
    dyn.chi2 = chi2;
    dyn.a1 = dyn.X1 * chi1;
    dyn.a2 = dyn.X2 * chi2;
    dyn.aK2 = (dyn.a1 + dyn.a2) * (dyn.a1 + dyn.a2);
    // Together with Sstar this satisfies S + Sstar = a1 + a2, because X1 + X2 = 1.
    dyn.S = dyn.X1 * dyn.X1 * chi1 + dyn.X2 * dyn.X2 * chi2;
    dyn.Sstar = dyn.X1 * dyn.X2 * (chi1 + chi2);
    dyn.C_Q1 = dyn.C_Q2 = dyn.C_Oct1 = dyn.C_Oct2 = dyn.C_Hex1 = dyn.C_Hex2 = 1.;
    dyn.cN3LO = 45.;
    // This flag decides which Hamiltonian and right-hand side the RhsTest helpers use, so a binary
    // with both spins zero takes the nonspinning path unless a test sets the flag by hand.
    dyn.use_spins = (chi1 != 0. || chi2 != 0.);
    dyn.use_tidal = TIDES_OFF;
    dyn.use_tidal_gravitomagnetic = TIDES_GM_OFF;
    pars.use_tidal = TIDES_OFF;
    // While this flag is down eob_dyn_s_GS ignores the nu and cN3LO it is given and reuses its
    // stored coefficients. A change of binary without raising it would mix the new masses with the
    // old coefficients.
    pars.firstcall[FIRSTCALL_EOBDYNSGS] = 1;
  }

  // Neutron-star couplings (values of the order of a stiff equation of state).
  void set_tides(int tides, int tides_gm) {
    // The model is written to both the record and the run parameters because the library consults
    // both: the light-ring bracket, for example, follows pars.use_tidal. The same holds for kapT2
    // below.
    dyn.use_tidal = pars.use_tidal = tides;
    dyn.use_tidal_gravitomagnetic = tides_gm;
    dyn.kapA2 = 60.;
    dyn.kapB2 = 45.;
    // The totals agree with the per-body values: 60 + 45 = 105 here, 30 + 25 = 55 for kapT3 and 6
    // + 4 = 10 for kapT2j. Keep them in step when changing one, since some models read the totals
    // and others the parts.
    dyn.kapT2 = pars.kapT2 = 105.;
    dyn.kapA3 = 30.;
    dyn.kapB3 = 25.;
    dyn.kapT3 = 55.;
    dyn.kapT4 = 80.;
    dyn.bar_alph2_1 = 1.4;
    dyn.bar_alph2_2 = 3.3;
    dyn.bar_alph3_1 = 0.8;
    dyn.bar_alph3_2 = 2.6;
    dyn.kapA2j = 6.;
    dyn.kapB2j = 4.;
    dyn.kapT2j = 10.;
    dyn.bar_alph2j_1 = 1.3;
    dyn.rLR_tidal = 3.1;
    dyn.pGSF_tidal = 4.;
    // These replace the unit values left by set_binary, so the tidal branches of the centrifugal
    // radius are exercised with coefficients that differ from one another and from the black-hole
    // case.
    dyn.C_Q1 = 6.;
    dyn.C_Q2 = 8.;
    dyn.C_Oct1 = 12.;
    dyn.C_Oct2 = 18.;
    dyn.C_Hex1 = 30.;
    dyn.C_Hex2 = 50.;
  }

  // Evaluates whichever rc function the global pointer currently holds. The dyn.use_tidal argument
  // picks the branch inside it, so the same pointer gives the tidal branch after set_tides and the
  // black-hole branch after set_binary alone.
  void rc_of(double r, double *rc, double *drc, double *d2rc) {
    eob_dyn_s_get_rc(r, dyn.nu, dyn.a1, dyn.a2, dyn.aK2, dyn.C_Q1, dyn.C_Q2, dyn.C_Oct1, dyn.C_Oct2, dyn.C_Hex1,
                     dyn.C_Hex2, dyn.use_tidal, rc, drc, d2rc);
  }

  // Derivatives here are with respect to r. The lower-level eob_metric_A5PNlog and
  // eob_metric_Atidal return theirs with respect to u = 1/r, so the two sets must not be compared
  // without the chain rule.
  struct Metric {
    double A, B, dA, d2A, dB, d2B;
  };
  Metric metric(double r) {
    Metric m;
    eob_metric(r, &dyn, &m.A, &m.B, &m.dA, &m.d2A, &m.dB, &m.d2B);
    return m;
  }
  // Spinning counterpart of metric. Its result depends on eob_dyn_s_get_rc as well as on dyn, so
  // the pointer has to be set first.
  Metric metric_s(double r) {
    Metric m;
    eob_metric_s(r, &dyn, &m.A, &m.B, &m.dA, &m.d2A, &m.dB, &m.d2B);
    return m;
  }
};

// ---------------------------------------------------------------------------
// A potential
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, A5PNlogReferenceValue) {
  // The test-mass value at this radius would be 1 - 2/10 = 0.8, so the finite-mass terms
  // contribute just under 0.001. The derivative is in u, close to the test-mass value of -2.
  double A, dA, d2A;
  eob_metric_A5PNlog(10., 0.25, &A, &dA, &d2A);
  EXPECT_NEAR(A, 0.8009584412566584, 1e-14);
  EXPECT_NEAR(dA, -1.9665603390, 1e-9);

  // A null second derivative still gives the value and the first derivative.
  double A2 = 0., dA2 = 0.;
  eob_metric_A5PNlog(10., 0.25, &A2, &dA2, nullptr);
  // Exact equality is meant: leaving out the second derivative must not change the arithmetic of
  // the other two results.
  EXPECT_EQ(A2, A);
  EXPECT_EQ(dA2, dA);
}

// The parts fixed by nu are kept for the last nu: alternating between the
// test-mass limit and the reference value, each comes back right.
TEST_F(DynamicsTest, A5PNlogKeptPartsFollowNu) {
  // The second pass is the one that matters for nu = 0.25, since there the kept parts come from nu
  // = 0. A single pass would check the switch in one direction only.
  for (int pass = 0; pass < 2; pass++) {
    double A, dA;
    eob_metric_A5PNlog(10., 0.25, &A, &dA, nullptr);
    EXPECT_NEAR(A, 0.8009584412566584, 1e-14);
    eob_metric_A5PNlog(10., 0., &A, &dA, nullptr);
    EXPECT_NEAR(A, 0.8, 1e-15);
    EXPECT_NEAR(dA, -2., 1e-14);
  }
}

TEST_F(DynamicsTest, TestMassLimitIsSchwarzschild) {
  set_binary(0., 0., 0.);
  // The radii stay outside the horizon at r = 2. At r = 2.5 the expected values are A = 0.2, B =
  // 5, dA = 0.32 and dB = -0.32 * 25 = -8.
  for (double r : {2.5, 4., 10., 100.}) {
    SCOPED_TRACE(r);
    const double u = 1. / r;
    double A, dA, d2A;
    eob_metric_A5PNlog(r, 0., &A, &dA, &d2A);
    EXPECT_NEAR(A, 1. - 2. * u, 1e-15);
    EXPECT_NEAR(dA, -2., 1e-14);
    EXPECT_NEAR(d2A, 0., 1e-13);

    const Metric m = metric(r);
    // Tolerances grow with B, and with B squared for dB, because B = 1/A magnifies the rounding
    // error of A close to the horizon.
    EXPECT_NEAR(m.B, 1. / (1. - 2. * u), 1e-14 * m.B);
    EXPECT_NEAR(m.dA, 2. * u * u, 1e-14);
    EXPECT_NEAR(m.dB, -2. * u * u * m.B * m.B, 1e-13 * m.B * m.B);
    // The nonspinning metric reports zero in this slot; it is not the second derivative of 1 / (1
    // - 2u).
    EXPECT_EQ(m.d2B, 0.);
  }
  double rLR = 0., rLSO = 0.;
  EXPECT_EQ(eob_dyn_adiabLR(&dyn, &rLR), ROOT_ERRORS_NO);
  EXPECT_EQ(eob_dyn_adiabLSO(&dyn, &rLSO), ROOT_ERRORS_NO);
  // The known Schwarzschild radii in units of the total mass. They check both root finders against
  // closed-form answers before the finite-mass tests use them.
  EXPECT_NEAR(rLR, 3., 1e-9);
  EXPECT_NEAR(rLSO, 6., 1e-9);
}

TEST_F(DynamicsTest, A5PNlogDerivativesMatchFiniteDifferences) {
  struct Case {
    double r, nu, a6c;
  } cases[] = {{2.2, 0.25, 30.}, {4., 0.25, -50.}, {7.5, 0.16, 20.}, {30., 0.09, 45.}, {3., 0.01, 10.}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "r=" << c.r << " nu=" << c.nu);
    pars.a6c = c.a6c;
    // The step is taken in u because the returned derivatives are in u. A relative step of 1e-3
    // leaves a truncation error of order 1e-12 and a rounding error of order 1e-13, both well
    // under the tolerances used below.
    const double u = 1. / c.r, h = 1e-3 * u;
    auto A_of_u = [&](double x) {
      double A, dA;
      eob_metric_A5PNlog(1. / x, c.nu, &A, &dA, nullptr);
      return A;
    };
    auto dA_of_u = [&](double x) {
      double A, dA;
      eob_metric_A5PNlog(1. / x, c.nu, &A, &dA, nullptr);
      return dA;
    };
    double A, dA, d2A;
    eob_metric_A5PNlog(c.r, c.nu, &A, &dA, &d2A);
    // The checks form a chain: dA is compared with differences of A, then d2A with differences of
    // dA. If the first line fails, a failure of the second says little about d2A itself.
    EXPECT_TRUE(Close(dA, fd(A_of_u, u, h), 1e-9));
    EXPECT_TRUE(Close(d2A, fd(dA_of_u, u, h), 1e-8));
  }
}

// ---------------------------------------------------------------------------
// Tidal potential
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, AtidalReferenceValue) {
  dyn.use_tidal = TIDES_QUORVELIN;
  dyn.use_tidal_gravitomagnetic = TIDES_GM_OFF;
  dyn.rLR_tidal = 2.9;
  dyn.pGSF_tidal = 4.;
  // The masses are set by hand and differ from the equal-mass default of SetUp, so swapping the
  // two bodies' couplings would change the reference value.
  dyn.X1 = 0.55;
  dyn.X2 = 0.45;
  dyn.kapA2 = 60.;
  dyn.kapB2 = 45.;
  dyn.kapT3 = 50.;
  dyn.kapT4 = 80.;
  dyn.bar_alph3_1 = 0.8;
  dyn.bar_alph3_2 = 2.6;
  double AT, dAT;
  double d2AT = 12345.;
  eob_metric_Atidal(8., &dyn, &AT, &dAT, nullptr);
  // An absolute tolerance of 1e-17 on a value near 5.4e-4 amounts to about 2e-14 relative, a few
  // dozen rounding units.
  EXPECT_NEAR(AT, -0.0005409092641090806, 1e-17);
  eob_metric_Atidal(8., &dyn, &AT, &dAT, nullptr);
  EXPECT_EQ(d2AT, 12345.);

  // Equal bodies: the two quadrupolar terms are equal, so A_T depends only on kapA2 + kapB2.
  dyn.X1 = dyn.X2 = 0.5;
  // With the higher multipoles removed, the split 60 + 45 and the lumped 105 + 0 must give the
  // same potential. The bodies have to be equal for this, since the weight of each coupling
  // depends on the mass of its body.
  dyn.kapT3 = dyn.kapT4 = 0.;
  double AT_split, AT_one, d;
  eob_metric_Atidal(8., &dyn, &AT_split, &d, nullptr);
  dyn.kapA2 = 105.;
  dyn.kapB2 = 0.;
  eob_metric_Atidal(8., &dyn, &AT_one, &d, nullptr);
  EXPECT_TRUE(Close(AT_split, AT_one, 1e-14));
}

TEST_F(DynamicsTest, AtidalDerivativesMatchFiniteDifferencesForEveryModel) {
  // The BHNS model is paired with a gravitomagnetic choice in both of its rows. With that part off
  // its potential is exactly zero, as AtidalVanishesWithoutTidalTerms shows, and the check that
  // A_T is negative could not hold.
  struct Case {
    int tides, tides_gm;
  } cases[] = {{TIDES_NNLO, TIDES_GM_OFF},           {TIDES_QUORVELIN, TIDES_GM_OFF},
               {TIDES_QUORVELIN3, TIDES_GM_OFF},     {TIDES_QUORVELIN_BHNS, TIDES_GM_PN},
               {TIDES_QUORVELIN_BHNS, TIDES_GM_GSF}, {TIDES_NNLO, TIDES_GM_GSF},
               {TIDES_QUORVELIN3, TIDES_GM_PN}};
  set_binary(0.2, 0., 0.);
  for (const Case &c : cases) {
    // Calling set_tides repeatedly without set_binary in between is fine here: it rewrites each
    // field it touches, so no coupling from the previous model survives.
    set_tides(c.tides, c.tides_gm);
    for (double r : {4., 7., 15.}) {
      SCOPED_TRACE(testing::Message() << "tides=" << c.tides << " gm=" << c.tides_gm << " r=" << r);
      // Ten times finer than the step used for the point-mass potential. Rounding then contributes
      // about 1e-12 relative, still far below the 1e-8 tolerance.
      const double u = 1. / r, h = 1e-4 * u;
      auto AT_of_u = [&](double x) {
        double AT, dAT;
        eob_metric_Atidal(1. / x, &dyn, &AT, &dAT, nullptr);
        return AT;
      };
      auto dAT_of_u = [&](double x) {
        double AT, dAT;
        eob_metric_Atidal(1. / x, &dyn, &AT, &dAT, nullptr);
        return dAT;
      };
      double AT, dAT, d2AT;
      eob_metric_Atidal(r, &dyn, &AT, &dAT, &d2AT);
      EXPECT_LT(AT, 0.);  // tides attract
      EXPECT_TRUE(Close(dAT, fd(AT_of_u, u, h), 1e-8));
      EXPECT_TRUE(Close(d2AT, fd(dAT_of_u, u, h), 1e-8));
    }
  }
}

TEST_F(DynamicsTest, AtidalVanishesWithoutTidalTerms) {
  set_tides(TIDES_QUORVELIN_BHNS, TIDES_GM_OFF);
  // Starting from 1 proves that the call writes zeros, rather than leaving the outputs alone.
  double AT = 1., dAT = 1., d2AT = 1.;
  eob_metric_Atidal(6., &dyn, &AT, &dAT, &d2AT);
  EXPECT_EQ(AT, 0.);
  EXPECT_EQ(dAT, 0.);
  EXPECT_EQ(d2AT, 0.);

  for (int tides : {TIDES_NNLO, TIDES_QUORVELIN, TIDES_QUORVELIN3}) {
    set_tides(tides, TIDES_GM_GSF);
    // The couplings are cleared after set_tides, which would otherwise restore them. The models
    // remain switched on, so this exercises the full formulas with vanishing amplitudes. A result
    // of -0 also passes, since it compares equal to 0.
    dyn.kapA2 = dyn.kapB2 = dyn.kapT2 = dyn.kapA3 = dyn.kapB3 = dyn.kapT3 = dyn.kapT4 = 0.;
    dyn.kapA2j = dyn.kapB2j = dyn.kapT2j = 0.;
    eob_metric_Atidal(6., &dyn, &AT, &dAT, &d2AT);
    EXPECT_EQ(AT, 0.) << tides;
    EXPECT_EQ(dAT, 0.) << tides;
  }
}

// ---------------------------------------------------------------------------
// Metric
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, MetricRDerivativesMatchFiniteDifferences) {
  for (int tides : {TIDES_OFF, TIDES_QUORVELIN}) {
    // Runs at the start of each pass so that the tides of an earlier pass are switched off again;
    // the test on tides relies on TIDES_OFF being zero.
    set_binary(0.22, 0., 0.);
    if (tides) set_tides(tides, TIDES_GM_PN);
    for (double r : {3.5, 6., 20.}) {
      SCOPED_TRACE(testing::Message() << "tides=" << tides << " r=" << r);
      const double h = 1e-4 * r;
      const Metric m = metric(r);
      // The difference quotient calls the whole metric at shifted radii, so it also checks the
      // conversion from derivatives in u to derivatives in r and the tidal part added to A.
      EXPECT_TRUE(Close(m.dA, fd([&](double x) { return metric(x).A; }, r, h), 1e-9));
      EXPECT_TRUE(Close(m.d2A, fd([&](double x) { return metric(x).dA; }, r, h), 1e-8));
      EXPECT_TRUE(Close(m.dB, fd([&](double x) { return metric(x).B; }, r, h), 1e-9));
      EXPECT_EQ(m.d2B, 0.);
    }
  }
  // Without tides B is D/A.
  set_binary(0.22, 0., 0.);
  const double u = 0.2;
  const Metric m = metric(5.);
  // At r = 5 the two corrections are 6 * 0.22 * 0.04 = 0.0528 and 2 * 25.34 * 0.22 * 0.008 =
  // 0.0892, so D = 1 / 1.142 = 0.876. The tolerance of 1e-15 leaves room for just a few rounding
  // units.
  const double D = 1. / (1. + 6. * 0.22 * u * u + 2. * (26. - 3. * 0.22) * 0.22 * u * u * u);
  EXPECT_TRUE(Close(m.B, D / m.A, 1e-15));
}

TEST_F(DynamicsTest, SpinningMetricRDerivativesMatchFiniteDifferences) {
  // The NNLO variants appear here with tides only. Their black-hole branch does not return the
  // exact second derivative of rc, and the second derivatives of the spinning metric are built
  // from it.
  struct Case {
    const char *name;
    RcFn rc;
    int tides;
  } cases[] = {{"LO bh", eob_dyn_s_get_rc_LO, TIDES_OFF},
               {"NLO tidal", eob_dyn_s_get_rc_NLO, TIDES_QUORVELIN},
               {"NNLO tidal", eob_dyn_s_get_rc_NNLO, TIDES_NNLO},
               {"NNLOS4 tidal", eob_dyn_s_get_rc_NNLO_S4, TIDES_QUORVELIN3}};
  for (const Case &c : cases) {
    set_binary(0.24, 0.7, -0.4);
    if (c.tides) set_tides(c.tides, TIDES_GM_OFF);
    // Set before the first metric_s call. Both the direct evaluation and the shifted ones inside
    // the difference quotients must use the same rc.
    eob_dyn_s_get_rc = c.rc;
    for (double r : {3.5, 6., 20.}) {
      SCOPED_TRACE(testing::Message() << c.name << " r=" << r);
      const double h = 1e-4 * r;
      const Metric m = metric_s(r);
      EXPECT_TRUE(Close(m.dA, fd([&](double x) { return metric_s(x).A; }, r, h), 1e-9));
      EXPECT_TRUE(Close(m.d2A, fd([&](double x) { return metric_s(x).dA; }, r, h), 1e-8));
      EXPECT_TRUE(Close(m.dB, fd([&](double x) { return metric_s(x).B; }, r, h), 1e-9));
      EXPECT_TRUE(Close(m.d2B, fd([&](double x) { return metric_s(x).dB; }, r, h), 1e-8));
    }
  }
}

// The post-adiabatic grid takes A, B and dA/dr alone: bitwise the full
// metric's, for every tidal model.
TEST_F(DynamicsTest, SpinningMetricWithoutSecondDerivativesIsTheFullOne) {
  for (int tides : {TIDES_OFF, TIDES_NNLO, TIDES_QUORVELIN, TIDES_QUORVELIN3}) {
    for (int gm : {TIDES_GM_OFF, TIDES_GM_PN, TIDES_GM_GSF}) {
      // Resets the record for each combination. With TIDES_OFF the gm choice is not applied, so
      // those passes repeat the same black-hole binary.
      set_binary(0.24, 0.7, -0.4);
      if (tides) set_tides(tides, gm);
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
      for (double r : {3.5, 6., 20.}) {
        const Metric m = metric_s(r);
        double first[3];
        eob_metric_s_first(r, &dyn, &first[0], &first[1], &first[2]);
        const double full[3] = {m.A, m.B, m.dA};
        // Comparing bytes is stricter than comparing values: it also tells 0 from -0. The order in
        // both arrays has to be A, B, dA for this to mean anything.
        EXPECT_EQ(std::memcmp(full, first, sizeof full), 0) << "tides " << tides << ", gm " << gm << ", r = " << r;
      }
    }
  }
}

TEST_F(DynamicsTest, SpinningMetricAtRcEqualRIsTheNonspinningMetric) {
  // With rc = r and no spins the two metrics should coincide apart from the tidal part of B, which
  // makes the nonspinning code an independent check of the spinning one.
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOSPIN;
  for (int tides : {TIDES_OFF, TIDES_QUORVELIN}) {
    set_binary(0.2, 0., 0.);
    if (tides) set_tides(tides, TIDES_GM_GSF);
    for (double r : {4., 12.}) {
      SCOPED_TRACE(testing::Message() << "tides=" << tides << " r=" << r);
      const Metric m = metric(r), ms = metric_s(r);
      EXPECT_TRUE(Close(ms.A, m.A, 1e-15));
      EXPECT_TRUE(Close(ms.dA, m.dA, 1e-14));
      EXPECT_TRUE(Close(ms.d2A, m.d2A, 1e-14));
      // The spinning B carries no tidal term.
      const double u = 1. / r, u6 = std::pow(u, 6);
      // The part that only the nonspinning B contains. For nu = 0.2 the factor is 8 - 3 = 5, so at
      // r = 4 the term is 5 * 105 / 4096 = 0.128.
      const double BT = tides ? (8. - 15. * dyn.nu) * pars.kapT2 * u6 : 0.;
      // Since u^6 = r^-6, its r-derivative is -6/r times the term itself; at r = 4 that is -0.192.
      const double dBT = tides ? -6. * BT * u : 0.;
      EXPECT_TRUE(Close(ms.B, m.B - BT, 1e-14));
      EXPECT_TRUE(Close(ms.dB, m.dB - dBT, 1e-13));
    }
  }
}

// ---------------------------------------------------------------------------
// Centrifugal radius
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, CentrifugalRadiusDerivativesMatchFiniteDifferences) {
  // Every branch whose derivatives are exact (all but the NNLO black-hole branch).
  struct Case {
    const char *name;
    RcFn rc;
    int usetidal;
  } cases[] = {{"LO bh", eob_dyn_s_get_rc_LO, 0},           {"LO tidal", eob_dyn_s_get_rc_LO, 1},
               {"NLO bh", eob_dyn_s_get_rc_NLO, 0},         {"NLO tidal", eob_dyn_s_get_rc_NLO, 1},
               {"NNLO tidal", eob_dyn_s_get_rc_NNLO, 1},    {"NNLOS4 tidal", eob_dyn_s_get_rc_NNLO_S4, 1},
               {"NOTIDES bh", eob_dyn_s_get_rc_NOTIDES, 0}, {"NOTIDES tidal", eob_dyn_s_get_rc_NOTIDES, 1},
               {"NOSPIN", eob_dyn_s_get_rc_NOSPIN, 0}};
  set_binary(0.21, 0.8, 0.5);
  // Called for its C coefficients, not for its model: the branch is chosen below by the usetidal
  // entry of each case, which is passed straight to the rc function.
  set_tides(TIDES_NNLO, TIDES_GM_OFF);
  for (const Case &c : cases) {
    for (double r : {2.5, 5., 15.}) {
      SCOPED_TRACE(testing::Message() << c.name << " r=" << r);
      // Returns one of rc, drc and d2rc, selected by k = 0, 1, 2. It calls the variant of the case
      // directly and so does not depend on the global pointer.
      auto rc_at = [&](double x, int k) {
        double v[3];
        c.rc(x, dyn.nu, dyn.a1, dyn.a2, dyn.aK2, dyn.C_Q1, dyn.C_Q2, dyn.C_Oct1, dyn.C_Oct2, dyn.C_Hex1, dyn.C_Hex2,
             c.usetidal, &v[0], &v[1], &v[2]);
        return v[k];
      };
      const double h = 1e-3 * r;
      EXPECT_TRUE(Close(rc_at(r, 1), fd([&](double x) { return rc_at(x, 0); }, r, h), 1e-10));
      EXPECT_TRUE(Close(rc_at(r, 2), fd([&](double x) { return rc_at(x, 1); }, r, h), 1e-8, 1e-10));
    }
  }
}

TEST_F(DynamicsTest, CentrifugalRadiusBranchesAgreeWhereTheyShould) {
  set_binary(0.23, 0.6, -0.3);
  set_tides(TIDES_NNLO, TIDES_GM_OFF);
  const double r = 7.;
  // Reads the spins and coefficients from dyn at the time of each call, so the later assignments
  // to C_Q1 and its neighbours take effect without redefining it.
  auto rc3 = [&](RcFn f, int usetidal, double *v) {
    f(r, dyn.nu, dyn.a1, dyn.a2, dyn.aK2, dyn.C_Q1, dyn.C_Q2, dyn.C_Oct1, dyn.C_Oct2, dyn.C_Hex1, dyn.C_Hex2, usetidal,
      &v[0], &v[1], &v[2]);
  };
  double lo[3], nlo[3], notides[3], nnlo[3], s4[3];
  // Black-hole branches of LO, NLO and NOTIDES are one and the same.
  rc3(eob_dyn_s_get_rc_LO, 0, lo);
  rc3(eob_dyn_s_get_rc_NLO, 0, nlo);
  rc3(eob_dyn_s_get_rc_NOTIDES, 0, notides);
  for (int k = 0; k < 3; k++) {
    // Exact equality, because these branches are expected to run the same arithmetic and not
    // merely to agree within a tolerance.
    EXPECT_EQ(lo[k], nlo[k]);
    EXPECT_EQ(lo[k], notides[k]);
  }
  // NOTIDES drops the spin-induced quadrupoles of the LO tidal branch.
  rc3(eob_dyn_s_get_rc_NOTIDES, 1, notides);
  // Only the cross term of the squared total spin survives. Here a1 = 0.3849 and a2 = -0.1076, so
  // a02 = -0.0828 and rc is about 6.992 at r = 7, although C_Q1 and C_Q2 are still 6 and 8.
  const double a02 = 2. * dyn.a1 * dyn.a2;
  EXPECT_TRUE(Close(notides[0], std::sqrt(r * r + a02 * (1. + 2. / r)), 1e-15));
  // NNLO_S4 equals NNLO when the octupole and hexadecapole take their black-hole relations.
  dyn.C_Q1 = 4.;
  // The relations used are C_Oct = C_Q and C_Hex = C_Q squared, so 4 gives 4 and 16, and 0.25
  // gives 0.25 and 0.0625. Powers of two are exact in binary, and different values per body would
  // expose a mix-up of the two.
  dyn.C_Q2 = 0.25;
  dyn.C_Oct1 = 4.;
  dyn.C_Oct2 = 0.25;
  dyn.C_Hex1 = 16.;
  dyn.C_Hex2 = 0.0625;
  rc3(eob_dyn_s_get_rc_NNLO, 1, nnlo);
  rc3(eob_dyn_s_get_rc_NNLO_S4, 1, s4);
  for (int k = 0; k < 3; k++) EXPECT_TRUE(Close(nnlo[k], s4[k], 1e-15));
  // With usetidal = 0 the two variants must agree bit for bit, whatever the C coefficients hold.
  rc3(eob_dyn_s_get_rc_NNLO, 0, nnlo);
  rc3(eob_dyn_s_get_rc_NNLO_S4, 0, s4);
  for (int k = 0; k < 3; k++) EXPECT_EQ(nnlo[k], s4[k]);

  // Without spins every variant gives rc = r; the NNLO black-hole branch keeps d2rc = u drc.
  set_binary(0.23, 0., 0.);
  struct Case {
    RcFn f;
    // Expected second derivative. Where it is 0, Close falls back on its floor of 1e-12 and
    // accepts at most 1e-26, which in practice demands zero.
    double d2rc;
  } cases[] = {{eob_dyn_s_get_rc_LO, 0.},          {eob_dyn_s_get_rc_NLO, 0.},     {eob_dyn_s_get_rc_NNLO, 1. / r},
               {eob_dyn_s_get_rc_NNLO_S4, 1. / r}, {eob_dyn_s_get_rc_NOTIDES, 0.}, {eob_dyn_s_get_rc_NOSPIN, 0.}};
  for (const Case &c : cases) {
    double v[3];
    rc3(c.f, 0, v);
    EXPECT_TRUE(Close(v[0], r, 1e-15));
    EXPECT_TRUE(Close(v[1], 1., 1e-15));
    EXPECT_TRUE(Close(v[2], c.d2rc, 1e-14));
  }
}

// ---------------------------------------------------------------------------
// Gyro-gravitomagnetic functions
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, GyroGravitomagneticEntriesMatchFiniteDifferences) {
  set_binary(0.2, 0.6, 0.3);
  set_tides(TIDES_NNLO, TIDES_GM_OFF);
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;  // tidal branch: exact derivatives of rc
  const double nu = dyn.nu;
  // Entry k of the array as a function of r and prstar. rc and its derivatives are recomputed at
  // every r, so a difference in r is a total derivative that includes the change of rc, which is
  // what the tabulated r-derivatives contain.
  auto ggm_at = [&](double r, double p, int k) {
    double rc, drc, d2rc, g[26];
    rc_of(r, &rc, &drc, &d2rc);
    eob_dyn_s_GS(r, rc, drc, d2rc, dyn.aK2, p, 4., nu, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.cN3LO, g);
    return g[k];
  };
  // (entry, entry it derives, variable: 'p' prstar or 'r')
  struct D {
    int k, of;
    char var;
  } table[] = {{4, 2, 'p'},   {5, 3, 'p'},   {6, 2, 'r'},   {7, 3, 'r'},  {14, 6, 'r'},  {15, 7, 'r'},
               {16, 4, 'p'},  {17, 5, 'p'},  {18, 4, 'r'},  {19, 5, 'r'}, {20, 16, 'p'}, {21, 17, 'p'},
               {22, 18, 'r'}, {23, 19, 'r'}, {24, 16, 'r'}, {25, 17, 'r'}};
  for (double r : {3., 6., 18.}) {
    for (double p : {0., -0.05, 0.3}) {
      SCOPED_TRACE(testing::Message() << "r=" << r << " prstar=" << p);
      for (const D &d : table) {
        // The step in prstar is absolute because prstar = 0 is among the points and a relative
        // step would vanish there.
        const double h = d.var == 'p' ? 1e-3 : 1e-3 * r;
        const double x0 = d.var == 'p' ? p : r;
        auto f = [&](double x) { return d.var == 'p' ? ggm_at(r, x, d.of) : ggm_at(x, p, d.of); };
        // Some derivatives vanish at prstar = 0, where a purely relative test would compare
        // rounding noise. The floor ties the tolerance to the parent entry, 1e-8 * 1e-4 = 1e-12 of
        // its size. If the parent is itself exactly zero the floor is zero too, and a vanishing
        // derivative must then match exactly.
        EXPECT_TRUE(Close(ggm_at(r, p, d.k), fd(f, x0, h), 1e-8, 1e-4 * std::fabs(ggm_at(r, p, d.of))))
            << "entry " << d.k;
      }
      double g[26], rc, drc, d2rc;
      rc_of(r, &rc, &drc, &d2rc);
      eob_dyn_s_GS(r, rc, drc, d2rc, dyn.aK2, p, 4., nu, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.cN3LO, g);
      // Entries 2 and 3 are entries 0 and 1 times purely geometric factors: 2 / (r rc^2) and 3 /
      // (2 rc^3). Entry 2 thus depends on r directly as well as through rc.
      EXPECT_TRUE(Close(g[2], 2. / r / (rc * rc) * g[0], 1e-15));
      EXPECT_TRUE(Close(g[3], 1.5 / (rc * rc * rc) * g[1], 1e-15));
      EXPECT_EQ(g[8], 0.);
      EXPECT_EQ(g[9], 0.);
      EXPECT_EQ(g[12], g[10]);
      EXPECT_EQ(g[13], g[11]);
      for (int o = 0; o < 2; o++) {
        // dG/dprstar by prstar; at prstar = 0 it is the second prstar-derivative.
        if (p == 0.) {
          EXPECT_EQ(g[4 + o], 0.);
          EXPECT_TRUE(Close(g[10 + o], g[16 + o], 1e-14));
        } else {
          EXPECT_TRUE(Close(g[10 + o], g[4 + o] / p, 1e-14));
        }
      }
    }
  }
}

// The post-adiabatic grid takes the values and first derivatives alone:
// bitwise eob_dyn_s_GS's at d2rc/dr2 = 0.
TEST_F(DynamicsTest, GyroGravitomagneticFirstEntriesAreTheFullOnes) {
  set_binary(0.2, 0.7, -0.5);
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
  for (const double r : {3., 9., 40.}) {
    for (const double prstar : {0., -0.02, 0.3}) {
      double rc, drc, d2rc;
      rc_of(r, &rc, &drc, &d2rc);
      double full[26], first[14];
      // The full routine also takes aK2, the spins, the masses and a momentum argument, none of
      // which the short one receives. Equality of the shared entries shows that they do not depend
      // on those arguments.
      eob_dyn_s_GS(r, rc, drc, 0., dyn.aK2, prstar, 3.5, dyn.nu, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.cN3LO, full);
      eob_dyn_s_GS_first(r, rc, drc, prstar, dyn.nu, dyn.cN3LO, first);
      // sizeof first covers 14 doubles, so entries 14 to 25 of the full array, the higher
      // derivatives, are left out of the comparison.
      EXPECT_EQ(std::memcmp(full, first, sizeof first), 0) << "r = " << r << ", prstar = " << prstar;
    }
  }
}

TEST_F(DynamicsTest, GyroGravitomagneticCoefficientsAreCachedPerRun) {
  const double r = 5., rc = 5.1, drc = 0.99;
  double first[26], later[26], fresh[26];
  pars.firstcall[FIRSTCALL_EOBDYNSGS] = 1;
  // The first call after raising the flag computes the coefficients for nu = 0.25 and cN3LO = 40,
  // stores them and lowers the flag.
  eob_dyn_s_GS(r, rc, drc, 0., 0., 0.1, 4., 0.25, 0., 0., 0.5, 0.5, 40., first);
  EXPECT_EQ(pars.firstcall[FIRSTCALL_EOBDYNSGS], 0);

  // Flag cleared: nu and cN3LO of later calls are ignored.
  eob_dyn_s_GS(r, rc, drc, 0., 0., 0.1, 4., 0.1, 0., 0., 0.5, 0.5, -20., later);
  for (int k = 0; k < 26; k++) EXPECT_EQ(later[k], first[k]) << k;

  // Raising the flag recomputes them for the new run.
  pars.firstcall[FIRSTCALL_EOBDYNSGS] = 1;
  eob_dyn_s_GS(r, rc, drc, 0., 0., 0.1, 4., 0.1, 0., 0., 0.5, 0.5, -20., fresh);
  EXPECT_NE(fresh[2], first[2]);
  EXPECT_NE(fresh[3], first[3]);
  // The recomputed values are those of nu = 0.1: GSs at rc has the test-mass-free leading coefficient 3/4 + nu/2.
  const double uc = 1. / rc;
  const double p2 = 0.01;
  const double nu = 0.1, nu2 = nu * nu;
  // Written out with the arguments of the last call: prstar = 0.1 gives p2 = 0.01, and the factor
  // -20 is cN3LO. The cubic coefficient becomes -2 + 4.21875 = 2.21875 and the leading one 0.75 +
  // 0.05 = 0.8.
  const double dens = 1. + (0.75 + 0.5 * nu) * uc + (27. / 16. + 29. / 4. * nu + 3. / 8. * nu2) * uc * uc +
                      (nu * -20. + 135. / 32.) * uc * uc * uc + 2835. / 256. * uc * uc * uc * uc +
                      (1.25 + 1.5 * nu) * p2 + (4. + 11. * nu - 7. / 8. * nu2) * uc * p2 +
                      (5. / 48. + 25. / 12. * nu + 3. / 8. * nu2) * p2 * p2;
  EXPECT_TRUE(Close(fresh[1], 1. / dens, 1e-15));
}

// ---------------------------------------------------------------------------
// Hamiltonians
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, HamiltonianPartialsMatchFiniteDifferences) {
  set_binary(0.24, 0., 0.);
  struct Pt {
    double r, pphi, prstar;
  } pts[] = {{3., 3.6, -0.2}, {7., 3.4, -0.01}, {20., 4.8, 0.05}};
  // Recomputes the metric at each r, because the radial partial has to include the change of A
  // with radius as well as the explicit centrifugal term.
  auto heff = [&](double r, double pphi, double prstar, double *Hreal = nullptr) {
    const Metric m = metric(r);
    double H, Heff;
    eob_ham(dyn.nu, r, pphi, prstar, m.A, m.dA, &H, &Heff, nullptr, nullptr, nullptr);
    if (Hreal) *Hreal = H;
    return Heff;
  };
  for (const Pt &q : pts) {
    SCOPED_TRACE(testing::Message() << "r=" << q.r);
    const Metric m = metric(q.r);
    double H, Heff, dr, dp, dj;
    eob_ham(dyn.nu, q.r, q.pphi, q.prstar, m.A, m.dA, &H, &Heff, &dr, &dp, &dj);
    // The partials returned by eob_ham are those of Heff, not of the real Hamiltonian. To get the
    // latter they must be divided by nu H, which is how the equations of motion use them.
    EXPECT_TRUE(Close(dr, fd([&](double x) { return heff(x, q.pphi, q.prstar); }, q.r, 1e-3 * q.r), 1e-9));
    EXPECT_TRUE(Close(dp, fd([&](double x) { return heff(q.r, q.pphi, x); }, q.prstar, 1e-3), 1e-9));
    EXPECT_TRUE(Close(dj, fd([&](double x) { return heff(q.r, x, q.prstar); }, q.pphi, 1e-3), 1e-9));
    // H is the energy per reduced mass, so nu H is the total energy in units of the total mass.
    // The relation reduces to nu H = 1 when Heff = 1.
    EXPECT_TRUE(Close(dyn.nu * H, std::sqrt(1. + 2. * dyn.nu * (Heff - 1.)), 1e-15));

    // Null derivative pointers: only H and Heff.
    double H2, Heff2;
    eob_ham(dyn.nu, q.r, q.pphi, q.prstar, m.A, m.dA, &H2, &Heff2, nullptr, nullptr, nullptr);
    EXPECT_EQ(H2, H);
    EXPECT_EQ(Heff2, Heff);
  }
  // At prstar = 0 the radial partial vanishes and Heff is the circular one.
  const Metric m = metric(8.);
  double H, Heff, dr, dp;
  // Null pointers are accepted one by one: here the two momentum-independent requests are kept and
  // the last partial alone is skipped.
  eob_ham(dyn.nu, 8., 3.5, 0., m.A, m.dA, &H, &Heff, &dr, &dp, nullptr);
  EXPECT_EQ(dp, 0.);
  // Without radial momentum Heff^2 = A (1 + pphi^2 / r^2), here A times 1 + 12.25 / 64.
  EXPECT_TRUE(Close(Heff, std::sqrt(m.A * (1. + 3.5 * 3.5 / 64.)), 1e-15));
}

TEST_F(DynamicsTest, SpinningHamiltonianPartialsMatchFiniteDifferences) {
  set_binary(0.2, 0.7, -0.5);
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_LO;
  // Fills out with H, Heff, the orbital part of Heff, then the partials of Heff in r, prstar and
  // pphi, and last the prstar partial divided by prstar. The indices used below follow this order.
  auto eval = [&](double r, double pphi, double prstar, double *out) {
    double rc, drc, d2rc;
    rc_of(r, &rc, &drc, &d2rc);
    const Metric m = metric_s(r);
    eob_ham_s(dyn.nu, r, rc, drc, pphi, prstar, dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.aK2,
              dyn.cN3LO, m.A, m.dA, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6]);
  };
  auto heff = [&](double r, double pphi, double prstar) {
    double o[7];
    eval(r, pphi, prstar, o);
    return o[1];
  };
  struct Pt {
    double r, pphi, prstar;
  } pts[] = {{3., 3.3, -0.2}, {7., 3.4, -0.01}, {20., 4.8, 0.05}, {9., 3.7, 0.}};
  for (const Pt &q : pts) {
    SCOPED_TRACE(testing::Message() << "r=" << q.r << " prstar=" << q.prstar);
    double o[7];
    eval(q.r, q.pphi, q.prstar, o);
    EXPECT_TRUE(Close(o[3], fd([&](double x) { return heff(x, q.pphi, q.prstar); }, q.r, 1e-3 * q.r), 1e-9));
    EXPECT_TRUE(Close(o[4], fd([&](double x) { return heff(q.r, q.pphi, x); }, q.prstar, 1e-3), 1e-9, 1e-9));
    EXPECT_TRUE(Close(o[5], fd([&](double x) { return heff(q.r, x, q.prstar); }, q.pphi, 1e-3), 1e-9));
    EXPECT_TRUE(Close(dyn.nu * o[0], std::sqrt(1. + 2. * dyn.nu * (o[1] - 1.)), 1e-15));
    if (q.prstar != 0.) {
      // Away from zero the last output is the plain quotient. At prstar = 0 it becomes the second
      // derivative, which is checked by differencing the first partial in the other branch.
      EXPECT_TRUE(Close(o[6], o[4] / q.prstar, 1e-13));
    } else {
      auto dheff_dp = [&](double x) {
        double v[7];
        eval(q.r, q.pphi, x, v);
        return v[4];
      };
      EXPECT_TRUE(Close(o[6], fd(dheff_dp, 0., 1e-3), 1e-9));
    }
  }
  // Without spins Heff is the orbital part and dHeff/dpphi its own.
  set_binary(0.2, 0., 0.);
  double o[7];
  eval(6., 3.6, 0.1, o);
  EXPECT_EQ(o[1], o[2]);
  const Metric m = metric_s(6.);
  double rc, drc, d2rc;
  rc_of(6., &rc, &drc, &d2rc);
  // Derivative of the orbital Heff alone: A pphi / (rc^2 Heff_orb). Spin-orbit terms would add to
  // it, which is why the spins are set to zero first.
  EXPECT_TRUE(Close(o[5], m.A * 3.6 / (rc * rc) / o[2], 1e-15));
}

// The post-adiabatic grid hands the Hamiltonian the spin-orbit entries it
// already has at the point: the result must be bitwise eob_ham_s's.
TEST_F(DynamicsTest, SpinningHamiltonianOnGivenSpinOrbitEntriesIsTheFullOne) {
  set_binary(0.2, 0.7, -0.5);
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
  const double pts[][3] = {{3., 3.3, -0.2}, {7., 3.4, -0.01}, {20., 4.8, 0.05}, {9., 3.7, 0.}};
  for (const auto &q : pts) {
    const double r = q[0], pphi = q[1], prstar = q[2];
    double rc, drc, d2rc;
    rc_of(r, &rc, &drc, &d2rc);
    const Metric m = metric_s(r);
    double full[7], given[7], ggm[26];
    eob_ham_s(dyn.nu, r, rc, drc, pphi, prstar, dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.aK2,
              dyn.cN3LO, m.A, m.dA, &full[0], &full[1], &full[2], &full[3], &full[4], &full[5], &full[6]);
    // The second derivative of rc and the momentum argument are passed as zero. The bitwise match
    // below shows that the entries used by the Hamiltonian do not need them.
    eob_dyn_s_GS(r, rc, drc, 0., dyn.aK2, prstar, 0., dyn.nu, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.cN3LO, ggm);
    eob_ham_s_with_ggm(eob_ham_s_ggm(ggm), dyn.nu, rc, drc, pphi, prstar, dyn.S, dyn.Sstar, m.A, m.dA, &given[0],
                       &given[1], &given[2], &given[3], &given[4], &given[5], &given[6]);
    // Covers all seven outputs. The last point has prstar = 0, so the limiting form of the final
    // output is included.
    EXPECT_EQ(std::memcmp(full, given, sizeof full), 0) << "r = " << r << ", prstar = " << prstar;
  }
}

TEST_F(DynamicsTest, SpinningHamiltonianAtRcEqualRIsTheNonspinningOne) {
  set_binary(0.22, 0., 0.);
  for (double r : {3., 10.}) {
    const Metric m = metric(r);
    double H, Heff, dr, dp, dj;
    eob_ham(dyn.nu, r, 3.9, -0.07, m.A, m.dA, &H, &Heff, &dr, &dp, &dj);
    double Hs, Heffs, Heff_orb, drs, dps, djs, d2p;
    // rc = r and drc = 1 are passed by hand, together with zero spins and the nonspinning metric,
    // so the comparison tests the Hamiltonian alone and not the rc function or metric_s.
    eob_ham_s(dyn.nu, r, r, 1., 3.9, -0.07, 0., 0., 0., 0., dyn.X1, dyn.X2, 0., dyn.cN3LO, m.A, m.dA, &Hs, &Heffs,
              &Heff_orb, &drs, &dps, &djs, &d2p);
    EXPECT_TRUE(Close(Hs, H, 1e-15));
    EXPECT_TRUE(Close(Heffs, Heff, 1e-15));
    EXPECT_TRUE(Close(drs, dr, 1e-14));
    EXPECT_TRUE(Close(dps, dp, 1e-14));
    EXPECT_TRUE(Close(djs, dj, 1e-14));
  }
}

// ---------------------------------------------------------------------------
// Right-hand sides
// ---------------------------------------------------------------------------

class RhsTest : public DynamicsTest {
 protected:
  // Real Hamiltonian H(r, prstar, pphi) per mu of the metric the right-hand side uses.
  double ham(double r, double prstar, double pphi) {
    // Takes prstar before pphi, the order of the state vector, whereas eob_ham and eob_ham_s take
    // pphi first; the calls below swap them. The branch follows dyn.use_spins exactly as in rhs,
    // so both sides of a comparison describe the same system.
    double H, Heff;
    if (dyn.use_spins) {
      double rc, drc, d2rc, Heff_orb;
      rc_of(r, &rc, &drc, &d2rc);
      const Metric m = metric_s(r);
      eob_ham_s(dyn.nu, r, rc, drc, pphi, prstar, dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.aK2,
                dyn.cN3LO, m.A, m.dA, &H, &Heff, &Heff_orb, nullptr, nullptr, nullptr, nullptr);
    } else {
      const Metric m = metric(r);
      eob_ham(dyn.nu, r, pphi, prstar, m.A, m.dA, &H, &Heff, nullptr, nullptr, nullptr);
    }
    return H;
  }
  // State and derivative are ordered r, phi, prstar, pphi. Time is passed as zero, so a test that
  // checks the stored time has to call the right-hand side directly.
  void rhs(const double y[4], double dy[4]) {
    if (dyn.use_spins) {
      eob_dyn_rhs_s(0., y, dy, &dyn);
    } else {
      eob_dyn_rhs(0., y, dy, &dyn);
    }
  }
};

TEST_F(RhsTest, RightHandSidesAreHamiltonsEquations) {
  struct Case {
    double nu, chi1, chi2;
    RcFn rc;
    double r, prstar, pphi;
  } cases[] = {{0.25, 0., 0., eob_dyn_s_get_rc_NOSPIN, 12., -0.004, 4.0},
               {0.16, 0., 0., eob_dyn_s_get_rc_NOSPIN, 4., -0.15, 3.2},
               {0.2, 0.6, -0.2, eob_dyn_s_get_rc_LO, 10., -0.01, 3.8},
               {0.24, -0.5, 0.8, eob_dyn_s_get_rc_NLO, 5., -0.1, 3.3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nu=" << c.nu << " chi1=" << c.chi1 << " r=" << c.r);
    set_binary(c.nu, c.chi1, c.chi2);
    eob_dyn_s_get_rc = c.rc;
    // Without the flux the system is conservative and pphi must stay constant, which is checked at
    // the end of the loop.
    dyn.noflx = 1;
    dyn.store = 0;
    const double y[4] = {c.r, 0.3, c.prstar, c.pphi};
    double dy[4];
    rhs(y, dy);
    const Metric m = dyn.use_spins ? metric_s(c.r) : metric(c.r);
    // prstar is conjugate to the tortoise coordinate, for which dr/dr* = sqrt(A/B). This factor
    // therefore appears in both radial equations but not in the angular one. In the test-mass case
    // it equals A, so 0.8 at r = 10.
    const double sqrtAbyB = std::sqrt(m.A / m.B);
    // The difference is taken on the full real Hamiltonian, so this also verifies the conversion
    // from the partials of Heff to those of H inside the right-hand side.
    const double dH_dr = fd([&](double x) { return ham(x, c.prstar, c.pphi); }, c.r, 1e-3 * c.r);
    const double dH_dp = fd([&](double x) { return ham(c.r, x, c.pphi); }, c.prstar, 1e-3);
    const double dH_dj = fd([&](double x) { return ham(c.r, c.prstar, x); }, c.pphi, 1e-3);
    EXPECT_TRUE(Close(dy[EOB_EVOLVE_RAD], sqrtAbyB * dH_dp, 1e-9));
    EXPECT_TRUE(Close(dy[EOB_EVOLVE_PHI], dH_dj, 1e-9));
    EXPECT_TRUE(Close(dy[EOB_EVOLVE_PRSTAR], -sqrtAbyB * dH_dr, 1e-9));
    EXPECT_EQ(dy[EOB_EVOLVE_PPHI], 0.);
  }
}

TEST_F(RhsTest, RadialAccelerationFollowsTheConservativeFlow) {
  // d2r/dt2 = d(rdot)/dt along (rdot, prstardot) at fixed pphi. Exact for the
  // nonspinning form; the spinning form keeps the prstar term only, exact at prstar = 0.
  struct Case {
    // At prstar = 0 the radial velocity vanishes and the change of rdot comes entirely from
    // prstardot. The row with prstar = -0.12 tests the remaining term, for the nonspinning form.
    double chi1, prstar;
  } cases[] = {{0., -0.12}, {0., 0.}, {0.5, 0.}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "chi1=" << c.chi1 << " prstar=" << c.prstar);
    set_binary(0.2, c.chi1, 0.);
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_LO;
    dyn.noflx = 1;
    dyn.store = 1;
    const double y[4] = {5., 0., c.prstar, 3.4};
    double dy[4];
    rhs(y, dy);
    // Saved before the probing calls, which then run with store = 0 so that they do not write to
    // the record.
    const double ddotr = dyn.ddotr;
    dyn.store = 0;
    // Moves the state a parameter s along its own time derivative, so the slope at s = 0 is the
    // time derivative of rdot. pphi is held fixed because the flux is off, and phi is irrelevant
    // to the result.
    auto rdot_along = [&](double s) {
      const double ys[4] = {y[0] + s * dy[0], 0., y[2] + s * dy[2], y[3]};
      double d[4];
      rhs(ys, d);
      return d[0];
    };
    EXPECT_TRUE(Close(ddotr, fd(rdot_along, 0., 1e-2), 1e-8, 1e-10));
  }
}

TEST_F(RhsTest, StoreWritesTheAuxiliaryQuantities) {
  for (double chi : {0., 0.4}) {
    SCOPED_TRACE(testing::Message() << "chi=" << chi);
    set_binary(0.22, chi, chi);
    eob_dyn_s_get_rc = eob_dyn_s_get_rc_NLO;
    const double y[4] = {9., 1.7, -0.02, 3.6};
    double dy[4];

    // store = 0 leaves the record untouched.
    dyn.noflx = 1;
    dyn.store = 0;
    // -7 is a marker that none of these quantities would take by accident. It makes an unwanted
    // write visible in the loop that follows.
    dyn.t = dyn.r = dyn.phi = dyn.pphi = dyn.prstar = dyn.Omg = dyn.Omg_orb = -7.;
    dyn.H = dyn.Heff = dyn.E = dyn.A = dyn.dA = dyn.d2A = dyn.B = dyn.dB = dyn.psi = -7.;
    dyn.r_omega = dyn.v_phi = dyn.jhat = dyn.ddotr = -7.;
    rhs(y, dy);
    for (double v :
         {dyn.t, dyn.r,  dyn.phi, dyn.pphi, dyn.prstar, dyn.Omg, dyn.Omg_orb, dyn.H,     dyn.Heff, dyn.E,
          dyn.A, dyn.dA, dyn.d2A, dyn.B,    dyn.dB,     dyn.psi, dyn.r_omega, dyn.v_phi, dyn.jhat, dyn.ddotr})
      EXPECT_EQ(v, -7.);

    dyn.store = 1;
    if (chi == 0.) {
      // Called directly instead of through rhs, so that a recognisable time of 42 can be passed
      // and found again in the record.
      eob_dyn_rhs(42., y, dy, &dyn);
    } else {
      eob_dyn_rhs_s(42., y, dy, &dyn);
    }
    EXPECT_EQ(dyn.t, 42.);
    EXPECT_EQ(dyn.r, y[0]);
    EXPECT_EQ(dyn.phi, y[1]);
    // The state holds prstar before pphi; checking both by name guards against the two being
    // swapped when stored.
    EXPECT_EQ(dyn.prstar, y[2]);
    EXPECT_EQ(dyn.pphi, y[3]);
    EXPECT_EQ(dyn.Omg, dy[EOB_EVOLVE_PHI]);
    const Metric m = chi == 0. ? metric(y[0]) : metric_s(y[0]);
    EXPECT_EQ(dyn.A, m.A);
    EXPECT_EQ(dyn.dA, m.dA);
    EXPECT_EQ(dyn.d2A, m.d2A);
    EXPECT_EQ(dyn.B, m.B);
    EXPECT_EQ(dyn.dB, m.dB);
    EXPECT_TRUE(Close(dyn.H, ham(y[0], y[2], y[3]), 1e-15));
    EXPECT_TRUE(Close(dyn.E, dyn.nu * dyn.H, 1e-15));
    EXPECT_TRUE(Close(dyn.E, std::sqrt(1. + 2. * dyn.nu * (dyn.Heff - 1.)), 1e-15));
    // Compares with the stand-alone function, so the two ways of obtaining the Kepler radius
    // cannot drift apart.
    EXPECT_TRUE(Close(dyn.r_omega, eob_dyn_get_romg(y[0], y[2], y[3], &dyn), 1e-15));
    EXPECT_TRUE(Close(dyn.v_phi, dyn.Omg * dyn.r_omega, 1e-15));
    // jhat is the angular momentum in units of its Newtonian value r_omega v_phi. The record
    // therefore has to be consistent among r_omega, v_phi and Omg, as checked just above.
    EXPECT_TRUE(Close(dyn.jhat, y[3] / (dyn.r_omega * dyn.v_phi), 1e-15));
    if (chi == 0.) {
      EXPECT_EQ(dyn.Omg_orb, dyn.Omg);
      EXPECT_TRUE(Close(dyn.r_omega, y[0] * std::cbrt(dyn.psi), 1e-15));
    } else {
      EXPECT_EQ(dyn.psi, -7.);  // not part of the spinning record
      EXPECT_NE(dyn.Omg_orb, dyn.Omg);
    }
  }
}

TEST_F(RhsTest, SpinningRightHandSideWithoutSpinsIsTheNonspinningOne) {
  set_binary(0.19, 0., 0.);
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOSPIN;
  dyn.noflx = 1;
  dyn.store = 1;
  const double y[4] = {6., 0.5, -0.05, 3.5};
  double dy[4], dys[4];
  eob_dyn_rhs(0., y, dy, &dyn);
  // Copied now because the second right-hand side writes to the same record.
  const double r_omega = dyn.r_omega, ddotr = dyn.ddotr;
  eob_dyn_rhs_s(0., y, dys, &dyn);
  for (int k = 0; k < 4; k++) EXPECT_TRUE(Close(dys[k], dy[k], 1e-14)) << k;
  EXPECT_TRUE(Close(dyn.r_omega, r_omega, 1e-14));
  EXPECT_TRUE(Close(dyn.Omg_orb, dyn.Omg, 1e-14));
  // The spinning form of d2r/dt2 keeps only the prstar term of the flow.
  EXPECT_NE(dyn.ddotr, ddotr);
}

TEST_F(RhsTest, AngularMomentumFluxEntersUnlessSwitchedOff) {
  // Leading-multipole amplitudes without NQC factors.
  NQCcoefs flx{}, hlmc{};
  flx.maxk = hlmc.maxk = -1;
  NQCdata nqc{&flx, &hlmc};
  // The global points at local objects and must be cleared before the test returns. The checks in
  // this test are of the EXPECT kind, which do not leave the function early, so the reset at the
  // end is reached.
  NQC = &nqc;
  pars.nqc_coefs_flx = NQC_FLX_NONE;
  pars.nqc_coefs_hlm = NQC_HLM_NONE;
  pars.use_flm = USEFLM_SSLO;
  eob_wav_flm = eob_wav_flm_v1;
  eob_wav_flm_s = eob_wav_flm_s_SSLO;
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NLO;

  for (double chi : {0., 0.5}) {
    SCOPED_TRACE(testing::Message() << "chi=" << chi);
    set_binary(0.2, chi, -0.5 * chi);
    // Raises all first-call flags, not just the spin-orbit one, because the flux is evaluated as
    // well and the binary has changed since the previous pass.
    for (int &f : pars.firstcall) f = 1;
    const double r = 20.;
    // A nearly circular orbit: sqrt(20) = 4.47 is the Newtonian circular angular momentum at r =
    // 20, and prstar is a small inward drift. The quadrupole comparison below needs both.
    const double y[4] = {r, 0.4, -2e-4, std::sqrt(r)};
    double dy_off[4], dy_on[4];
    dyn.store = 1;
    dyn.noflx = 1;
    rhs(y, dy_off);
    // A full copy of the record without flux, compared field by field with the one written when
    // the flux is on.
    const Dynamics stored = dyn;
    dyn.noflx = 0;
    rhs(y, dy_on);
    EXPECT_EQ(dy_off[EOB_EVOLVE_PPHI], 0.);
    // For this right-hand side the flux enters the pphi equation alone, so the other three
    // derivatives must be identical to the last bit.
    for (int k = 0; k < 3; k++) EXPECT_EQ(dy_on[k], dy_off[k]) << k;
    for (double Dynamics::*f : {&Dynamics::Omg, &Dynamics::H, &Dynamics::Heff, &Dynamics::E, &Dynamics::r_omega,
                                &Dynamics::v_phi, &Dynamics::jhat, &Dynamics::ddotr})
      EXPECT_EQ(dyn.*f, stored.*f);

    // The flux is taken at the orbit's own frequency, Kepler radius, energy and momenta.
    const double x = dyn.v_phi * dyn.v_phi;
    const double F = chi == 0.
                         ? eob_flx_Flux(x, dyn.Omg, dyn.r_omega, dyn.E, dyn.Heff, dyn.jhat, r, y[2], dyn.ddotr, &dyn)
                         : eob_flx_Flux_s(x, dyn.Omg, dyn.r_omega, dyn.E, dyn.Heff, dyn.jhat, r, y[2], dyn.ddotr, &dyn);
    EXPECT_EQ(dy_on[EOB_EVOLVE_PPHI], F);
    // Far out it is close to the quadrupole formula -32/5 nu r_omega^4 Omega^5.
    const double newtonian = -6.4 * dyn.nu * std::pow(dyn.r_omega, 4) * std::pow(dyn.Omg, 5);
    EXPECT_GT(F / newtonian, 0.8);
    EXPECT_LT(F / newtonian, 1.05);
  }
  NQC = nullptr;
}

TEST_F(RhsTest, KeplerRadius) {
  // Test-mass limit: Kepler's law holds with r_omega = r.
  set_binary(0., 0., 0.);
  for (double r : {6., 15.}) EXPECT_TRUE(Close(eob_dyn_get_romg(r, 0.3, 4., &dyn), r, 1e-14));

  // Nonspinning: prstar does not enter; the spinning branch without spins agrees.
  set_binary(0.25, 0., 0.);
  const double ro = eob_dyn_get_romg(7., 0., 3.6, &dyn);
  EXPECT_EQ(eob_dyn_get_romg(7., -0.2, 3.6, &dyn), ro);
  // Forces the spinning branch although both spins are zero; set_binary would have left the flag
  // down.
  dyn.use_spins = 1;
  eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOSPIN;
  EXPECT_TRUE(Close(eob_dyn_get_romg(7., 0., 3.6, &dyn), ro, 1e-14));
}

// The eccentric right-hand side with leading-multipole amplitudes and no NQC factors.
class RhsEccTest : public RhsTest {
 protected:
  NQCcoefs flx{}, hlmc{};
  // Holds the addresses of the two members above. As fixture members they live through the whole
  // test, so NQC stays valid until TearDown clears it.
  NQCdata nqc{&flx, &hlmc};
  void SetUp() override {
    // Runs first because it installs EOBPars and the default binary; the settings below then add
    // what the flux needs.
    RhsTest::SetUp();
    flx.maxk = hlmc.maxk = -1;
    NQC = &nqc;
    pars.nqc_coefs_flx = NQC_FLX_NONE;
    pars.nqc_coefs_hlm = NQC_HLM_NONE;
    pars.use_flm = USEFLM_SSLO;
    eob_wav_flm = eob_wav_flm_v1;
    eob_wav_flm_s = eob_wav_flm_s_SSLO;
  }
  void TearDown() override {
    // Cleared before the base class resets its own globals, so that NQC does not outlast the
    // fixture it points into.
    NQC = nullptr;
    RhsTest::TearDown();
  }
};

TEST_F(RhsEccTest, HamiltonsEquationsWithBothRadiationReactionForces) {
  struct Case {
    double nu, chi1, chi2;
    RcFn rc;
    double r, prstar, pphi;
  } cases[] = {{0.25, 0., 0., eob_dyn_s_get_rc_NOSPIN, 12., -0.04, 4.0},
               {0.16, 0., 0., eob_dyn_s_get_rc_NOSPIN, 6., 0.15, 3.4},
               {0.2, 0.6, -0.2, eob_dyn_s_get_rc_LO, 10., -0.1, 3.8},
               {0.24, -0.5, 0.8, eob_dyn_s_get_rc_NLO, 5., 0.1, 3.3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "nu=" << c.nu << " chi1=" << c.chi1 << " r=" << c.r);
    set_binary(c.nu, c.chi1, c.chi2);
    eob_dyn_s_get_rc = c.rc;
    for (int &f : pars.firstcall) f = 1;
    const double y[4] = {c.r, 0.3, c.prstar, c.pphi};
    double dy[4], dy_noflx[4];
    dyn.store = 1;
    dyn.noflx = 0;
    eob_dyn_rhs_ecc(7., y, dy, &dyn);
    // Snapshot of the call with flux. The later calls reuse dyn, so the checks on the record below
    // refer to this copy.
    const Dynamics stored = dyn;
    dyn.noflx = 1;
    eob_dyn_rhs_ecc(7., y, dy_noflx, &dyn);
    // noflx removes the angular-momentum loss but not the radial force: prstardot is unchanged,
    // and the check further down shows that it contains Fr. The label thus does not mean a
    // conservative flow here.
    for (int k = 0; k < 3; k++) EXPECT_EQ(dy_noflx[k], dy[k]) << k;
    EXPECT_EQ(dy_noflx[EOB_EVOLVE_PPHI], 0.);

    const Metric m = dyn.use_spins ? metric_s(c.r) : metric(c.r);
    const double sqrtAbyB = std::sqrt(m.A / m.B);
    const double dH_dr = fd([&](double x) { return ham(x, c.prstar, c.pphi); }, c.r, 1e-3 * c.r);
    const double dH_dp = fd([&](double x) { return ham(c.r, x, c.pphi); }, c.prstar, 1e-3);
    const double dH_dj = fd([&](double x) { return ham(c.r, c.prstar, x); }, c.pphi, 1e-3);
    const double Fr = eob_flx_Fr_ecc_BD(c.r, c.prstar, c.pphi, &dyn);
    EXPECT_TRUE(Close(dy[EOB_EVOLVE_RAD], sqrtAbyB * dH_dp, 1e-9));
    EXPECT_TRUE(Close(dy[EOB_EVOLVE_PHI], dH_dj, 1e-9));
    // The radial force is multiplied by the same sqrt(A/B) as the conservative term, since it acts
    // on the momentum conjugate to the tortoise coordinate.
    EXPECT_TRUE(Close(dy[EOB_EVOLVE_PRSTAR], -sqrtAbyB * dH_dr + sqrtAbyB * Fr, 1e-9));

    // The angular-momentum loss is the eccentric flux at the orbit's own state.
    double Fphi = 0., Fr2 = 0.;
    // The flux routine takes a non-const record, so it gets a copy; the values passed as arguments
    // and checked later come from the untouched snapshot.
    Dynamics probe = stored;
    eob_flx_Flux_ecc(stored.v_phi * stored.v_phi, stored.Omg, stored.r_omega, stored.E, stored.Heff, stored.jhat, c.r,
                     c.prstar, c.pphi, dy[EOB_EVOLVE_RAD], stored.ddotr, &Fphi, &Fr2, &probe);
    EXPECT_EQ(dy[EOB_EVOLVE_PPHI], Fphi);
    EXPECT_LT(Fphi, 0.);
    EXPECT_EQ(stored.r_omega, eob_dyn_get_romg(c.r, c.prstar, c.pphi, &dyn));
    // d2r/dt2 from the conservative radial force and the second prstar-derivative at prstar = 0.
    double d2H_dp20 = 1. / stored.Heff;
    if (dyn.use_spins) {
      double rc, drc, d2rc, H, Heff, Horb;
      rc_of(c.r, &rc, &drc, &d2rc);
      eob_ham_s(dyn.nu, c.r, rc, drc, c.pphi, c.prstar, dyn.S, dyn.Sstar, dyn.chi1, dyn.chi2, dyn.X1, dyn.X2, dyn.aK2,
                dyn.cN3LO, m.A, m.dA, &H, &Heff, &Horb, nullptr, nullptr, nullptr, &d2H_dp20);
    }
    // Product of the conservative prstardot, -sqrt(A/B) dH/dr, and the slope of rdot in prstar.
    // The division by E turns the derivative of Heff into one of H; the radiation-reaction force
    // is not part of this quantity.
    EXPECT_TRUE(Close(stored.ddotr, -sqrtAbyB * dH_dr * d2H_dp20 * sqrtAbyB / stored.E, 1e-8));
  }
}

TEST_F(RhsEccTest, DerivativeFieldsAreWrittenOnEveryCallTheOthersOnlyWithStore) {
  set_binary(0.22, 0., 0.);
  const double y[4] = {9., 1.7, -0.05, 3.6};
  double dy[4];
  dyn.store = 0;
  dyn.noflx = 0;
  // Two groups get the same marker: the first is expected to survive a call with store = 0, the
  // second to be overwritten by it.
  dyn.t = dyn.r = dyn.Omg = dyn.Omg_orb = dyn.E = dyn.ddotr = -7.;
  dyn.rdot = dyn.r2dot = dyn.r3dot = dyn.Omegadot = dyn.Omega2dot = -7.;
  dyn.r4dot = dyn.r5dot = dyn.Omega3dot = dyn.Omega4dot = -7.;
  eob_dyn_rhs_ecc(42., y, dy, &dyn);
  for (double v : {dyn.t, dyn.r, dyn.Omg, dyn.Omg_orb, dyn.E, dyn.ddotr}) EXPECT_EQ(v, -7.);
  EXPECT_EQ(dyn.rdot, dy[EOB_EVOLVE_RAD]);
  for (double v : {dyn.r2dot, dyn.r3dot, dyn.Omegadot, dyn.Omega2dot}) EXPECT_NE(v, -7.);
  // The higher derivatives are set to zero on this path, not left at their previous values, so a
  // reader of the record does not meet stale numbers.
  for (double v : {dyn.r4dot, dyn.r5dot, dyn.Omega3dot, dyn.Omega4dot}) EXPECT_EQ(v, 0.);

  dyn.store = 1;
  eob_dyn_rhs_ecc(42., y, dy, &dyn);
  EXPECT_EQ(dyn.t, 42.);
  EXPECT_EQ(dyn.r, y[0]);
  EXPECT_EQ(dyn.Omg, dy[EOB_EVOLVE_PHI]);
  EXPECT_EQ(dyn.Omg_orb, dyn.Omg);  // no spins
}

// ---------------------------------------------------------------------------
// Light ring and last stable orbit
// ---------------------------------------------------------------------------

TEST_F(DynamicsTest, LightRingAndLastStableOrbitAreRootsWithinTolerance) {
  for (double nu : {0.1, 0.25}) {
    SCOPED_TRACE(nu);
    set_binary(nu, 0., 0.);
    pars.a6c = -50.;  // of the size the calibration gives for comparable masses
    double rLR = 0., rLSO = 0.;
    // ASSERT stops the test here, since the checks below would be meaningless with a radius that
    // was not found.
    ASSERT_EQ(eob_dyn_adiabLR(&dyn, &rLR), ROOT_ERRORS_NO);
    ASSERT_EQ(eob_dyn_adiabLSO(&dyn, &rLSO), ROOT_ERRORS_NO);
    // Sign change within the converged relative tolerance around each root.
    const double eps = 2e-10;
    // A product that is not positive means the function changes sign between the two points,
    // whichever way it crosses, so the root lies within a relative distance of 2e-10.
    EXPECT_LE(eob_dyn_fLR(rLR * (1. - eps), &dyn) * eob_dyn_fLR(rLR * (1. + eps), &dyn), 0.);
    EXPECT_LE(eob_dyn_fLSO(rLSO * (1. - eps), &dyn) * eob_dyn_fLSO(rLSO * (1. + eps), &dyn), 0.);
    // Finite-mass corrections pull both radii inside their test-mass values.
    EXPECT_LT(rLR, 3.);
    EXPECT_LT(rLSO, 6.);
    EXPECT_GT(rLSO, rLR);

    // The LSO is where the circular angular momentum j^2 = -A_u/(u^2 A)_u is stationary.
    auto j2 = [&](double r) {
      double A, dA, d2A, B, dB, d2B;
      eob_metric(r, &dyn, &A, &B, &dA, &d2A, &dB, &d2B);
      // dA is in r, and dr/du = -r^2, hence A_u = -r^2 dA. In the test-mass case j^2 = 1 / (u -
      // 3u^2), which gives 12 at r = 6, its minimum.
      const double u = 1. / r, A_u = -r * r * dA;
      return -A_u / (2. * u * A + u * u * A_u);
    };
    EXPECT_NEAR(fd(j2, rLSO, 1e-3), 0., 1e-8);
  }
}

TEST_F(DynamicsTest, LightRingBracketDependsOnTheTidalModel) {
  set_binary(0.25, 0., 0.);
  set_tides(TIDES_NNLO, TIDES_GM_OFF);
  // Scale the couplings until the tidal light ring lies between 5.6 and 5.9,
  // inside the bracket of the resummed models but not of the BHNS one.
  double scale = 1.;
  // The original totals are kept so that each step scales from them; scaling the current values
  // would compound the factors.
  const double k2 = dyn.kapT2, k3 = dyn.kapT3, k4 = dyn.kapT4;
  double lo = 1., hi = 1e6;
  for (int i = 0; i < 200; i++) {
    // Bisection on the logarithm of the scale, starting at sqrt(1 * 1e6) = 1000, since the range
    // spans six decades. Two hundred halvings exhaust double precision, so fLR ends up vanishing
    // at 5.75 to rounding.
    scale = std::sqrt(lo * hi);
    // Both copies of kapT2 are scaled together, because the record and the run parameters must
    // describe the same star.
    dyn.kapT2 = pars.kapT2 = scale * k2;
    dyn.kapT3 = scale * k3;
    dyn.kapT4 = scale * k4;
    const double f = eob_dyn_fLR(5.75, &dyn);  // negative: light ring further out
    if (f < 0.)
      hi = scale;
    else
      lo = scale;
  }
  pars.use_tidal = TIDES_NNLO;
  double rLR = -1.;
  ASSERT_EQ(eob_dyn_adiabLR(&dyn, &rLR), ROOT_ERRORS_NO);
  EXPECT_NEAR(rLR, 5.75, 1e-6);

  // The run parameter, not the record's model, selects the BHNS bracket [1.8, 5.6].
  pars.use_tidal = TIDES_QUORVELIN_BHNS;
  // The root at 5.75 now lies outside the interval, so no sign change is found. The function
  // reports this and sets the radius to 0 instead of keeping the earlier result.
  EXPECT_EQ(eob_dyn_adiabLR(&dyn, &rLR), ROOT_ERRORS_BRACKET);
  EXPECT_EQ(rLR, 0.);
  EXPECT_STREQ(root_errors[ROOT_ERRORS_BRACKET], "root is not bracketed.");

  // A tidal LSO is searched on [4.5, 36].
  double rLSO = 0.;
  // The scaled couplings are still in place, so the orbit lies well outside the point-mass value
  // of 6.
  ASSERT_EQ(eob_dyn_adiabLSO(&dyn, &rLSO), ROOT_ERRORS_NO);
  EXPECT_GT(rLSO, 6.2);
  EXPECT_LT(rLSO, 36.);
}

TEST_F(DynamicsTest, NonFiniteFunctionIsARootFailure) {
  // A potential that is NaN inside the bracket (a6c not finite) is reported, not passed off as a root.
  set_binary(0.25, 0., 0.);
  pars.a6c = NAN;
  // Starts at 1 so that the final 0 can only come from the failing call.
  double rLR = 1.;
  // The status is different from that of a missing bracket, so callers can tell a function that
  // cannot be evaluated from an interval without a root.
  EXPECT_EQ(eob_dyn_adiabLR(&dyn, &rLR), ROOT_ERRORS_NOSUCC);
  EXPECT_EQ(rLR, 0.);
}

}  // namespace
