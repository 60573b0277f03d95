// Conservative dynamics of the effective body: the radial potentials A, B, D
// (with tides and at the centrifugal radius), the nonspinning and spinning
// Hamiltonians with the gyro-gravitomagnetic functions, Hamilton's equations
// of motion, and the light ring and last stable orbit of A.
//
// Everything here runs inside the right-hand side of the time integration:
// nothing allocates, and every transcendental function is called once per
// argument and evaluation.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>

#include <algorithm>

#include "QuorvelinS.h"

namespace {

// A function of one variable with its first two derivatives. The potentials
// are built from products and quotients of such jets so that the analytic
// derivatives follow the value term by term.
struct Jet {
  double f, d, dd;
};

inline Jet jet_const(double c) { return {c, 0., 0.}; }

inline Jet operator+(Jet a, Jet b) { return {a.f + b.f, a.d + b.d, a.dd + b.dd}; }
inline Jet operator-(Jet a, Jet b) { return {a.f - b.f, a.d - b.d, a.dd - b.dd}; }
inline Jet operator*(double c, Jet a) { return {c * a.f, c * a.d, c * a.dd}; }
inline Jet operator*(Jet a, Jet b) {
  return {a.f * b.f, a.d * b.f + a.f * b.d, a.dd * b.f + 2. * a.d * b.d + a.f * b.dd};
}
inline Jet operator/(Jet a, Jet b) {
  const double ob = 1. / b.f;
  const double q = a.f * ob;
  const double dq = (a.d - q * b.d) * ob;
  const double ddq = (a.dd - 2. * dq * b.d - q * b.dd) * ob;
  return {q, dq, ddq};
}

// The jet of a polynomial c[0] + c[1] x + ... + c[n-1] x^(n-1) at x (Horner).
template <int n>
inline Jet jet_poly(const double (&c)[n], double x) {
  double p = c[n - 1], dp = 0., ddp = 0.;
  for (int k = n - 2; k >= 0; k--) {
    ddp = ddp * x + 2. * dp;
    dp = dp * x + p;
    p = p * x + c[k];
  }
  return {p, dp, ddp};
}

// x^k as a jet in x, for integer k >= 2.
inline Jet jet_pow(double x, int k) {
  double xkm2 = 1.;
  for (int i = 2; i < k; i++) xkm2 *= x;
  return {xkm2 * x * x, k * xkm2 * x, k * (k - 1) * xkm2};
}

// Jet g(x(r)) in r from the jet of g in x and the jet of x in r.
inline Jet jet_chain(Jet g, Jet x) { return {g.f, g.d * x.d, g.dd * x.d * x.d + g.d * x.dd}; }

}  // namespace

// ---------------------------------------------------------------------------
// Nonspinning potentials and Hamiltonian
// ---------------------------------------------------------------------------

// Pade (1,5) of the 5PN A potential with its logarithms folded into a5tot and
// a6tot. Each coefficient X = n(a5tot, a6tot)/den depends on u through L =
// log u only, so with X' = dX/dL the u-derivatives of X u^k are
// (k X + X') u^(k-1) and (k(k-1) X + (2k-1) X' + X'') u^(k-2).
namespace {

constexpr double a5c0 = 23.503389242603433;
constexpr double a5c1 = -24.187902694437597;
constexpr double pi2_123 = 1213.961341333991;     // 123 pi^2
constexpr double pi2_834432 = 8235513.739609796;  // 834432 pi^2
constexpr double pi4_15129 = 1473702.1382534227;  // 15129 pi^4
constexpr double c5 = 64. / 5.;                   // dA5/dL of the effective coefficient

// The parts of eob_metric_A5PNlog fixed by nu, each the operand it is in the
// formulas there, for the last nu.
struct A5PNlogParts {
  ArgumentKey<1> key;
  double nu2, c6, a5, den_L;
  double nN1_c, nN1_L, nD1_96nu, nD1_L, nD3_m2nu, nD3_3392nu, nD3_4nu, nD3_nupi, nD3_L;
  double nD4_nu4, nD4_a5, nD4_c, nD4_L, nD5_a6, nD5_c, nD5_6c6, nD5_LL;
};

void a5pnlog_parts_compute(double nu, A5PNlogParts *p) {
  const double nu2 = nu * nu;
  const double c6 = -7004. / 105. - 144. / 5. * nu;
  p->nu2 = nu2;
  p->c6 = c6;
  p->a5 = a5c0 + nu * a5c1;
  p->den_L = 24. * nu * c5;
  // The numerators' partials in (a5tot, a6tot), combined into their L-derivatives.
  const double nN1_5 = -96. * nu, nN1_6 = -24. * nu;
  const double nD1_5 = -48. * nu, nD1_6 = -24. * nu;
  const double nD3_5 = -48. * nu * (4. + nu), nD3_6 = -96. * nu;
  const double nD4_5 = -nu * (36864. + nu * (72192. - 24. * pi2_123)) / 96.;
  const double nD4_6 = 48. * nu * (nu - 4.);
  const double nD5_6 = -24. * nu * (1536. + nu * (pi2_123 - 3776.)) / 96.;
  const double nD5_55 = -48. * nu2;
  p->nN1_c = -512. - 32. * nu2;
  p->nN1_L = nN1_5 * c5 + nN1_6 * c6;
  p->nD1_96nu = 96. * nu;
  p->nD1_L = nD1_5 * c5 + nD1_6 * c6;
  p->nD3_m2nu = -2. * nu;
  p->nD3_3392nu = 3392. * nu;
  p->nD3_4nu = 4. + nu;
  p->nD3_nupi = nu * pi2_123;
  p->nD3_L = nD3_5 * c5 + nD3_6 * c6;
  p->nD4_nu4 = nu - 4.;
  p->nD4_a5 = 36864. + nu * (72192. - 24. * pi2_123);
  p->nD4_c = nu * (2048. * (5582. + 9. * nu) - pi2_834432 + pi4_15129);
  p->nD4_L = nD4_5 * c5 + nD4_6 * c6;
  p->nD5_a6 = 1536. + nu * (pi2_123 - 3776.);
  p->nD5_c = (pi2_123 - 3776.) * (pi2_123 - 3008. - 96. * nu);
  p->nD5_6c6 = nD5_6 * c6;
  p->nD5_LL = nD5_55 * c5 * c5;
}

}  // namespace

