// Next-to-quasi-circular (NQC) corrections: coefficient sets from fits or a
// file, their evaluation at one instant, and their determination at merger
// by matching amplitude and frequency targets.
#include <gsl/gsl_math.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelinS.h"

QV_TLS thread_local NQCdata *NQC = nullptr;
QV_TLS thread_local int nNegAmp[KMAX] = {0};

// ---------------------------------------------------------------------------
// Coefficient sets
// ---------------------------------------------------------------------------

static void nqc_coefs_clear(NQCcoefs *c) {
  // The add flag is not touched, so a caller may set it before or after clearing. With maxk at -1
  // the evaluation loops run over no mode at all.
  for (int k = 0; k < KMAX; k++) {
    c->a1[k] = c->a2[k] = c->a3[k] = 0.;
    c->b1[k] = c->b2[k] = c->b3[k] = 0.;
    for (int j = 0; j < 6; j++) c->n[k][j] = 0.;
    c->activemode[k] = 0;
  }
  c->maxk = -1;
}

// Switches both sets on, turns off those configured as NONE, empties both, then fills each from
// its own source. The fit and file loaders write only the modes they know, so they depend on this
// clearing to leave the other modes inactive.
void eob_nqc_setcoefs(NQCdata *nqc) {
  // Signs of the previous run on this thread must not reach this run's ringdown.
  for (int k = 0; k < KMAX; k++) nNegAmp[k] = 0;

  nqc->flx->add = 1;
  nqc->hlm->add = 1;
  if (EOBPars->nqc_coefs_flx == NQC_FLX_NONE) nqc->flx->add = 0;
  if (EOBPars->nqc_coefs_hlm == NQC_HLM_NONE) nqc->hlm->add = 0;

  nqc_coefs_clear(nqc->flx);
  nqc_coefs_clear(nqc->hlm);

  // Leaves early only when both sets are off. If just one is off, its switch below falls into the
  // default branch and the set stays empty with add at 0.
  if (!(nqc->flx->add) && !(nqc->hlm->add)) return;

  switch (EOBPars->nqc_coefs_flx) {
    case NQC_FLX_NRFIT_NOSPIN_201602:
      eob_nqc_setcoefs_nospin201602(nqc->flx);
      break;
    case NQC_FLX_NRFIT_SPIN_202002:
      eob_nqc_setcoefs_spin202002(nqc->flx);
      break;
    case NQC_FLX_FROMFILE:
      eob_nqc_setcoefs_fromfile(nqc->flx, EOBPars->nqc_coefs_flx_file.c_str());
      break;
    default:
      break;
  }

  // "compute" leaves the set empty: the determination at merger fills the multipoles.
  switch (EOBPars->nqc_coefs_hlm) {
    case NQC_HLM_NRFIT_NOSPIN_201602:
      eob_nqc_setcoefs_nospin201602(nqc->hlm);
      break;
    case NQC_HLM_NRFIT_SPIN_202002:
      eob_nqc_setcoefs_spin202002(nqc->hlm);
      break;
    case NQC_HLM_FROMFILE:
      eob_nqc_setcoefs_fromfile(nqc->hlm, EOBPars->nqc_coefs_hlm_file.c_str());
      break;
    default:
      break;
  }
}

// Every fit is a polynomial or a ratio of polynomials in xnu = 1 - 4 nu, which vanishes for equal
// masses. At nu = 0.25 the (2,2) values therefore reduce to their prefactors for the amplitude, a1
// = -0.0805236959 and a2 = 1.5299534255.
void eob_nqc_setcoefs_nospin201602(NQCcoefs *nqc) {
  const double xnu = 1. - 4. * EOBPars->nu;
  const double xnu2 = xnu * xnu;

  const int k21 = 0, k22 = 1, k33 = 4;
  nqc->activemode[k21] = 1;
  nqc->activemode[k22] = 1;
  nqc->activemode[k33] = 1;
  // maxk is the highest filled index, not a count. The evaluation runs from 0 to 4 and passes over
  // 2 and 3 because their activemode is 0.
  nqc->maxk = k33;
  nqc->add = 1;

  // (2,1)
  nqc->a1[k21] = 0.0162387198 * (0.73496656 + 1.19616248 * xnu + 7.32653082 * xnu2);
  nqc->a2[k21] = 0.30865284 + 1.78172686 * xnu - 1.8049246 * xnu2;
  nqc->a3[k21] = 0.;
  nqc->b1[k21] = -0.0647955017 * (1.37890907 - 4.08628784 * xnu + 3.59934444 * xnu2);
  nqc->b2[k21] = 1.341069318 * (0.97513971 + 0.10969453 * xnu + 0.38491989 * xnu2);
  nqc->b3[k21] = 0.;

  // (2,2)
  nqc->a1[k22] = -0.0805236959 * (1 - 2.00332326 * xnu2) / (1 + 3.08595088 * xnu2);
  nqc->a2[k22] = 1.5299534255 * (1 + 1.16438929 * xnu2) / (1 + 1.92033923 * xnu2);
  nqc->a3[k22] = 0.;
  nqc->b1[k22] = 0.146768094955 * (1.01691256 + 0.07417121 * xnu);
  nqc->b2[k22] = 0.896911234248 * (0.94295129 - 0.61072011 * xnu);
  nqc->b3[k22] = 0.;

  // (3,3)
  nqc->a1[k33] = -0.037768 * (1 - 14.61548907 * xnu2) / (1 + 2.44559263 * xnu2);
  nqc->a2[k33] = 1.9898 * (1 + 2.09750346 * xnu2) / (1 + 2.57489466 * xnu2);
  nqc->a3[k33] = 0.;
  nqc->b1[k33] = 0.14184 * (1.07430512 - 1.23906804 * xnu + 4.44910652 * xnu2);
  nqc->b2[k33] = 0.61913 * (0.80672432 + 4.07432829 * xnu - 7.47270977 * xnu2);
  nqc->b3[k33] = 0.;
}

