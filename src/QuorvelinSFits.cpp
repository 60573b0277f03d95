// Fits of the model: calibration coefficients, remnant black hole, tidal
// quasi-universal relations, NQC targets and delays, quasi-normal modes and
// the ringdown coefficients of every multipole.
//
// Every coefficient is written with the decimals the model was calibrated
// with; changing one changes the waveform.
#include <gsl/gsl_math.h>

#include <cmath>
#include <cstdio>

#include "QuorvelinS.h"

// Multipole indices k = l(l-1)/2 + m - 2 of the modes the fits know.
enum {
  // With l = 2 the formula gives 1 + m - 2, so (2,1) lands on 0. These values index the per-mode
  // arrays of length KMAX that callers pass in, and LINDEX and MINDEX turn them back into (l,m)
  // for messages, so renumbering one entry here would write a fit into another mode's slot.
  K21 = 0,
  K22 = 1,
  K31 = 2,
  K32 = 3,
  K33 = 4,
  K41 = 5,
  K42 = 6,
  K43 = 7,
  K44 = 8,
  // For l = 5 the formula gives 10 + m - 2, so (5,5) is 13. Slots 9 to 12 belong to (5,1) to
  // (5,4), which have no fit here and keep the zeros written by the functions that clear their
  // arrays.
  K55 = 13,
};

// A fit with a denominator that vanishes inside the physical parameter space
// returns inf or NaN there; a run must stop with a message, not carry it into
// a waveform.
static void fits_require_finite(const char *fitname, int k, double nu, double chi1, double chi2, int nvals,
                                const double *vals) {
  // The values are tested in order and the first one that is inf or NaN ends the search, so the
  // message names the mode and the binary but not which of the nvals values failed. Finite values
  // pass whatever their size.
  for (int i = 0; i < nvals; i++) {
    if (std::isfinite(vals[i])) continue;
    char msg[STRLEN];
    // snprintf cuts the text at the buffer size, so a long fitname cannot overrun msg. The index k
    // is used to read LINDEX and MINDEX and therefore has to be a valid multipole index.
    std::snprintf(msg, sizeof msg,
                  "%s for mode (%d,%d) is not finite at nu=%.10g, chi1=%.10g, chi2=%.10g (a denominator of the fit "
                  "vanishes)",
                  fitname, LINDEX[k], MINDEX[k], nu, chi1, chi2);
    errorexit(__FILE__, __LINE__, msg);
  }
}

// ===========================================================================
// Model calibration fits
// ===========================================================================

double eob_a6c_fit(double nu) { return 81.38 - 1330.6 * nu + 3097.3 * nu * nu; }

// The denominator vanishes at nu = 0.3158, beyond the largest physical value of 1/4, where it is
// still 0.20825. At nu = 1/4 the numerator sums to -1.42975, which gives 5.9951 * (-1.42975) /
// 0.20825, about -41.16.
double eob_a6c_fit_HM(double nu) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  return 5.9951 * (1. - 34.4844 * nu - 79.2997 * nu2 + 713.4451 * nu3) / (1. - 3.167 * nu);
}

// The polynomial changes sign inside the physical range while the exponential grows quickly: the
// result is -0.50395 at nu = 0 and about 281.6 at nu = 1/4 (1.592375 times exp(5.175325)). Small
// changes to the exponent therefore matter most near equal masses.
double eob_a6c_fit_ecc(double nu) { return (-0.50395 - 4.8547 * nu + 52.96 * nu * nu) * exp(20.7013 * nu); }

// The fit is split into a part that depends on the spin sum alone and a correction for unequal
// bodies. The root needs nu no larger than 1/4; a value above it, even by rounding, would turn the
// result into NaN. The root stands for X1 - X2 with body 1 the heavier.
double eob_c3_fit_global(double nu, double a1, double a2) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double X12 = sqrt(1. - 4. * nu);
  const double a0 = a1 + a2;
  const double a12 = a1 - a2;

  // Without spins this is the whole result, 43.371638 for every mass ratio. The denominator
  // reaches zero only at a0 = 6.58, far outside the range of a spin sum between -1 and 1.
  const double c3_eq = 43.371638 * (1. - 1.174839 * a0 + 0.354064 * a0 * a0) / (1. - 0.151961 * a0);
  // Both terms carry powers of nu and vanish in the test-mass limit. At equal masses X12 is zero
  // and removes the first one, but the spin difference still counts: at nu = 1/4 the remainder is
  // -104.891 / 16 * a12, about -6.56 * a12.
  const double c3_uneq = X12 * a0 * (929.579 * nu - 9178.87 * nu2 + 23632.3 * nu3) - 104.891 * nu2 * a12;
  return c3_eq + c3_uneq;
}

double eob_c3_fit_HM(double nu, double a1, double a2) {
  const double nu2 = nu * nu;
  const double X12 = sqrt(1. - 4. * nu);
  const double a0 = a1 + a2;
  const double a12 = a1 - a2;
  const double a0_2 = a0 * a0;
  const double a0_3 = a0_2 * a0;
  const double a0_4 = a0_3 * a0;

  // The layout is that of eob_c3_fit_global with a longer numerator. The denominator is zero at a0
  // = 1.3307 and already down to 0.2485 at a0 = 1, so the result is most sensitive to its
  // coefficients at large positive spins. Without spins it is 45.235903.
  return 45.235903 * (1. - 1.688708 * a0 + 0.787959 * a0_2 - 0.01808 * a0_3 - 0.001906 * a0_4) / (1. - 0.751479 * a0) +
         47.3756 * nu * X12 * a0 - 36.1964 * nu2 * a12;
}

double eob_c3_fit_ecc(double nu, double a1, double a2) {
  const double nu2 = nu * nu;
  const double X12 = sqrt(1. - 4. * nu);
  const double a0 = a1 + a2;
  const double a12 = a1 - a2;
  const double a0_2 = a0 * a0;
  const double a0_3 = a0_2 * a0;
  const double a0_4 = a0_3 * a0;

  // The a12 term has the opposite sign to the one in the two c3 fits above: at nu = 1/4 it adds
  // about 9.26 * a12 where eob_c3_fit_HM subtracts about 2.26 * a12. The three sets of
  // coefficients belong together as units and cannot be mixed term by term.
  return 35.482253 * (1. - 1.730483 * a0 + 1.144438 * a0_2 + 0.09842 * a0_3 - 0.329288 * a0_4) / (1. - 0.345207 * a0) +
         X12 * a0 * (244.505 * nu - 1085.35 * nu2) + 148.184 * nu2 * a12;
}

// The test-mass value here is 3.46343, close to but not exactly the sqrt(12) = 3.46410 that
// pph_lso_spin starts from. At nu = 1/4 it falls to 3.46343 - 0.19362 - 0.04325 = 3.22656.
double pph_lso_orbital(double nu) { return 3.46343 - 0.774482 * nu - 0.692 * nu * nu; }

double pph_lso_spin(double nu, double a0) {
  // Test-mass value sqrt(12) times Pade factors in nu and in the spin.
  const double Y_0 = 3.4641016151377544;

  const double b_nu_1 = 9.767215568147924;
  const double b_nu_2 = -6.519453488314084;
  const double c_nu_1 = 9.999832399778665;
  const double c_nu_2 = -3.924142989771926;
  const double nu2 = nu * nu;
  // This factor is 1 at nu = 0, so the test-mass value is kept exactly there. At nu = 1/4 it is
  // 3.03434 / 3.25470 = 0.93229, which lowers the spinless result to about 3.2296.
  const double nu_pade = (1. + b_nu_1 * nu + b_nu_2 * nu2) / (1. + c_nu_1 * nu + c_nu_2 * nu2);

  const double b_chi_1 = -2.5829502974100746;
  const double b_chi_2 = 1.1894184903673561;
  const double c_chi_1 = -2.298897170468296;
  const double c_chi_2 = 0.6259081961126761;
  const double a02 = a0 * a0;
  // This factor is 1 at a0 = 0, so the spinless value is untouched. Mass ratio and spin enter as a
  // plain product: there is no cross term, and the relative effect of a given a0 is the same for
  // every nu.
  const double chi_pade = (1. + b_chi_1 * a0 + b_chi_2 * a02) / (1. + c_chi_1 * a0 + c_chi_2 * a02);

  return chi_pade * (Y_0 * nu_pade);
}

double horizon_radius(double nu) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  return 2.02156 - 6.85222 * nu + 13.2842 * nu2 - 72.9496 * nu3;
}

double get_mrg_timestep(double q, double chi1, double chi2) {
  (void)q;
  (void)chi1;
  (void)chi2;
  // The step is one constant for every binary. The arguments are accepted and discarded by the
  // casts, so callers can pass them without their values having an effect.
  return 0.1;
}

// The value is linear in 1 - 4 nu, which runs from 1 for a test mass to 0 for equal masses, so it
// falls from 3.6395 to 1.8210 over the physical range.
double eob_approxLR(double nu) { return 1.821043720041472 + 1.818461553848201 * (1. - 4. * nu); }

// ===========================================================================
// Remnant black-hole fits
// ===========================================================================

