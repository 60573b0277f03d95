// Inspiral multipoles: Newtonian factors and their tables, tail factors,
// residual phases, tidal multipoles and the quasi-circular assembly.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_legendre.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "QuorvelinS.h"

namespace {

using cplx = std::complex<double>;

// Gives 1 when l + m is odd and 0 when it is even. The Newtonian normalization, the mass
// polynomial and the source in the assembly are all chosen by this bit.
int parity(int k) { return (LINDEX[k] + MINDEX[k]) % 2; }
// Power of the velocity in the mode's Newtonian amplitude, and the index n of its mass polynomial:
// (2,2) gives 2, (2,1) gives 2 + 1 = 3, and l = 8 with odd m gives 9. The result has the same
// parity as m, so the odd-m modes are the ones that get an odd polynomial.
int order(int k) { return LINDEX[k] + parity(k); }

// Steps down by two, so 5 gives 5 * 3 = 15; an argument of 1 or less returns the empty product 1.
// The callers pass 2l + 1.
double double_factorial(int n) {
  double r = 1.;
  for (; n > 1; n -= 2) r *= n;
  return r;
}

// Mass polynomials P_n as the model writes them.
double mass_poly(int n, double nu) {
  // Equals X1 - X2 for the heavier body first. It multiplies the odd orders, which therefore
  // vanish exactly at nu = 0.25, where 1 - 4 nu is exactly zero. A nu above 0.25 would make it
  // NaN.
  const double s = sqrt(1. - 4. * nu);
  switch (n) {
    case 2:
      return 1.;
    case 3:
      return s;
    case 4:
      return 3. * nu - 1.;
    case 5:
      return (2. * nu - 1.) * s;
    case 6:
      return 1. - 5. * nu + 5. * nu * nu;
    case 7:
      return (1. - 4. * nu + 3. * nu * nu) * s;
    case 8:
      return 7. * nu * nu * nu - 14. * nu * nu + 7. * nu - 1.;
    // Reached for order 9, which comes from l = 8 with odd m; the orders from order() run from 2
    // to 9.
    default:
      return (4. * nu * nu * nu - 10. * nu * nu + 6. * nu - 1.) * s;
  }
}

// n_lm^(eps) Y^{l-eps,-m}(pi/2, 0) from the normalization and the scalar
// harmonic (GSL's includes the Condon-Shortley phase).
cplx newtonian_normalization_times_harmonic(int k) {
  // For (2,2) this works out as (2i)^2 = -4, times 8 pi / 15, times sqrt(6), times a harmonic of
  // about 0.3863, so about -6.341. The modulus is the tabulated amplitude and the negative sign is
  // the phase pi that the (2,2) mode starts from.
  const int l = LINDEX[k], m = MINDEX[k], eps = parity(k);
  const cplx im_l = std::pow(cplx(0., m), l);
  cplx n;
  if (eps == 0) {
    n = im_l * (8. * M_PI / double_factorial(2 * l + 1)) * sqrt((l + 1.) * (l + 2.) / (l * (l - 1.)));
  } else {
    // Odd l + m implies m < l, so l^2 - m^2 is positive here and the degree l - 1 passed to the
    // Legendre function below is still at least m, as that function requires.
    n = -im_l * cplx(0., 16. * M_PI / double_factorial(2 * l + 1)) *
        sqrt((2. * l + 1.) * (l + 2.) * (l * l - m * m) / ((2. * l - 1.) * (l + 1.) * l * (l - 1.)));
  }
  // The sign comes from Y^{l,-m} = (-1)^m conj(Y^{l,m}); at azimuth zero the harmonic is real, so
  // the conjugate changes nothing.
  const double Y = ((m % 2) ? -1. : 1.) * gsl_sf_legendre_sphPlm(l - eps, m, 0.);  // Y^{l',-m}(pi/2, 0)
  return n * Y;
}

// fmod keeps the sign of its argument, so a negative remainder is moved up by one turn: -pi/2
// becomes 3 pi/2. A tiny negative angle can round to 2 pi itself, so callers should compare
// results around the circle.
double wrap_2pi(double a) {
  a = fmod(a, 2. * M_PI);
  return a < 0 ? a + 2. * M_PI : a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Newtonian tables and factors
// ---------------------------------------------------------------------------

TEST(NewtonianTables, AmplitudesAndFluxCoefficientsFollowFromTheirDefinitions) {
  // Each table entry is divided by its recomputed value, which makes the tolerance relative and
  // equally strict for the large and the very small modes. The flux coefficient is m^2 C^2 / (8
  // pi): for (2,2), 4 * 40.21 / 25.13 = 6.4, the 32/5 checked after the loop.
  for (int k = 0; k < KMAX; k++) {
    const double C = std::abs(newtonian_normalization_times_harmonic(k));
    EXPECT_NEAR(ChlmNewt_ampli[k] / C, 1., 4e-15) << "k=" << k;
    const int m = MINDEX[k];
    EXPECT_NEAR(CNlm[k] / (m * m * ChlmNewt_ampli[k] * ChlmNewt_ampli[k] / (8. * M_PI)), 1., 4e-15) << "k=" << k;
  }
  EXPECT_DOUBLE_EQ(CNlm[1], 32. / 5.);
  EXPECT_DOUBLE_EQ(CNlm[0], 8. / 45.);
}

// The ratio c_n / P_n is +1 or -1, so it either leaves the phase alone or turns it by pi. For n =
// 3, c = X2^2 - X1^2 = -(X1 - X2), giving -1; for n = 5, c = (2 nu - 1)(X1 - X2), giving +1.
// Unequal masses are needed, because at nu = 0.25 both parts of the ratio are zero for odd n.
TEST(NewtonianTables, PhasesAreTheArgumentOfTheComplexFactorWithTheModelsSigns) {
  // The physical factor carries c_n = X2^(n-1) + (-1)^n X1^(n-1); the model
  // writes P_n instead and moves the sign ratio into the phase.
  const double nu = 0.1, X1 = 0.5 * (1. + sqrt(1. - 4. * nu)), X2 = 1. - X1;
  for (int k = 0; k < KMAX; k++) {
    const int n = order(k);
    if (n == 9) continue;  // the l = 8 odd-m phases are stored a half turn from this convention
    const double c = pow(X2, n - 1) + ((n % 2) ? -1. : 1.) * pow(X1, n - 1);
    const double expected = wrap_2pi(std::arg(newtonian_normalization_times_harmonic(k) * (c / mass_poly(n, nu))));
    // Phases just above 0 and just below 2 pi are neighbours, so the shorter way round the circle
    // is taken as the error.
    const double d = fabs(expected - ChlmNewt_phase[k]);
    EXPECT_LT(std::min(d, 2. * M_PI - d), 1e-12) << "k=" << k;
  }
}

TEST(NewtonianFactors, QuadrupoleIsTheSameInBothVariants) {
  // Calls through a function pointer cannot use default arguments, which is why the last argument
  // is spelled out here although the direct calls elsewhere leave it off.
  for (auto fn : {eob_wav_hlmNewt_v1, eob_wav_hlmNewt_HM}) {
    for (double nu : {0.05, 0.25}) {
      Waveform_lm_t h;
      const double r = 10., Omega = 0.03, phi = 1.7;  // r Omega = 0.3
      fn(r, Omega, phi, nu, &h, nullptr);
      EXPECT_NEAR(h.ampli[1], 6.341323676169617 * 0.09, 1e-15);
      EXPECT_DOUBLE_EQ(h.phase[1], M_PI - 2. * phi);
    }
  }
}

TEST(NewtonianFactors, BasicVariantIsCTimesPolynomialTimesVelocityPower) {
  const double nu = 0.2, r = 7.3, Omega = 0.051, phi = 0.4;
  Waveform_lm_t h;
  eob_wav_hlmNewt_v1(r, Omega, phi, nu, &h);
  for (int k = 0; k < KMAX; k++) {
    // The amplitude is signed: a negative polynomial, such as 3 nu - 1 = -0.4 for order 4 at this
    // nu, stays in it and is not moved into the phase. The tolerance therefore needs the absolute
    // value.
    const double expected = ChlmNewt_ampli[k] * mass_poly(order(k), nu) * pow(r * Omega, order(k));
    EXPECT_NEAR(h.ampli[k], expected, 1e-14 * fabs(expected)) << "k=" << k;
    EXPECT_DOUBLE_EQ(h.phase[k], ChlmNewt_phase[k] - MINDEX[k] * phi);
  }
}

TEST(NewtonianFactors, EqualMassesAndZeroFrequency) {
  Waveform_lm_t h1, hH;
  eob_wav_hlmNewt_v1(8., 0.04, 0.3, 0.25, &h1);
  eob_wav_hlmNewt_HM(8., 0.04, 0.3, 0.25, &hH);
  for (int k = 0; k < KMAX; k++) {
    // Comparing two booleans tests both directions: the listed modes must be exactly zero and the
    // others must not be. The HM variant leaves the mass difference out of odd m up to l = 5, so
    // those modes survive at equal masses, for instance with 2 nu - 1 = -0.5.
    const bool odd_m = MINDEX[k] % 2;
    EXPECT_EQ(h1.ampli[k] == 0., odd_m) << "k=" << k;
    EXPECT_EQ(hH.ampli[k] == 0., odd_m && LINDEX[k] >= 6) << "k=" << k;
  }
  // At zero frequency the amplitudes vanish but the phases must remain the plain table value minus
  // m phi, so the HM variant's cube root may not add a shift or a NaN here.
  for (auto fn : {eob_wav_hlmNewt_v1, eob_wav_hlmNewt_HM}) {
    Waveform_lm_t h;
    fn(8., 0., 0.3, 0.1, &h, nullptr);
    for (int k = 0; k < KMAX; k++) {
      EXPECT_EQ(h.ampli[k], 0.);
      EXPECT_DOUBLE_EQ(h.phase[k], ChlmNewt_phase[k] - MINDEX[k] * 0.3);
    }
  }
}

TEST(NewtonianFactors, HMVariantWithNegativeFrequencyUsesTheComplexCubeRoot) {
  // A e^{i(phase shift)} must equal the HM amplitude with v_Omega replaced by
  // the principal complex cube root of Omega; modes without v_Omega get none.
  const double nu = 0.15, r = 6., Omega = -0.06, phi = 0.;
  Waveform_lm_t h;
  eob_wav_hlmNewt_HM(r, Omega, phi, nu, &h);
  const double vphi = r * Omega;
  // The principal root of a negative number is not the real one: (-0.06)^(1/3) is about 0.391 at
  // an angle of pi/3. Its square is thus turned by 2 pi/3 and its cube is back at -0.06, a half
  // turn.
  const cplx vO = std::pow(cplx(Omega, 0.), 1. / 3.);
  const double p4 = 3. * nu - 1., p5 = 2. * nu - 1., p6 = 1. - 5. * nu + 5. * nu * nu;
  // Entries follow the mode index, and the powers of vphi and vO in an entry add up to order(k);
  // (5,5) has 1 + 4 = 5. The odd-m entries have no mass difference, unlike mass_poly.
  const cplx A[14] = {pow(vphi, 3),
                      vphi * vphi,
                      std::pow(vO, 3),
                      p4 * vphi * vphi * std::pow(vO, 2),
                      vphi * std::pow(vO, 2),
                      p5 * std::pow(vO, 5),
                      p4 * vphi * std::pow(vO, 3),
                      p5 * vphi * vphi * std::pow(vO, 3),
                      p4 * vphi * vphi * std::pow(vO, 2),
                      p5 * pow(vphi, 5),
                      p6 * pow(vphi, 6),
                      p5 * pow(vphi, 5),
                      p6 * pow(vphi, 6),
                      p5 * vphi * std::pow(vO, 4)};
  for (int k = 0; k < 14; k++) {
    // A minus sign may sit in the amplitude or as pi in the phase, so the two sides are compared
    // as complex numbers. The tabulated phase is removed first, and phi = 0 leaves no m phi term.
    const cplx got = h.ampli[k] * std::exp(cplx(0., h.phase[k] - ChlmNewt_phase[k]));
    const cplx expected = ChlmNewt_ampli[k] * A[k];
    EXPECT_LT(std::abs(got - expected), 1e-12 * std::abs(expected)) << "k=" << k;
  }
  for (int k = 14; k < KMAX; k++) EXPECT_DOUBLE_EQ(h.phase[k], ChlmNewt_phase[k]) << "k=" << k;
}

// ---------------------------------------------------------------------------
// Tail factors
// ---------------------------------------------------------------------------

namespace {
constexpr double r0 = 1.213061319425267;
// Indexed by l, so the first two entries are fillers for multipoles that do not exist. Neighbours
// obey psi(n + 1) = psi(n) + 1/n: 0.92278 for l = 2 plus 1/3 gives 1.25612 for l = 3.
constexpr double psi_lp1[9] = {0,
                               0,
                               0.9227843350984671,
                               1.2561176684318005,
                               1.5061176684318005,
                               1.7061176684318005,
                               1.8727843350984672,
                               2.01564147795561,
                               2.14064147795561};
}  // namespace

TEST(Tails, ExactAndFastModuliAgreeToRounding) {
  for (double Omega : {1e-4, 0.01, 0.05, 0.12, 0.25}) {
    const double Hreal = 0.97;
    Waveform_lm_t te, tf;
    eob_wav_hhatlmTail(Omega, Hreal, r0, &te);
    eob_wav_speedyTail(Omega, Hreal, r0, &tf);
    double MTlm[KMAX];
    // The flux routine takes the product of energy and frequency as one argument. Its moduli must
    // equal those of the fast tail bit for bit, while the exact tail is held to a relative
    // rounding error.
    eob_flx_Tlm(Hreal * Omega, MTlm);
    for (int k = 0; k < KMAX; k++) {
      EXPECT_NEAR(tf.ampli[k] / te.ampli[k], 1., 2e-13) << "Omega=" << Omega << " k=" << k;
      EXPECT_EQ(tf.ampli[k], MTlm[k]);
    }
  }
}

// The bounds are the size of the first neglected term, so a wrong leading coefficient cannot hide.
// For m = 8 at Omega = 1e-4, khat is 7.9e-4 and the modulus exceeds 1 by about 2.5e-3, while the
// allowed error is about 6e-6.
TEST(Tails, SmallFrequencyLimits) {
  const double Hreal = 0.99;
  for (double Omega : {1e-4, 1e-5}) {
    Waveform_lm_t te, tf;
    eob_wav_hhatlmTail(Omega, Hreal, r0, &te);
    eob_wav_speedyTail(Omega, Hreal, r0, &tf);
    for (int k = 0; k < KMAX; k++) {
      const int l = LINDEX[k], m = MINDEX[k];
      const double khat = Hreal * m * Omega;
      // 1 + pi khat + O(khat^2); 2 khat (log(2 k_m r0) - psi(l+1)) + O(khat^3)
      EXPECT_LT(fabs(te.ampli[k] - 1. - M_PI * khat), 10. * khat * khat) << "k=" << k;
      // The energy enters through khat alone; the logarithm takes the bare wave frequency m Omega.
      const double phase0 = 2. * khat * (log(2. * m * Omega * r0) - psi_lp1[l]);
      EXPECT_LT(fabs(te.phase[k] - phase0), 3. * khat * khat * khat) << "k=" << k;
      EXPECT_LT(fabs(tf.phase[k] - te.phase[k]), 3. * khat * khat * khat) << "k=" << k;
    }
  }
}

TEST(Tails, ExactPhaseIsContinuousAndDiffersFromThePrincipalValueByWholeTurns) {
  // Up to the plunge the m = 8 tail parameter reaches khat ~ 2, where
  // arg Gamma(9 - 4i) is far outside (-pi, pi].
  const double Hreal = 0.95;
  // The sweep moves Omega by about 1e-4 per step, so a continuous phase changes by far less than
  // the 0.05 allowed, whereas a branch jump would be 2 pi. The previous record is kept to make
  // that comparison.
  Waveform_lm_t prev{}, te, tf;
  bool wrapped_somewhere = false;
  for (int i = 0; i <= 3000; i++) {
    const double Omega = 1e-3 + i * (0.3 - 1e-3) / 3000.;
    eob_wav_hhatlmTail(Omega, Hreal, r0, &te);
    eob_wav_speedyTail(Omega, Hreal, r0, &tf);
    for (int k = 0; k < KMAX; k++) {
      const int l = LINDEX[k], m = MINDEX[k];
      const double khat = Hreal * (m * Omega);
      gsl_sf_result lnr, arg;
      gsl_sf_lngamma_complex_e(l + 1., -2. * khat, &lnr, &arg);
      // Removing the logarithmic term leaves the argument of the Gamma function on the branch the
      // tail code chose. GSL returns the principal value, so the two may differ by whole turns and
      // by nothing else.
      const double argGamma = te.phase[k] - 2. * khat * log(2. * (m * Omega) * r0);
      const double turns = (argGamma - arg.val) / (2. * M_PI);
      EXPECT_NEAR(turns, std::round(turns), 1e-9) << "k=" << k << " Omega=" << Omega;
      // Inside the principal interval the chosen branch must be the principal one, which rules out
      // a constant offset of whole turns. The small margin keeps rounding at the ends of the
      // interval from deciding the result.
      if (fabs(argGamma) <= M_PI - 1e-9) EXPECT_EQ(std::round(turns), 0.) << "k=" << k;
      if (std::round(turns) != 0.) wrapped_somewhere = true;
      if (i > 0) EXPECT_LT(fabs(te.phase[k] - prev.phase[k]), 0.05) << "k=" << k << " Omega=" << Omega;
      // The fit of the fast tail tracks the same branch.
      if (khat < 1.) EXPECT_LT(fabs(tf.phase[k] - te.phase[k]), 0.05) << "k=" << k << " Omega=" << Omega;
    }
    prev = te;
  }
  // Confirms that the sweep really left the principal interval; otherwise the checks above would
  // pass for code that never follows the branch.
  EXPECT_TRUE(wrapped_somewhere);
}

TEST(Tails, NegativeFrequency) {
  const double Hreal = 0.98, Omega = 0.07;
  Waveform_lm_t tp, tn, fn;
  eob_wav_hhatlmTail(Omega, Hreal, r0, &tp);
  eob_wav_hhatlmTail(-Omega, Hreal, r0, &tn);
  eob_wav_speedyTail(-Omega, Hreal, r0, &fn);
  for (int k = 0; k < KMAX; k++) {
    // The exact tail at -Omega is the complex conjugate of the one at +Omega.
    EXPECT_NEAR(tn.ampli[k] / tp.ampli[k], 1., 1e-13) << "k=" << k;
    EXPECT_NEAR(tn.phase[k], -tp.phase[k], 1e-12 * (1. + fabs(tp.phase[k]))) << "k=" << k;
    // The fast tail has no such branch: finite closed-form modulus, no phase.
    EXPECT_TRUE(std::isfinite(fn.ampli[k]));
    // The logarithm of a negative frequency makes this NaN, so an assembly must not use the fast
    // tail for such orbits. The retrograde test at the end checks that the exact tail takes its
    // place.
    EXPECT_TRUE(std::isnan(fn.phase[k])) << "k=" << k;
  }
}

// ---------------------------------------------------------------------------
// Residual phases
// ---------------------------------------------------------------------------

TEST(ResidualPhases, OnlyTheTenListedModesAreNonzero) {
  // Indexed by mode: l = 2 to 4 complete, and (5,5). The entries beyond those written out are
  // false by aggregate initialization.
  const bool listed[KMAX] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1};
  for (auto fn : {eob_wav_deltalm_v1, eob_wav_deltalm_HM}) {
    for (double Omega : {0.02, -0.05, 0.2}) {
      for (double nu : {0.1, 0.25}) {
        double dlm[KMAX];
        // NaN compares unequal to zero, so a routine that leaves an unlisted mode unwritten fails
        // the zero check.
        for (double &d : dlm) d = std::numeric_limits<double>::quiet_NaN();
        fn(0.97, Omega, nu, dlm, nullptr);
        for (int k = 0; k < KMAX; k++) {
          if (listed[k]) {
            EXPECT_NE(dlm[k], 0.) << "k=" << k;
          } else {
            EXPECT_EQ(dlm[k], 0.) << "k=" << k;
          }
        }
      }
    }
  }
}

// The frequencies are so small that the ratio to y^(3/2) is the leading coefficient well within
// 1e-3. That is tight enough to tell the two (2,1) variants apart, since 69020/68768 shifts 2/3 by
// about 2.4e-3.
TEST(ResidualPhases, LeadingOrders) {
  const double nu = 0.2, Hreal = 1.;
  for (double Omega : {1e-7, 1e-8}) {
    // This is y^(3/2), so the y^3 terms are its square, near 1e-14 at the larger frequency. The
    // bound used below for the modes that differ in form, 1e3 times its cube, is about 1e-18 and
    // would expose a mismatch in y^3.
    const double y32 = Hreal * Omega;
    double d1[KMAX], dH[KMAX];
    eob_wav_deltalm_v1(Hreal, Omega, nu, d1);
    eob_wav_deltalm_HM(Hreal, Omega, nu, dH);
    EXPECT_NEAR(dH[0] / y32, 2. / 3., 1e-3);
    EXPECT_NEAR(d1[0] / y32, 2. / 3. * 69020. / 68768., 1e-3);
    EXPECT_NEAR(d1[1] / y32, 7. / 3., 1e-3);
    EXPECT_NEAR(d1[2] / y32, 13. / 30., 1e-3);
    EXPECT_NEAR(d1[4] / y32, 13. / 10., 1e-3);
    // The HM denominators of (3,2), (4,2), (4,3), (4,4) reproduce the additive
    // y^3 terms of the basic variant: the two agree through y^3.
    for (int k : {3, 6, 7, 8}) EXPECT_LT(fabs(dH[k] - d1[k]), 1e3 * y32 * y32 * y32) << "k=" << k;
    for (int k : {1, 2, 4, 5, 13}) EXPECT_EQ(dH[k], d1[k]) << "k=" << k;
  }
}

// ---------------------------------------------------------------------------
// Tidal multipoles
// ---------------------------------------------------------------------------

namespace {
// Builds the fields the tidal multipoles read and leaves the rest zero. X1 may be below 0.5, so
// exchanging the two stars is done by passing 1 - X1 and swapping the two coefficients; nu is
// unchanged by that.
Dynamics tidal_dynamics(double X1, double khatA, double khatB, int gm) {
  Dynamics d{};
  d.X1 = X1;
  d.X2 = 1. - X1;
  d.nu = d.X1 * d.X2;
  d.khatA2 = khatA;
  d.khatB2 = khatB;
  d.kapA2j = 0.3 * khatA;
  d.kapB2j = 0.3 * khatB;
  d.kapT2j = d.kapA2j + d.kapB2j;
  d.use_tidal_gravitomagnetic = gm;
  return d;
}
}  // namespace

TEST(TidalMultipoles, SymmetriesAndVanishingCases) {
  const double x = 0.08;
  double h[KMAX];
  // Starting from 1 shows that the zeros expected below are written by the routine.
  for (double &v : h) v = 1.;
  Dynamics d0 = tidal_dynamics(0.6, 0., 0., TIDES_GM_OFF);
  eob_wav_hlmTidal(x, &d0, h);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(h[k], 0.);

  for (int gm : {TIDES_GM_OFF, TIDES_GM_PN}) {
    // Two identical stars: the odd-m tidal terms are antisymmetric under exchange of the stars and
    // must cancel, while the even-m ones add up.
    Dynamics de = tidal_dynamics(0.5, 80., 80., gm);
    eob_wav_hlmTidal(x, &de, h);
    for (int k : {0, 2, 4}) EXPECT_NEAR(h[k], 0., 1e-15);
    EXPECT_GT(h[1], 0.);
    EXPECT_GT(h[3], 0.);
    for (int k = 5; k < KMAX; k++) EXPECT_EQ(h[k], 0.);

    double hab[KMAX], hba[KMAX];
    // The same binary with its labels exchanged. Even m must agree, and odd m must change sign.
    Dynamics dab = tidal_dynamics(0.7, 30., 400., gm), dba = tidal_dynamics(0.3, 400., 30., gm);
    eob_wav_hlmTidal(x, &dab, hab);
    eob_wav_hlmTidal(x, &dba, hba);
    for (int k : {1, 3}) EXPECT_NEAR(hab[k], hba[k], 1e-13 * fabs(hab[k]));
    for (int k : {0, 2, 4}) EXPECT_NEAR(hab[k], -hba[k], 1e-13 * fabs(hab[k]));
  }

  double hpn[KMAX], hgsf[KMAX], hoff[KMAX];
  Dynamics dpn = tidal_dynamics(0.6, 50., 200., TIDES_GM_PN), dgsf = tidal_dynamics(0.6, 50., 200., TIDES_GM_GSF),
           doff = tidal_dynamics(0.6, 50., 200., TIDES_GM_OFF);
  eob_wav_hlmTidal(x, &dpn, hpn);
  eob_wav_hlmTidal(x, &dgsf, hgsf);
  eob_wav_hlmTidal(x, &doff, hoff);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(hpn[k], hgsf[k]);
  // The gravitomagnetic part of (2,2) is isolated by subtracting the run with it switched off.
  // Here kapT2j = 0.3 * 250 = 75 and x^6 = 2.62e-7, so the difference is about 3.06e-5.
  EXPECT_NEAR(hpn[1] - hoff[1], 14. / 9. * dpn.kapT2j * pow(x, 6), 1e-15);
}

// The x-independent factors are kept for the last binary: a call right after
// another binary's must give bitwise what a first call gives, whichever
// parameter differs.
TEST(TidalMultipoles, KeptFactorsFollowEveryParameter) {
  const double x = 0.08;
  Dynamics base = tidal_dynamics(0.6, 50., 200., TIDES_GM_PN);
  // Pointers to members let one loop change a single field at a time. The changed state need not
  // be a consistent binary, and nu may differ from X1 X2; what matters is that the kept factors
  // notice that one field.
  double Dynamics::*const fields[] = {&Dynamics::nu,     &Dynamics::X1,     &Dynamics::X2,     &Dynamics::khatA2,
                                      &Dynamics::khatB2, &Dynamics::kapA2j, &Dynamics::kapB2j, &Dynamics::kapT2j};
  for (int i = 0; i < 8; i++) {
    Dynamics changed = base, other = tidal_dynamics(0.55, 10., 20., TIDES_GM_PN);
    changed.*fields[i] *= 1.1;
    double first[KMAX], after[KMAX];
    // The order of these calls is the test. Another binary first displaces whatever was kept, so
    // the reference in first is freshly computed. Later the changed binary follows base, which
    // differs from it in one field: if that field were not compared, base's factors would be
    // reused and the bytes would differ.
    eob_wav_hlmTidal(x, &other, first);
    eob_wav_hlmTidal(x, &changed, first);
    eob_wav_hlmTidal(x, &other, after);
    eob_wav_hlmTidal(x, &base, after);
    eob_wav_hlmTidal(x, &changed, after);
    EXPECT_EQ(std::memcmp(first, after, sizeof first), 0) << "field " << i;
  }
}

// ---------------------------------------------------------------------------
// Quasi-circular assembly
// ---------------------------------------------------------------------------

namespace {

// Count how often the assembly calls each amplitude hook, to show which of the two it selected.
// SetUp clears them, and a test that loops over settings must clear them itself.
int flm_calls, flm_s_calls;

// Returns unit amplitudes, so that the assembled product contains just the Newtonian, source, tail
// and correction factors and can be divided back into them.
void flm_unit(double, double, double *rholm, double *flm) {
  flm_calls++;
  for (int k = 0; k < KMAX; k++) rholm[k] = flm[k] = 1.;
}
// The macro supplies the parameter list, including the names cast to void in the body to silence
// unused-parameter warnings.
void flm_s_unit(EOB_WAV_FLM_S_ARGS) {
  (void)x, (void)nu, (void)X1, (void)X2, (void)chi1, (void)chi2, (void)a1, (void)a2, (void)C_Q1, (void)C_Q2,
      (void)usetidal;
  flm_s_calls++;
  for (int k = 0; k < KMAX; k++) rholm[k] = flm[k] = 1.;
}

// The assembly reads its parameters, correction coefficients and variant functions from globals.
// SetUp points these at the fixture's own members and stubs before each test, so a test may change
// them freely. TearDown clears the two data pointers because their targets end with the fixture.
class Assembly : public ::testing::Test {
 protected:
  void SetUp() override {
    pars = EOBParameters{};
    pars.use_flm = USEFLM_SSLO;
    pars.nqc_coefs_hlm = NQC_HLM_NONE;
    pars.nqc_coefs_flx = NQC_FLX_NONE;
    for (int &f : pars.firstcall) f = 1;
    EOBPars = &pars;
    flx = NQCcoefs{};
    hlmc = NQCcoefs{};
    // A highest mode index of -1 stands for an empty correction set; a test that activates modes
    // has to raise it too.
    flx.maxk = hlmc.maxk = -1;
    nqc.flx = &flx;
    nqc.hlm = &hlmc;
    NQC = &nqc;
    eob_wav_hlmNewt = eob_wav_hlmNewt_v1;
    eob_wav_flm = flm_unit;
    eob_wav_flm_s = flm_s_unit;
    eob_wav_deltalm = eob_wav_deltalm_v1;
    flm_calls = flm_s_calls = 0;

    dyn = Dynamics{};
    dyn.t = 123.;
    // The two radii differ, as do Heff and jhat below, so taking one in place of the other changes
    // the result.
    dyn.r = 9.;
    dyn.r_omega = 9.2;
    dyn.Omg = 0.036;
    dyn.phi = 2.3;
    dyn.prstar = -0.02;
    dyn.ddotr = -1e-3;
    dyn.H = 0.998;
    dyn.Heff = 0.95;
    dyn.jhat = 1.07;
    dyn.nu = 0.2;
    dyn.X1 = 0.5 * (1. + sqrt(1. - 4. * dyn.nu));
    dyn.X2 = 1. - dyn.X1;
    dyn.C_Q1 = dyn.C_Q2 = 1.;
  }
  void TearDown() override {
    EOBPars = nullptr;
    NQC = nullptr;
  }