// Shat = X1^2 chi1 + X2^2 chi2 and its normalised form, shared by the spin fits.
static void nqc_spin_combinations(double nu, double chi1, double chi2, double *Shat, double *Shat_norm) {
  // Needs nu <= 0.25, otherwise the root is NaN. For nu = 0.16 the root is 0.6, giving X1 = 0.8
  // and X2 = 0.2. With both spins at 0.8, Shat is 0.68 * 0.8 = 0.544 while the normalised form
  // gives back 0.8, so the latter does not shrink with the mass ratio.
  const double X1 = 0.5 * (1. + sqrt(1. - 4. * nu));
  const double X2 = 1. - X1;
  const double X1sq = X1 * X1, X2sq = X2 * X2;
  *Shat = X1sq * chi1 + X2sq * chi2;
  *Shat_norm = *Shat / (X1sq + X2sq);
}

// Provides an amplitude correction for (2,2) alone. All phase coefficients are zero, so this set
// never shifts a phase.
void eob_nqc_setcoefs_spin202002(NQCcoefs *nqc) {
  const double nu = EOBPars->nu;
  const double chi1 = EOBPars->chi1;
  const double chi2 = EOBPars->chi2;
  const int k22 = 1;

  nqc->activemode[k22] = 1;
  nqc->maxk = k22;
  nqc->add = 1;

  double a1fit = get_a1_fit_22(nu, chi1, chi2);
  double a2fit = get_a2_fit_22(nu, chi1, chi2);

  // The fits are not trusted for extreme mass ratios and large aligned spins.
  double Shat, Shat_norm;
  nqc_spin_combinations(nu, chi1, chi2, &Shat, &Shat_norm);
  // Zeroing both values makes the (2,2) amplitude factor exactly 1 while the mode stays active.
  // The spin limit depends on nu: at Shat_norm = 0.85 a run with nu = 0.08 is cut off, but one
  // with nu = 0.10 keeps its fit because there the limit is 0.87.
  if ((nu < 0.0025) || (nu < 0.09 && Shat_norm > 0.83) || (nu < 0.13 && Shat_norm > 0.87)) {
    a1fit = 0.;
    a2fit = 0.;
  }

  nqc->a1[k22] = a1fit;
  nqc->a2[k22] = a2fit;
  nqc->a3[k22] = 0.;
  nqc->b1[k22] = 0.;
  nqc->b2[k22] = 0.;
  nqc->b3[k22] = 0.;
}

// Picks one of three spin fits by nu, or a fit in nu alone when spins are off. Close to equal
// masses the variable is the plain Shat; in the other two ranges it is the normalised s, so
// coefficients cannot be moved between branches.
double get_a1_fit_22(double nu, double chi1, double chi2) {
  if (!(EOBPars->use_spins)) {
    const double X = 1. - 4. * nu;
    return 0.070974 / (1. + 0.78635 * X - 9.085105 * X * X);
  }

  double Shat, s;
  nqc_spin_combinations(nu, chi1, chi2, &Shat, &s);

  // At nu = 0.25 Shat is half of the normalised value, since X1^2 + X2^2 = 0.5. Using s here would
  // evaluate this fit at twice its intended argument.
  if (nu > 0.2485) {
    const double S = Shat, S2 = S * S, S3 = S2 * S, S4 = S3 * S;
    return 0.121187 * (1. - 5.950663 * S + 9.420324 * S2 - 10.601339 * S3 + 17.641549 * S4) /
           (1. - 5.684777 * S + 10.910451 * S2 - 6.867377 * S3);
  }

  const double s2 = s * s, s3 = s2 * s, s4 = s3 * s;
  const double nu3 = nu * nu * nu;

  if (nu > 0.16) {
    const double spin = (1. - 3.082861 * s + 2.169948 * s2 - 0.636353 * s3 + 0.741419 * s4) /
                        (1. - 2.843896 * s + 2.709697 * s2 - 0.832894 * s3);
    // The result is a product: the spin factor is 1 at s = 0, so orb alone is the value without
    // spin.
    const double orb = 0.26132647 * (1. - 4.90302367 * nu + 20.67036124 * nu3) / (1. - 3.17109808 * nu);
    return spin * orb;
  }

  // y is zero or negative in this branch. At nu = 0.16 every ratio below becomes 1 and each
  // coefficient equals its leading number, for example b1 = 2.287721.
  const double y = nu - 0.16;
  const double b1 = 2.287721 * (1. + 7.650946 * y) / (1. + 7.106992 * y);
  const double b2 = 0.598451 * (1. - 60.630748 * y) / (1. - 69.630357 * y);
  const double b3 = 0.766069 * (1. + 47.114247 * y) / (1. + 5.733002 * y);
  const double b4 = 1.857169 * (1. - 12.905707 * y) / (1. + 5.045688 * y);
  const double c1 = 2.035234 * (1. + 3.515869 * y) / (1. + 1.564146 * y);
  const double c2 = 0.836427 * (1. + 0.642864 * y) / (1. + 2.94789 * y);
  const double c3 = 0.297476 * (1. + 31.023038 * y) / (1. + 1.829543 * y);
  const double spin = (1. - b1 * s - b2 * s2 + b3 * s3 + b4 * s4) / (1. - c1 * s + c2 * s2 + c3 * s3);
  const double orb = 0.341803 * (1. - 1.350488 * nu - 6.353357 * nu3) / (1. + 2.216156 * nu);
  return spin * orb;
}