void HealyBBHFitRemnant(double chi1, double chi2, double q, double *mass, double *spin) {
  // Coefficients of the mass (K) and spin (L) polynomials.
  const double M0 = 0.951507;
  const double K1 = -0.051379;
  // The digit in a coefficient's name is the total degree of its term in S, Delta and deltam, and
  // the letter picks the term within that degree. K2a multiplies Delta * deltam, for example, and
  // K3a multiplies Delta * S * deltam.
  const double K2a = -0.004804;
  const double K2b = -0.054522;
  const double K2c = -2.2e-05;
  const double K2d = 1.995246;
  const double K3a = 0.007064;
  const double K3b = -0.017599;
  const double K3c = -0.119175;
  const double K3d = 0.025;
  const double K4a = -0.068981;
  const double K4b = -0.011383;
  const double K4c = -0.002284;
  const double K4d = -0.165658;
  const double K4e = 0.019403;
  const double K4f = 2.98099;
  const double K4g = 0.02025;
  const double K4h = -0.004091;
  const double K4i = 0.078441;

  const double L0 = 0.68671;
  // The L set multiplies the same terms as the K set, letter by letter, so a change in the order
  // of the terms has to be made in both PL and PK.
  const double L1 = 0.613247;
  const double L2a = -0.145427;
  const double L2b = -0.115689;
  const double L2c = -0.005254;
  const double L2d = 0.801838;
  const double L3a = -0.073839;
  const double L3b = 0.004759;
  const double L3c = -0.078377;
  const double L3d = 1.585809;
  const double L4a = -0.00305;
  const double L4b = -0.002968;
  const double L4c = 0.004364;
  const double L4d = -0.047204;
  const double L4e = -0.053099;
  const double L4f = 0.953458;
  const double L4g = -0.067998;
  const double L4h = 0.001629;
  const double L4i = -0.066693;

  // The published fit labels the lighter body 1: q enters only through nu.
  const double nu = q / ((1. + q) * (1. + q));
  // Because nu is the same for q and 1/q, the masses are rebuilt with body 1 the lighter one. For
  // q = 2, nu is 2/9, the root is 1/3, deltam is -1/3, x2 is 2/3 and x1 is 1/3. The argument chi1
  // must therefore be the spin of the lighter body, and chi2 that of the heavier one.
  const double sqrt1m4nu = sqrt(1. - 4. * nu);
  const double deltam = -sqrt1m4nu;
  const double x2 = 0.5 * (1. + sqrt1m4nu);
  const double x1 = 1. - x2;

  const double s1 = x1 * x1 * chi1;
  const double s2 = x2 * x2 * chi2;
  const double S = s1 + s2;
  // With x1 + x2 = 1 this reduces to x2 * chi2 - x1 * chi1. The form used here divides by x1, so q
  // has to be positive and finite: a vanishing lighter mass would give infinity times zero.
  const double Delta = x1 / x2 * s2 - x2 / x1 * s1 + s2 - s1;

  const double S2 = S * S;
  const double S3 = S2 * S;
  const double S4 = S3 * S;
  const double Delta2 = Delta * Delta;
  const double Delta3 = Delta2 * Delta;
  const double Delta4 = Delta3 * Delta;
  const double deltam2 = deltam * deltam;
  const double deltam3 = deltam2 * deltam;
  const double deltam4 = deltam3 * deltam;
  const double deltam6 = deltam4 * deltam2;

  // The sign of the initial total spin picks the prograde or retrograde ISCO for
  // the whole iteration.
  const double a0_sign = (S > 0.) ? 1. : ((S < 0.) ? -1. : 0.);

  // PL drives the final spin and PK below the final mass. With equal masses and no spins only the
  // leading constants survive, L0 = 0.68671 and M0 = 0.951507, and these are then the function's
  // results.
  const double PL = L0 + L1 * S + L2a * Delta * deltam + L2b * S2 + L2c * Delta2 + L2d * deltam2 +
                    L3a * Delta * S * deltam + L3b * S * Delta2 + L3c * S3 + L3d * S * deltam2 +
                    L4a * Delta * S2 * deltam + L4b * Delta3 * deltam + L4c * Delta4 + L4d * S4 + L4e * Delta2 * S2 +
                    L4f * deltam4 + L4g * Delta * deltam3 + L4h * Delta2 * deltam2 + L4i * S2 * deltam2;
  const double PK = M0 + K1 * S + K2a * Delta * deltam + K2b * S2 + K2c * Delta2 + K2d * deltam2 +
                    K3a * Delta * S * deltam + K3b * S * Delta2 + K3c * S3 + K3d * S * deltam2 +
                    K4a * Delta * S2 * deltam + K4b * Delta3 * deltam + K4c * Delta4 + K4d * S4 + K4e * Delta2 * S2 +
                    K4f * deltam4 + K4g * Delta * deltam3 + K4h * Delta2 * deltam2 + K4i * S2 * deltam2;
  // This factor is 1 at equal masses and goes to zero for a test mass, while the powers of deltam
  // do the opposite. Together they blend the polynomial near equal masses into the particle limit,
  // where the final spin tends to S and the final mass to 1.
  const double fournu2 = (4. * nu) * (4. * nu);

  // The final spin appears on both sides of its equation, through the innermost stable orbit of
  // the remnant. It is solved by repeated substitution starting from S, the value it takes in the
  // test-mass limit.
  double a = S;
  double Eisco = 0.;
  // The number of passes is fixed and there is no convergence test. After the loop Eisco belongs
  // to the spin that entered the last pass, not to the one it produced; the two agree to the
  // extent that the iteration has settled.
  for (int it = 0; it < 20; it++) {
    const double Z1 = 1. + cbrt(1. - a * a) * (cbrt(1. + a) + cbrt(1. - a));
    const double Z2 = sqrt(3. * a * a + Z1 * Z1);
    // For a = 0 both Z1 and Z2 are 3, the root is zero and risco is 6. A positive sign moves the
    // orbit inwards and a negative one outwards. At a = 1 with the positive sign risco is 1 and
    // the energy on the following lines becomes 0/0, so the spin has to stay below 1 in magnitude.
    const double risco = 3. + Z2 - a0_sign * sqrt((3. - Z1) * (3. + Z1 + 2. * Z2));
    const double uisco = 1. / risco;
    const double uisco3o2 = pow(uisco, 1.5);
    Eisco = (1. - 2. * uisco + a * uisco3o2) / sqrt(1. - 3. * uisco + 2. * a * uisco3o2);
    // Energy and angular momentum are those of a circular orbit at risco. For a = 0 and risco = 6
    // they are 0.9428 and 3.4641, the known values for a non-rotating hole.
    const double Jisco = (2. / sqrt(3. * risco)) * (3. * sqrt(risco) - 2. * a);
    // At equal masses deltam is zero, so only the first term is left and each pass returns the
    // same number: the loop has then converged after one step. The more unequal the masses, the
    // more the orbit term in Jisco decides the result.
    a = fournu2 * PL + S * (1. + 8. * nu) * deltam4 + nu * Jisco * deltam6;
  }

  *spin = a;
  *mass = fournu2 * PK + (1. + nu * (Eisco + 11.)) * deltam6;
}

// Unlike HealyBBHFitRemnant this takes the mass fractions from the caller, and they have to agree
// with nu. Swapping the bodies flips Dchi but leaves xnu as it is, so the labels matter: xnu
// equals X1 - X2 only when body 1 is the heavier.
double JimenezFortezaRemnantSpin(double nu, double X1, double X2, double chi1, double chi2) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double xnu = sqrt(1. - 4. * nu);
  const double Dchi = chi1 - chi2;
  const double X1sq = X1 * X1;
  const double X2sq = X2 * X2;
  const double Stot = X1sq * chi1 + X2sq * chi2;
  // Stot is weighted by the squared mass fractions, and Shat divides those weights out. Two equal
  // masses with spins 0.5 have Stot = 0.25 but Shat = 0.5, so Shat covers the same range as a
  // single spin for each mass ratio. The fit terms use Shat; Stot is added unscaled at the end.
  const double Shat = Stot / (X1sq + X2sq);
  const double Shat2 = Shat * Shat;
  const double Shat3 = Shat2 * Shat;
  const double Dchi2 = Dchi * Dchi;

  // At nu = 1/4 this is 1.928567 / 2.80936 = 0.68648, the final spin of an equal-mass binary
  // without spins. The Healy fit gives 0.68671 for the same case, which is a quick check after an
  // edit.
  const double Lorb_spin_zero =
      (3.4641016151377544 * nu + 20.08492 * nu2 - 12.337000000000002 * nu3) / (1. + 7.237439999999999 * nu);

  // Mass-ratio factors, each 1 at nu = 1/4.
  const double b1t = 4.409160168 * nu + 0.512 * nu2 - 8.594562687999995 * nu3;
  const double b2t = 8.774 * nu - 32.1 * nu2 + 52.01600000000002 * nu3;
  const double b3t = 22.83 * nu - 154 * nu2 + 314.72 * nu3;
  const double b5t = 1.8805 - 4.77 * nu + 19.96799999999999 * nu3;

  // The factors b1t, b2t and b3t have no constant term, so the numerator is zero at nu = 0. The
  // orbital part is then zero too and the returned spin is just Stot, the spin of the single
  // remaining body. A constant added to one of them would break that limit.
  const double Lorb_eq_spin =
      (0.00954 * (0.654 * b3t) * Shat3 + 0.0851 * (0.788 * b2t) * Shat2 - 0.194 * (1.00096 * b1t) * Shat) /
      (1. - 0.579 * (0.84 * b5t) * Shat);

  // Two of the three terms carry xnu and vanish at equal masses. The middle one does not, but it
  // is quadratic in Dchi and so does not care which body is called 1. At nu = 1/4 with Dchi = 1 it
  // is -0.0598 / 64, about -0.00093.
  const double Lorb_uneq_mass = 0.322 * xnu * nu2 * (1. + 9.33 * nu) * Dchi - 0.0598 * nu3 * Dchi2 +
                                2.32 * xnu * nu3 * (1. - 3.26 * nu) * Shat * Dchi;

  return Lorb_eq_spin + Stot + Lorb_spin_zero + Lorb_uneq_mass;
}

double JimenezFortezaRemnantMass(double nu, double X1, double X2, double chi1, double chi2) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double nu4 = nu3 * nu;
  const double xnu = sqrt(1. - 4. * nu);
  const double Dchi = chi1 - chi2;
  const double X1sq = X1 * X1;
  const double X2sq = X2 * X2;
  const double Shat = (X1sq * chi1 + X2sq * chi2) / (X1sq + X2sq);
  const double Shat2 = Shat * Shat;
  const double Shat3 = Shat2 * Shat;

  // This is the fraction of the mass radiated without spins. At nu = 1/4 the terms are 0.014298 +
  // 0.035063 - 0.013234 + 0.012285 = 0.048411, which leaves a final mass of 0.951589.
  const double E_rad_spin_zero = 0.05719095841793653 * nu + 0.561 * nu2 - 0.847 * nu3 + 3.145 * nu4;

  // Mass-ratio factors, each 1 at nu = 1/4.
  const double e1 = 1.809082619999998 + 15.7 * nu - 75.74532191999997 * nu2;
  const double e2 = 4.27 - 52.31999999999999 * nu2;
  const double e3 = 31.09 - 243.6 * nu + 492.96 * nu2;
  const double e5 = 1.56735 - 0.58 * nu - 6.7576 * nu2;

  // The spins scale the spinless energy instead of adding to it, so the radiated energy still goes
  // to zero at nu = 0 although the factors e1 to e5 do not vanish there. At Shat = 0 the ratio is
  // 1.
  const double E_rad_eq_spin =
      E_rad_spin_zero *
      (1. - 0.346 * (0.209 * e1) * Shat - 0.211 * (0.197 * e2) * Shat2 - 0.128 * (0.159 * e3) * Shat3) /
      (1. - 0.212 * (2.985 * e5) * Shat);

  // Each correction has a power of nu, which keeps the final mass at 1 in the test-mass limit.
  // With equal masses only the Dchi * Dchi term is left, and it is the same for either labelling
  // of the bodies.
  const double E_rad = E_rad_eq_spin - 0.098 * xnu * nu2 * (1. - 3.23 * nu) * Dchi -
                       0.0198 * xnu * nu * (1. - 4.92 * nu) * Shat * Dchi + 0.0112 * nu3 * Dchi * Dchi;

  return 1. - E_rad;
}

// ===========================================================================
// Tidal quasi-universal relations
// ===========================================================================

double Yagi13_fit_barlamdel(double barlam2, int ell) {
  // A body without tidal deformability gets a zero coefficient, and the logarithm below is kept
  // away from zero and negative arguments. This return comes before ell is looked at, so an
  // unsupported ell is reported only for a positive barlam2.
  if (barlam2 <= 0.) return 0.;
  const double x = log(barlam2);
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  // The fit is a quartic between logarithms, which makes the result positive for every positive
  // barlam2. At barlam2 = 1 the logarithm is zero and only the constant counts: exp(-1.15) = 0.317
  // here and exp(-2.45) = 0.086 for ell = 4.
  if (ell == 3) return exp(-1.15 + 1.18 * x + 0.0251 * x2 - 0.00131 * x3 + 2.52e-05 * x4);
  if (ell == 4) return exp(-2.45 + 1.43 * x + 0.0395 * x2 - 0.00181 * x3 + 2.8e-05 * x4);
  // No return follows, so the function relies on errorexit not coming back to its caller.
  errorexit(__FILE__, __LINE__, "Yagi fits are for ell=3,4.");
}