// Pade (1,5) of the 5PN A potential with its logarithms folded into a5tot and
// a6tot. Each coefficient X = n(a5tot, a6tot)/den depends on u through L =
// log u only, so with X' = dX/dL the u-derivatives of X u^k are
// (k X + X') u^(k-1) and (k(k-1) X + (2k-1) X' + X'') u^(k-2).
// (The body is inlined where a caller needs no second derivative, so that
// the compiler drops their arithmetic.)
QV_INLINE void a5pnlog(double r, double nu, double *A, double *dA, double *d2A) {
  const double a6c = EOBPars->a6c;
  A5PNlogParts &p = thread_cache<A5PNlogParts>();
  const double key[1] = {nu};
  if (!p.key.matches(key)) {
    a5pnlog_parts_compute(nu, &p);
    p.key.store(key);
  }
  const double u = 1. / r;
  const double L = log(u);
  const double nu2 = p.nu2;

  const double a5tot = p.a5 + c5 * L;
  const double a6tot = a6c + p.c6 * L;

  const double den = -768. + nu * (3584. + 24. * a5tot - pi2_123);
  const double oden = 1. / den;
  const double q = p.den_L * oden;

  // Numerators n; all are linear in (a5tot, a6tot) except the numerator of
  // D5, quadratic in a5tot.
  const double nN1 = -3. * (p.nN1_c + nu * (3520. + 32. * a5tot + 8. * a6tot - pi2_123));
  const double nD1 = nu * (-3392. - 48. * a5tot - 24. * a6tot + p.nD1_96nu + pi2_123);
  const double nD3 =
      p.nD3_m2nu * (6016. + 48. * a6tot + p.nD3_3392nu + 24. * a5tot * p.nD3_4nu - 2. * pi2_123 - p.nD3_nupi);
  const double nD4 = -nu * (-4608. * a6tot * p.nD4_nu4 + a5tot * p.nD4_a5 + p.nD4_c) / 96.;
  const double nD5 =
      nu * (-24. * a6tot * p.nD5_a6 + nu * (-2304. * a5tot * a5tot + 96. * a5tot * (pi2_123 - 3392.) - p.nD5_c)) / 96.;
  const double nD5_5 = nu2 * (-4608. * a5tot + 96. * (pi2_123 - 3392.)) / 96.;

  // Coefficient X = n/den as a jet in L: X' = n'/den - X q, X'' = n''/den - 2 (n'/den) q + 2 X q^2,
  // with n' = n_L and n'' = n_LL.
  auto coef = [&](double n, double n_L, double n_LL) -> Jet {
    const double X = n * oden;
    const double nL = n_L * oden;
    const double nLL = n_LL * oden;
    return {X, nL - X * q, nLL - 2. * nL * q + 2. * X * q * q};
  };
  const Jet N1 = coef(nN1, p.nN1_L, 0.);
  const Jet D1 = coef(nD1, p.nD1_L, 0.);
  const Jet D2 = 2. * D1;
  const Jet D3 = coef(nD3, p.nD3_L, 0.);
  const Jet D4 = coef(nD4, p.nD4_L, 0.);
  const Jet D5 = coef(nD5, nD5_5 * c5 + p.nD5_6c6, p.nD5_LL);

  // X u^k as a jet in u.
  auto term = [&](Jet X, int k, double ukm2) -> Jet {
    return {X.f * ukm2 * u * u, (k * X.f + X.d) * ukm2 * u, (k * (k - 1) * X.f + (2 * k - 1) * X.d + X.dd) * ukm2};
  };
  const double u2 = u * u, u3 = u2 * u;
  const Jet Num = jet_const(1.) + term(N1, 1, r);
  const Jet Den = jet_const(1.) + term(D1, 1, r) + term(D2, 2, 1.) + term(D3, 3, u) + term(D4, 4, u2) + term(D5, 5, u3);
  const Jet Apot = Num / Den;

  *A = Apot.f;
  *dA = Apot.d;
  if (d2A) *d2A = Apot.dd;
}

QV_KERNEL void eob_metric_A5PNlog(double r, double nu, double *A, double *dA, double *d2A) {
  a5pnlog(r, nu, A, dA, d2A);
}

QV_KERNEL void eob_metric(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A, double *dB, double *d2B) {
  const double nu = dyn->nu;
  const double u = 1. / r;
  const double u2 = u * u, u3 = u2 * u, u4 = u2 * u2;

  double Au, dAu, d2Au;
  eob_metric_A5PNlog(r, nu, &Au, &dAu, &d2Au);

  double BT = 0., dBT = 0.;
  if (dyn->use_tidal) {
    double AT, dAT, d2AT;
    eob_metric_Atidal(r, dyn, &AT, &dAT, &d2AT);
    Au += AT;
    dAu += dAT;
    d2Au += d2AT;
    const double kapT2 = EOBPars->kapT2;
    const double u6 = u3 * u3;
    BT = (8. - 15. * nu) * kapT2 * u6;
    dBT = -6. * (8. - 15. * nu) * kapT2 * u6 * u;
  }

  const double dA_dr = -u2 * dAu;
  const double d2A_dr2 = 2. * u3 * dAu + u4 * d2Au;

  // 3PN D potential, Taylor form.
  const double D = 1. / (1. + 6. * nu * u2 + 2. * (26. - 3. * nu) * nu * u3);
  const double dD = 6. * u2 * D * D * (2. * nu * u + (26. - 3. * nu) * nu * u2);

  *A = Au;
  *dA = dA_dr;
  *d2A = d2A_dr2;
  *B = D / Au + BT;
  *dB = (Au * dD - D * dA_dr) / (Au * Au) + dBT;
  *d2B = 0.;
}

QV_KERNEL void eob_ham(double nu, double r, double pphi, double prstar, double A, double dA, double *H, double *Heff,
             double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi) {
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double u = 1. / r;
  const double u2 = u * u, u3 = u2 * u;
  const double pphi2 = pphi * pphi;
  const double prstar2 = prstar * prstar;
  const double prstar3 = prstar2 * prstar;
  const double prstar4 = prstar2 * prstar2;

  const double Heff_ = sqrt(A * (1. + pphi2 * u2) + prstar2 + z3 * A * u2 * prstar4);
  const double oHeff = 1. / Heff_;

  *Heff = Heff_;
  *H = sqrt(1. + 2. * nu * (Heff_ - 1.)) / nu;
  if (dHeff_dr) *dHeff_dr = 0.5 * (dA + (pphi2 + z3 * prstar4) * (dA * u2 - 2. * A * u3)) * oHeff;
  if (dHeff_dprstar) *dHeff_dprstar = (prstar + 2. * z3 * A * u2 * prstar3) * oHeff;
  if (dHeff_dpphi) *dHeff_dpphi = A * pphi * u2 * oHeff;
}

// ---------------------------------------------------------------------------
// Tidal potential
// ---------------------------------------------------------------------------

namespace {

// Powers of the light-ring factor L = 1/(1 - rLR u) as jets in u; the
// fractional powers are evaluated once per call and shared.
struct LightRingFactor {
  Jet L, L72, Lp;
};

inline LightRingFactor light_ring_factor(double u, double rLR, double p) {
  const double L = 1. / (1. - rLR * u);
  const double L72 = L * L * L * sqrt(L);
  const double Lp = pow(L, p);
  auto jet_Lq = [&](double Lq, double q) -> Jet {
    return {Lq, q * rLR * Lq * L, q * (q + 1.) * rLR * rLR * Lq * L * L};
  };
  return {jet_Lq(L, 1.), jet_Lq(L72, 3.5), jet_Lq(Lp, p)};
}

// Quadrupolar gravitoelectric factor f_X of one body, resummed with the
// self-force fits and the light-ring pole.
QV_INLINE Jet tidal_f2(double u, double X, const LightRingFactor &lr) {
  constexpr double c1 = 11.576609319, c2 = 25.968286032298483, n1 = 0.8400636422, d2 = 17.7324036;
  const Jet f23 = jet_const(1.) + 3. * (jet_pow(u, 2) * lr.L);
  const Jet A1SF = 2.5 * (jet_poly<2>({0., 1.}, u) * jet_poly<3>({1., -c1, c2}, u) * jet_poly<2>({1., n1}, u) /
                          jet_poly<3>({1., 0., d2}, u));
  const Jet A2SF = 12.035714285714286 * jet_pow(u, 2);
  return f23 + X * (A1SF * lr.L72) + (X * X) * (A2SF * lr.Lp);
}

// Octupolar gravitoelectric factor h_X of one body, resummed likewise.
QV_INLINE Jet tidal_h3(double u, double X, const LightRingFactor &lr) {
  constexpr double C1 = -3.6820949997216643, C2 = 5.171003322924513, C3 = -7.639164165720986;
  constexpr double C4 = -8.63278143009751, C5 = 16.36009385150114, C6 = 12.319646912775516;
  const Jet A3hat_Sch = jet_poly<2>({1., -2.}, u) * (jet_const(1.) + (8. / 3.) * (jet_pow(u, 2) * lr.L));
  const Jet A3hat1GSFfit = 7.5 * (jet_poly<2>({0., 1.}, u) * jet_poly<4>({1., C1, C2, C3}, u) *
                                  jet_poly<3>({1., C4, C5}, u) / jet_poly<3>({1., 0., C6}, u));
  const Jet A3hat2GSF = 36.666666666666664 * jet_pow(u, 2);
  return A3hat_Sch + X * (A3hat1GSFfit * lr.L72) + (X * X) * (A3hat2GSF * lr.Lp);
}

// Gravitomagnetic quadrupolar factor j_X of one body with the self-force fit.
Jet tidal_j2(double u, double X, const LightRingFactor &lr) {
  constexpr double a1j = 3.100367557, a2j = 0.728591192, n1j = 15.04421708, d2j = 12.55229698;
  const Jet Ahat1GSFfitj =
      (11. / 6.) * (jet_poly<2>({0., 1.}, u) * jet_poly<2>({1., -a1j}, u) * jet_poly<2>({1., -a2j}, u) *
                    jet_poly<2>({1., -n1j}, u) / jet_poly<3>({1., 0., d2j}, u));
  const Jet U = jet_poly<2>({0., 1.}, u);
  return jet_poly<2>({1., -2.}, u) * lr.L + X * (Ahat1GSFfitj * lr.L72) + (X * X) * (U * lr.Lp);
}

}  // namespace