  // A record with no mode marked, as a caller outside a run has: every mode
  // must still be evaluated.
  Waveform_lm_t run() {
    // NaN in every amplitude and phase, and a negative time, make a value that the assembly fails
    // to write visible in the comparisons.
    Waveform_lm_t h;
    h.time = -1.;
    for (int k = 0; k < KMAX; k++) {
      h.ampli[k] = h.phase[k] = std::numeric_limits<double>::quiet_NaN();
      h.kmask[k] = 0;
    }
    eob_wav_hlm_circ(&dyn, &h);
    return h;
  }

  EOBParameters pars;
  NQCcoefs flx, hlmc;
  NQCdata nqc;
  Dynamics dyn;
};

}  // namespace

TEST_F(Assembly, ProductOfTheFactorsWithSourceByParity) {
  const Waveform_lm_t h = run();
  EXPECT_EQ(h.time, 123.);
  EXPECT_EQ(flm_calls, 1);
  EXPECT_EQ(flm_s_calls, 0);
  Waveform_lm_t hN, T;
  double dlm[KMAX];
  eob_wav_hlmNewt_v1(dyn.r_omega, dyn.Omg, dyn.phi, dyn.nu, &hN);
  // The tail takes the energy in units of the total mass, while dyn.H is per reduced mass, hence
  // nu H = 0.2 * 0.998 = 0.1996. The residual phases need the same product.
  eob_wav_hhatlmTail(dyn.Omg, dyn.nu * dyn.H, r0, &T);
  eob_wav_deltalm_v1(dyn.nu * dyn.H, dyn.Omg, dyn.nu, dlm);
  for (int k = 0; k < KMAX; k++) {
    const double source = parity(k) ? dyn.jhat : dyn.Heff;
    EXPECT_NEAR(h.ampli[k], hN.ampli[k] * source * T.ampli[k], 1e-15 * fabs(h.ampli[k])) << "k=" << k;
    // The factors carry -m phi, and the assembly negates their sum, so its phases grow with the
    // orbital phase: adding 0.1 to phi raises the (2,2) phase by 0.2.
    EXPECT_DOUBLE_EQ(h.phase[k], -(hN.phase[k] + T.phase[k] + dlm[k])) << "k=" << k;
  }
  // The (2,2) phase follows twice the orbital phase.
  dyn.phi += 0.1;
  const Waveform_lm_t h2 = run();
  EXPECT_NEAR(h2.phase[1] - h.phase[1], 0.2, 1e-12);
}

// The driver's request (kmask_only) evaluates the costly factors of the
// mask's modes alone, each mode bitwise as the full evaluation gives it; a
// mask without the request evaluates everything.
TEST_F(Assembly, OnlyTheDriversRequestSkipsTheModesOutsideTheMask) {
  // Newtonian and residual-phase variants are switched together, since both have special cases for
  // particular modes that a mask could skip wrongly.
  struct Slots {
    eob_wav_hlmNewt_fn newt;
    eob_wav_deltalm_fn deltalm;
  };
  const std::vector<std::vector<int>> masks = {{1}, {1, 13}, {0, 3, 8}, {2, 5, 6, 7}, {4, 20, 34},
                                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 21}};
  for (const Slots &slots :
       {Slots{eob_wav_hlmNewt_v1, eob_wav_deltalm_v1}, Slots{eob_wav_hlmNewt_HM, eob_wav_deltalm_HM}}) {
    eob_wav_hlmNewt = slots.newt;
    eob_wav_deltalm = slots.deltalm;
    for (double Omega : {0.036, -0.036}) {
      dyn.Omg = Omega;
      const Waveform_lm_t all = run();
      for (int k = 0; k < KMAX; k++) {
        // No mode vanishes in the full evaluation, so a zero found later can be put down to the
        // mask.
        EXPECT_NE(all.ampli[k], 0.) << "k=" << k;
        EXPECT_TRUE(std::isfinite(all.phase[k])) << "k=" << k;
      }
      for (const auto &mask : masks) {
        SCOPED_TRACE(::testing::Message() << "Omega " << Omega << " first mode " << mask[0]);
        Waveform_lm_t some;
        for (int k = 0; k < KMAX; k++) some.kmask[k] = std::find(mask.begin(), mask.end(), k) != mask.end();
        eob_wav_hlm_circ(&dyn, &some);
        for (int k = 0; k < KMAX; k++) {
          EXPECT_EQ(some.ampli[k], all.ampli[k]) << "k=" << k;
          EXPECT_EQ(some.phase[k], all.phase[k]) << "k=" << k;
        }
        // The record still holds the full values of the previous evaluation, so modes outside the
        // mask must actually be cleared to pass the zero check below.
        Waveform_lm_t_keep_mask_only(&some);
        eob_wav_hlm_circ(&dyn, &some);
        for (int k = 0; k < KMAX; k++) {
          if (some.kmask[k]) {
            EXPECT_EQ(some.ampli[k], all.ampli[k]) << "k=" << k;
            EXPECT_EQ(some.phase[k], all.phase[k]) << "k=" << k;
          } else {
            EXPECT_EQ(some.ampli[k], 0.) << "k=" << k;  // the tail was not evaluated
          }
        }
      }
    }
  }
}