double Godzieba20_fit_barlamdel(double barlam2, int ell) {
  // The position in each table is the power of log(barlam2) it multiplies, from 0 to 6. The
  // evaluation loop below has the length 7 written into it, so a longer table needs a new bound
  // there as well.
  static constexpr double c23[7] = {-1.052, 1.165, 0.00659, 0.00499, -0.0007176, 3.741e-05, -6.694e-08};
  static constexpr double c24[7] = {-2.26, 1.384, 0.0002845, 0.01287, -0.001856, 0.0001041, -2.08e-06};
  if (barlam2 <= 0.) return 0.;
  // The pointer is set by the two supported values of ell. The third branch stops the run, which
  // is what keeps the null pointer from being read below.
  const double *c = nullptr;
  if (ell == 3) {
    c = c23;
  } else if (ell == 4) {
    c = c24;
  } else {
    errorexit(__FILE__, __LINE__, "Godzieba fits are for ell=3,4.");
  }
  const double x = log(barlam2);
  double lnbarlam = c[0];
  // xp holds x to the power p once it has been multiplied in pass p, starting from x to the power
  // 0. The constant c[0] is already in the sum, so the loop begins at 1; starting at 0 would pair
  // each coefficient with the wrong power.
  double xp = 1.;
  for (int p = 1; p < 7; p++) {
    xp *= x;
    lnbarlam += c[p] * xp;
  }
  return exp(lnbarlam);
}

double JFAPG_fit_Sigma_Irrotational(double barlam2) {
  if (barlam2 <= 0.) return 0.;
  const double x = log(barlam2);
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  const double x5 = x4 * x;
  // The minus sign is part of the fit: the irrotational coefficient is negative for each positive
  // barlam2, about -0.131 at barlam2 = 1, whereas the static one below is positive. The
  // exponential only gives the magnitude, and losing the sign would reverse the effect.
  return -exp(-2.03 + 0.487 * x + 0.00969 * x2 + 0.00103 * x3 - 9.37e-05 * x4 + 2.24e-06 * x5);
}

double JFAPG_fit_Sigma_Static(double barlam2) {
  if (barlam2 <= 0.) return 0.;
  const double x = log(barlam2);
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  const double x5 = x4 * x;
  // The result is positive, about 0.070 at barlam2 = 1. Callers choose between this and the
  // irrotational fit; the two differ in sign as well as in size, so they are not interchangeable.
  return exp(-2.66 + 0.786 * x - 0.01 * x2 + 0.00128 * x3 - 6.37e-05 * x4 + 1.18e-06 * x5);
}

// Unlike its neighbours this polynomial works on x as given. It takes no logarithm, has no guard
// for zero or negative input and does not exponentiate its result, so both conversions are left to
// the caller. At x = 0 it returns 0.194.
double logQ(double x) {
  const double ai = 0.194;
  const double bi = 0.0936;
  const double ci = 0.0474;
  const double di = -0.00421;
  const double ei = 0.000123;
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  return ai + bi * x + ci * x2 + di * x3 + ei * x4;
}

double Yagi14_fit_Coct(double C_Q) {
  const double A0 = -0.925;
  const double B1 = 1.98;
  const double nu1 = 0.273;
  // The fit is made for the cube root and the result is cubed afterwards, which keeps its sign.
  // C_Q must not be negative, because a fractional power of a negative number is NaN. At C_Q = 1
  // the root is 1.055 and the result 1.174.
  const double cbrt_Coct = A0 + B1 * pow(C_Q, nu1);
  return cbrt_Coct * cbrt_Coct * cbrt_Coct;
}

double Yagi14_fit_Chex(double C_Q) {
  // Here the fourth root is fitted, so the returned value cannot be negative. At C_Q = 1 the root
  // is 1.087 and the result about 1.396. The fractional power again needs C_Q to be zero or more.
  const double root4_Chex = -0.413 + 1.5 * pow(C_Q, 0.466);
  const double sq = root4_Chex * root4_Chex;
  return sq * sq;
}

double Yagi13_fit_barsigmalambda(double barlam2) {
  if (barlam2 <= 0.) return 0.;
  const double x = log(barlam2);
  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  // The sign is negative as in the irrotational fit above, and the magnitudes are close:
  // exp(-2.01) = 0.134 at barlam2 = 1 against 0.131 there.
  return -exp(-2.01 + 0.462 * x + 0.0168 * x2 - 0.000158 * x3 - 6.03e-06 * x4);
}

// ===========================================================================
// NQC targets, merger delays and the NQC time shift
// ===========================================================================

double eob_nqc_timeshift(double nu, double chi1) {
  // Large mass ratios with strongly antialigned spins merge later after the
  // orbital-frequency peak.
  const double nu_q8 = 0.09876543209876543;  // 8/81
  const double nu_q11 = 0.0763888888888889;  // 11/144
  // The two tests form a staircase: the more moderate spin limit asks for a more extreme mass
  // ratio. For q = 10, nu is 0.0826, so chi1 = -0.95 returns 4 by the first test, while chi1 =
  // -0.85 returns 1 because 0.0826 is above 11/144. Only the spin of body 1 is looked at.
  if (chi1 < -0.9 && nu < nu_q8) return 4.;
  if (chi1 < -0.8 && nu < nu_q11) return 4.;
  return 1.;
}

// (2,2) targets for nu > 0.16, shared by the leading-multipole and the
// higher-multipole determinations.
static void nqc_point_22_comparable_masses(double nu, double a0, double *A, double *dA, double *omg, double *domg) {
  const double a0_2 = a0 * a0;
  const double a0_3 = a0_2 * a0;
  const double a0_4 = a0_3 * a0;
  // Above 0.2485, which corresponds to mass ratios below about 1.17, the targets depend on a0
  // alone and nu drops out. The other branch covers the rest down to 0.16 and mixes nu into the
  // coefficients of a0.
  if (nu > 0.2485) {
    *A = 0.31973334 - 0.00076165 * a0 + 0.00344489 * a0_2 + 0.00435589 * a0_3 + 0.00178195 * a0_4;
    *dA = -0.00195014 + 0.00123845 * a0 + 0.00012469 * a0_2 - 0.0002455 * a0_3 + 9.27e-06 * a0_4;
    *omg = 0.38321834 + 0.07084587 * a0 + 0.02290799 * a0_2 + 0.01604555 * a0_3 + 0.00603482 * a0_4;
    *domg = 0.01190548 + 0.00041219 * a0 - 0.00049714 * a0_2 + 0.00038123 * a0_3 + 0.00024066 * a0_4;
  } else {
    *A = (0.04680896 * nu - 0.00632114) * a0_3 + (0.06586192 * nu - 0.01180039) * a0_2 +
         (0.02704959 - 0.11617413 * nu) * a0 + 0.15597465 * nu + 0.28034978;
    *dA = (6.202e-05 - 0.00130824 * nu) * a0_3 + (0.00199855 * nu - 0.00027474) * a0_2 +
          (0.00218838 * nu + 0.0007154) * a0 - 0.00362779 * nu - 0.00105397;
    *omg = (0.46908067 * nu + 0.27022141) / (1. + (0.64131115 * nu - 0.37878384) * a0);
    *domg = (0.00061175 * nu + 0.00074001) * a0 + 0.02504442 * nu + 0.00548217;
  }
}

void eob_nqc_point(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp) {
  const double nu = dyn->nu;
  const double aK = dyn->a1 + dyn->a2;

  // The limit 0.16 is the value of nu at q = 4 (4/25), so more equal masses take the shared fit
  // and leave here. What follows serves the larger mass ratios.
  if (nu > 0.16) {
    nqc_point_22_comparable_masses(nu, aK, A_tmp, dA_tmp, omg_tmp, domg_tmp);
    return;
  }

  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double X12 = dyn->X1 - dyn->X2;
  const double X12_2 = X12 * X12;
  const double a12 = dyn->a1 - dyn->a2;
  // The two effective spins differ only in the weight of the spin difference: a third for the
  // amplitude and its derivative, the full weight for the frequency and its derivative. At equal
  // masses X12 is zero and both are just aK.
  const double aeff = aK + X12 * a12 / 3.;
  const double aeff_omg = aK + X12 * a12;

  // The frequency comes first because the amplitude and its derivative below use it, so a change
  // to this fit moves all three. Without spins the first two factors are 1; at nu = 0.16 the last
  // one gives 0.28640 + 0.04020 + 0.01389 = 0.3405.
  const double omg = (1. + (-0.1460961247 + 0.0998056 * X12 - 0.118098 * X12_2) * aeff_omg) /
                     (1. + (-0.3430184009 + 0.0921551 * X12 - 0.0740285 * X12_2) * aeff_omg) *
                     (0.2863992248 + 0.2512395608 * nu + 0.5427169903 * nu2);
  const double domg = (1. + (0.0604556289 + 0.0461239 * X12 - 0.0153068 * X12_2) * aeff_omg +
                       (-0.0299583285 + 0.0711715 * X12 - 0.0500886 * X12_2) * aeff_omg * aeff_omg) *
                      (0.006493492 + 0.0045213831 * nu) / (1. - 1.4466409969 * nu);
  const double A = (1. + (-0.2750516062 + 0.143066 * X12 - 0.0425947 * X12_2) * aeff) /
                   (1. + (-0.4693776065 + 0.176955 * X12 - 0.111902 * X12_2) * aeff) *
                   (0.2948879452 - 0.0427442282 * nu + 0.816755804 * nu2 - 0.9862040409 * nu3) * (1. - omg * aeff / 2.);
  // The bracket adds a spin part, zero without spins, to a part in nu alone, and the sum is scaled
  // by the frequency found above.
  const double dA = ((0.0037461628 + 0.00129393 * X12 - 0.00239069 * X12_2) * aeff /
                         (1. + (0.0636082543 - 0.0534209 * X12 - 0.186101 * X12_2) * aeff) +
                     (-0.0042142765 - 0.0847947167 * nu) / (1. + 16.1559461812 * nu)) *
                    omg;

  *A_tmp = A;
  *dA_tmp = dA;
  *omg_tmp = omg;
  *domg_tmp = domg;
}