// Uses the same limits in nu and the same choice of spin variable as get_a1_fit_22, so for given
// arguments both values come from the same range.
double get_a2_fit_22(double nu, double chi1, double chi2) {
  if (!(EOBPars->use_spins)) {
    // The variable here is the root of 1 - 4 nu, that is X1 - X2, whereas the spinless a1 fit uses
    // 1 - 4 nu itself.
    const double X12 = sqrt(1. - 4. * nu);
    return 1.315133 * (1. - 0.324849 * X12 - 0.304506 * X12 * X12) / (1. - 0.371614 * X12);
  }

  double Shat, s;
  nqc_spin_combinations(nu, chi1, chi2, &Shat, &s);

  if (nu > 0.2485) {
    const double S = Shat, S2 = S * S, S3 = S2 * S, S4 = S3 * S;
    return 1.331703 * (1. - 4.237724 * S + 1.786023 * S2 + 10.546205 * S3 - 9.698233 * S4) /
           (1. - 6.225823 * S + 13.209381 * S2 - 9.402513 * S3);
  }

  const double s2 = s * s, s3 = s2 * s, s4 = s3 * s;
  const double nu3 = nu * nu * nu;

  if (nu > 0.16) {
    // Unlike the a1 fit in this range, the spin coefficients themselves vary with nu. At s = 0 num
    // and den are still both 1, which leaves orb.
    const double num = 1. + 0.036452 * (1. - 64.360789 * nu) * s + 0.275707 * (1. - 34.573145 * nu) * s2 -
                       0.113951 * s3 - 2.531304 * (1. - 7.691661 * nu) * s4;
    const double den = 1. - 1.025824 * (1. + 4.237539 * nu) * s + 0.593579 * (1. + 1.661809 * nu) * s2 -
                       0.939736 * (1. - 6.333442 * nu) * s3;
    const double orb = 1.03364144 * (1. - 3.4619144 * nu - 7.86652243 * nu3) / (1. - 3.96268815 * nu);
    return num / den * orb;
  }

  const double y = nu - 0.16;
  const double b1 = 0.886561 * (1. + 15.871482 * y) / (1. + 5.06619 * y);
  const double b2 = 1.953955 * (1. + 7.168498 * y) / (1. + 6.70949 * y);
  const double b3 = 1.366537 * (1. + 18.583382 * y) / (1. + 5.764512 * y);
  const double b4 = 0.950212 * (1. - 14.038564 * y) / (1. - 17.126231 * y);
  const double c1 = 2.531 * (1. + 6.387917 * y) / (1. + 3.438456 * y);
  const double c2 = 1.723991 * (1. + 8.867098 * y) / (1. + 2.910938 * y);
  const double spin = (1. - b1 * s - b2 * s2 + b3 * s3 + b4 * s4) / (1. - c1 * s + c2 * s2);
  const double orb = 0.929192 * (1. + 1.334263 * nu - 26.38979 * nu3) / (1. - 1.289984 * nu);
  return spin * orb;
}

static bool line_is_blank(const std::string &line) {
  // An empty line counts as blank, as the loop never runs. The unsigned type matters: std::isspace
  // is undefined for negative values other than EOF, which a plain char can produce for non-ASCII
  // bytes.
  for (unsigned char ch : line)
    if (!std::isspace(ch)) return false;
  return true;
}

// Adds the modes found in the file to a set the caller has already cleared. If a mode appears
// twice, the later line wins.
void eob_nqc_setcoefs_fromfile(NQCcoefs *nqc, const char *fname) {
  std::ifstream in(fname);
  if (!in.is_open()) errorexits(__FILE__, __LINE__, "error opening file", fname);

  std::string line;
  int lineno = 0;   // physical line, for the error report
  int counted = 0;  // non-comment lines; only the first 35 are read
  while (std::getline(in, line)) {
    lineno++;
    // Only a '#' in the first column marks a comment. With a space before it the line is parsed as
    // data and ends in the malformed-line error.
    if (!line.empty() && line[0] == '#') continue;
    if (++counted > KMAX) break;
    // Blank lines count towards the limit but carry nothing.
    if (line_is_blank(line)) continue;

    int k;
    double a1, a2, a3, b1, b2, b3;
    // Suppressed fields do not count in the return value, so a complete line gives 7: k and six
    // coefficients. The l and m columns must be present but are not compared with k, which alone
    // selects the mode.
    const int nread = sscanf(line.c_str(), "%d %*d %*d %lf %lf %lf %lf %lf %lf", &k, &a1, &a2, &a3, &b1, &b2, &b3);
    if (nread != 7) {
      // A half-read line would leave some coefficients of the mode silently zero.
      const std::string where =
          std::string(fname) + ", line " + std::to_string(lineno) + " (expected k l m a1 a2 a3 b1 b2 b3)";
      errorexits(__FILE__, __LINE__, "malformed NQC coefficient line in", where.c_str());
    }
    // An index outside the arrays is skipped without an error; this test is what keeps the writes
    // below in bounds.
    if (k < 0 || k >= KMAX) continue;

    nqc->a1[k] = a1;
    nqc->a2[k] = a2;
    nqc->a3[k] = a3;
    nqc->b1[k] = b1;
    nqc->b2[k] = b2;
    nqc->b3[k] = b3;
    nqc->activemode[k] = 1;
    if (k > nqc->maxk) nqc->maxk = k;
  }
  nqc->add = 1;
}

// Writes the basis values into nqc->n as working storage, so one set must not be evaluated by two
// threads at once. Omega and r must be nonzero, as both appear in denominators.
QV_KERNEL void eob_wav_hlmNQC(double nu, double r, double prstar, double Omega, double ddotr, NQCcoefs *nqc,
                    Waveform_lm_t *hlmnqc) {
  (void)nu;
  const double rOmg = r * Omega;
  const double p = prstar / rOmg;
  const double Omg23 = cbrt(Omega * Omega);
  const double prstar2 = prstar * prstar;
  // Limits the loops to the filled modes and to the array size. An empty set has maxk = -1, which
  // gives K = 0.
  const int K = (nqc->maxk + 1 < KMAX) ? nqc->maxk + 1 : KMAX;

  for (int k = 0; k < K; k++) {
    if (!nqc->activemode[k]) continue;
    nqc->n[k][0] = p * p;
    nqc->n[k][1] = ddotr / (r * Omega * Omega);
    nqc->n[k][2] = prstar2 * p * p;
    nqc->n[k][3] = p;
    nqc->n[k][4] = Omg23 * p;
    nqc->n[k][5] = Omg23 * prstar2 * p;
  }
  // (2,2) takes a different second phase basis.
  nqc->n[1][4] = rOmg * prstar;

  for (int k = 0; k < KMAX; k++) {
    // Every mode first gets the neutral pair, factor 1 and shift 0, so modes that are inactive or
    // beyond maxk come out uncorrected rather than with stale values.
    hlmnqc->ampli[k] = 1.;
    hlmnqc->phase[k] = 0.;
  }
  for (int k = 0; k < K; k++) {
    if (!nqc->activemode[k]) continue;
    const double *n = nqc->n[k];
    hlmnqc->ampli[k] = 1. + nqc->a1[k] * n[0] + nqc->a2[k] * n[1] + nqc->a3[k] * n[2];
    hlmnqc->phase[k] = nqc->b1[k] * n[3] + nqc->b2[k] * n[4] + nqc->b3[k] * n[5];
  }
}