TEST_F(Assembly, FastTailChangesOnlyThePhaseBeyondRounding) {
  const Waveform_lm_t he = run();
  pars.use_speedytail = 1;
  const Waveform_lm_t hf = run();
  for (int k = 0; k < KMAX; k++) {
    EXPECT_NEAR(hf.ampli[k] / he.ampli[k], 1., 1e-13) << "k=" << k;
    EXPECT_NEAR(hf.phase[k], he.phase[k], 1e-4) << "k=" << k;
  }
}

TEST_F(Assembly, NQCFactorsOnlyFromFittedOrReadSets) {
  hlmc.activemode[1] = hlmc.activemode[4] = 1;
  hlmc.maxk = 4;
  hlmc.a1[1] = 0.3, hlmc.a2[1] = 1.2, hlmc.b1[1] = 0.1, hlmc.b2[1] = 0.8;
  hlmc.a1[4] = -0.2, hlmc.b1[4] = 0.4;
  // Lies below maxk but is not marked active, so the activity flag, and not the range alone, has
  // to keep these large coefficients out.
  hlmc.a1[2] = 5., hlmc.b1[2] = 5.;  // inactive: ignored
  const Waveform_lm_t h0 = run();
  // In this mode the coefficients are present but must not be applied, so the amplitudes stay
  // exactly those of the run without corrections.
  for (int opt : {NQC_HLM_COMPUTE}) {
    pars.nqc_coefs_hlm = opt;
    const Waveform_lm_t h = run();
    for (int k = 0; k < KMAX; k++) EXPECT_EQ(h.ampli[k], h0.ampli[k]);
  }
  Waveform_lm_t hq;
  eob_wav_hlmNQC(dyn.nu, dyn.r, dyn.prstar, dyn.Omg, dyn.ddotr, &hlmc, &hq);
  for (int opt : {NQC_HLM_NRFIT_NOSPIN_201602, NQC_HLM_NRFIT_SPIN_202002, NQC_HLM_FROMFILE}) {
    pars.nqc_coefs_hlm = opt;
    const Waveform_lm_t h = run();
    for (int k = 0; k < KMAX; k++) {
      const bool active = (k == 1 || k == 4);
      EXPECT_DOUBLE_EQ(h.ampli[k], active ? h0.ampli[k] * hq.ampli[k] : h0.ampli[k]) << "k=" << k;
      // The correction's phase is subtracted because the assembly returns the negated sum of the
      // factors' phases.
      EXPECT_DOUBLE_EQ(h.phase[k], active ? h0.phase[k] - hq.phase[k] : h0.phase[k]) << "k=" << k;
    }
    EXPECT_NE(hq.ampli[1], 1.);
  }
}