// The outputs are arrays indexed by mode. All four values are written for (2,2), (3,1), (3,3),
// (4,1) and (5,5), but only the amplitude derivative for (4,4). Other entries keep what the caller
// had in them, so they must not be taken as targets from this function.
void eob_nqc_point_HM(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp) {
  const double nu = dyn->nu;
  const double nu2 = nu * nu;
  const double X1 = dyn->X1;
  const double X2 = dyn->X2;
  const double X12 = X1 - X2;
  const double aK = dyn->a1 + dyn->a2;
  const double a12 = dyn->a1 - dyn->a2;
  const double a12_2 = a12 * a12;
  // With X1 + X2 = 1 this equals X1 * a1 + X2 * a2, since (1 + X12) / 2 is X1 and (1 - X12) / 2 is
  // X2. It is unchanged when the bodies are swapped.
  const double Shat = 0.5 * (aK + X12 * a12);
  const double Shat2 = Shat * Shat;

  // (2,2)
  if (nu > 0.16) {
    nqc_point_22_comparable_masses(nu, aK, &A_tmp[K22], &dA_tmp[K22], &omg_tmp[K22], &domg_tmp[K22]);
  } else {
    const double S = Shat;
    const double S2 = Shat2;
    // This has to be evaluated before the amplitude, which contains the factor 1 - omg * S.
    // Without spins it reduces to the first line of the expression, 0.285588 in the test-mass
    // limit.
    const double omg = 0.285588 * (1. + 0.91704 * nu + 1.7912 * nu2) *
                       (1. + ((-0.4655 - 0.338008 * X12) / (1. + 1.077812 * X12)) * S +
                        ((0.0555533 * X12 - 0.078787) / (1. - 0.312861 * X12)) * S2) /
                       (1. + ((0.289185 * X12 - 0.852284) / (1. - 0.195838 * X12)) * S);
    const double domg = 0.00628027 * (1. + 2.4351 * nu + 4.4928 * nu2) + (0.001425242 - 6.3766e-05 * X12) * S +
                        (0.000513197 * X12 - 0.00096073) * S2;
    const double A = 0.294773 * (1. - 0.052697 * nu + 1.6088 * nu2) *
                     (1. + ((0.009335 * X12 - 0.705226) / (1. + 0.582869 * X12)) * S - 0.0953944 * S2) *
                     (1. - omg * S) / (1. + ((-1.08728 - 0.140747 * X12) / (1. + 0.505807 * X12)) * S);
    const double sqrt6 = 2.449489742783178;
    const double dA = (omg / 2.) / sqrt6 * (-0.00119366) * (1. + 2.86637 * nu - 1.3667 * nu2) *
                      ((0.0267953 - 0.015395218 * X12) * S + (0.008732589 * X12 - 0.0064409) * S2);
    A_tmp[K22] = A;
    dA_tmp[K22] = dA;
    omg_tmp[K22] = omg;
    domg_tmp[K22] = domg;
  }

  // (3,1)
  A_tmp[K31] = 0.00520201 * X12 * (1. - 4.9441 * nu + 8.9339 * nu2);
  // The four (3,1) targets depend on nu and the masses but not on the spins, and the same holds
  // for (4,1) below. For both modes the amplitude carries X12 and so vanishes at equal masses.
  dA_tmp[K31] = -0.00043382 * (1. - 9.0479 * nu + 23.054 * nu2) / (1. + 88.626 * nu2);
  omg_tmp[K31] = 0.485186 * (1. - 0.4421 * nu - 6.8184 * nu2);
  domg_tmp[K31] = 0.0673118 * (1. + 13.318 * nu) / (1. + 70.552 * nu);

  // (3,3)
  A_tmp[K33] = (((0.0092449444 + 0.0067063 * nu) / (1. + 4.814781 * nu)) * a12 +
                ((0.0111876 * nu - 8.7052e-05) / (1. - 1.079532 * nu)) * a12_2) /
                   (1. + ((2.967227 * nu - 0.4796687) / (1. - 2.571783 * nu)) * a12) +
               0.0512928 * X12 * (1. + 0.09537 * nu + 3.7217 * nu2);
  dA_tmp[K33] = (((0.0001046803 - 0.0004671176 * nu) / (1. - 4.0270198 * nu)) * Shat2 + 0.0001415043 * Shat) /
                    (1. - 0.422066 * Shat) -
                0.00039568 * (1. + 1.0985 * nu - 13.458 * nu2);
  omg_tmp[K33] = 0.476647 * (1. + 1.0886 * nu + 3.0658 * nu2) * (1. + (-0.2362713 - 0.085544 * nu) * Shat) /
                 (1. + (-0.5828922 - 0.523365 * nu) * Shat);
  // The spin sum Shat drives the frequency of this mode and its derivative, while its amplitude
  // depends on the spin difference a12. At equal masses the amplitude therefore survives only if
  // the two spins differ.
  domg_tmp[K33] =
      0.0110394 * (1. + 2.7962 * nu) + (0.0290846 * nu - 0.00045666) * Shat + (0.0087659 * nu - 0.00388909) * Shat2;

  // (4,1)
  A_tmp[K41] = 0.00043987 * X12 * (1. - 2. * nu) * (1. - 8.4975 * nu + 27.31 * nu2) / (1. - 1.2002 * nu);
  dA_tmp[K41] = -1.827e-05 * (1. - 2.8242 * nu - 3.1871 * nu2);
  omg_tmp[K41] = 0.735051 * (1. - 8.3628 * nu + 20.529 * nu2) / (1. - 7.4883 * nu + 18.695 * nu2);
  domg_tmp[K41] = 0.0739078 * (1. + 0.99186 * nu - 19.435 * nu2);

  // (4,4): only the amplitude derivative is fitted.
  dA_tmp[K44] = -0.000152614 * (1. - 7.63783 * nu + 15.8089 * nu2) / (1. - 5.88951 * nu + 11.1555 * nu2) +
                (((3.76236e-05 - 6.45958e-05 * nu) / (1. - 2.35613 * nu)) * Shat) /
                    (1. + ((-0.819379 - 298.678 * nu) / (1. - 1063.08 * nu)) * Shat);

  // (5,5); 1/sqrt(840) undoes the l = 5 normalization of the fitted spin terms.
  const double one_o_sqrt840 = 0.03450327796711771;
  A_tmp[K55] = 0.00516272 * X12 * (1. - 2. * nu) * (1. - 0.68569 * nu + 7.7267 * nu2) +
               (one_o_sqrt840 * ((0.0440293 - 0.0829447 * nu) / (1. + 8.434479 * nu)) * a12) /
                   (1. + ((1.197758 * nu - 0.5749409) / (1. - 0.260704 * nu)) * a12);
  dA_tmp[K55] = one_o_sqrt840 * ((0.0002250231 + 0.00171106 * nu) * a12 + (0.0002322527 + 0.00475246 * nu) * a12_2) /
                    (1. + (6.508129 * nu - 0.822364) * a12) -
                6.58001e-05 * (1. - 3.3212 * nu);
  omg_tmp[K55] = 0.855016 * (1. + 1.1639 * nu) *
                 (1. + (-0.3577869 - 1.711526 * nu) * Shat + (-0.0627735 - 1.546737 * nu) * Shat2) /
                 (1. + (-0.7053108 - 2.02389 * nu) * Shat);
  domg_tmp[K55] =
      0.0178326 * (1. + 3.1304 * nu) + (0.1384369 * nu - 0.01040098) * Shat + (0.2250689 * nu - 0.03244646) * Shat2;

  // These are the modes for which four targets were written above. A mode added to the fits has to
  // be added here too, or an infinite value in it would go on to the caller unnoticed.
  static constexpr int fitted[] = {K22, K31, K33, K41, K55};
  for (int k : fitted) {
    const double v[4] = {A_tmp[k], dA_tmp[k], omg_tmp[k], domg_tmp[k]};
    fits_require_finite("NQC target fit", k, nu, dyn->chi1, dyn->chi2, 4, v);
  }
  // The other three (4,4) entries are not set by this function and may hold anything, so only the
  // derivative is tested. Passing four values here could stop a run over data that is not a
  // target.
  fits_require_finite("NQC target fit", K44, nu, dyn->chi1, dyn->chi2, 1, &dA_tmp[K44]);
}

void eob_nqc_point_postpeak(double Mbh, double c1A, double c2A, double c3A, double c4A, double c1phi, double c2phi,
                            double c3phi, double c4phi, double alpha1, double omega1, double *A_tmp, double *dA_tmp,
                            double *omg_tmp, double *domg_tmp) {
  // The ringdown template and its derivatives 2 M after the mode's peak.
  const double x = 2. / Mbh;
  // Time is counted in units of the remnant mass, so 2 M after the peak is x = 2 / Mbh, slightly
  // more than 2. Each time derivative below then costs one division by Mbh, and the second
  // derivative of the phase two.
  const double E = exp(-alpha1 * x);
  const double u = c2A * x + c3A;
  const double Ahat = c1A * tanh(u) + c4A;
  const double coshu = cosh(u);

  *A_tmp = E * Ahat;
  *dA_tmp = (c1A * c2A * E / (coshu * coshu) - alpha1 * Ahat * E) / Mbh;

  // D is the sum inside the logarithm of the template's phase, and N and Np are its first and
  // second derivatives in x. The frequency is omega1 plus c1phi times N / D, and its derivative
  // follows from the quotient rule. As x grows g goes to zero for positive c2phi and the frequency
  // settles at omega1.
  const double g = exp(-c2phi * x);
  const double g2 = g * g;
  const double c2phi2 = c2phi * c2phi;
  const double D = 1. + c3phi * g + c4phi * g2;
  const double N = -c2phi * c3phi * g - 2. * c2phi * c4phi * g2;
  const double Np = c2phi2 * c3phi * g + 4. * c2phi2 * c4phi * g2;

  *omg_tmp = (omega1 + c1phi * N / D) / Mbh;
  *domg_tmp = c1phi * (Np / D - N * N / (D * D)) / (Mbh * Mbh);
}