// Same operations as eob_wav_hlmNQC for its (2,2) amplitude.
QV_KERNEL double eob_wav_hlmNQC_ampli22(double r, double prstar, double Omega, double ddotr, const NQCcoefs *nqc) {
  // Keeps its basis values in locals and leaves the set unchanged, so it can take a const pointer.
  // Any change to the amplitude basis in eob_wav_hlmNQC has to be repeated here, or the two would
  // disagree.
  const int K = (nqc->maxk + 1 < KMAX) ? nqc->maxk + 1 : KMAX;
  if (K <= 1 || !nqc->activemode[1]) return 1.;
  const double rOmg = r * Omega;
  const double p = prstar / rOmg;
  const double prstar2 = prstar * prstar;
  const double n0 = p * p;
  const double n1 = ddotr / (r * Omega * Omega);
  const double n2 = prstar2 * p * p;
  return 1. + nqc->a1[1] * n0 + nqc->a2[1] * n1 + nqc->a3[1] * n2;
}

// ---------------------------------------------------------------------------
// Determination at merger
// ---------------------------------------------------------------------------

namespace {

struct NQCTargets {
  // A and dA refer to the amplitude divided by sqrt((l+2)(l+1)l(l-1)), which is the scale
  // nqc_solve compares them on.
  double A, dA, omg, domg;
};

struct NQCCoefs2 {
  double a1, a2, b1, b2;
};

// Which modes of the higher-multipole model take Omega^(2/3) in their second bases.
struct BasisChoice {
  // c_n2 replaces the second amplitude series by Omega^(2/3) n1, and c_n5 the second phase series
  // by Omega^(2/3) n4. The two are independent.
  bool c_n2, c_n5;
};

BasisChoice basis_choice_22() { return {false, false}; }

// Index 1 gets neither flag in any branch, which agrees with basis_choice_22. With ecc nonzero the
// spins matter too: for k = 2 and both spins at 0.5 no flag is set, but with chi2 = 0 c_n5 is.
BasisChoice basis_choice_HM(int k, double ecc, double chi1, double chi2) {
  BasisChoice b = {false, false};
  if (k == 0) b.c_n2 = b.c_n5 = true;
  const bool hm_range = (k >= 2 && k <= 13);
  if (ecc == 0.) {
    if (hm_range) b.c_n5 = true;
  } else {
    if ((chi1 <= 0. || chi2 <= 0.) && hm_range) b.c_n5 = true;
    if (k == 3 || k == 6 || k == 7) b.c_n2 = b.c_n5 = true;
    if (k == 13) b.c_n5 = true;
  }
  return b;
}

// The four basis series on n samples of a dynamics record.
void nqc_basis(const Dynamics *dyn, int n, BasisChoice choice, double *n1, double *n2, double *n4, double *n5) {
  const double *r = dyn->data[EOB_RAD].data();
  const double *Omg = dyn->data[EOB_MOMG].data();
  const double *ddotr = dyn->data[EOB_DDOTR].data();
  const double *p = dyn->data[EOB_PRSTAR].data();
  for (int i = 0; i < n; i++) {
    // n5 is n4 times this square, which leaves p r Omega. That is the same second phase basis that
    // eob_wav_hlmNQC gives (2,2).
    const double r2Omg2 = r[i] * r[i] * Omg[i] * Omg[i];
    n1[i] = p[i] * p[i] / r2Omg2;
    n2[i] = ddotr[i] / (r[i] * Omg[i] * Omg[i]);
    n4[i] = p[i] / (r[i] * Omg[i]);
    n5[i] = n4[i] * r2Omg2;
    if (choice.c_n2 || choice.c_n5) {
      // The square keeps the result positive whatever the sign of Omega. The replacements come
      // after n1 and n4 are set, since they are built from them.
      const double c = cbrt(Omg[i] * Omg[i]);
      if (choice.c_n2) n2[i] = c * n1[i];
      if (choice.c_n5) n5[i] = c * n4[i];
    }
  }
}

// Solve the amplitude and the phase systems of one mode on a uniform stretch
// of n samples with spacing dt: at sample j, or, given the times t, at the
// time tm itself, every quantity of the systems read from its spline there.
// The amplitude conditions hold for the amplitude times sign, the sign of the
// mode's weak-field amplitude: the fitted targets carry that convention, so a
// negative fitted amplitude stays a negative corrected amplitude.
NQCCoefs2 nqc_solve(int n, double dt, int l, double sign, const double *ampli, const double *phase, const double *n1,
                    const double *n2, const double *n4, const double *n5, int j, NQCTargets tg,
                    const double *t = nullptr, double tm = 0.) {
  std::vector<double> omg(n), domg(n), d_n4(n), d_n5(n), d2_n4(n), d2_n5(n);
  std::vector<double> p1tmp(n), p2tmp(n), m11(n), m12(n), m21(n), m22(n);

  D0(const_cast<double *>(phase), dt, n, omg.data());
  D0(omg.data(), dt, n, domg.data());
  D0(const_cast<double *>(n4), dt, n, d_n4.data());
  D0(const_cast<double *>(n5), dt, n, d_n5.data());
  D0(d_n4.data(), dt, n, d2_n4.data());
  D0(d_n5.data(), dt, n, d2_n5.data());

  const double nlm = sqrt((double)((l + 2) * (l + 1) * l * (l - 1)));
  for (int i = 0; i < n; i++) p1tmp[i] = sign * ampli[i] / nlm;
  D0(p1tmp.data(), dt, n, p2tmp.data());
  for (int i = 0; i < n; i++) {
    m11[i] = n1[i] * p1tmp[i];
    m12[i] = n2[i] * p1tmp[i];
  }
  D0(m11.data(), dt, n, m21.data());
  D0(m12.data(), dt, n, m22.data());

  auto at = [&](const std::vector<double> &v) { return t ? spline_value_at(t, v.data(), n, tm) : v[j]; };
  const double P1 = at(p1tmp), P2 = at(p2tmp), M11 = at(m11), M12 = at(m12), M21 = at(m21), M22 = at(m22);
  const double W = at(omg), DW = at(domg), N4 = at(d_n4), N5 = at(d_n5), NN4 = at(d2_n4), NN5 = at(d2_n5);

  NQCCoefs2 c = {0., 0., 0., 0.};

  // Amplitude: p1 (1 + a1 n1 + a2 n2) and its derivative hit A and dA.
  const double DA = tg.A - P1;
  const double DdA = tg.dA - P2;
  const double det = M11 * M22 - M12 * M21;
  const double oodet = 1. / det;
  if (!(fabs(oodet) > DBL_MAX)) {
    c.a1 = (M22 * DA - M12 * DdA) * oodet;
    c.a2 = (M11 * DdA - M21 * DA) * oodet;
  }

  // Phase: omega - (b1 dn4/dt + b2 dn5/dt) and its derivative hit omega and domega.
  const double Dw = W - tg.omg;
  const double Ddw = DW - tg.domg;
  const double det2 = N4 * NN5 - N5 * NN4;
  const double oodet2 = 1. / det2;
  if (!(fabs(oodet2) > DBL_MAX)) {
    c.b1 = (NN5 * Dw - N5 * Ddw) * oodet2;
    c.b2 = (N4 * Ddw - NN4 * Dw) * oodet2;
  }
  return c;
}

// Whether mode k's amplitude is negative in the weak field, where the
// Newtonian factor alone decides its sign (the mass polynomials 3 nu - 1 and
// 2 nu - 1 of some modes are negative). The ringdown takes this sign; the
// amplitude at the first sample would follow the spins instead, which can
// turn it over in the inspiral and flip the ringdown with the parameters.
int newtonian_amplitude_negative(int k, double nu) {
  Waveform_lm_t h;
  const double r = 100.;
  eob_wav_hlmNewt_HM(r, 1. / (r * sqrt(r)), 0., nu, &h);
  return h.ampli[k] < 0. ? 1 : 0;
}

// Called between solving and nqc_apply, so a NaN or infinity is reported before it can spread into
// the mode's series.
void nqc_check_finite(const NQCCoefs2 &c, int k) {
  if (std::isfinite(c.a1) && std::isfinite(c.a2) && std::isfinite(c.b1) && std::isfinite(c.b2)) return;
  char mode[64];
  snprintf(mode, sizeof mode, "(%d,%d) (k = %d)", LINDEX[k], MINDEX[k], k);
  errorexits(__FILE__, __LINE__, "NQC coefficients are not finite for mode", mode);
}

// Non-circular runs: switch the corrections off smoothly before t0, keeping
// their value at the matching time tj.
void nqc_damp(int n, const double *t, double t0, double alpha, double tj, double *n1, double *n2, double *n4,
              double *n5) {
  // This is the inverse of the sigmoid at tj, so f is exactly 1 there in exact arithmetic and the
  // matched values survive. For alpha (tj - t0) = 2 it is about 1.135: f is about 0.57 at t0 and
  // approaches 1.135 at late times.
  const double oosigma_j = 1. + exp(-alpha * (tj - t0));
  for (int i = 0; i < n; i++) {
    const double sigma = 1. / (1. + exp(-alpha * (t[i] - t0)));
    const double f = sigma * oosigma_j;
    // Scaling the bases rather than the finished correction lets nqc_apply stay the same: as f
    // goes to 0 the amplitude factor goes to 1 and the phase shift to 0. It has to follow
    // nqc_solve, whose coefficients belong to the undamped bases.
    n1[i] *= f;
    n2[i] *= f;
    n4[i] *= f;
    n5[i] *= f;
  }
}

// A hyperbolic encounter's basis functions are large all along its approach
// (p_r* is far from small there, n1 reaches 1e2-1e3), where the damping in
// time still leaves a tenth of them: its factors are kept to the final
// plunge. They act in full from the last sample outside r = 10 M (where its
// merger window opens) on, so the merger is unchanged, and fade out over the
// approach from the last sample outside r = 15 M before it.
struct PlungeGate {
  bool active = false;
  double t_off = 0., t_on = 0.;
};

PlungeGate hyperbolic_plunge_gate(const Dynamics *dyn) {
  PlungeGate g;
  if (dyn->r_hyp == 0. || dyn->ecc != 0.) return g;
  const int n = std::min(dyn->size, (int)dyn->data[EOB_RAD].size());
  const double *r = dyn->data[EOB_RAD].data();
  int i_on = -1;
  for (int i = n - 2; i >= 0 && i_on < 0; i--)
    if (r[i] > 10.) i_on = i;
  if (i_on < 0) return g;  // a run that starts inside 10 M is all plunge
  int i_off = 0;
  for (int i = i_on; i >= 0; i--)
    if (r[i] > 15.) {
      i_off = i;
      break;
    }
  g.active = true;
  g.t_off = dyn->time[i_off];
  g.t_on = dyn->time[i_on];
  return g;
}

// Before t_on the amplitude factor goes to 1 and the frequency correction to
// 0 by a C2 step in time (0 at t_off). The phase correction keeps its value
// at t_on rather than going to 0: undoing it within the ramp would reverse
// the frequency there.
void nqc_gate(const PlungeGate &g, int n, const double *t, double *n1, double *n2, double *n4, double *n5) {
  if (!g.active) return;
  int i_on = 0;
  while (i_on < n && t[i_on] < g.t_on) i_on++;
  const double n4_on = i_on < n ? n4[i_on] : 0., n5_on = i_on < n ? n5[i_on] : 0.;
  for (int i = 0; i < i_on; i++) {
    double f = 0.;
    if (t[i] > g.t_off) {
      const double s = (t[i] - g.t_off) / (g.t_on - g.t_off);
      f = s * s * s * (10. + s * (-15. + 6. * s));
    }
    n1[i] *= f;
    n2[i] *= f;
    n4[i] = f * n4[i] + (1. - f) * n4_on;
    n5[i] = f * n5[i] + (1. - f) * n5_on;
  }
}

// Correct one mode; the factor and the correction go to fac/corr when given.
void nqc_apply(int n, NQCCoefs2 c, const double *n1, const double *n2, const double *n4, const double *n5,
               double *ampli, double *phase, double *fac, double *corr) {
  // Works in place and keeps no mark of having run, so each series may pass through only once. A
  // second call would apply the correction again.
  for (int i = 0; i < n; i++) {
    const double f = 1. + c.a1 * n1[i] + c.a2 * n2[i];
    const double dphi = c.b1 * n4[i] + c.b2 * n5[i];
    ampli[i] *= f;
    phase[i] -= dphi;
    if (fac) fac[i] = f;
    if (corr) corr[i] = dphi;
  }
}

// Peak of a series, walking back from the last sample; the second-to-last
// sample is not looked at.
int peak_backward(const double *f, int n) {
  // Finds the peak nearest the end, not the largest value. For {1, 3, 2, 5, 2} it starts at index
  // 4, moves to 2 and then 1, and stops at 0, returning 1; the 5 at index 3 is never compared.
  // Equal values let the walk go on, and a series still rising at its end returns the last index.
  int ipk = n - 1;
  for (int j = n - 3; j >= 0; j--) {
    if (f[ipk] > f[j]) break;
    ipk = j;
  }
  return ipk;
}

// First index of the largest value.
int peak_first_max(const double *f, int n) {
  // The strict comparison keeps the earlier of two equal maxima. The series must hold at least one
  // sample.
  int ipk = 0;
  for (int j = 1; j < n; j++)
    if (f[j] > f[ipk]) ipk = j;
  return ipk;
}

// Matching sample of the (2,2)-only determinations: two samples before the
// first one past t_NQC.
int matching_sample_22(const double *t, int n, double tNQC) {
  int p = 1;
  while (p < n && !(t[p] > tNQC)) p++;
  if (p == n) return 0;
  // For times 0, 1, 2, 3, 4 and a tNQC of 2.5 the first later sample is index 3, so the match is
  // index 1. With tNQC = 0.5 that index is 1, there are no two samples to step back, and sample 0
  // is used.
  if (p >= 2) return p - 2;
  // t_NQC lies before the second sample: the first sample still precedes
  // it as the matching sample always does; before the grid there is none.
  if (t[0] <= tNQC) return 0;
  errorexit(__FILE__, __LINE__, "NQC matching time lies before the start of the grid");
}

// The uniform stretch [*s, *e] around sample j (spacing t[j+1] - t[j]).
void uniform_segment(const double *t, int n, int j, int *s, int *e) {
  // The last sample has no spacing after it, so the one before is used. Where the spacing changes
  // exactly at j, the stretch on its later side is chosen.
  const int jr = (j + 1 < n) ? j : j - 1;
  const double h = t[jr + 1] - t[jr];
  const double tol = 1e-6 * fabs(h);
  // Grows outwards while neighbouring spacings agree with h to one part in a million. For times 0,
  // 5, 10, 10.5, 11, 11.5 and j = 4, h is 0.5 and the stretch is indices 2 to 5, both ends
  // included.
  int a = jr, b = jr + 1;
  while (a > 0 && fabs((t[a] - t[a - 1]) - h) <= tol) a--;
  while (b < n - 1 && fabs((t[b + 1] - t[b]) - h) <= tol) b++;
  *s = a;
  *e = b;
}

bool noncircular(const Dynamics *dyn) { return dyn->ecc != 0. || dyn->r_hyp != 0.; }

// A deselected mode is rejected before its vectors are looked at. Callers rely on the size test,
// since they go on to index the first n samples directly.
bool has_series(const Waveform_lm *h, int k, int n) {
  return h->kmask[k] && (int)h->ampli[k].size() >= n && (int)h->phase[k].size() >= n;
}

void check_grid(const Dynamics *dyn, const Waveform_lm *h, const char *what) {
  if (h->size < 5) errorexits(__FILE__, __LINE__, "NQC determination needs at least five samples on", what);
  // The dynamics may be longer than the multipoles but not shorter: nqc_basis reads them with the
  // multipoles' sample index, which also means both records must start at the same sample.
  if (dyn->size < h->size || (int)dyn->time.size() < h->size)
    errorexits(__FILE__, __LINE__, "NQC determination: dynamics shorter than the multipoles on", what);
}

// "nqc_coefs.txt" in the output directory, written whole or not at all; its
// second line ends with the run's identity, as the run's other files carry it.
void nqc_write_coefs(const int *kdone, const NQCCoefs2 *c) {
  const std::string path = EOBPars->output_dir + "/nqc_coefs.txt";
  const std::string tmp = path + ".tmp." + std::to_string((long)getpid()) + "." +
                          std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  FILE *fp = fopen(tmp.c_str(), "w");
  if (!fp) errorexits(__FILE__, __LINE__, "error opening file", tmp.c_str());

  bool ok = fprintf(fp, "# q=%e chizA=%e chizB=%e f0=%e\n", EOBPars->q, EOBPars->chi1, EOBPars->chi2,
                    EOBPars->initial_frequency) >= 0;
  ok = ok &&
       fprintf(fp, "# M=%e LambdaA=[%e,%e,%e] LambdaBl2=[%e,%e,%e] run=%016llx\n", EOBPars->M, EOBPars->LambdaAl2,
               EOBPars->LambdaAl3, EOBPars->LambdaAl4, EOBPars->LambdaBl2, EOBPars->LambdaBl3, EOBPars->LambdaBl4,
               EOBPars->run_id) >= 0;
  for (int k = 0; k < KMAX && ok; k++) {
    if (!kdone[k]) continue;
    ok = fprintf(fp, "%d %d %d %e %e %e %e\n", k, LINDEX[k], MINDEX[k], c[k].a1, c[k].a2, c[k].b1, c[k].b2) >= 0;
  }
  ok = (fflush(fp) == 0) && ok;
  ok = (fclose(fp) == 0) && ok;
  if (!ok) {
    remove(tmp.c_str());
    errorexits(__FILE__, __LINE__, "error writing file", tmp.c_str());
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    remove(tmp.c_str());
    errorexits(__FILE__, __LINE__, "error writing file", path.c_str());
  }
}

// The determined coefficients become the run's multipole set NQC->hlm (the
// set a coefficient file written here and read back would give), so that
// the caller of a determination can read them; nothing evaluates the set
// afterwards. Without a current NQC there is nothing to update.
void nqc_store_determined(const int *kdone, const NQCCoefs2 *c) {
  if (NQC == nullptr || NQC->hlm == nullptr) return;
  NQCcoefs *s = NQC->hlm;
  // Removes whatever a fit or file had put in the set. The a3 and b3 entries stay zero, as a
  // determination solves for two amplitude and two phase coefficients only.
  nqc_coefs_clear(s);
  for (int k = 0; k < KMAX; k++) {
    if (!kdone[k]) continue;
    s->a1[k] = c[k].a1;
    s->a2[k] = c[k].a2;
    s->b1[k] = c[k].b1;
    s->b2[k] = c[k].b2;
    s->activemode[k] = 1;
    // Assigning without a comparison is enough because k rises, so the last mode done is the
    // highest.
    s->maxk = k;
  }
  s->add = 1;
}

// Basis series of mode k on a grid, damped for non-circular runs.
struct BasisSeries {
  std::vector<double> n1, n2, n4, n5;
  explicit BasisSeries(int n) : n1(n), n2(n), n4(n), n5(n) {}
};

}  // namespace