TEST_F(Assembly, TidesWithoutSpinsRestoreTheMassDifferenceAndAddTheTidalTerm) {
  // The odd-m modes up to l = 5, by index; their Newtonian factors differ between the two
  // variants.
  const int oddm[8] = {0, 2, 4, 5, 7, 9, 11, 13};
  for (auto newt : {eob_wav_hlmNewt_v1, eob_wav_hlmNewt_HM}) {
    eob_wav_hlmNewt = newt;
    dyn.use_tidal = 0;
    const Waveform_lm_t h0 = run();
    dyn.use_tidal = 1;
    // Tides on with zero coefficients isolates the switch itself: the tidal term is zero, and what
    // remains is the rebuilt point-mass part.
    dyn.khatA2 = dyn.khatB2 = 0.;
    const Waveform_lm_t h1 = run();
    // The tidal branch uses v_phi powers times X1 - X2: with either Newtonian
    // variant the odd-m point-mass part is the basic variant's value.
    eob_wav_hlmNewt = eob_wav_hlmNewt_v1;
    dyn.use_tidal = 0;
    const Waveform_lm_t hbasic = run();
    eob_wav_hlmNewt = newt;
    for (int k : oddm) EXPECT_NEAR(h1.ampli[k], hbasic.ampli[k], 1e-14 * fabs(hbasic.ampli[k])) << "k=" << k;
    for (int k = 0; k < KMAX; k++) EXPECT_EQ(h1.phase[k], h0.phase[k]);

    // With tidal coefficients the difference is Newtonian x tail x tidal.
    dyn.use_tidal = 1;
    dyn.khatA2 = 40., dyn.khatB2 = 300.;
    const Waveform_lm_t h2 = run();
    double ht[KMAX];
    eob_wav_hlmTidal(dyn.r_omega * dyn.Omg * dyn.r_omega * dyn.Omg, &dyn, ht);
    Waveform_lm_t T;
    eob_wav_hhatlmTail(dyn.Omg, dyn.nu * dyn.H, r0, &T);
    const double v = dyn.r_omega * dyn.Omg;
    for (int k : {0, 2, 4}) {
      // The tidal term is added next to the point-mass part with its own v^3 and tail, but without
      // the source factor. The three modes (2,1), (3,1) and (3,3) share the order 3.
      const double expected = h1.ampli[k] + ChlmNewt_ampli[k] * v * v * v * T.ampli[k] * ht[k];
      EXPECT_NEAR(h2.ampli[k], expected, 1e-13 * fabs(expected)) << "k=" << k;
    }
  }

  // Equal masses: the odd-m multipoles are the tidal term alone.
  eob_wav_hlmNewt = eob_wav_hlmNewt_v1;
  dyn.nu = 0.25, dyn.X1 = dyn.X2 = 0.5;
  dyn.khatA2 = 40., dyn.khatB2 = 300.;
  const Waveform_lm_t h = run();
  double ht[KMAX];
  const double v = dyn.r_omega * dyn.Omg;
  eob_wav_hlmTidal(v * v, &dyn, ht);
  Waveform_lm_t T;
  eob_wav_hhatlmTail(dyn.Omg, dyn.nu * dyn.H, r0, &T);
  for (int k : {0, 2, 4}) {
    const double expected = ChlmNewt_ampli[k] * v * v * v * T.ampli[k] * ht[k];
    EXPECT_NEAR(h.ampli[k], expected, 1e-13 * fabs(expected)) << "k=" << k;
  }
  // These have no tidal term, so with the mass difference at zero nothing is left.
  for (int k : {5, 7, 9, 11, 13}) EXPECT_EQ(h.ampli[k], 0.) << "k=" << k;
}