QV_INLINE void atidal(double r, const Dynamics *dyn, double *AT, double *dAT, double *d2AT) {
  const double u = 1. / r;
  const double XA = dyn->X1, XB = dyn->X2;
  const int tides = dyn->use_tidal;
  const int tides_gm = dyn->use_tidal_gravitomagnetic;

  const bool resummed = tides == TIDES_QUORVELIN || tides == TIDES_QUORVELIN3 || tides_gm == TIDES_GM_GSF;
  LightRingFactor lr{};
  if (resummed) lr = light_ring_factor(u, dyn->rLR_tidal, dyn->pGSF_tidal);

  const Jet u6 = jet_pow(u, 6), u7 = jet_pow(u, 7), u8 = jet_pow(u, 8), u10 = jet_pow(u, 10);
  const Jet octupole_PN = u8 * jet_poly<3>({1., dyn->bar_alph3_1, dyn->bar_alph3_2}, u);

  // Equal masses give the two bodies the same factors: they are evaluated once.
  const bool same_X = same_bits(XA, XB);
  Jet AE = jet_const(0.);
  if (tides == TIDES_NNLO) {
    AE = -dyn->kapT2 * (u6 * jet_poly<3>({1., dyn->bar_alph2_1, dyn->bar_alph2_2}, u)) - dyn->kapT3 * octupole_PN -
         dyn->kapT4 * u10;
  } else if (tides == TIDES_QUORVELIN || tides == TIDES_QUORVELIN3) {
    const Jet f2A = u6 * tidal_f2(u, XA, lr);
    const Jet f2B = same_X ? f2A : u6 * tidal_f2(u, XB, lr);
    if (tides == TIDES_QUORVELIN) {
      AE = -dyn->kapA2 * f2A - dyn->kapB2 * f2B - dyn->kapT3 * octupole_PN - dyn->kapT4 * u10;
    } else {
      const Jet h3A = u8 * tidal_h3(u, XA, lr);
      const Jet h3B = same_X ? h3A : u8 * tidal_h3(u, XB, lr);
      AE = -dyn->kapA2 * f2A - dyn->kapB2 * f2B - dyn->kapA3 * h3A - dyn->kapB3 * h3B - dyn->kapT4 * u10;
    }
  }

  Jet AM = jet_const(0.);
  if (tides_gm == TIDES_GM_PN) {
    AM = -dyn->kapT2j * (u7 * jet_poly<2>({1., dyn->bar_alph2j_1}, u));
  } else if (tides_gm == TIDES_GM_GSF) {
    const Jet j2A = u7 * tidal_j2(u, XA, lr);
    const Jet j2B = same_X ? j2A : u7 * tidal_j2(u, XB, lr);
    AM = -dyn->kapA2j * j2A - dyn->kapB2j * j2B;
  }

  const Jet A_T = AE + AM;
  *AT = A_T.f;
  *dAT = A_T.d;
  if (d2AT) *d2AT = A_T.dd;
}

QV_KERNEL void eob_metric_Atidal(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT) {
  atidal(r, dyn, AT, dAT, d2AT);
}

// ---------------------------------------------------------------------------
// Centrifugal radius
// ---------------------------------------------------------------------------

namespace {

// Black-hole branch shared by LO, NLO and NOTIDES.
void rc_bh_nlo(double r, double nu, double at1, double at2, double aK2, double *rc, double *drc_dr, double *d2rc_dr2) {
  const double u = 1. / r, u3 = u * u * u;
  const double X12 = sqrt(1. - 4. * nu);
  const double c_ss_nlo =
      (nu - 2.) * at1 * at2 - (1.25 + 1.25 * X12 + 0.5 * nu) * at2 * at2 - (1.25 - 1.25 * X12 + 0.5 * nu) * at1 * at1;
  const double rc2 = r * r + aK2 * (1. + 2. * u) + u * c_ss_nlo;
  const double rc_ = sqrt(rc2);
  const double drc = (r / rc_) * (1. - (0.5 * c_ss_nlo + aK2) * u3);
  *rc = rc_;
  *drc_dr = drc;
  *d2rc_dr2 = (1. - drc * drc + (c_ss_nlo + 2. * aK2) * u3) / rc_;
}

// Tidal branch with the leading spin-induced quadrupole only.
void rc_tidal_lo(double r, double a02, double *rc, double *drc_dr, double *d2rc_dr2) {
  const double u = 1. / r, u3 = u * u * u;
  const double rc_ = sqrt(r * r + a02 * (1. + 2. * u));
  const double drc = (r / rc_) * (1. - a02 * u3);
  *rc = rc_;
  *drc_dr = drc;
  *d2rc_dr2 = (1. + 2. * a02 * u3 - drc * drc) / rc_;
}

// Tidal branch through next-to-next-to-leading order; delta_a2_nnlo = 0 is the NLO branch.
void rc_tidal_nnlo(double r, double a02, double c_ss_nlo, double delta_a2_nnlo, double *rc, double *drc_dr,
                   double *d2rc_dr2) {
  const double u = 1. / r, u2 = u * u, u3 = u2 * u, u4 = u2 * u2;
  const double rc_ = sqrt(r * r + a02 * (1. + 2. * u) + u * c_ss_nlo + u2 * delta_a2_nnlo);
  const double drc = (r - u2 * (0.5 * c_ss_nlo + a02) - u3 * delta_a2_nnlo) / rc_;
  *rc = rc_;
  *drc_dr = drc;
  *d2rc_dr2 = (1. + (c_ss_nlo + 2. * a02) * u3 + 3. * delta_a2_nnlo * u4 - drc * drc) / rc_;
}

inline double tidal_a02(double at1, double at2, double C_Q1, double C_Q2) {
  return C_Q1 * at1 * at1 + 2. * at1 * at2 + C_Q2 * at2 * at2;
}

inline double tidal_c_ss_nlo(double nu, double X12, double at1, double at2, double C_Q1, double C_Q2) {
  const double at1_2 = at1 * at1, at2_2 = at2 * at2;
  return (nu - 2.) * at1 * at2 + X12 * ((C_Q1 + 0.25) * at1_2 - (C_Q2 + 0.25) * at2_2) +
         (3. * C_Q1 - 4.25 - 0.5 * nu) * at1_2 + (3. * C_Q2 - 4.25 - 0.5 * nu) * at2_2;
}

inline double tidal_delta_a2_nnlo(double nu, double X12, double at1, double at2, double a02, double C_Q1, double C_Q2) {
  const double nu2 = nu * nu;
  const double at1_2 = at1 * at1, at2_2 = at2 * at2;
  return (-10.24056603773585 - 9.607142857142858 * nu + 0.375 * nu2) * (at1_2 + at2_2) +
         (13.821428571428571 - 7.392857142857143 * nu) * a02 +
         (-40.142857142857146 - 3.3392857142857144 * nu - 0.75 * nu2) * at1 * at2 +
         5.821428571428571 * X12 * (C_Q1 * at1_2 - C_Q2 * at2_2) +
         (-0.25892857142857145 - 2.625 * nu) * X12 * (at1_2 - at2_2);
}

// Black-hole branch of NNLO and NNLO_S4. Its derivative formulas are the
// model's own (not the exact derivatives of rc) and are kept as they are.
void rc_bh_nnlo(double r, double nu, double at1, double at2, double aK2, double *rc, double *drc_dr, double *d2rc_dr2) {
  const double u = 1. / r, u2 = u * u, u3 = u2 * u, u4 = u2 * u2, u5 = u4 * u;
  const double X12 = sqrt(1. - 4. * nu);
  const double a0 = at1 + at2, a12 = at1 - at2;
  const double a0_2 = a0 * a0, a12_2 = a12 * a12;
  const double c_ss_nlo = -1.125 * a0_2 - (0.625 + nu) * a12_2 + 1.25 * X12 * a0 * a12;
  const double c_ss_nnlo = -(417.32 * nu + 189. / 32.) * a0_2 + (11. / 32. - 127.32 * nu + 0.375 * nu * nu) * a12_2 +
                           (87.16 - 2.625 * nu) * X12 * a0 * a12;
  const double rc_ = sqrt(r * r + aK2 * (1. + 2. * u) + u * c_ss_nlo + u2 * c_ss_nnlo);
  const double r_rc = r / rc_;
  const double drc = r_rc * (1. - (0.5 * c_ss_nlo + aK2) * u3 - 0.5 * c_ss_nnlo * u4);
  *rc = rc_;
  *drc_dr = drc;
  *d2rc_dr2 = u * drc + r_rc * (2. * c_ss_nnlo * u5 + (c_ss_nlo + 3. * aK2) * u4);
}

}  // namespace