double eob_nqc_peak_time(const Dynamics *dyn, const double *t, const int n, const int ipk) {
  const double ts = t[ipk];
  const double lo = ipk > 0 ? 0.5 * (t[ipk - 1] + ts) : ts, hi = ipk + 1 < n ? 0.5 * (ts + t[ipk + 1]) : ts;
  const double tpk = dyn->tOmg_pk;
  return (tpk >= lo && tpk <= hi) ? tpk : ts;
}

void eob_wav_hlmNQC_find_a1a2a3_mrg_22(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc, Dynamics *dyn,
                                       Waveform_lm *hlm) {
  const int k = 1;
  const int N = hlm_mrg->size;
  check_grid(dyn_mrg, hlm_mrg, "the merger stretch");
  const double *t = hlm_mrg->time.data();
  for (int i = 0; i < N && i < (int)hnqc->time.size(); i++) hnqc->time[i] = t[i];

  int kdone[KMAX] = {0};
  NQCCoefs2 c[KMAX] = {};

  if (has_series(hlm_mrg, k, N)) {
    NQCTargets tg;
    eob_nqc_point(dyn, &tg.A, &tg.dA, &tg.omg, &tg.domg);

    BasisSeries b(N);
    nqc_basis(dyn_mrg, N, basis_choice_22(), b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());

    const int ipk = peak_backward(dyn_mrg->data[EOB_OMGORB].data(), dyn_mrg->size);
    const double tNQC = dyn_mrg->time[ipk] - eob_nqc_timeshift(dyn->nu, dyn->chi1);
    const int j = matching_sample_22(t, N, tNQC);

    nNegAmp[k] = newtonian_amplitude_negative(k, dyn->nu);

    c[k] = nqc_solve(N, t[1] - t[0], LINDEX[k], nNegAmp[k] ? -1. : 1., hlm_mrg->ampli[k].data(), hlm_mrg->phase[k].data(), b.n1.data(),
                     b.n2.data(), b.n4.data(), b.n5.data(), j, tg);
    nqc_check_finite(c[k], k);
    kdone[k] = 1;

    const bool damp = noncircular(dyn);
    const PlungeGate gate = hyperbolic_plunge_gate(dyn);
    const double t0 = tNQC - EOBPars->delta_t0_sigmoid_NQC;
    const double alpha = EOBPars->alpha_sigmoid_NQC;
    if (damp) nqc_damp(N, t, t0, alpha, t[j], b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());
    nqc_gate(gate, N, t, b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());

    const bool fill = has_series(hnqc, k, N);
    nqc_apply(N, c[k], b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data(), hlm_mrg->ampli[k].data(),
              hlm_mrg->phase[k].data(), fill ? hnqc->ampli[k].data() : nullptr, fill ? hnqc->phase[k].data() : nullptr);

    // The same factors along the whole run.
    const int Nw = (hlm->size < dyn->size) ? hlm->size : dyn->size;
    if (has_series(hlm, k, Nw)) {
      BasisSeries w(Nw);
      nqc_basis(dyn, Nw, basis_choice_22(), w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data());
      if (damp) nqc_damp(Nw, hlm->time.data(), t0, alpha, t[j], w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data());
      nqc_gate(gate, Nw, hlm->time.data(), w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data());
      nqc_apply(Nw, c[k], w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data(), hlm->ampli[k].data(),
                hlm->phase[k].data(), nullptr, nullptr);
    }
  }

  nqc_store_determined(kdone, c);
  if (EOBPars->output_nqc_coefs) nqc_write_coefs(kdone, c);
}