void eob_nqc_deltat_lm(Dynamics *dyn, double *Dt_lm) {
  const double nu = dyn->nu;
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double nu4 = nu3 * nu;
  const double X12 = dyn->X1 - dyn->X2;
  const double X12_2 = X12 * X12;
  const double X12_3 = X12_2 * X12;
  const double aK = dyn->a1 + dyn->a2;
  const double a12 = dyn->a1 - dyn->a2;
  const double Shat = 0.5 * (aK + X12 * a12);

  // Everything is cleared first because only some modes have a fit. The (2,2) entry is not
  // assigned anywhere below and stays 0, as do the modes outside the list of fits.
  for (int k = 0; k < KMAX; k++) Dt_lm[k] = 0.;

  // Delays that do not depend on the spins.
  Dt_lm[K31] = 12.9338 * (1. - 25.615 * nu2) / (1. + 0.88803 * nu + 16.292 * nu2);
  Dt_lm[K41] = 13.1116 * (1. - 9.6225 * nu + 38.451 * nu2) / (1. - 7.7998 * nu + 32.405 * nu2);
  Dt_lm[K55] = 6.561811 * (1. - 91.2039 * nu + 2556.5123 * nu2 - 11325.217 * nu3 + 27767.2164 * nu4) /
               (1. - 66.0362 * nu + 1762.4169 * nu2);

  // The modes (3,1), (4,1) and (5,5) are already set; the two branches fill the same six others.
  // They are separate fits and do not meet exactly at zero spin: at nu = 1/4 the (3,3) delay is
  // 4.401 here and 4.487 in the other branch. EOBPars has to be set before the call.
  if (!EOBPars->use_spins) {
    Dt_lm[K21] = 11.75925 * (1. - 3.764 * nu + 6.9051 * nu2);
    Dt_lm[K32] = 9.16665 * (1. - 11.398 * nu + 33.244 * nu2) / (1. - 8.1976 * nu + 19.537 * nu2);
    Dt_lm[K33] = 3.42593 * (1. - 0.11298 * nu + 5.0056 * nu2);
    Dt_lm[K42] = 11.66665 * (1. - 3.8284 * nu - 12.399 * nu2);
    Dt_lm[K43] = 9.53705 * (1. - 11.345 * nu + 38.813 * nu2) / (1. - 7.5049 * nu + 22.399 * nu2);
    Dt_lm[K44] = 5.27778 * (1. - 8.4686 * nu + 18.006 * nu2) / (1. - 6.7964 * nu + 11.368 * nu2);
  } else {
    const double S = Shat;
    const double S2 = S * S;
    const double a0 = aK;

    // The leading factor replaces a polynomial in nu by a blend of two limits: 11.75925 for a test
    // mass, where X12 is 1, and 26.5056 / 4 = 6.6264 at equal masses, where X12 is 0.
    Dt_lm[K21] = (11.75925 * X12_2 + 26.5056 * nu) * (1. - 2.0728 * nu * X12) *
                 (1. + ((0.0472289 - 1976.13 * X12) / (1. + 3719.88 * X12)) * a0 +
                  ((0.115583 - 2545.41 * X12) / (1. + 5277.62 * X12)) * a0 * a0);

    double f32;
    // The spin factor of (3,2) has two forms, in X12 for nu of 0.2 or more (mass ratios up to
    // about 2.6) and in nu below that. Both are exactly 1 at S = 0, so the choice of form matters
    // only with spins.
    if (nu >= 0.2) {
      f32 = (1. +
             ((0.15477 + 2.497188 * X12 - 7.532596 * X12_2 + 4.645986 * X12_3) /
              (1. - 3.652524 * X12 + 3.398687 * X12_2)) *
                 S +
             ((-0.755639 + 7.054185 * X12 - 12.260185 * X12_2 + 5.724802 * X12_3) /
              (1. - 3.242611 * X12 + 2.714232 * X12_2)) *
                 S2) /
            (1. + ((0.21816 + 2.614565 * X12 - 9.507583 * X12_2 + 7.321586 * X12_3) /
                   (1. - 3.937568 * X12 + 4.58497 * X12_2)) *
                      S);
    } else {
      f32 = (1. +
             ((-0.34161 - 0.037634 * nu + 12.456704 * nu2 + 2.670868 * nu3) / (1. - 12.255859 * nu + 37.843505 * nu2)) *
                 S +
             ((-0.46107 - 25.058475 * nu + 449.470722 * nu2 - 1413.508735 * nu3) /
              (1. - 11.852596 * nu + 41.348059 * nu2)) *
                 S2) /
            (1. +
             ((0.34744 - 5.65071 * nu - 9.567484 * nu2 + 173.182999 * nu3) / (1. - 10.938605 * nu + 35.670656 * nu2)) *
                 S);
    }
    Dt_lm[K32] = f32 * 9.16665 * (1. - 11.3497 * nu + 32.9144 * nu2) / (1. - 8.36579 * nu + 20.1017 * nu2);

    Dt_lm[K33] = 3.42593 * (1. + 0.183349 * nu + 4.22361 * nu2) *
                 (1. + ((-0.49791 - 1.9478 * nu) / (1. + 13.9828 * nu)) * S +
                  ((1.25084 * nu - 0.18754) / (1. - 3.41811 * nu)) * S2) /
                 (1. + ((-1.07291 - 1043.15 * nu) / (1. + 1033.85 * nu)) * S);

    // The spin dependence of (4,2) is fitted near equal masses only.
    double p1 = 0., p2 = 0., p3 = 0., p4 = 0.;
    // Below 0.24 the four parameters stay zero, but the spin factor does not disappear: it becomes
    // (1 - 1.3002045 S) / (1 - 0.9494348 S), the same for each such nu. With S = 0.5 that is
    // 0.3499 / 0.5253 = 0.666.
    if (nu >= 0.24) {
      p1 = 24.604717;
      p2 = -0.808279;
      p3 = 62.471781;
      p4 = 48.340961;
    }
    Dt_lm[K42] = 11.66665 * (1. - 9.8446172795 * nu + 23.3229430582 * nu2) /
                 (1. - 5.7604819848 * nu + 7.1217930024 * nu2) * (1. + ((p1 * nu - 1.3002045) / (1. + p2 * nu)) * S) /
                 (1. + ((p3 * nu - 0.9494348) / (1. + p4 * nu)) * S);

    Dt_lm[K43] = (1. + ((-1.371832 + 3.215984 * nu + 42.133767 * nu2) / (1. - 9.440398 * nu + 35.160776 * nu2)) * S +
                  ((0.362375 + 1.133942 * nu - 10.356311 * nu2) / (1. - 6.701429 * nu + 10.72696 * nu2)) * S2) /
                 (1. + ((-1.0808402 - 6.036207 * nu + 67.730599 * nu2) / (1. - 3.082275 * nu + 11.547917 * nu2)) * S) *
                 9.53705 * (1. - 11.2377 * nu + 38.3177 * nu2) / (1. - 7.29734 * nu + 21.4267 * nu2);

    Dt_lm[K44] = 5.27778 * (1. - 8.35574 * nu + 17.5288 * nu2) / (1. - 6.50259 * nu + 10.1575 * nu2) *
                 (1. + (0.00159701 - 2.28656 * X12 + 1.66532 * X12_2) * S) /
                 (1. + (-1.14134 - 0.589331 * X12 + 0.708784 * X12_2) * S);
  }

  // The check covers the whole array, which is possible because it was cleared at the start: modes
  // without a fit hold 0 and pass.
  for (int k = 0; k < KMAX; k++) fits_require_finite("NQC delay fit", k, nu, dyn->chi1, dyn->chi2, 1, &Dt_lm[k]);
}

double eob_nqc_dtfit(const double chi, const double chi0) {
  // The ratio is 1 when chi equals chi0 and grows as chi falls below it: for chi = chi0 - 0.1 it
  // is 2.6063 / 1.4043 = 1.856. Above chi0 it drops through zero at a difference of 0.0623, and
  // the denominator vanishes at a difference of 0.2474.
  return (1. - 16.06288206 * (chi - chi0)) / (1. - 4.04266459 * (chi - chi0));
}

// ===========================================================================
// Quasi-normal-mode fits and ringdown coefficients
// ===========================================================================

// Ringdown template coefficients of mode k from its physical quantities: the
// template amplitude starts at Amrg with zero slope when sigmar = alpha1, and
// the frequency runs from sigmai - Domg to sigmai.
static void qnm_template_coefs(int k, double Amrg, double Domg, double c3A, double c3phi, double c4phi, double alpha21,
                               double alpha1, double *a1, double *a2, double *a3, double *a4, double *b1, double *b2,
                               double *b3, double *b4) {
  // The amplitude template is exp(-sigmar x) * (a1 tanh(a2 x + a3) + a4). Its slope at x = 0 is a1
  // a2 / cosh(a3)^2 minus sigmar times Amrg, and a1 is chosen so that the first term equals alpha1
  // * Amrg. Since a1 and b1 divide by alpha21, it must not be zero.
  const double coshc3A = cosh(c3A);
  a2[k] = alpha21 / 2.;
  a3[k] = c3A;
  a1[k] = Amrg * alpha1 * coshc3A * coshc3A / a2[k];
  // a4 makes up what the tanh term lacks at x = 0. For the spinless (2,2) fit at nu = 0, Amrg is
  // 1.4292 and c3A is -0.5585, giving a1 of about 1.85 and a4 of about 2.37; then 1.85 * (-0.507)
  // + 2.37 returns to 1.43.
  a4[k] = Amrg - a1[k] * tanh(c3A);
  b2[k] = alpha21;
  b3[k] = c3phi;
  b4[k] = c4phi;
  // At x = 0 the phase term contributes -b1 * b2 * (c3phi + 2 c4phi) / (1 + c3phi + c4phi) to the
  // frequency. This choice of b1 makes that exactly -Domg, so the ringdown starts at the merger
  // frequency. Domg is in units of the remnant mass.
  b1[k] = Domg * (1. + c3phi + c4phi) / ((c3phi + 2. * c4phi) * alpha21);
}

static void qnm_clear(double *a1, double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4,
                      double *sigmar, double *sigmai) {
  // Clearing the ten arrays first means that a mode without a fit, or one switched off later, is
  // left with zero amplitude coefficients rather than with values from an earlier call.
  for (int k = 0; k < KMAX; k++) {
    a1[k] = a2[k] = a3[k] = a4[k] = 0.;
    b1[k] = b2[k] = b3[k] = b4[k] = 0.;
    sigmar[k] = sigmai[k] = 0.;
  }
}

static void qnm_require_finite(int k, double nu, double chi1, double chi2, const double *a1, const double *a2,
                               const double *a3, const double *a4, const double *b1, const double *b2, const double *b3,
                               const double *b4, const double *sigmar, const double *sigmai) {
  const double v[10] = {a1[k], a2[k], a3[k], a4[k], b1[k], b2[k], b3[k], b4[k], sigmar[k], sigmai[k]};
  fits_require_finite("ringdown fit", k, nu, chi1, chi2, 10, v);
}

void QNM_coefs(double af, double *alpha21, double *alpha1, double *omega1) {
  // Each quantity is a ratio of two cubics in the remnant spin, and c0 is its value for a
  // non-rotating hole. Modes with the same l share c0, as (2,1) and (2,2) do with 0.373672,
  // because the frequencies of a non-rotating hole do not depend on m.
  struct RationalFit {
    double c0, n1, n2, n3, d1, d2, d3;
  };
  struct ModeFits {
    int k;
    RationalFit omega1, alpha1, alpha21;
  };
  static constexpr ModeFits fits[10] = {
      {K21,
       {0.373672, -0.79546, -0.1908, 0.1146, -0.96337, -0.1495, 0.19522},
       {0.0889623, -1.31253, -0.21033, 0.52502, -1.30041, -0.1566, 0.46204},
       {0.184952, -1.1329, -0.352, 0.4924, -1.10334, -0.3037, 0.4262}},
      {K22,
       {0.373672, -1.5367, 0.5503, 0., -1.87, 0.9848, -0.10943},
       {0.08896, -1.90036, 0.862, 0.0384893, -1.87933, 0.88062, 0.},
       {0.184953, -1.89397, 0.88126, 0.0130256, -1.83901, 0.84162, 0.}},
      {K31,
       {0.599443, -0.70941, -0.16975, 0.08559, -0.82174, -0.16792, 0.14524},
       {0.092703, -1.2345, -0.30447, 0.5446, -1.2263, -0.24223, 0.47738},
       {0.188595, -1.035, -0.3816, 0.4486, -1.023, -0.317, 0.3898}},
      {K32,
       {0.599443, -0.251, -0.891, 0.2706, -0.475, -0.911, 0.4609},
       {0.092703, -1.58277, 0.2783, 0.30503, -1.56797, 0.329, 0.24155},
       {0.188595, -1.5212, 0.1563, 0.3652, -1.4968, 0.1968, 0.3021}},
      {K33,
       {0.599443, -1.84922, 0.9294, -0.07613, -2.18719, 1.4903, -0.3014},
       {0.092703, -1.831, 0.7568, 0.0745, -1.8098, 0.7926, 0.0196},
       {0.188595, -1.8011, 0.7046, 0.0968, -1.7653, 0.7176, 0.0504}},
      {K41,
       {0.809178, -0.68647, -0.185259, 0.0934997, -0.77272, -0.1986852, 0.1485093},
       {0.094164, 1.1018882, -0.88643, -0.78266, 1.1065495, -0.80961, -0.68905},
       {0.19017, 1.0590157, -0.865063, -0.75222, 1.065488, -0.7830051, -0.65814}},
      {K42,
       {0.809178, -0.6644, -0.3357, 0.1425, -0.8366, -0.2921, 0.2254},
       {0.094164, -1.44152, 0.0542, 0.3902, -1.43312, 0.1167, 0.32253},
       {0.19017, -1.3884, 0., 0.39333, -1.37584, 0.0600017, 0.32632}},
      {K43,
       {0.809178, -1.8397, 0.9616, -0.11339, -2.0979, 1.3701, -0.2675},
       {0.094164, -1.7177, 0.532, 0.186, -1.7065, 0.5876, 0.120939},
       {0.19017, -1.686, 0.4724, 0.2139, -1.6684, 0.5198, 0.1508}},
      {K44,
       {0.809178, -1.83156, 0.9016, -0.06579, -2.17745, 1.4753, -0.2961},
       {0.094164, -1.8662, 0.8248, 0.0417, -1.8514, 0.8736, -0.0198},
       {0.19017, -1.8546, 0.8041, 0.0507, -1.8315, 0.8391, -0.0051}},
      {K55,
       {1.012295, -1.5659, 0.5783, 0., -1.9149, 1.0668, -0.14663},
       {0.0948705, -1.8845, 0.8585, 0.0263, -1.874, 0.9147, -0.0384},
       {0.190947, -1.878, 0.8467, 0.0315, -1.8619, 0.8936, -0.0293}},
  };

  // The table covers ten modes while the arrays have KMAX entries, so the rest is set to zero
  // here. Callers can therefore pass uninitialized arrays.
  for (int k = 0; k < KMAX; k++) alpha21[k] = alpha1[k] = omega1[k] = 0.;

  const double af2 = af * af;
  // The exponent is a whole number, so pow is also defined for a negative spin.
  const double af3 = pow(af, 3.);
  auto eval = [af, af2, af3](const RationalFit &f) {
    return f.c0 * (1. + f.n1 * af + f.n2 * af2 + f.n3 * af3) / (1. + f.d1 * af + f.d2 * af2 + f.d3 * af3);
  };
  for (const ModeFits &m : fits) {
    // For (2,2) at af = 0.7 the numerator is 0.19396 and the denominator 0.13602, so omega1 is
    // 0.373672 * 1.42597 = 0.5328. Both are small differences of larger terms at high spin, which
    // is why the trailing digits of the table matter. The results are in units of the remnant
    // mass.
    omega1[m.k] = eval(m.omega1);
    alpha1[m.k] = eval(m.alpha1);
    alpha21[m.k] = eval(m.alpha21);
  }
}