TEST_F(Assembly, SpinsHandTheSpinAmplitudesNewtonianFactorsWithoutMassDifference) {
  dyn.use_spins = 1;
  const double v = dyn.r_omega * dyn.Omg, nu = dyn.nu, s = dyn.X1 - dyn.X2;
  Waveform_lm_t T;
  eob_wav_hhatlmTail(dyn.Omg, nu * dyn.H, r0, &T);
  for (int flm : {USEFLM_SSLO, USEFLM_SSNLO, USEFLM_HM}) {
    pars.use_flm = flm;
    eob_wav_hlmNewt = (flm == USEFLM_HM) ? eob_wav_hlmNewt_HM : eob_wav_hlmNewt_v1;
    flm_calls = flm_s_calls = 0;
    const Waveform_lm_t h = run();
    EXPECT_EQ(flm_s_calls, 1);
    EXPECT_EQ(flm_calls, 0);
    // Recovers the Newtonian factor by dividing out the source and the tail; the stubbed
    // amplitudes are 1 and no corrections are active.
    auto newt = [&](int k) { return h.ampli[k] / ((parity(k) ? dyn.jhat : dyn.Heff) * T.ampli[k]); };
    auto expect_rel = [](double a, double b, int k) { EXPECT_NEAR(a / b, 1., 1e-13) << "k=" << k; };
    expect_rel(newt(0), ChlmNewt_ampli[0] * v * v * v, 0);
    // (5,1) and (5,3) keep the mass difference in every setting, in contrast to the modes checked
    // around them.
    for (int k : {9, 11}) expect_rel(newt(k), ChlmNewt_ampli[k] * (2. * nu - 1.) * pow(v, 5) * s, k);
    if (flm != USEFLM_HM) {
      for (int k : {2, 4}) expect_rel(newt(k), ChlmNewt_ampli[k] * v * v * v, k);
      for (int k : {5, 7}) expect_rel(newt(k), ChlmNewt_ampli[k] * (2. * nu - 1.) * pow(v, 5), k);
      // (5,5) equals the basic variant's value.
      Waveform_lm_t hN;
      eob_wav_hlmNewt_v1(dyn.r_omega, dyn.Omg, dyn.phi, nu, &hN);
      expect_rel(newt(13), hN.ampli[13], 13);
    } else {
      // HM: (3,1), (3,3), (4,1), (4,3), (5,5) keep the HM Newtonian forms.
      Waveform_lm_t hN;
      eob_wav_hlmNewt_HM(dyn.r_omega, dyn.Omg, dyn.phi, nu, &hN);
      for (int k : {2, 4, 5, 7, 13}) expect_rel(newt(k), hN.ampli[k], k);
    }
  }
}