void eob_wav_hlmNQC_find_a1a2a3_mrg_HM(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc, Dynamics *dyn,
                                       Waveform_lm *hlm) {
  const int N = hlm_mrg->size;
  check_grid(dyn_mrg, hlm_mrg, "the merger stretch");
  const double *t = hlm_mrg->time.data();
  for (int i = 0; i < N && i < (int)hnqc->time.size(); i++) hnqc->time[i] = t[i];

  const double Mbh = dyn->Mbhf;
  if (!std::isfinite(Mbh) || !(Mbh > 0.)) errorexit(__FILE__, __LINE__, "remnant mass Mbhf is not finite and positive");

  // Targets: the ringdown template just after the peak for five modes, NR fits for the others.
  double A[KMAX] = {0.}, dA[KMAX] = {0.}, omg[KMAX] = {0.}, domg[KMAX] = {0.};
  double a1[KMAX], a2[KMAX], a3[KMAX], a4[KMAX], b1[KMAX], b2[KMAX], b3[KMAX], b4[KMAX], sigmar[KMAX], sigmai[KMAX];
  QNMHybridFitCab_HM(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2, dyn->a1 + dyn->a2, Mbh, dyn->abhf, a1, a2, a3, a4,
                     b1, b2, b3, b4, sigmar, sigmai);
  static constexpr int kpostpeak[] = {0, 3, 6, 7, 8};
  for (int k : kpostpeak) {
    const int l = LINDEX[k];
    const double nlm = sqrt((double)((l + 2) * (l + 1) * l * (l - 1)));
    eob_nqc_point_postpeak(Mbh, a1[k] / nlm, a2[k], a3[k], a4[k] / nlm, b1[k], b2[k], b3[k], b4[k], sigmar[k],
                           sigmai[k], &A[k], &dA[k], &omg[k], &domg[k]);
  }
  eob_nqc_point_HM(dyn, A, dA, omg, domg);

  // Only these ten modes have targets. Any other mode the user selected keeps
  // its uncorrected amplitude and phase: targets of zero would drive it to zero.
  bool has_targets[KMAX] = {false};
  static constexpr int ktargets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};
  for (int k : ktargets) has_targets[k] = true;

  double Dt_lm[KMAX];
  eob_nqc_deltat_lm(dyn, Dt_lm);

  const int ipk = peak_backward(dyn_mrg->data[EOB_OMGORB].data(), dyn_mrg->size);
  const double tpk = eob_nqc_peak_time(dyn, dyn_mrg->time.data(), dyn_mrg->size, ipk);
  const double tNQC = tpk - eob_nqc_timeshift(dyn->nu, dyn->chi1);
  const double tmrg22 = tNQC - 2.;

  const bool damp = noncircular(dyn);
  const PlungeGate gate = hyperbolic_plunge_gate(dyn);
  const double t0 = tNQC - EOBPars->delta_t0_sigmoid_NQC;
  const double alpha = EOBPars->alpha_sigmoid_NQC;
  const int Nw = (hlm->size < dyn->size) ? hlm->size : dyn->size;

  NQCCoefs2 c[KMAX] = {};
  int kdone[KMAX] = {0};

  for (int k = 0; k < KMAX; k++) {
    if (!has_series(hlm_mrg, k, N)) continue;
    nNegAmp[k] = newtonian_amplitude_negative(k, dyn->nu);
    const bool fill = has_series(hnqc, k, N);

    if (!has_targets[k]) {
      if (fill)
        for (int i = 0; i < N; i++) {
          hnqc->ampli[k][i] = 1.;
          hnqc->phase[k][i] = 0.;
        }
      continue;
    }

    const BasisChoice choice = basis_choice_HM(k, dyn->ecc, dyn->chi1, dyn->chi2);
    BasisSeries b(N);
    nqc_basis(dyn_mrg, N, choice, b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());

    // Matched at the matching time itself, within the stretch: at a sample
    // near it, the conditions would jump where that sample changes.
    const double tmatch = std::min(std::max(tmrg22 + Dt_lm[k] + 2., t[0]), t[N - 1]);
    const NQCTargets tg = {A[k], dA[k], omg[k], domg[k]};
    c[k] = nqc_solve(N, t[1] - t[0], LINDEX[k], nNegAmp[k] ? -1. : 1., hlm_mrg->ampli[k].data(),
                     hlm_mrg->phase[k].data(), b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data(), 0, tg, t, tmatch);
    nqc_check_finite(c[k], k);
    kdone[k] = 1;

    if (damp) nqc_damp(N, t, t0, alpha, tmatch, b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());
    nqc_gate(gate, N, t, b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());
    nqc_apply(N, c[k], b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data(), hlm_mrg->ampli[k].data(),
              hlm_mrg->phase[k].data(), fill ? hnqc->ampli[k].data() : nullptr, fill ? hnqc->phase[k].data() : nullptr);

    if (has_series(hlm, k, Nw)) {
      BasisSeries w(Nw);
      nqc_basis(dyn, Nw, choice, w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data());
      if (damp)
        nqc_damp(Nw, hlm->time.data(), t0, alpha, tmatch, w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data());
      nqc_gate(gate, Nw, hlm->time.data(), w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data());
      nqc_apply(Nw, c[k], w.n1.data(), w.n2.data(), w.n4.data(), w.n5.data(), hlm->ampli[k].data(),
                hlm->phase[k].data(), nullptr, nullptr);
    }
  }

  nqc_store_determined(kdone, c);
  if (EOBPars->output_nqc_coefs) {
    int klist[KMAX] = {0};
    for (int k = 0; k < KMAX; k++) klist[k] = hlm->kmask[k];
    nqc_write_coefs(klist, c);
  }
}