void QNMHybridFitCab(double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh, double abh,
                     double *a1, double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4,
                     double *sigmar, double *sigmai) {
  qnm_clear(a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai);

  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  int modeon[KMAX] = {0};

  // Without spins three modes are fitted in nu alone. The remnant's mass and spin and the mass
  // fractions are not read in this branch, and chi1 and chi2 serve only in the error message.
  if (!EOBPars->use_spins) {
    modeon[K21] = modeon[K22] = modeon[K33] = 1;

    // (2,1)
    {
      const double alpha21 = 0.1835522430667348 + 0.0079342900879431 * nu - 0.2741607253846813 * nu2;
      const double alpha1 = 0.0882855170502398 + 0.0093615534859368 * nu - 0.1277546304610336 * nu2;
      const double c3A = 0.2569989171628133 - 0.943115107094214 * nu;
      const double c3phi = 2.475585645264836 - 3.4479482376671666 * nu;
      const double c4phi = 1.0650118588151427 - 3.402450407161984 * nu;
      const double Domg = 0.0884880283627388 + 0.2276854484140649 * nu + 0.2660644668923829 * nu2;
      const double Amrg = 0.4291847351869338 + 0.0390010969627653 * nu - 5.723643263274395 * nu2;
      sigmar[K21] = 0.08896 - 0.005383 * nu - 0.028103 * nu2 - 0.208936 * nu3;
      sigmai[K21] = 0.37367 + 0.220659 * nu + 0.188359 * nu2 + 0.733477 * nu3;
      qnm_template_coefs(K21, Amrg, Domg, c3A, c3phi, c4phi, alpha21, alpha1, a1, a2, a3, a4, b1, b2, b3, b4);
    }
    // (2,2)
    {
      const double alpha21 = 0.1828276903682022 + 0.0032794155172817 * nu - 0.3025985041156393 * nu2;
      const double alpha1 = 0.0878204175700328 + 0.0147030662812516 * nu - 0.1615300454109702 * nu2;
      const double c3A = 0.8118901739129283 * nu - 0.5584875090785957;
      const double c3phi = 3.8436474282409803 + 0.7156419884962878 * nu;
      const double c4phi = 1.4736119175780844 + 2.23369607106709 * nu;
      const double Domg = 0.1058414813686749 + 0.0872792137250448 * nu + 0.8846304360111242 * nu2;
      const double Amrg = 1.429202746828344 + 0.2157497669089671 * nu + 1.493575028731814 * nu2;
      // Here sigmar comes from its own fit and differs a little from alpha1, which builds a1. The
      // slope at the peak is then Amrg * (alpha1 - sigmar), small but not exactly zero: about
      // -0.0016 at nu = 0.
      sigmar[K22] = 0.08896 - 0.010591 * nu + 0.010951 * nu2 - 0.364177 * nu3;
      sigmai[K22] = 0.37365 + 0.449425 * nu + 0.051309 * nu2 + 2.392808 * nu3;
      qnm_template_coefs(K22, Amrg, Domg, c3A, c3phi, c4phi, alpha21, alpha1, a1, a2, a3, a4, b1, b2, b3, b4);
    }
    // (3,3)
    {
      const double alpha21 = 0.1865364041200878 + 0.0171973908686402 * nu - 0.3620553934265325 * nu2;
      const double alpha1 = 0.0916720214797975 + 0.0134440240947561 * nu - 0.1821867653548689 * nu2;
      const double c3A = 2.7565431398030675 * nu - 0.5506682334306747;
      const double c3phi = 2.3737675006958683 - 0.2497526471104979 * nu;
      const double c4phi = 1.4483501341373066 - 2.953882311031542 * nu;
      const double Domg = 0.1694617455660599 - 0.1717105341058959 * nu + 1.334143955089672 * nu2;
      const double Amrg = 0.45332521104363 + 1.0189351143222705 * nu - 9.303438891861484 * nu2;
      sigmar[K33] = 0.0927 - 0.009034 * nu - 0.030076 * nu2 - 0.319703 * nu3;
      sigmai[K33] = 0.59944 + 0.70956 * nu + 0.178146 * nu2 + 2.957425 * nu3;
      qnm_template_coefs(K33, Amrg, Domg, c3A, c3phi, c4phi, alpha21, alpha1, a1, a2, a3, a4, b1, b2, b3, b4);
    }
  } else {
    // With spins this function provides only (2,2); the other modes keep the zeros written by
    // qnm_clear.
    modeon[K22] = 1;

    const double X12 = X1 - X2;
    const double X12_2 = X12 * X12;
    // The spin difference is rebuilt here while the sum aK comes from the caller, so the masses,
    // the spins and aK have to describe the same binary for the effective spins to make sense.
    const double a12 = X1 * chi1 - X2 * chi2;
    const double aeff = aK + X12 * a12 / 3.;
    const double aeff_omg = aK + X12 * a12;
    const double aeff2 = aeff * aeff;
    const double aeff3 = aeff2 * aeff;
    const double aeff_omg2 = aeff_omg * aeff_omg;
    const double aeff_omg3 = aeff_omg2 * aeff_omg;
    const double aeff_omg4 = aeff_omg3 * aeff_omg;
    const double abh2 = abh * abh;
    const double abh3 = abh2 * abh;

    // The remnant's ringing is set by its spin abh alone, with coefficients held in this function
    // rather than taken from QNM_coefs. The progenitor masses and spins enter only the shape
    // coefficients and the merger values below.
    const double alpha1 = 0.0889623157 * (1. - 1.8226060896 * abh + 0.7015835813 * abh2 + 0.1211263886 * abh3) /
                          (1. - 1.8002031358 * abh + 0.720116602 * abh2 + 0.0811633377 * abh3);
    const double alpha21 = 0.1849525596 * (1. - 1.4168096833 * abh - 0.0593165805 * abh2 + 0.4764196512 * abh3) /
                           (1. - 1.3595491146 * abh - 0.0763529088 * abh2 + 0.4385578151 * abh3);
    const double omega1 = 0.3736716844 * (1. - 1.7408467418 * abh + 0.8082136788 * abh2 - 0.0598837831 * abh3) /
                          (1. - 2.076406538 * abh + 1.3152369374 * abh2 - 0.2358960279 * abh3);

    const double c3A = (0.0907476903 - 0.115928 * X12) * aeff3 + (0.0227344099 - 0.0799343 * X12) * aeff2 +
                       (0.0169543 * X12 - 0.1994944332) * aeff + 0.8298678603 * nu - 0.5615838975;
    const double c3phi = (1.8275 * X12 - 2.0575868122) * aeff_omg4 + (0.437747 * X12 - 0.5051534498) * aeff_omg3 +
                         (2.5742292762 - 0.904512 * X12) * aeff_omg2 + (2.5599640181 - 0.462321 * X12) * aeff_omg +
                         0.4558467286 * nu + 3.8883812141;
    const double c4phi = (3.5695199109 - 0.980913 * X12) * aeff_omg2 + (4.131240403 - 0.449976 * X12) * aeff_omg +
                         2.0822327682 * nu + 1.4996868401;

    // Merger frequency in units of M; the ringdown works in units of Mbh.
    const double omgmx = (0.273813064427363 + 0.223976694441952 * nu + 0.481958619443355 * nu2) *
                         (1. + (-0.1416002395 + 0.0857478 * X12 - 0.122735 * X12_2) * aeff_omg) /
                         (1. + (-0.3484804901 + 0.0826514 * X12 - 0.0760023 * X12_2) * aeff_omg);
    // For equal masses without spins omgmx is 0.3599. With Mbh = 0.9515 and abh = 0.6867 the
    // difference is 0.5268 - 0.3425 = 0.1843. Leaving out Mbh would make the frequency jump where
    // the ringdown is attached.
    const double Domg = omega1 - Mbh * omgmx;
    // The first factor uses omgmx as fitted, in units of M, not the product with Mbh from the line
    // above. At zero spin the first two factors and the denominator are 1 and only the polynomial
    // in nu is left.
    const double Amrg = (1. - aeff * omgmx / 2.) * (1. + (-0.2935238329 + 0.176126 * X12 - 0.0820894 * X12_2) * aeff) /
                        (1. + (-0.472870763 + 0.20491 * X12 - 0.150239 * X12_2) * aeff) *
                        (1.438424467327531 + 0.100709438291872 * nu + 1.826573640739664 * nu2);

    // Taking sigmar equal to alpha1 is what gives the template exactly zero slope at the peak.
    sigmar[K22] = alpha1;
    sigmai[K22] = omega1;
    qnm_template_coefs(K22, Amrg, Domg, c3A, c3phi, c4phi, alpha21, alpha1, a1, a2, a3, a4, b1, b2, b3, b4);
  }

  for (int k = 0; k < KMAX; k++)
    if (modeon[k]) qnm_require_finite(k, nu, chi1, chi2, a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai);
}