TEST_F(Assembly, RealAmplitudesGiveTheNewtonianQuadrupoleAtLargeSeparation) {
  // Far apart, with circular-orbit values, the (2,2) multipole tends to its
  // Newtonian value: every other factor tends to 1.
  eob_wav_flm = eob_wav_flm_v1;
  eob_wav_flm_s = eob_wav_flm_s_SSLO;
  for (int spins : {0, 1}) {
    // Set again for each pass, so the second one also starts from the first-call state and not
    // from what the first pass left.
    for (int &f : pars.firstcall) f = 1;
    dyn.use_spins = spins;
    dyn.r = dyn.r_omega = 1e4;
    // Kepler's law at r = 1e4 gives Omega = 1e-6 and v = r Omega = 0.01. Then v^2 = 1e-4 = 1/r,
    // which is why the Newtonian amplitude is the table value divided by r.
    dyn.Omg = pow(dyn.r, -1.5);
    dyn.Heff = dyn.jhat = dyn.H = 1.;
    dyn.H = 1. / dyn.nu;  // nu H = 1
    const Waveform_lm_t h = run();
    EXPECT_NEAR(h.ampli[1] / (ChlmNewt_ampli[1] / dyn.r), 1., 1e-3);
    for (int k = 0; k < KMAX; k++) EXPECT_TRUE(std::isfinite(h.ampli[k]) && std::isfinite(h.phase[k])) << k;
  }
}