void eob_dyn_s_get_rc_LO(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                         double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                         double *drc_dr, double *d2rc_dr2) {
  (void)C_Oct1, (void)C_Oct2, (void)C_Hex1, (void)C_Hex2;
  if (usetidal) {
    rc_tidal_lo(r, tidal_a02(at1, at2, C_Q1, C_Q2), rc, drc_dr, d2rc_dr2);
  } else {
    rc_bh_nlo(r, nu, at1, at2, aK2, rc, drc_dr, d2rc_dr2);
  }
}

void eob_dyn_s_get_rc_NOTIDES(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                              double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2) {
  (void)C_Q1, (void)C_Q2, (void)C_Oct1, (void)C_Oct2, (void)C_Hex1, (void)C_Hex2;
  if (usetidal) {
    rc_tidal_lo(r, 2. * at1 * at2, rc, drc_dr, d2rc_dr2);
  } else {
    rc_bh_nlo(r, nu, at1, at2, aK2, rc, drc_dr, d2rc_dr2);
  }
}

QV_KERNEL void eob_dyn_s_get_rc_NLO(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                          double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                          double *drc_dr, double *d2rc_dr2) {
  (void)C_Oct1, (void)C_Oct2, (void)C_Hex1, (void)C_Hex2;
  if (usetidal) {
    const double X12 = sqrt(1. - 4. * nu);
    const double a02 = tidal_a02(at1, at2, C_Q1, C_Q2);
    rc_tidal_nnlo(r, a02, tidal_c_ss_nlo(nu, X12, at1, at2, C_Q1, C_Q2), 0., rc, drc_dr, d2rc_dr2);
  } else {
    rc_bh_nlo(r, nu, at1, at2, aK2, rc, drc_dr, d2rc_dr2);
  }
}

QV_KERNEL void eob_dyn_s_get_rc_NNLO(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                           double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                           double *drc_dr, double *d2rc_dr2) {
  (void)C_Oct1, (void)C_Oct2, (void)C_Hex1, (void)C_Hex2;
  if (usetidal) {
    const double X12 = sqrt(1. - 4. * nu);
    const double a02 = tidal_a02(at1, at2, C_Q1, C_Q2);
    const double c_ss_nlo = tidal_c_ss_nlo(nu, X12, at1, at2, C_Q1, C_Q2);
    const double delta_a2_nnlo = tidal_delta_a2_nnlo(nu, X12, at1, at2, a02, C_Q1, C_Q2);
    rc_tidal_nnlo(r, a02, c_ss_nlo, delta_a2_nnlo, rc, drc_dr, d2rc_dr2);
  } else {
    rc_bh_nnlo(r, nu, at1, at2, aK2, rc, drc_dr, d2rc_dr2);
  }
}

QV_KERNEL void eob_dyn_s_get_rc_NNLO_S4(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                              double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                              double *drc_dr, double *d2rc_dr2) {
  if (usetidal) {
    const double X12 = sqrt(1. - 4. * nu);
    const double a02 = tidal_a02(at1, at2, C_Q1, C_Q2);
    const double c_ss_nlo = tidal_c_ss_nlo(nu, X12, at1, at2, C_Q1, C_Q2);
    const double at1_2 = at1 * at1, at2_2 = at2 * at2;
    // Fourth-order spin-induced multipoles (octupole and hexadecapole).
    const double S4 = 0.75 * (C_Hex1 - C_Q1 * C_Q1) * at1_2 * at1_2 + 3. * (C_Oct1 - C_Q1) * at1_2 * at1 * at2 +
                      3. * (C_Q1 * C_Q2 - 1.) * at1_2 * at2_2 + 3. * (C_Oct2 - C_Q2) * at1 * at2_2 * at2 +
                      0.75 * (C_Hex2 - C_Q2 * C_Q2) * at2_2 * at2_2;
    const double delta_a2_nnlo = tidal_delta_a2_nnlo(nu, X12, at1, at2, a02, C_Q1, C_Q2) + S4;
    rc_tidal_nnlo(r, a02, c_ss_nlo, delta_a2_nnlo, rc, drc_dr, d2rc_dr2);
  } else {
    rc_bh_nnlo(r, nu, at1, at2, aK2, rc, drc_dr, d2rc_dr2);
  }
}

void eob_dyn_s_get_rc_NOSPIN(double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
                             double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc,
                             double *drc_dr, double *d2rc_dr2) {
  (void)nu, (void)at1, (void)at2, (void)aK2, (void)C_Q1, (void)C_Q2;
  (void)C_Oct1, (void)C_Oct2, (void)C_Hex1, (void)C_Hex2, (void)usetidal;
  *rc = r;
  *drc_dr = 1.;
  *d2rc_dr2 = 0.;
}

// ---------------------------------------------------------------------------
// Spinning metric
// ---------------------------------------------------------------------------