void QNMHybridFitCab_HM(double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh, double abh,
                        double *a1, double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4,
                        double *sigmar, double *sigmai) {
  qnm_clear(a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai);

  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double nu4 = nu3 * nu;
  const double X12 = X1 - X2;
  const double X12_2 = X12 * X12;
  const double a12 = X1 * chi1 - X2 * chi2;
  const double Shat = 0.5 * (aK + X12 * a12);
  const double Shat2 = Shat * Shat;
  const double Shat3 = Shat2 * Shat;
  const double Shat4 = Shat3 * Shat;
  // This equals X1 * X1 * chi1 - X2 * X2 * chi2. It changes sign when the bodies are swapped,
  // whereas Shat does not, which suits it to the (2,1) amplitude, a mode with odd m.
  const double Sbar = 0.5 * (X12 * aK + a12);
  // The distance of nu from 1/4 is X12 squared over 4, so a tolerance of 1e-9 in nu treats mass
  // differences up to about 6.3e-5 of the total as equal.
  const bool equal = (fabs(nu - 0.25) < 1e-09);

  static constexpr int modes[10] = {K21, K22, K31, K32, K33, K41, K42, K43, K44, K55};
  int modeon[KMAX] = {0};
  double Amrg[KMAX] = {0}, omgmrg[KMAX] = {0}, c3A[KMAX] = {0}, c3phi[KMAX] = {0}, c4phi[KMAX] = {0};

  for (int k : modes) modeon[k] = 1;
  // The spin fits below have nothing for (3,1) and (4,1), so with spins both are switched off and
  // their outputs stay zero, even though their values in nu are still computed.
  if (EOBPars->use_spins) modeon[K31] = modeon[K41] = 0;

  // Fits in nu alone; with spins they stand for every quantity the spin fits
  // below do not replace.
  const double nu_q2 = 0.2222222222222222;     // 2/9
  const double nu_q2p5 = 0.20408163265306123;  // 10/49

  // (2,1)
  Amrg[K21] = 0.5238781992 * X12 * (1. + 9.0912 * nu + 3.9331 * nu2) / (1. + 11.108 * nu);
  omgmrg[K21] = 0.2906425497 * (1. - 0.060432 * nu + 1.9995 * nu2) / (1. + 0.23248 * nu);
  c3A[K21] = (0.23882 - 2.2982 * nu + 5.7022 * nu2) / (1. - 7.7463 * nu + 27.266 * nu2);
  c3phi[K21] = (2.6269 - 37.677 * nu + 181.61 * nu2) / (1. - 16.082 * nu + 89.836 * nu2);
  c4phi[K21] = (4.355 - 53.763 * nu + 188.06 * nu2) / (1. - 18.427 * nu + 147.16 * nu2);

  // (2,2)
  Amrg[K22] = 1.44959 * (1. - 0.041285 * nu + 1.5971 * nu2);
  omgmrg[K22] = 0.273356 * (1. + 0.84074 * nu + 1.6976 * nu2);
  c3A[K22] = 0.75497 * nu - 0.56187;
  c3phi[K22] = (4.4414 - 63.107 * nu + 296.64 * nu2) / (1. - 13.299 * nu + 69.129 * nu2);
  c4phi[K22] = (7.1508 - 109.47 * nu) / (1. + 556.34 * nu + 287.42 * nu2);

  // (3,1)
  Amrg[K31] = 0.0623783 * X12 * (1. - 5.49 * nu + 10.915 * nu2);
  omgmrg[K31] = 0.411755 * (1. + 7.5362 * nu2) / (1. - 2.7555 * nu + 38.572 * nu2);
  c3A[K31] = (3.5042 - 55.171 * nu + 217 * nu2) / (1. - 15.749 * nu + 605.17 * nu3);
  // The constant is the value the fit itself has at nu = 0.08271, namely -1.98304 / 0.87234 =
  // -2.2732, so the coefficient is frozen below that point without a jump. Moving the threshold
  // means recomputing the constant.
  c3phi[K31] = (nu > 0.08271) ? (-6.1719 + 29.617 * nu + 254.24 * nu2) / (1. - 1.5435 * nu) : -2.2732453634235195;
  c4phi[K31] = 3.6485 + 5.4536 * nu;

  // (3,2)
  Amrg[K32] = 0.1990192432 * (1. - 3. * nu) * (1. - 6.142 * nu + 11.372 * nu2) / (1. - 3.6448 * nu);
  omgmrg[K32] = 0.4516072248 * (1. - 9.0214 * nu + 21.078 * nu2) / (1. - 8.6636 * nu + 19.493 * nu2);
  // The Gaussian cuts a dip of depth 1 centred on mass ratio 2. At nu = 2/9 the ratio is 0.812 and
  // the result -0.188. The dip is wide: at equal masses 0.58 of it is still there.
  c3A[K32] = (0.1877 - 3.0017 * nu + 19.501 * nu2) / (1. - 1.8199 * nu) - exp(-703.67 * (nu - nu_q2) * (nu - nu_q2));
  c3phi[K32] = (0.90944 - 1.8924 * nu + 3.6848 * nu2) / (1. - 8.9739 * nu + 21.024 * nu2);
  c4phi[K32] = (2.3038 - 50.79 * nu + 334.41 * nu2) / (1. - 18.326 * nu + 99.54 * nu2);

  // (3,3)
  Amrg[K33] = 0.566016589 * X12 * (1. + 0.098379 * nu + 3.8179 * nu2);
  omgmrg[K33] = 0.4541278937 * (1. + 1.1054 * nu + 2.2957 * nu2);
  c3A[K33] = 0.93118 * nu - 0.39337;
  c3phi[K33] = 3.1017 - 6.5849 * nu;
  c4phi[K33] = (3.4521 - 24.153 * nu + 53.029 * nu2) / (1. + 3.1413 * nu);

  // (4,1)
  Amrg[K41] = 0.00925061 * X12 * (1. - 2. * nu) * (1. - 8.4449 * nu + 26.825 * nu2) / (1. - 1.2565 * nu);
  omgmrg[K41] = 0.552201 * (1. - 10.876 * nu + 37.904 * nu2) / (1. - 11.194 * nu + 42.77 * nu2);
  c3A[K41] = 11.47 + 10.936 * nu;
  // As with (3,1), the constant continues the linear fit: at q = 10 the line gives 46.632 *
  // 0.0826446 - 6.0286 = -2.1747.
  c3phi[K41] = (nu >= 0.08264462809917356) ? 46.632 * nu - 6.0286 : -2.1747;  // 10/121
  c4phi[K41] = 1.6629 + 11.497 * nu;

  // (4,2)
  Amrg[K42] = 0.0314363901 * (1. - 3. * nu) * (1. - 4.7096 * nu + 7.3253 * nu2);
  omgmrg[K42] = 0.6175331548 * (1. - 7.0558 * nu + 12.738 * nu2) / (1. - 6.0595 * nu + 9.3389 * nu2);
  c3A[K42] = (0.27143 - 2.2629 * nu + 4.6249 * nu2) / (1. - 7.6762 * nu + 15.117 * nu2);
  c3phi[K42] = (2.2065 - 17.629 * nu + 65.372 * nu2) / (1. - 4.7744 * nu + 3.1876 * nu2);
  // The first form has a zero denominator at nu = 0.2212, just above the switch at 10/49, so it
  // cannot be carried further towards equal masses. The second form takes over before that point.
  c4phi[K42] = (nu < nu_q2p5) ? (16.401 * nu - 0.58736) / (1. - 4.5202 * nu)
                              : (132.56 - 1155.5 * nu + 2516.8 * nu2) / (1. - 3.8231 * nu);

  // (4,3)
  Amrg[K43] = 0.0941569508 * X12 * (1. - 2. * nu) * (1. - 5.7791 * nu + 12.589 * nu2) / (1. - 3.3039 * nu);
  omgmrg[K43] = 0.6361300619 * (1. - 9.0124 * nu + 22.011 * nu2) / (1. - 8.732 * nu + 20.518 * nu2);
  c3A[K43] = (-0.02833 + 2.8738 * nu - 31.503 * nu2 + 93.513 * nu3) / (1. - 10.051 * nu + 156.14 * nu3);
  c3phi[K43] = (2.284 - 23.817 * nu + 70.952 * nu2) / (1. - 10.909 * nu + 30.723 * nu2);
  // At equal masses 252.47 * nu4 is 0.98621 and the denominator only 0.01379, so the coefficient
  // climbs to about 68.6. The last digits of 252.47 therefore count a great deal here.
  c4phi[K43] = (2.4966 - 6.2043 * nu) / (1. - 252.47 * nu4);

  // (4,4)
  Amrg[K44] = 0.2766182761 * (1. - 3. * nu) * (1. - 3.6757 * nu + 0.32156 * nu2) / (1. - 3.6784 * nu);
  omgmrg[K44] = 0.6356586393 * (1. + 3.2876 * nu - 29.122 * nu2) / (1. + 1.696 * nu - 22.761 * nu2);
  // The Gaussian adds a narrow peak at mass ratio 2.5. At nu = 10/49 the result is 0.1727 - 0.2581
  // + 1.2376 = 1.1522, while at equal masses the peak contributes about 3e-6. A spin run replaces
  // this value below.
  c3A[K44] = 0.84605 * nu - 0.25808 + 1.2376 * exp(-6054.7 * (nu - nu_q2p5) * (nu - nu_q2p5));
  c3phi[K44] = (2.3328 - 9.4841 * nu + 19.719 * nu2) / (1. - 2.904 * nu);
  c4phi[K44] = 0.94564 + 3.2761 * nu;

  // (5,5)
  Amrg[K55] = 0.151492 * X12 * (1. - 2. * nu) * (1. - 0.29628 * nu + 6.4207 * nu2);
  omgmrg[K55] = 0.818117 * (1. - 2.8918 * nu - 3.2012 * nu2) / (1. - 3.773 * nu);
  c3A[K55] = (-0.19751 + 3.607 * nu - 14.898 * nu2) / (1. - 20.046 * nu + 108.42 * nu2);
  c3phi[K55] = 0.83326 + 10.945 * nu;
  c4phi[K55] = (0.45082 - 9.5961 * nu + 52.88 * nu2) / (1. - 19.808 * nu + 99.078 * nu2);

  // The blocks below overwrite only part of the table. The shape coefficients of (2,1), (3,2),
  // (4,2) and (4,3), for example, keep their values in nu from above, so those fits are in use in
  // spin runs too.
  if (EOBPars->use_spins) {
    // (2,1). Its spin term keeps the sign of Sbar at equal masses too: the
    // amplitude is signed, like the mode's, and taking the sign away below a
    // mass-ratio tolerance flipped the mode and moved it by 10 % there.
    {
      omgmrg[K21] = 0.2906425497 * (1. - 0.563075 * nu + 3.28677 * nu2) *
                    (1. + (0.179639 - 1.20684 * nu) * Shat + (0.425645 * nu - 0.302122) * Shat2);
      const double P = 0.891139 * nu - 0.4281863 - 5.191702 * nu2;
      const double Q = 3.480139 * nu - 0.335659 + 10.237782 * nu2;
      const double R = 0.828923 - 13.867475 * nu + 10.52551 * nu2;
      // At equal masses with spins 0.5 and -0.5, s is 0.25 and the X12 term is zero, so the
      // amplitude is -0.0591 / 0.5050 = -0.117. With the spins exchanged s is -0.25 and it is
      // 0.2059 / 1.4950 = 0.138. The sign follows the spin difference, and the sizes differ
      // because of the quadratic term and the denominator.
      const double s = Sbar;
      Amrg[K21] = 0.5238781992 * X12 * (1. + 3.3362232268 * nu + 3.4708521429 * nu2) / (1. + 4.7623643259 * nu) +
                  (P * s + Q * s * s) / (1. + R * s);
    }
    // (2,2)
    {
      omgmrg[K22] = 0.273356 * (1. + 0.84074 * nu + 1.6976 * nu2) *
                    (1. + ((0.066045 * X12 - 0.42311) / (1. - 0.23876 * X12)) * Shat - 0.066699 * Shat2) /
                    (1. + ((0.76819 * X12 - 0.83053) / (1. - 0.9201 * X12)) * Shat);
      // The last factor uses the frequency just replaced above, so the two assignments have to
      // stay in this order. The same holds for the amplitudes of (3,2), (4,2) and (4,4).
      Amrg[K22] = 1.44959 * (1. - 0.041285 * nu + 1.5971 * nu2) *
                  (1. + ((0.4446696 * X12 - 0.741) / (1. - 0.325431 * X12)) * Shat - 0.0887 * Shat2) /
                  (1. + ((0.4582812 * X12 - 1.094) / (1. - 0.2124477 * X12)) * Shat) * (1. - omgmrg[K22] * Shat);
      c3A[K22] = -0.5585 + 0.81196 * nu + (0.1659421 * X12 - 0.398576) * Shat + (0.099805 - 0.2560047 * X12) * Shat2 +
                 (0.72125 - 0.9418946 * X12) * Shat3;
      c3phi[K22] = 3.8436 + 0.71565 * nu + (5.12794 - 1.323643 * X12) * Shat + (9.9136 - 3.555007 * X12) * Shat2 +
                   (7.011267 * X12 - 4.1075) * Shat3 + (32.737824 * X12 - 31.5562) * Shat4;
      c4phi[K22] = 1.4736 + 2.2337 * nu + (8.26539 + 0.779683 * X12) * Shat + (14.2053 - 0.069638 * X12) * Shat2;
    }
    // (3,2)
    {
      omgmrg[K32] = (1. + ((3.25319 * X12 - 0.458126 + 0.535555 * X12_2) / (1. - 8.07905 * X12)) * aK +
                     ((0.0474616 + 1.00066 * X12 - 1.1333 * X12_2) / (1. + 0.601572 * X12)) * aK * aK) /
                    (1. - 0.486049 * aK) * 0.4516072248 * (1. - 9.13525 * nu + 21.488 * nu2) /
                    (1. - 8.81384 * nu + 20.0595 * nu2);
      // The cube root of half the frequency, half because m is 2, acts as an orbital velocity.
      // Since pow returns NaN for a negative base with a fractional exponent, the absolute value
      // is taken first.
      Amrg[K32] = (1. + ((-0.258378 + 4.36263 * nu - 12.5897 * nu2) / (1. - 7.73233 * nu + 16.2082 * nu2)) * aK) /
                  (1. + ((0.679163 + 3.04724 * nu + 46.5711 * nu2) / (1. + 2.10475 * nu + 56.9136 * nu2)) * aK) *
                  0.1990192432 * (1. - 3. * nu) * (1. - 6.06831 * nu + 10.7505 * nu2) / (1. - 3.68883 * nu) *
                  (1. + pow(fabs(omgmrg[K32]) / 2., 1. / 3.) * aK);
    }
    // (3,3); its spin term keeps the sign of a12 at equal masses too, as (2,1).
    {
      omgmrg[K33] = 0.4541278937 * (1. + 1.08224 * nu + 2.59333 * nu2) *
                    (1. + ((0.85777 * nu - 0.406161) / (1. - 0.70066 * nu)) * Shat - 0.0647944 * Shat2) /
                    (1. + ((2.97025 * nu - 0.748126) / (1. - 3.96242 * nu)) * Shat);
      const double P = (0.100069 - 0.401156 * nu) / (1. - 0.141551 * nu - 15.4949 * nu2);
      const double Q = (1.84962 * nu - 0.455859) / (1. - 2.03512 * nu - 4.92334 * nu2);
      // This mode uses the plain spin difference a12, not Sbar as (2,1) does. At equal masses the
      // term in X12 is gone and the amplitude comes from this difference alone.
      const double s = a12;
      Amrg[K33] = 0.566016589 * X12 * (1. - 0.22523 * nu + 3.0569 * nu2) / (1. - 0.396851 * nu) + P * s / (1. + Q * s);
      c3A[K33] = -0.41455 + 1.3225 * nu + (-0.3502608 + 1.587606 * X12 - 1.555325 * X12_2) * a12;
      c3phi[K33] = 3.0611 - 6.1597 * nu;
      c4phi[K33] = 1.789 - 5.6684 * nu;
    }
    // (4,2)
    {
      omgmrg[K42] = (1. + ((10.1045 * nu - 2.37589) / (1. - 6.94127 * nu + 12.1857 * nu2)) * Shat +
                     ((1.97249 - 1.62866 * nu) / (1. - 2.6756 * nu - 4.7536 * nu2)) * Shat2) /
                    (1. + ((10.071 * nu - 2.36107) / (1. - 6.7299 * nu + 12.0377 * nu2)) * Shat +
                     ((2.16383 - 8.56139 * nu) / (1. - 5.27136 * nu + 5.10653 * nu2)) * Shat2) *
                    0.6175331548 * (1. - 7.44121 * nu + 14.233 * nu2) / (1. - 6.61754 * nu + 11.4329 * nu2);
      // In the term with 3.9999999923319502 the numerator is 0.120537 * (1 - 4 nu). Away from
      // equal masses the ratio is practically 0.120537; at nu = 1/4 the numerator vanishes while
      // the denominator is still about 2e-9, so the term drops to nearly zero. Rounding the
      // coefficient to 4 would leave 0/0 there.
      Amrg[K42] = (1. + ((6.53943 * nu - 1.63682) / (1. - 4.00073 * nu)) * Shat +
                   ((0.854459 - 0.638688 * nu) / (1. - 3.94066 * nu)) * Shat2) /
                  (1. + ((0.120537 - 0.482148 * nu) / (1. - 3.9999999923319502 * nu)) * Shat +
                   ((1.25617 * nu - 0.399718) / (1. - 4.04848 * nu)) * Shat2) *
                  0.0314363901 * (1. - 4.56243 * nu + 6.4522 * nu2) * (1. - 3. * nu) *
                  (1. + pow(omgmrg[K42] / 2., 1. / 3.) * aK);
    }
    // (4,3); equal masses have their own amplitude fit.
    {
      omgmrg[K43] = 0.6361300619 * (1. - 9.02463 * nu + 21.9802 * nu2) / (1. - 8.75892 * nu + 20.5624 * nu2) *
                    (1. + ((-0.973324 + 11.5224 * nu - 26.8421 * nu2) / (1. - 2.84285 * nu)) * Shat +
                     ((-0.109921 + 3.51943 * nu - 12.1688 * nu2) / (1. - 3.96385 * nu)) * Shat2) /
                    (1. + ((-1.08036 + 5.53433 * nu + 3.73988 * nu2) / (1. + 4.219 * nu)) * Shat);
      if (!equal) {
        Amrg[K43] = (((0.02592749 - 0.104206 * nu) / (1. + 7.073534 * nu - 44.374738 * nu2)) * aK * aK +
                     ((0.249099 * nu - 0.02132252) / (1. - 7.345984 * nu + 108.923746 * nu2)) * aK) /
                        (1. + ((3.545134 * nu - 0.826977) / (1. + 1.341375 * nu - 19.552083 * nu2)) * aK) +
                    0.0941569508 * X12 * (1. - 2. * nu) * (1. - 5.74386 * nu + 12.6016 * nu2) / (1. - 3.27435 * nu);
      } else {
        // This fit does not vanish at a12 = 0, where it is 0.00452129. Equal masses with equal
        // spins do not get that value, because the mode is switched off further down. For spins
        // 0.5 and -0.5, a12 is 0.5 and the amplitude 0.00945 / 0.82448 = 0.0115.
        Amrg[K43] = (0.00452129 - 0.00471163 * a12 + 0.0291409 * a12 * a12) / (1. - 0.351031 * a12);
      }
    }
    // (4,4)
    {
      omgmrg[K44] =
          (1. + ((-0.445192 - 0.92902 * nu + 10.8631 * nu2) / (1. - 4.4493 * nu + 3.01808 * nu2)) * Shat +
           ((-0.0985658 + 1.62523 * nu2) / (1. - 7.70486 * nu + 15.06517 * nu2)) * Shat2 - 0.0307812 * Shat3) /
          (1. + ((-0.801552 + 0.9379 * nu + 8.36038 * nu2) / (1. - 4.85774 * nu + 4.80446 * nu2)) * Shat) *
          0.6356586393 * (1. - 0.964614 * nu - 11.1828 * nu2) / (1. - 2.08471 * nu - 6.89287 * nu2);
      Amrg[K44] = (1. + ((-0.316647 + 1.2436 * nu - 1.60555 * nu2) / (1. - 4.05685 * nu + 1.59143 * nu2)) * Shat +
                   ((-0.062423 + 0.837418 * nu - 2.93528 * nu2) / (1. - 11.5591 * nu + 34.1863 * nu2)) * Shat2) /
                  (1. + ((-0.852876 + 0.950035 * nu + 7.95168 * nu2) / (1. - 1.26899 * nu - 9.72147 * nu2)) * Shat) *
                  0.2766182761 * (1. - 3. * nu) * (1. - 3.7082 * nu + 0.280906 * nu2) / (1. - 3.71276 * nu) *
                  (1. - Shat * omgmrg[K44] / 2.);
      c3A[K44] = 3.2099 * nu - 0.41591 - 9.614738 * nu * Shat + 122.461125 * nu * Shat2;
      c3phi[K44] = (3.6662 - 30.072 * nu + 76.371 * nu2) / (1. - 3.5522 * nu);
      c4phi[K44] = 0.21595 + 23.216 * nu;
    }
    // (5,5)
    {
      omgmrg[K55] = 0.818117 * (1. - 2.8918 * nu - 3.2012 * nu2) / (1. - 3.773 * nu) *
                    (1. + ((1.487294 * nu - 0.332703) / (1. - 2.058537 * nu)) * Shat) /
                    (1. + ((1.454248 * nu - 0.675738) / (1. - 1.301284 * nu)) * Shat);
      // The root equals X12 when body 1 is the heavier, so the first term vanishes at equal masses
      // as in the spinless fit. The second term depends on a12 and remains if the spins differ.
      Amrg[K55] = 0.151492 * sqrt(1. - 4. * nu) * (1. - 2. * nu) *
                      (0.9823996027545479 - 0.6458814376485329 * nu + 9.981322773427578 * nu2) +
                  ((0.0436053 / (1. + 5.72069 * nu + 44.868515 * nu2)) * a12) /
                      (1. - (0.5769451 / (1. + 12.77709 * nu - 42.548247 * nu2)) * a12);
      c3A[K55] = 9.118751917864008 * nu - 0.597034757970883 + (-2.055335 - 0.585373 * X12) * a12 +
                 (19.271346 * X12 - 12.631409) * a12 * a12;
      c3phi[K55] = 4.226237960518165 - 59.692835631247085 * nu + 373.31259690128803 * nu2 +
                   (4.87375 * X12 - 2.687133) * Shat + (19.696954 * X12 - 14.629684) * Shat2;
      c4phi[K55] = 1.363972334048587 + 14.911137311027538 * nu + (7.198729 - 3.870998 * X12) * Shat +
                   (36.882645 * X12 - 25.99219) * Shat2;
    }
  }

  // Equal masses with equal spins radiate no odd-m modes.
  if (equal && fabs(chi1 - chi2) < 1e-09) {
    // Both conditions are needed: with equal masses but different spins, such as 0.3 and 0.2,
    // these modes stay on. Switching them off here, before the coefficients are built, leaves
    // zeros in their outputs, including sigmar and sigmai.
    modeon[K21] = modeon[K31] = modeon[K33] = modeon[K41] = modeon[K43] = modeon[K55] = 0;
  }

  // The arrays need no initial values because QNM_coefs writes each entry. It is given the remnant
  // spin only, so the ringing frequencies are independent of how the amplitudes above were chosen.
  double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
  QNM_coefs(abh, alpha21, alpha1, omega1);

  for (int k : modes) {
    if (!modeon[k]) continue;
    sigmar[k] = alpha1[k];
    sigmai[k] = omega1[k];
    // The merger frequency is fitted in units of M and converted here to those of the remnant
    // before the subtraction, as in QNMHybridFitCab. Amrg needs no such factor.
    const double Domg = omega1[k] - Mbh * omgmrg[k];
    qnm_template_coefs(k, Amrg[k], Domg, c3A[k], c3phi[k], c4phi[k], alpha21[k], alpha1[k], a1, a2, a3, a4, b1, b2, b3,
                       b4);
  }

  // The test runs after the coefficients are complete, so a bad amplitude, frequency or shape
  // value shows up in at least one of the ten numbers it reads. Modes that are off hold zeros and
  // are skipped.
  for (int k : modes)
    if (modeon[k]) qnm_require_finite(k, nu, chi1, chi2, a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai);
}