// ---------------------------------------------------------------------------
// Eccentric Newtonian factors and assemblies
// ---------------------------------------------------------------------------

namespace {

// Mass factor of the eccentric Newtonian multipoles: no sigma for odd m up to l = 5.
double mass_factor_ecc(int k, double nu) {
  // Odd m up to l = 5 has order 3 or 5, so two cases are enough: (3,3) gets 1 and (4,1) gets 2 nu
  // - 1.
  if (LINDEX[k] <= 5 && MINDEX[k] % 2 == 1) return order(k) == 3 ? 1. : 2. * nu - 1.;
  return mass_poly(order(k), nu);
}

// An eccentric state with every derivative the record can hold.
Dynamics eccentric_state() {
  Dynamics d{};
  d.nu = 0.21;
  d.t = 40.;
  d.phi = 1.3;
  d.r = 11.;
  d.r_omega = 11.4;
  d.Omg = 0.027;
  d.rdot = -0.11;
  d.r2dot = 4e-3;
  d.r3dot = -2e-4;
  d.r4dot = 3e-5;
  d.r5dot = -2e-6;
  d.Omegadot = 6e-4;
  d.Omega2dot = -3e-5;
  d.Omega3dot = 2e-6;
  d.Omega4dot = -1e-7;
  return d;
}

}  // namespace

TEST(EccentricNewtonian, VelocityFactorsAreTheTimeDerivativesOfTheOrbit) {
  // The expansions the model gives for four modes, and for the other six the
  // definition (the l-th time derivative of r^n Omega^eps e^{-im phi}, up to
  // r5dot and Omega4dot) evaluated symbolically to 40 digits (sympy); with
  // r_omega = r the velocity factor is D_lm itself.
  Dynamics d = eccentric_state();
  // Makes the circular part of the velocity factor the same power of r Omega as in the derivative
  // definition, which knows a single radius.
  d.r_omega = d.r;
  const double r = d.r, rd = d.rdot, r2 = d.r2dot, r3 = d.r3dot, O = d.Omg, Od = d.Omegadot, O2 = d.Omega2dot;
  const double r_2 = r * r, r_3 = r_2 * r, O_2 = O * O, O_3 = O_2 * O, rd2 = rd * rd, rd3 = rd2 * rd;
  // The second derivative of r^2 e^{-2i phi}, with the exponential removed, divided by (-2i)^2 =
  // -4. The rdot^2 term has coefficient 2, so it becomes -1/2 here, and a circular orbit leaves
  // r^2 Omega^2, the usual v^2.
  const cplx D22(r_2 * O_2 - 0.5 * (rd2 + r * r2), 2. * r * rd * O + 0.5 * r_2 * Od);
  const cplx D21(r_3 * O_3 - 6. * r * rd2 * O - 3. * r_2 * r2 * O - 6. * r_2 * rd * Od - r_3 * O2,
                 6. * r_2 * rd * O_2 + 3. * r_3 * O * Od);
  const cplx D31(r_3 * O_3 - r_3 * O2 - 18. * r * O * rd2 - 9. * r_2 * O * r2 - 9. * r_2 * rd * Od,
                 -6. * rd3 - 3. * r_2 * r3 - 18. * r * rd * r2 + 9. * r_2 * O_2 * rd + 3. * r_3 * O * Od);
  const cplx D33(r_3 * O_3 - r_3 * O2 / 9. - 2. * r * O * rd2 - r_2 * O * r2 - r_2 * rd * Od,
                 -2. / 9. * rd3 - r_2 * r3 / 9. - 2. / 3. * r * rd * r2 + 3. * r_2 * O_2 * rd + r_3 * O * Od);
  Waveform_lm_t h;
  eob_wav_hlmNewt_ecc(&d, &h);
  const struct {
    int k;
    cplx D;
  } cases[] = {{1, D22},
               {0, D21},
               {2, D31},
               {4, D33},
               {3, cplx(0.015783997580999999, -0.0058238969800000008)},
               {5, cplx(-0.08872349935474299, -0.088143683740199993)},
               {6, cplx(0.028985690480999999, 0.011216549960000001)},
               {7, cplx(0.0035230251078742836, -0.0027010312200666669)},
               {8, cplx(0.0079565968184999993, -3.8825270000000467e-5)},
               {13, cplx(0.0028988255580569998, -0.00060753746559000015)}};
  for (const auto &c : cases) {
    const int k = c.k;
    const double amp = ChlmNewt_ampli[k] * mass_factor_ecc(k, d.nu) * std::abs(c.D);
    EXPECT_NEAR(h.ampli[k], amp, 1e-12 * fabs(amp)) << "k=" << k;
    // The derivatives make the velocity factor complex: its modulus scales the amplitude and its
    // argument is added to the phase.
    const double phase = ChlmNewt_phase[k] - MINDEX[k] * d.phi + std::arg(c.D);
    EXPECT_NEAR(h.phase[k], phase, 1e-12) << "k=" << k;
  }
}