namespace {

void centrifugal_radius(double r, Dynamics *dyn, double *rc, double *drc_dr, double *d2rc_dr2) {
  if (!eob_dyn_s_get_rc) errorexit(__FILE__, __LINE__, "the centrifugal radius eob_dyn_s_get_rc is not set");
  eob_dyn_s_get_rc(r, dyn->nu, dyn->a1, dyn->a2, dyn->aK2, dyn->C_Q1, dyn->C_Q2, dyn->C_Oct1, dyn->C_Oct2, dyn->C_Hex1,
                   dyn->C_Hex2, dyn->use_tidal, rc, drc_dr, d2rc_dr2);
}

// The spinning metric at r for a centrifugal radius already computed, so
// that the right-hand side evaluates rc only once.
// Null d2A, dB, d2B: not wanted (inlined, their arithmetic is dropped).
QV_INLINE void metric_s_at_rc_impl(double r, double rc, double drc, double d2rc, const Dynamics *dyn, double *A,
                                   double *B, double *dA, double *d2A, double *dB, double *d2B) {
  const double nu = dyn->nu;
  const double u = 1. / r;
  const double uc = 1. / rc;
  const double uc2 = uc * uc, uc3 = uc2 * uc, uc4 = uc2 * uc2;

  // Orbital potential at rc, derivatives in rc.
  double Aorb, dAorb_du, d2Aorb_du2 = 0.;
  a5pnlog(rc, nu, &Aorb, &dAorb_du, d2A ? &d2Aorb_du2 : nullptr);
  if (dyn->use_tidal) {
    double AT, dAT, d2AT = 0.;
    atidal(rc, dyn, &AT, &dAT, d2A ? &d2AT : nullptr);
    Aorb += AT;
    dAorb_du += dAT;
    d2Aorb_du2 += d2AT;
  }
  const Jet Aorb_rc = {Aorb, -uc2 * dAorb_du, 2. * uc3 * dAorb_du + uc4 * d2Aorb_du2};

  // Carry to r along rc(r) and uc(r).
  const Jet rc_r = {rc, drc, d2rc};
  const Jet uc_r = {uc, -uc2 * drc, 2. * uc3 * drc * drc - uc2 * d2rc};
  const Jet u_r = {u, -u * u, 2. * u * u * u};
  const Jet Aorb_r = jet_chain(Aorb_rc, rc_r);

  const Jet AKerr_Multipole = (jet_const(1.) + 2. * uc_r) / (jet_const(1.) + 2. * u_r);
  const Jet A_r = AKerr_Multipole * Aorb_r;

  const Jet Dp_uc = jet_const(1.) + 6. * nu * jet_pow(uc, 2) + 2. * (26. - 3. * nu) * nu * jet_pow(uc, 3);
  const Jet D_r = jet_chain(jet_const(1.) / Dp_uc, uc_r);

  const Jet r_uc = Jet{r, 1., 0.} * uc_r;
  const Jet fact = r_uc * r_uc;
  const Jet B_r = fact * D_r / A_r;

  *A = A_r.f;
  *dA = A_r.d;
  if (d2A) *d2A = A_r.dd;
  *B = B_r.f;
  if (dB) *dB = B_r.d;
  if (d2B) *d2B = B_r.dd;
}

QV_KERNEL void metric_s_at_rc(double r, double rc, double drc, double d2rc, Dynamics *dyn, double *A, double *B,
                              double *dA, double *d2A, double *dB, double *d2B) {
  metric_s_at_rc_impl(r, rc, drc, d2rc, dyn, A, B, dA, d2A, dB, d2B);
}

}  // namespace

QV_KERNEL void eob_metric_s(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A, double *dB, double *d2B) {
  double rc, drc, d2rc;
  centrifugal_radius(r, dyn, &rc, &drc, &d2rc);
  metric_s_at_rc(r, rc, drc, d2rc, dyn, A, B, dA, d2A, dB, d2B);
}