void eob_wav_hlmNQC_find_a1a2a3(Dynamics *dyn, Waveform_lm *h, Waveform_lm *hnqc) {
  const int k = 1;
  check_grid(dyn, h, "the whole run");
  const int N = h->size;
  const double *t = h->time.data();
  for (int i = 0; i < N && i < (int)hnqc->time.size(); i++) hnqc->time[i] = t[i];

  int kdone[KMAX] = {0};
  NQCCoefs2 c[KMAX] = {};

  if (has_series(h, k, N)) {
    NQCTargets tg;
    eob_nqc_point(dyn, &tg.A, &tg.dA, &tg.omg, &tg.domg);

    BasisSeries b(N);
    nqc_basis(dyn, N, basis_choice_22(), b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());

    const int ipk = peak_first_max(dyn->data[EOB_OMGORB].data(), dyn->size);
    const double tNQC = dyn->time[ipk] - eob_nqc_timeshift(dyn->nu, dyn->chi1);
    const int j = matching_sample_22(t, N, tNQC);

    nNegAmp[k] = newtonian_amplitude_negative(k, dyn->nu);

    // Derivatives with the spacing of the uniform stretch holding the
    // matching sample: a post-adiabatic or adaptive head has other spacings.
    int s, e;
    uniform_segment(t, N, j, &s, &e);
    const int ns = e - s + 1;
    if (ns < 5)
      errorexit(__FILE__, __LINE__, "NQC determination needs five uniformly spaced samples around the matching time");
    c[k] = nqc_solve(ns, t[s + 1] - t[s], LINDEX[k], nNegAmp[k] ? -1. : 1., h->ampli[k].data() + s, h->phase[k].data() + s, b.n1.data() + s,
                     b.n2.data() + s, b.n4.data() + s, b.n5.data() + s, j - s, tg);
    nqc_check_finite(c[k], k);
    kdone[k] = 1;

    if (noncircular(dyn)) {
      const double t0 = tNQC - EOBPars->delta_t0_sigmoid_NQC;
      nqc_damp(N, t, t0, EOBPars->alpha_sigmoid_NQC, t[j], b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());
      nqc_gate(hyperbolic_plunge_gate(dyn), N, t, b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data());
    }
    const bool fill = has_series(hnqc, k, N);
    nqc_apply(N, c[k], b.n1.data(), b.n2.data(), b.n4.data(), b.n5.data(), h->ampli[k].data(), h->phase[k].data(),
              fill ? hnqc->ampli[k].data() : nullptr, fill ? hnqc->phase[k].data() : nullptr);
  }

  nqc_store_determined(kdone, c);
  if (EOBPars->output_nqc_coefs) nqc_write_coefs(kdone, c);
}