TEST(EccentricNewtonian, CircularDataGiveTheVelocityPowers) {
  for (double Omega : {0.03, -0.03}) {
    Dynamics d = eccentric_state();
    d.Omg = Omega;
    d.rdot = d.r2dot = d.r3dot = d.r4dot = d.r5dot = 0.;
    d.Omegadot = d.Omega2dot = d.Omega3dot = d.Omega4dot = 0.;
    Waveform_lm_t h;
    eob_wav_hlmNewt_ecc(&d, &h);
    const double v = d.r_omega * Omega;
    // As complex factors: the ten non-circular modes carry the sign of an odd
    // power of a negative v_phi in their phase, the others in the amplitude.
    for (int k = 0; k < KMAX; k++) {
      const cplx expected = ChlmNewt_ampli[k] * mass_factor_ecc(k, d.nu) * pow(v, order(k)) *
                            std::exp(cplx(0., ChlmNewt_phase[k] - MINDEX[k] * d.phi));
      const cplx got = h.ampli[k] * std::exp(cplx(0., h.phase[k]));
      EXPECT_NEAR(std::abs(got - expected), 0., 1e-13 * std::abs(expected)) << "k=" << k << " Omega=" << Omega;
    }
  }
}

TEST(EccentricNewtonian, HigherModesKeepTheirCircularForm) {
  // (5,1)..(5,4) and l >= 6 carry no derivatives; (5,1) and (5,3) no sigma.
  Dynamics d = eccentric_state();
  Waveform_lm_t h;
  eob_wav_hlmNewt_ecc(&d, &h);
  const double v = d.r_omega * d.Omg;
  for (int k = 9; k < KMAX; k++) {
    if (k == 13) continue;
    EXPECT_NEAR(h.ampli[k], ChlmNewt_ampli[k] * mass_factor_ecc(k, d.nu) * pow(v, order(k)), 1e-13 * fabs(h.ampli[k]))
        << "k=" << k;
    // Exact equality, because these modes have a real velocity factor and nothing is added to the
    // phase.
    EXPECT_EQ(h.phase[k], ChlmNewt_phase[k] - MINDEX[k] * d.phi) << "k=" << k;
  }
}

TEST(EccentricNewtonian, SigmoidSwitchesTheNonCircularTermsOffAfterThePeak) {
  EOBParameters pars{};
  pars.alpha_sigmoid_Newt = 0.02;
  pars.delta_t0_sigmoid_Newt = 100.;
  EOBPars = &pars;
  Dynamics d = eccentric_state();
  d.tOmg_pk = 1000.;
  // Centre of the switch, 1000 - 100 = 900. With a slope of 0.02, times 3000 before and after it
  // put the exponent at -60 and +60, where the blend equals one of its two ends to rounding.
  const double t0 = d.tOmg_pk - pars.delta_t0_sigmoid_Newt;
  Waveform_lm_t full, circ, h;
  eob_wav_hlmNewt_ecc(&d, &full);
  Dynamics c = d;
  c.rdot = c.r2dot = c.r3dot = c.r4dot = c.r5dot = 0.;
  c.Omegadot = c.Omega2dot = c.Omega3dot = c.Omega4dot = 0.;
  eob_wav_hlmNewt_ecc(&c, &circ);

  d.t = t0 - 3000.;  // s = 1 - e^-60
  eob_wav_hlmNewt_ecc_sigmoid(&d, &h);
  for (int k = 0; k < KMAX; k++) EXPECT_NEAR(h.ampli[k], full.ampli[k], 1e-14 * fabs(full.ampli[k])) << "k=" << k;
  d.t = t0 + 3000.;
  eob_wav_hlmNewt_ecc_sigmoid(&d, &h);
  for (int k = 0; k < KMAX; k++) EXPECT_NEAR(h.ampli[k], circ.ampli[k], 1e-14 * fabs(circ.ampli[k])) << "k=" << k;
  // Half way at t0 for the (2,2) velocity factor.
  d.t = t0;
  eob_wav_hlmNewt_ecc_sigmoid(&d, &h);
  // std::polar needs a non-negative modulus, which holds for (2,2). Both states share the factor
  // e^{-2i phi}, so averaging the complex values averages the velocity factors; averaging
  // amplitudes and phases separately would give something else.
  const cplx X_full = std::polar(full.ampli[1], full.phase[1]), X_circ = std::polar(circ.ampli[1], circ.phase[1]);
  const cplx X_half = 0.5 * (X_full + X_circ);
  EXPECT_NEAR(h.ampli[1], std::abs(X_half), 1e-13 * h.ampli[1]);
  // The global points at a local object, so it is cleared before that object goes out of scope.
  EOBPars = nullptr;
}

TEST_F(Assembly, EccentricAssembliesDifferOnlyInTheNewtonianFactor) {
  dyn.rdot = -0.05, dyn.r2dot = 2e-3, dyn.r3dot = -1e-4, dyn.Omegadot = 3e-4, dyn.Omega2dot = -1e-5;
  // The switch is centred at 300 - 100 = 200 and the state is at t = 123, so the blend is partial
  // and the sigmoid variant differs from the plain eccentric one.
  dyn.tOmg_pk = 300.;
  pars.alpha_sigmoid_Newt = 0.02;
  pars.delta_t0_sigmoid_Newt = 100.;
  const Waveform_lm_t hc = run();
  Waveform_lm_t he, hs;
  for (int k = 0; k < KMAX; k++) he.kmask[k] = hs.kmask[k] = 1;
  eob_wav_hlm_ecc(&dyn, &he);
  eob_wav_hlm_ecc_sigmoid(&dyn, &hs);
  EXPECT_EQ(he.time, dyn.t);
  Waveform_lm_t nc, ne, ns;
  eob_wav_hlmNewt_v1(dyn.r_omega, dyn.Omg, dyn.phi, dyn.nu, &nc);
  eob_wav_hlmNewt_ecc(&dyn, &ne);
  eob_wav_hlmNewt_ecc_sigmoid(&dyn, &ns);
  for (int k = 0; k < KMAX; k++) {
    // Ratios cancel the source, tail and amplitude factors common to both assemblies, leaving the
    // ratio of the Newtonian factors. For the phase the same is done by a difference, with the
    // sign reversed by the assembly.
    EXPECT_NEAR(he.ampli[k] / hc.ampli[k], ne.ampli[k] / nc.ampli[k], 1e-13 * fabs(ne.ampli[k] / nc.ampli[k]))
        << "k=" << k;
    EXPECT_NEAR(he.phase[k] - hc.phase[k], -(ne.phase[k] - nc.phase[k]), 1e-12) << "k=" << k;
    EXPECT_NEAR(hs.ampli[k] / he.ampli[k], ns.ampli[k] / ne.ampli[k], 1e-13) << "k=" << k;
  }
}

TEST_F(Assembly, RetrogradeOrbitsTakeTheExactTailWhenTheFastOneIsSelected) {
  // The fast tail's phase has no branch for Omega <= 0.
  dyn.Omg = -0.03;
  Waveform_lm_t exact, fast;
  for (int k = 0; k < KMAX; k++) exact.kmask[k] = fast.kmask[k] = 1;
  eob_wav_hlm_ecc(&dyn, &exact);
  pars.use_speedytail = 1;
  eob_wav_hlm_ecc(&dyn, &fast);
  for (int k = 0; k < KMAX; k++) {
    // Checked before the equality because a NaN from the fast tail would show up here as the
    // cause.
    EXPECT_TRUE(std::isfinite(fast.phase[k])) << "k=" << k;
    EXPECT_EQ(fast.phase[k], exact.phase[k]) << "k=" << k;
    EXPECT_EQ(fast.ampli[k], exact.ampli[k]) << "k=" << k;
  }
}