QV_KERNEL void eob_metric_s_first(double r, Dynamics *dyn, double *A, double *B, double *dA) {
  double rc, drc, d2rc;
  centrifugal_radius(r, dyn, &rc, &drc, &d2rc);
  metric_s_at_rc_impl(r, rc, drc, d2rc, dyn, A, B, dA, nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Gyro-gravitomagnetic functions and spinning Hamiltonian
// ---------------------------------------------------------------------------

namespace {

// Denominator coefficients of GS and GSs, fixed for a run (see eob_dyn_s_GS).
struct GGMCoefs {
  double c10, c20, c30, c02, c12, c04;
  double cs10, cs20, cs30, cs40, cs02, cs12, cs04;
};

void ggm_coefs_compute(double nu, double c3, GGMCoefs *c) {
  const double nu2 = nu * nu;
  c->c10 = 5. / 16. * nu;
  c->c20 = 51. / 8. * nu + 41. / 256. * nu2;
  c->c30 = nu * c3;
  c->c02 = 27. / 16. * nu;
  c->c12 = 12. * nu - 49. / 128. * nu2;
  c->c04 = -5. / 16. * nu + 169. / 256. * nu2;
  c->cs10 = 3. / 4. + nu / 2.;
  c->cs20 = 27. / 16. + 29. / 4. * nu + 3. / 8. * nu2;
  c->cs30 = nu * c3 + 135. / 32.;
  c->cs40 = 2835. / 256.;
  c->cs02 = 5. / 4. + 3. / 2. * nu;
  c->cs12 = 4. + 11. * nu - 7. / 8. * nu2;
  c->cs04 = 5. / 48. + 25. / 12. * nu + 3. / 8. * nu2;
}

// Partial derivatives, in uc and p, of w = 1/den with
// den = 1 + k10 uc + k20 uc^2 + k30 uc^3 + k40 uc^4 + k02 p^2 + k12 uc p^2 + k04 p^4.
struct InvDen {
  double w, w_uc, w_ucuc, w_p, w_p_by_p, w_pp, w_ppp, w_puc, w_pucuc, w_ppuc;
};

[[gnu::always_inline]] inline InvDen inverse_denominator(double uc, double p, double k10, double k20, double k30,
                                                         double k40, double k02, double k12, double k04) {
  const double uc2 = uc * uc, uc3 = uc2 * uc;
  const double p2 = p * p;
  const double den = 1. + k10 * uc + k20 * uc2 + k30 * uc3 + k40 * uc3 * uc + k02 * p2 + k12 * uc * p2 + k04 * p2 * p2;
  const double den_uc = k10 + 2. * k20 * uc + 3. * k30 * uc2 + 4. * k40 * uc3 + k12 * p2;
  const double den_ucuc = 2. * k20 + 6. * k30 * uc + 12. * k40 * uc2;
  const double den_p_by_p = 2. * k02 + 2. * k12 * uc + 4. * k04 * p2;
  const double den_p = den_p_by_p * p;
  const double den_pp = 2. * k02 + 2. * k12 * uc + 12. * k04 * p2;
  const double den_ppp = 24. * k04 * p;
  const double den_puc = 2. * k12 * p;
  const double den_ppuc = 2. * k12;

  const double w = 1. / den;
  const double w2 = w * w, w3 = w2 * w, w4 = w2 * w2;
  InvDen i;
  i.w = w;
  i.w_uc = -den_uc * w2;
  i.w_ucuc = -den_ucuc * w2 + 2. * den_uc * den_uc * w3;
  i.w_p = -den_p * w2;
  i.w_p_by_p = -den_p_by_p * w2;
  i.w_pp = -den_pp * w2 + 2. * den_p * den_p * w3;
  i.w_ppp = -den_ppp * w2 + 6. * den_p * den_pp * w3 - 6. * den_p * den_p * den_p * w4;
  i.w_puc = -den_puc * w2 + 2. * den_p * den_uc * w3;
  i.w_pucuc = 4. * den_puc * den_uc * w3 + 2. * den_p * den_ucuc * w3 - 6. * den_p * den_uc * den_uc * w4;
  i.w_ppuc = -den_ppuc * w2 + 2. * den_pp * den_uc * w3 + 4. * den_p * den_puc * w3 - 6. * den_p * den_p * den_uc * w4;
  return i;
}

// The 13 entries of one function G = g(uc) w(uc, p), g taken along rc(r),
// into ggm at the even (GS) or odd (GSs) offset.
[[gnu::always_inline]] inline void ggm_fill(double g, double g_uc, double g_ucuc, const InvDen &w, double duc_dr,
                                            double d2uc_dr2, double *ggm, int o) {
  const double duc2 = duc_dr * duc_dr;
  // d/dr = (d/duc) duc_dr and d2/dr2 = (d2/duc2) duc_dr^2 + (d/duc) d2uc_dr2 for each function of (uc, p).
  const double G_uc = g_uc * w.w + g * w.w_uc;
  const double G_ucuc = g_ucuc * w.w + 2. * g_uc * w.w_uc + g * w.w_ucuc;
  const double Gp_uc = g_uc * w.w_p + g * w.w_puc;
  const double Gp_ucuc = g_ucuc * w.w_p + 2. * g_uc * w.w_puc + g * w.w_pucuc;
  const double Gpp_uc = g_uc * w.w_pp + g * w.w_ppuc;

  ggm[0 + o] = w.w;
  ggm[2 + o] = g * w.w;
  ggm[4 + o] = g * w.w_p;
  ggm[6 + o] = G_uc * duc_dr;
  ggm[8 + o] = 0.;
  ggm[10 + o] = g * w.w_p_by_p;
  ggm[12 + o] = ggm[10 + o];
  ggm[14 + o] = G_ucuc * duc2 + G_uc * d2uc_dr2;
  ggm[16 + o] = g * w.w_pp;
  ggm[18 + o] = Gp_uc * duc_dr;
  ggm[20 + o] = g * w.w_ppp;
  ggm[22 + o] = Gp_ucuc * duc2 + Gp_uc * d2uc_dr2;
  ggm[24 + o] = Gpp_uc * duc_dr;
}

// The 26 entries of eob_dyn_s_GS. Inlined into the right-hand side's two
// callers, which read only a few of them, so that the compiler drops the
// others (the second derivatives, and on the circular orbit all but four).
[[gnu::always_inline]] inline void ggm_evaluate(double r, double rc, double drc_dr, double d2rc_dr2, double prstar,
                                                double nu, double cN3LO, double *ggm) {
  // The coefficients depend only on the run's nu and c3: computed once per run.
  GGMCoefs &c = thread_cache<GGMCoefs>();
  if (EOBPars->firstcall[FIRSTCALL_EOBDYNSGS]) {
    ggm_coefs_compute(nu, cN3LO, &c);
    EOBPars->firstcall[FIRSTCALL_EOBDYNSGS] = 0;
  }

  const double u = 1. / r, u2 = u * u, u3 = u2 * u;
  const double uc = 1. / rc, uc2 = uc * uc;
  const double duc_dr = -uc2 * drc_dr;
  const double d2uc_dr2 = 2. * uc2 * uc * drc_dr * drc_dr - uc2 * d2rc_dr2;

  const InvDen w = inverse_denominator(uc, prstar, c.c10, c.c20, c.c30, 0., c.c02, c.c12, c.c04);
  const InvDen ws = inverse_denominator(uc, prstar, c.cs10, c.cs20, c.cs30, c.cs40, c.cs02, c.cs12, c.cs04);

  // GS0 = 2 u uc^2 depends on r through u and uc: its uc-derivatives are taken along rc(r).
  const double GS0 = 2. * u * uc2;
  const double dGS0_duc = 4. * u * uc + 2. * u2 / drc_dr;
  const double d2GS0_duc2 = 4. * u + 4. * u2 / (uc * drc_dr) + 4. * u3 / (uc2 * drc_dr * drc_dr) +
                            2. * u2 * d2rc_dr2 / (uc2 * drc_dr * drc_dr * drc_dr);
  const double GSs0 = 1.5 * uc2 * uc;
  const double dGSs0_duc = 4.5 * uc2;
  const double d2GSs0_duc2 = 9. * uc;

  ggm_fill(GS0, dGS0_duc, d2GS0_duc2, w, duc_dr, d2uc_dr2, ggm, 0);
  ggm_fill(GSs0, dGSs0_duc, d2GSs0_duc2, ws, duc_dr, d2uc_dr2, ggm, 1);
}

}  // namespace

QV_KERNEL void eob_dyn_s_GS(double r, double rc, double drc_dr, double d2rc_dr2, double aK2, double prstar, double pph, double nu,
                  double chi1, double chi2, double X1, double X2, double cN3LO, double *ggm) {
  (void)aK2, (void)pph, (void)chi1, (void)chi2, (void)X1, (void)X2;
  ggm_evaluate(r, rc, drc_dr, d2rc_dr2, prstar, nu, cN3LO, ggm);
}

QV_KERNEL void eob_dyn_s_GS_first(double r, double rc, double drc_dr, double prstar, double nu, double cN3LO,
                                  double *ggm) {
  // The entries past 13 are computed into the local array only, so the
  // compiler drops their arithmetic.
  double all[26];
  ggm_evaluate(r, rc, drc_dr, 0., prstar, nu, cN3LO, all);
  std::copy(all, all + 14, ggm);
}

namespace {

QV_INLINE HamGGM ham_ggm(const double *ggm) {
  return {ggm[2], ggm[3], ggm[4], ggm[5], ggm[6], ggm[7], ggm[9], ggm[12], ggm[13]};
}

QV_INLINE void ham_s_core(const HamGGM &g, double nu, double rc, double drc_dr, double pphi, double prstar, double S,
                          double Sstar, double A, double dA, double *H, double *Heff, double *Heff_orb,
                          double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi, double *d2Heff_dprstar20) {
  const double z3 = 2. * nu * (4. - 3. * nu);
  const double pphi2 = pphi * pphi;
  const double prstar2 = prstar * prstar;
  const double prstar4 = prstar2 * prstar2;
  const double uc = 1. / rc;
  const double uc2 = uc * uc, uc3 = uc2 * uc;

  const double Q = 1. + pphi2 * uc2 + z3 * uc2 * prstar4;
  const double Heff_orb_ = sqrt(A * Q + prstar2);
  const double oHeff_orb = 1. / Heff_orb_;
  const double Heff_ = Heff_orb_ + pphi * (g.GS * S + g.GSs * Sstar);

  *Heff_orb = Heff_orb_;
  *Heff = Heff_;
  *H = sqrt(1. + 2. * nu * (Heff_ - 1.)) / nu;

  if (dHeff_dr) {
    *dHeff_dr = (Q * dA - 2. * A * uc3 * drc_dr * (pphi2 + z3 * prstar4)) * 0.5 * oHeff_orb +
                pphi * (g.dGS_dr * S + g.dGSs_dr * Sstar);
  }
  const double radial = oHeff_orb * (1. + 2. * A * uc2 * z3 * prstar2);
  if (dHeff_dprstar) *dHeff_dprstar = prstar * radial + pphi * (g.dGS_dprstar * S + g.dGSs_dprstar * Sstar);
  if (d2Heff_dprstar20) *d2Heff_dprstar20 = radial + pphi * (g.d2GS_dprstar20 * S + g.d2GSs_dprstar20 * Sstar);
  if (dHeff_dpphi) *dHeff_dpphi = A * pphi * uc2 * oHeff_orb + g.GS * S + Sstar * (g.GSs + pphi * g.dGSs_dpph);
}

}  // namespace

QV_KERNEL void eob_ham_s(double nu, double r, double rc, double drc_dr, double pphi, double prstar, double S,
                         double Sstar, double chi1, double chi2, double X1, double X2, double aK2, double c3, double A,
                         double dA, double *H, double *Heff, double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar,
                         double *dHeff_dpphi, double *d2Heff_dprstar20) {
  (void)chi1, (void)chi2, (void)X1, (void)X2, (void)aK2;
  double ggm[26];
  ggm_evaluate(r, rc, drc_dr, 0., prstar, nu, c3, ggm);
  ham_s_core(ham_ggm(ggm), nu, rc, drc_dr, pphi, prstar, S, Sstar, A, dA, H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar,
             dHeff_dpphi, d2Heff_dprstar20);
}

HamGGM eob_ham_s_ggm(const double *ggm) { return ham_ggm(ggm); }

QV_KERNEL void eob_ham_s_with_ggm(const HamGGM &g, double nu, double rc, double drc_dr, double pphi, double prstar,
                                  double S, double Sstar, double A, double dA, double *H, double *Heff,
                                  double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi,
                                  double *d2Heff_dprstar20) {
  ham_s_core(g, nu, rc, drc_dr, pphi, prstar, S, Sstar, A, dA, H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi,
             d2Heff_dprstar20);
}

// ---------------------------------------------------------------------------
// Equations of motion
// ---------------------------------------------------------------------------

namespace {

// What a right-hand side records with store set (the nonspinning one also
// records psi).
struct RhsRecord {
  double t, r, phi, pphi, prstar, Omg, Omg_orb, H, Heff, E, A, dA, d2A, B, dB, r_omega, v_phi, jhat, ddotr;
};

void store_rhs_record(Dynamics *dyn, const RhsRecord &s) {
  dyn->t = s.t;
  dyn->r = s.r;
  dyn->phi = s.phi;
  dyn->pphi = s.pphi;
  dyn->prstar = s.prstar;
  dyn->Omg = s.Omg;
  dyn->Omg_orb = s.Omg_orb;
  dyn->H = s.H;
  dyn->Heff = s.Heff;
  dyn->E = s.E;
  dyn->A = s.A;
  dyn->dA = s.dA;
  dyn->d2A = s.d2A;
  dyn->B = s.B;
  dyn->dB = s.dB;
  dyn->r_omega = s.r_omega;
  dyn->v_phi = s.v_phi;
  dyn->jhat = s.jhat;
  dyn->ddotr = s.ddotr;
}

// Kepler radius of the spinning dynamics, from the circular (prstar = 0)
// Hamiltonian at the centrifugal radius.
QV_KERNEL double kepler_radius_s(double r, double pphi, double rc, double drc, double A, double dA, Dynamics *dyn) {
  const double nu = dyn->nu;
  const double uc = 1. / rc, uc2 = uc * uc;

  double ggm[26];
  ggm_evaluate(r, rc, drc, 0., 0., nu, dyn->cN3LO, ggm);
  const double GS_0 = ggm[2], GSs_0 = ggm[3];
  const double dGS_dr_0 = ggm[6], dGSs_dr_0 = ggm[7];

  const double Heff_orb_0 = sqrt(A * (1. + pphi * pphi * uc2));
  const double Gtilde = GS_0 * dyn->S + GSs_0 * dyn->Sstar;
  const double dGtilde_dr = dGS_dr_0 * dyn->S + dGSs_dr_0 * dyn->Sstar;
  const double H0 = sqrt(1. + 2. * nu * (pphi * Gtilde + Heff_orb_0 - 1.));
  const double duc_dr = -uc2 * drc;
  const double psic = (duc_dr + dGtilde_dr * rc * sqrt(A / (pphi * pphi) + A * uc2) / A) / (-0.5 * dA);
  const double x = (1. / sqrt(rc * rc * rc * fabs(psic)) + Gtilde) / H0;
  const double cbrt_x = cbrt(x);
  return 1. / (cbrt_x * cbrt_x);  // x^(-2/3)
}

}  // namespace

QV_KERNEL int eob_dyn_rhs(double t, const double y[], double dy[], void *d) {
  Dynamics *dyn = static_cast<Dynamics *>(d);
  const double nu = dyn->nu;
  const double z3 = 2. * nu * (4. - 3. * nu);

  const double r = y[EOB_EVOLVE_RAD];
  const double phi = y[EOB_EVOLVE_PHI];
  const double prstar = y[EOB_EVOLVE_PRSTAR];
  const double pphi = y[EOB_EVOLVE_PPHI];
  const double u = 1. / r, u2 = u * u, u3 = u2 * u;
  const double prstar2 = prstar * prstar, prstar3 = prstar2 * prstar, prstar4 = prstar2 * prstar2;
  const double pphi2 = pphi * pphi;

  double A, B, dA, d2A, dB, d2B;
  eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);

  double H, Heff, dHeff_dr, dHeff_dprstar;
  eob_ham(nu, r, pphi, prstar, A, dA, &H, &Heff, &dHeff_dr, &dHeff_dprstar, nullptr);
  const double E = nu * H;
  const double sqrtAbyB = sqrt(A / B);
  const double divHE = 1. / (Heff * E);

  const double Omega = pphi * A * u2 * divHE;
  const double W = prstar + 2. * z3 * A * u2 * prstar3;
  const double rdot = sqrtAbyB * W * divHE;
  const double prstardot =
      -0.5 * sqrtAbyB * (dA * (1. + pphi2 * u2) - 2. * A * pphi2 * u3 + z3 * prstar4 * (dA * u2 - 2. * A * u3)) * divHE;

  // Kepler radius from the circular effective Hamiltonian.
  const double sqrtW = sqrt(A * (1. + pphi2 * u2));
  const double psi = 2. * (1. + 2. * nu * (sqrtW - 1.)) / (r * r * dA);
  const double r_omega = r * cbrt(psi);
  const double v_phi = Omega * r_omega;
  const double x = v_phi * v_phi;
  const double jhat = pphi / (r_omega * v_phi);

  // d2r/dt2 along the conservative flow in (r, prstar).
  const double K = nu / (E * E) + 1. / Heff;
  const double drdot_dr =
      sqrtAbyB * divHE * (2. * z3 * (dA * u2 - 2. * A * u3) * prstar3 + (0.5 * (dA / A - dB / B) - K * dHeff_dr) * W);
  const double drdot_dprstar = sqrtAbyB * divHE * (1. + 6. * z3 * A * u2 * prstar2 - K * W * dHeff_dprstar);
  const double ddotr = drdot_dr * rdot + drdot_dprstar * prstardot;

  const double pphidot = dyn->noflx ? 0. : eob_flx_Flux(x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, dyn);

  dy[EOB_EVOLVE_RAD] = rdot;
  dy[EOB_EVOLVE_PHI] = Omega;
  dy[EOB_EVOLVE_PRSTAR] = prstardot;
  dy[EOB_EVOLVE_PPHI] = pphidot;

  if (dyn->store) {
    store_rhs_record(
        dyn, {t, r, phi, pphi, prstar, Omega, Omega, H, Heff, E, A, dA, d2A, B, dB, r_omega, v_phi, jhat, ddotr});
    dyn->psi = psi;
  }
  return GSL_SUCCESS;
}

QV_KERNEL int eob_dyn_rhs_s(double t, const double y[], double dy[], void *d) {
  Dynamics *dyn = static_cast<Dynamics *>(d);
  const double nu = dyn->nu;

  const double r = y[EOB_EVOLVE_RAD];
  const double phi = y[EOB_EVOLVE_PHI];
  const double prstar = y[EOB_EVOLVE_PRSTAR];
  const double pphi = y[EOB_EVOLVE_PPHI];

  double rc, drc, d2rc;
  centrifugal_radius(r, dyn, &rc, &drc, &d2rc);
  const double uc = 1. / rc;

  double A, B, dA, d2A, dB, d2B;
  metric_s_at_rc(r, rc, drc, d2rc, dyn, &A, &B, &dA, &d2A, &dB, &d2B);

  double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
  eob_ham_s(nu, r, rc, drc, pphi, prstar, dyn->S, dyn->Sstar, dyn->chi1, dyn->chi2, dyn->X1, dyn->X2, dyn->aK2,
            dyn->cN3LO, A, dA, &H, &Heff, &Heff_orb, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi, &d2Heff_dprstar20);
  const double E = nu * H;
  const double ooH = 1. / E;
  const double sqrtAbyB = sqrt(A / B);

  const double Omega = dHeff_dpphi * ooH;
  const double rdot = sqrtAbyB * dHeff_dprstar * ooH;
  const double prstardot = -sqrtAbyB * dHeff_dr * ooH;
  const double ddotr = sqrtAbyB * d2Heff_dprstar20 * ooH * prstardot;

  const double r_omega = kepler_radius_s(r, pphi, rc, drc, A, dA, dyn);
  const double v_phi = Omega * r_omega;
  const double x = v_phi * v_phi;
  const double jhat = pphi / (r_omega * v_phi);

  const double pphidot = dyn->noflx ? 0. : eob_flx_Flux_s(x, Omega, r_omega, E, Heff, jhat, r, prstar, ddotr, dyn);

  dy[EOB_EVOLVE_RAD] = rdot;
  dy[EOB_EVOLVE_PHI] = Omega;
  dy[EOB_EVOLVE_PRSTAR] = prstardot;
  dy[EOB_EVOLVE_PPHI] = pphidot;

  if (dyn->store) {
    store_rhs_record(dyn, {t, r, phi, pphi, prstar, Omega, pphi * A * uc * uc / (E * Heff_orb), H, Heff, E, A, dA, d2A,
                           B, dB, r_omega, v_phi, jhat, ddotr});
  }
  return GSL_SUCCESS;
}

// Eccentric and hyperbolic orbits: the radial force always acts, and the
// eccentric flux leaves the time derivatives of r and Omega in the record
// on every call, whatever store says.
int eob_dyn_rhs_ecc(double t, const double y[], double dy[], void *d) {
  Dynamics *dyn = static_cast<Dynamics *>(d);
  const double nu = dyn->nu;

  const double r = y[EOB_EVOLVE_RAD];
  const double phi = y[EOB_EVOLVE_PHI];
  const double prstar = y[EOB_EVOLVE_PRSTAR];
  const double pphi = y[EOB_EVOLVE_PPHI];

  double A, B, dA, d2A, dB, d2B;
  double rc, drc, d2rc;
  double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
  if (dyn->use_spins) {
    centrifugal_radius(r, dyn, &rc, &drc, &d2rc);
    metric_s_at_rc(r, rc, drc, d2rc, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_ham_s(nu, r, rc, drc, pphi, prstar, dyn->S, dyn->Sstar, dyn->chi1, dyn->chi2, dyn->X1, dyn->X2, dyn->aK2,
              dyn->cN3LO, A, dA, &H, &Heff, &Heff_orb, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi, &d2Heff_dprstar20);
  } else {
    eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    eob_ham(nu, r, pphi, prstar, A, dA, &H, &Heff, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi);
    rc = r;
    drc = 1.;
    d2rc = 0.;
    Heff_orb = Heff;
    d2Heff_dprstar20 = 1. / Heff;
  }
  (void)drc, (void)d2rc;
  const double uc = 1. / rc;
  const double E = nu * H;
  const double ooH = 1. / E;
  const double sqrtAbyB = sqrt(A / B);

  const double Omega = dHeff_dpphi * ooH;
  const double rdot = sqrtAbyB * dHeff_dprstar * ooH;
  const double prstardot_0 = -sqrtAbyB * dHeff_dr * ooH;
  const double ddotr = prstardot_0 * d2Heff_dprstar20 * sqrtAbyB * ooH;

  const double r_omega = eob_dyn_get_romg(r, prstar, pphi, dyn);
  const double v_phi = Omega * r_omega;
  const double x = v_phi * v_phi;
  const double jhat = pphi / (r_omega * v_phi);

  double Fphi = 0., Fr = 0.;
  eob_flx_Flux_ecc(x, Omega, r_omega, E, Heff, jhat, r, prstar, pphi, rdot, ddotr, &Fphi, &Fr, dyn);

  dy[EOB_EVOLVE_RAD] = rdot;
  dy[EOB_EVOLVE_PHI] = Omega;
  dy[EOB_EVOLVE_PRSTAR] = prstardot_0 + sqrtAbyB * Fr;
  dy[EOB_EVOLVE_PPHI] = dyn->noflx ? 0. : Fphi;

  if (dyn->store) {
    // Without spins Omg_orb is Omega itself.
    const double Omg_orb = dyn->use_spins ? pphi * A * uc * uc / (E * Heff_orb) : Omega;
    store_rhs_record(
        dyn, {t, r, phi, pphi, prstar, Omega, Omg_orb, H, Heff, E, A, dA, d2A, B, dB, r_omega, v_phi, jhat, ddotr});
  }
  return GSL_SUCCESS;
}

double eob_dyn_get_romg(double r, double prstar, double pphi, Dynamics *dyn) {
  (void)prstar;  // the Kepler radius is taken on the circular orbit
  if (dyn->use_spins) {
    double rc, drc, d2rc;
    centrifugal_radius(r, dyn, &rc, &drc, &d2rc);
    double A, B, dA, d2A, dB, d2B;
    metric_s_at_rc(r, rc, drc, d2rc, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
    return kepler_radius_s(r, pphi, rc, drc, A, dA, dyn);
  }
  double A, B, dA, d2A, dB, d2B;
  eob_metric(r, dyn, &A, &B, &dA, &d2A, &dB, &d2B);
  const double Heff_orb = sqrt(A * (1. + pphi * pphi / (r * r)));
  const double psi = 2. * (1. + 2. * dyn->nu * (Heff_orb - 1.)) / (r * r * dA);
  return r * cbrt(psi);
}

// ---------------------------------------------------------------------------
// Light ring and last stable orbit
// ---------------------------------------------------------------------------

namespace {

// A and its first two u-derivatives from the nonspinning metric.
void metric_u_derivatives(double r, void *params, double *A, double *A_u, double *A_uu) {
  double B, dA, d2A, dB, d2B;
  eob_metric(r, static_cast<Dynamics *>(params), A, &B, &dA, &d2A, &dB, &d2B);
  const double r2 = r * r;
  *A_u = -r2 * dA;
  *A_uu = r2 * r2 * d2A + 2. * r2 * r * dA;
}

// Brent search of f on [x_lo, x_hi]; writes the last estimate (0 if not
// finite, or if the interval does not bracket a root).
int adiabatic_root(double (*f)(double, void *), Dynamics *dyn, double x_lo, double x_hi, double *root) {
  constexpr int max_iter = 200;
  constexpr double epsabs = 0.;
  constexpr double epsrel = 1e-10;

  *root = 0.;
  gsl_root_fsolver *s = gsl_root_fsolver_alloc(gsl_root_fsolver_brent);
  if (!s) errorexit(__FILE__, __LINE__, "out of memory allocating the root finder");
  gsl_function F;
  F.function = f;
  F.params = dyn;
  const int set = gsl_root_fsolver_set(s, &F, x_lo, x_hi);
  if (set != GSL_SUCCESS) {
    // GSL_EINVAL: same sign at both ends; otherwise the function is not finite there.
    gsl_root_fsolver_free(s);
    return set == GSL_EINVAL ? ROOT_ERRORS_BRACKET : ROOT_ERRORS_NOSUCC;
  }

  int iter = 0;
  int status;
  double x = 0.;
  do {
    iter++;
    status = gsl_root_fsolver_iterate(s);
    x = gsl_root_fsolver_root(s);
    if (status != GSL_SUCCESS) break;  // the function was not finite inside the bracket
    status = gsl_root_test_interval(gsl_root_fsolver_x_lower(s), gsl_root_fsolver_x_upper(s), epsabs, epsrel);
  } while (status == GSL_CONTINUE && iter < max_iter);
  gsl_root_fsolver_free(s);

  *root = std::isfinite(x) ? x : 0.;
  if (status == GSL_SUCCESS) return ROOT_ERRORS_NO;
  if (status == GSL_CONTINUE && iter == max_iter) return ROOT_ERRORS_MAXITS;
  return ROOT_ERRORS_NOSUCC;
}

}  // namespace

double eob_dyn_fLR(double r, void *params) {
  double A, A_u, A_uu;
  metric_u_derivatives(r, params, &A, &A_u, &A_uu);
  const double u = 1. / r;
  // d(u^2 A)/du = 0
  return A + 0.5 * u * A_u;
}

double eob_dyn_fLSO(double r, void *params) {
  double A, A_u, A_uu;
  metric_u_derivatives(r, params, &A, &A_u, &A_uu);
  const double u = 1. / r, u2 = u * u;
  // Stationary circular angular momentum: A_u (u^2 A)'' - A_uu (u^2 A)' = 0
  return A_u * (2. * A + 4. * u * A_u + u2 * A_uu) - A_uu * (2. * u * A + u2 * A_u);
}

int eob_dyn_adiabLR(Dynamics *dyn, double *rLR) {
  double lo = 1.8, hi = 3.1;
  if (dyn->use_tidal) {
    if (EOBPars->use_tidal == TIDES_QUORVELIN_BHNS) {
      lo = 1.8, hi = 5.6;
    } else {
      lo = 2.1, hi = 5.9;
    }
  }
  return adiabatic_root(eob_dyn_fLR, dyn, lo, hi, rLR);
}

int eob_dyn_adiabLSO(Dynamics *dyn, double *rLSO) {
  const double lo = 4.5;
  const double hi = dyn->use_tidal ? 36. : 6.2;
  return adiabatic_root(eob_dyn_fLSO, dyn, lo, hi, rLSO);
}
