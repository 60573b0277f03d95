// The reduced-order model's evaluation (EOBRun_module's private _RomTables),
// the work of quorvelins.rom.generate after its argument checks.
//
// Done in numpy, an evaluation on a few thousand frequencies was a dozen
// array passes and as many Python calls, with libm's sine and cosine per
// frequency; here it is one call with the interpreter lock released. The
// steps are the numpy evaluation's (rom.py keeps it, as the reference), with
// three differences in rounding only: the basis vectors are summed in another
// order, a division became a product, and exp, log, sin and cos are the
// kernels below, written so that the compiler vectorises the loops that call
// them (libm's are scalar calls). They are accurate to about one unit in the
// last place, as numpy's own vectorised exp and log are (which differ from
// libm's by as much).
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "QuorvelinS.h"

namespace py = pybind11;
using namespace pybind11::literals;

// The loops are built for AVX-512 and AVX2 besides the baseline, chosen at run
// time; with no fused products every clone gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QUORVELINS_NO_CLONES)
#define QV_ROM_KERNEL __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define QV_ROM_KERNEL
#endif

namespace {

using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;
using u64 = std::uint64_t;

// ---- Elementary functions ------------------------------------------------------------
// Branch-free and without calls, so that a loop over them vectorises. Their
// domains are what the evaluation feeds them; the callers send anything else
// to libm.

constexpr double kShift = 0x1.8p52;  // x + kShift - kShift rounds x to an integer, |x| < 2^51

QV_INLINE double as_double(u64 b) { return std::bit_cast<double>(b); }
QV_INLINE u64 as_bits(double x) { return std::bit_cast<u64>(x); }

// e^x for |x| <= 700: x = n ln2 + r (ln2 in two parts, the first exact in
// products with n), e^r by its Taylor series to r^13 (|r| <= 0.35: the
// remainder is below 1e-17 of the sum), times 2^n put in the exponent bits.
QV_INLINE double exp_kernel(double x) {
  constexpr double inv_ln2 = 1.4426950408889634;
  constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  const double t = x * inv_ln2 + kShift;
  const double n = t - kShift;
  const double r = (x - n * ln2_hi) - n * ln2_lo;
  double p = 1.0 / 6227020800.0;
  p = 1.0 / 479001600.0 + r * p;
  p = 1.0 / 39916800.0 + r * p;
  p = 1.0 / 3628800.0 + r * p;
  p = 1.0 / 362880.0 + r * p;
  p = 1.0 / 40320.0 + r * p;
  p = 1.0 / 5040.0 + r * p;
  p = 1.0 / 720.0 + r * p;
  p = 1.0 / 120.0 + r * p;
  p = 1.0 / 24.0 + r * p;
  p = 1.0 / 6.0 + r * p;
  p = 0.5 + r * p;
  const double e = 1.0 + (r + r * (r * p));
  const u64 k = as_bits(t) - as_bits(kShift);  // n, two's complement
  return e * as_double((k + 1023) << 52);
}

// ln x for positive normal x: x = 2^k z with z in [sqrt(1/2), sqrt(2)),
// f = z - 1, s = f / (2 + f) and ln(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)),
// R the series of 2 atanh(s) - 2 s to s^22 (|s| <= 0.172: remainder below 1e-18).
QV_INLINE double log_kernel(double x) {
  constexpr u64 sqrt_half = 0x3fe6a09e667f3bcdULL, one = 0x3ff0000000000000ULL;
  constexpr double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
  const u64 ix = as_bits(x);
  const u64 tmp = ix + (one - sqrt_half);            // positive for every positive x
  const u64 top = tmp & 0xfff0000000000000ULL;        // (k + 1023) << 52
  const double z = as_double(ix - top + one);         // x / 2^k
  const double k = as_double((top >> 52) | 0x4330000000000000ULL) - (0x1p52 + 1023.0);
  const double f = z - 1.0;
  const double s = f / (2.0 + f);
  const double w = s * s;
  double R = 2.0 / 23.0;
  R = 2.0 / 21.0 + w * R;
  R = 2.0 / 19.0 + w * R;
  R = 2.0 / 17.0 + w * R;
  R = 2.0 / 15.0 + w * R;
  R = 2.0 / 13.0 + w * R;
  R = 2.0 / 11.0 + w * R;
  R = 2.0 / 9.0 + w * R;
  R = 2.0 / 7.0 + w * R;
  R = 2.0 / 5.0 + w * R;
  R = 2.0 / 3.0 + w * R;
  R = w * R;
  const double hfsq = 0.5 * f * f;
  return k * ln2_hi - ((hfsq - (s * (hfsq + R) + k * ln2_lo)) - f);
}

// sin and cos of r for |r| <= 4: r = j pi/2 + y (pi/2 in two parts, the first
// exact in products with j), |y| <= pi/4, the Taylor series of sin to y^17 and
// of cos to y^16 (remainders below 1e-19), then the quadrant's swap and signs.
QV_INLINE void sincos_kernel(double r, double &sin_out, double &cos_out) {
  constexpr double two_over_pi = 6.36619772367581382433e-01;
  constexpr double pio2_hi = 1.57079632673412561417e+00, pio2_lo = 6.07710050650619224932e-11;
  const double t = r * two_over_pi + kShift;
  const double j = t - kShift;
  const double y = (r - j * pio2_hi) - j * pio2_lo;
  const double z = y * y;
  double ps = 1.0 / 355687428096000.0;
  ps = -1.0 / 1307674368000.0 + z * ps;
  ps = 1.0 / 6227020800.0 + z * ps;
  ps = -1.0 / 39916800.0 + z * ps;
  ps = 1.0 / 362880.0 + z * ps;
  ps = -1.0 / 5040.0 + z * ps;
  ps = 1.0 / 120.0 + z * ps;
  ps = -1.0 / 6.0 + z * ps;
  const double s = y + y * (z * ps);
  double pc = 1.0 / 20922789888000.0;
  pc = -1.0 / 87178291200.0 + z * pc;
  pc = 1.0 / 479001600.0 + z * pc;
  pc = -1.0 / 3628800.0 + z * pc;
  pc = 1.0 / 40320.0 + z * pc;
  pc = -1.0 / 720.0 + z * pc;
  pc = 1.0 / 24.0 + z * pc;
  const double hz = 0.5 * z, w = 1.0 - hz;
  const double c = w + (((1.0 - w) - hz) + (z * z) * pc);
  const u64 q = as_bits(t) - as_bits(kShift);  // j, two's complement: its low bits are j mod 4
  const u64 swap = 0 - (q & 1);
  const u64 sb = as_bits(s), cb = as_bits(c);
  sin_out = as_double(((sb & ~swap) | (cb & swap)) ^ ((q & 2) << 62));
  cos_out = as_double(((cb & ~swap) | (sb & swap)) ^ (((q + 1) & 2) << 62));
}

// The elementary functions over arrays, for their tests against libm.
QV_ROM_KERNEL void exp_array(const double *__restrict x, double *__restrict out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = exp_kernel(x[i]);
}
QV_ROM_KERNEL void log_array(const double *__restrict x, double *__restrict out, size_t n) {
  for (size_t i = 0; i < n; i++) out[i] = log_kernel(x[i]);
}
QV_ROM_KERNEL void sincos_array(const double *__restrict x, double *__restrict s, double *__restrict c, size_t n) {
  for (size_t i = 0; i < n; i++) sincos_kernel(x[i], s[i], c[i]);
}

// ---- The model's pieces ----------------------------------------------------------------

constexpr double kTwoPi = 2.0 * Pi;
constexpr double kPnCut = 0.004;  // rom.PN_CUT
constexpr double kTailPower = 10.0 / 3.0;

// rom.PostNewtonian: the 3.5PN stationary phase, a quadratic in ln f above the cut.
struct PostNewtonian {
  double p2, p3, p4, p5, p6, p6l, p7;
  double pref, value_cut, d1, d2;

  PostNewtonian(double nu, const std::array<double, 7> &c)
      : p2(c[0]), p3(c[1]), p4(c[2]), p5(c[3]), p6(c[4]), p6l(c[5]), p7(c[6]) {
    pref = 3.0 / (128.0 * nu);
    const double vc = std::pow(Pi * kPnCut, 1.0 / 3.0);
    double t0, t1;
    series(vc, t0, t1);
    const int ks[5] = {0, 2, 3, 4, 7};
    const double cs[5] = {1.0, p2, p3, p4, p7};
    double t2 = 0.0;
    for (int m = 0; m < 5; m++)
      t2 += static_cast<double>((ks[m] - 5) * (ks[m] - 6)) * cs[m] * std::pow(vc, static_cast<double>(ks[m] - 7));
    t2 = t2 - 3 * p5 / std::pow(vc, 2.0) + p6l / vc;
    value_cut = pref * t0;
    d1 = pref * t1 * vc / 3.0;
    d2 = pref * (t2 * vc * vc + t1 * vc) / 9.0;
  }

  void series(double v, double &t0, double &t1) const {
    const int ks[5] = {0, 2, 3, 4, 7};
    const double cs[5] = {1.0, p2, p3, p4, p7};
    const double lv = std::log(v), l4 = std::log(4.0);
    double a = 0.0, b = 0.0;
    for (int m = 0; m < 5; m++) {
      a += cs[m] * std::pow(v, static_cast<double>(ks[m] - 5));
      b += static_cast<double>(ks[m] - 5) * cs[m] * std::pow(v, static_cast<double>(ks[m] - 6));
    }
    t0 = a + p5 * (1 + 3 * lv) + (p6 + p6l * (lv + l4)) * v;
    t1 = b + 3 * p5 / v + p6 + p6l * (lv + l4 + 1);
  }

  double value(double mf) const {
    if (mf > kPnCut) {
      const double x = std::log(mf / kPnCut);
      return value_cut + x * (d1 + 0.5 * d2 * x);
    }
    double t0, t1;
    series(std::pow(Pi * mf, 1.0 / 3.0), t0, t1);
    return pref * t0;
  }

  double slope(double mf) const {
    if (mf > kPnCut) return d1 + d2 * std::log(mf / kPnCut);
    const double v = std::pow(Pi * mf, 1.0 / 3.0);
    double t0, t1;
    series(v, t0, t1);
    return pref * t1 * v / 3.0;
  }
};

// rom._cubic_basis: the first coefficient index and the four nonzero cubic
// B-splines at x (clamped to the knots' span).
int cubic_basis(const std::vector<double> &knots, double x, double N[4]) {
  const int n = static_cast<int>(knots.size()) - 4;
  x = std::min(std::max(x, knots[3]), knots[n]);
  int i = static_cast<int>(std::upper_bound(knots.begin(), knots.end(), x) - knots.begin()) - 1;
  i = std::min(std::max(i, 3), n - 1);
  double left[4] = {0, 0, 0, 0}, right[4] = {0, 0, 0, 0};
  N[0] = 1.0;
  N[1] = N[2] = N[3] = 0.0;
  for (int j = 1; j < 4; j++) {
    left[j] = x - knots[i + 1 - j];
    right[j] = knots[i + j] - x;
    double saved = 0.0;
    for (int r = 0; r < j; r++) {
      const double temp = N[r] / (right[r + 1] + left[j - r]);
      N[r] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    N[j] = saved;
  }
  return i - 3;
}

// c[4 s .. 4 s + 3] = sum_k w_k poly[i_s, k, 0..3] for the intervals i_s listed, poly laid out
// (interval, vector, 4): each interval's coefficients are contiguous, and sixteen partial sums
// keep the additions' latency out of the loop.
QV_ROM_KERNEL void combine(const double *__restrict w, const double *__restrict poly, size_t K,
                           const size_t *__restrict intervals, size_t count, double *__restrict c) {
  for (size_t s = 0; s < count; s++) {
    const double *__restrict block = poly + intervals[s] * 4 * K;
    double acc[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    size_t k = 0;
    for (; k + 4 <= K; k += 4)
      for (int u = 0; u < 4; u++)
        for (int m = 0; m < 4; m++) acc[4 * u + m] += w[k + u] * block[4 * (k + u) + m];
    for (; k < K; k++)
      for (int m = 0; m < 4; m++) acc[m] += w[k] * block[4 * k + m];
    for (int m = 0; m < 4; m++) c[4 * s + m] = (acc[m] + acc[4 + m]) + (acc[8 + m] + acc[12 + m]);
  }
}

// ln(M f) of the frequencies, M f itself kept.
QV_ROM_KERNEL void log_frequencies(const double *__restrict f, double m, double *__restrict mf, double *__restrict x,
                               size_t n) {
  for (size_t j = 0; j < n; j++) {
    mf[j] = f[j] * m;
    x[j] = log_kernel(mf[j]);
  }
}

// Both residuals' cubics on one node interval.
QV_ROM_KERNEL void cubics(const double *__restrict x, double node, const double *__restrict c, double *__restrict amp,
                      double *__restrict psi, size_t n) {
  const double a0 = c[0], a1 = c[1], a2 = c[2], a3 = c[3], q0 = c[4], q1 = c[5], q2 = c[6], q3 = c[7];
  for (size_t j = 0; j < n; j++) {
    const double dx = x[j] - node;
    amp[j] = a0 + dx * (a1 + dx * (a2 + dx * a3));
    psi[j] = q0 + dx * (q1 + dx * (q2 + dx * q3));
  }
}

// psi += the post-Newtonian phase (rom.PostNewtonian.phase): the series on the first `below`
// frequencies (M f up to the cut), the quadratic in ln f on the others.
QV_ROM_KERNEL void add_pn_phase(const PostNewtonian &pn, const double *__restrict x, double *__restrict psi,
                                size_t below, size_t n) {
  const double ln_cut = std::log(kPnCut), ln_pi = std::log(Pi), l4 = std::log(4.0);
  const double pref = pn.pref, p2 = pn.p2, p3 = pn.p3, p4 = pn.p4, p5 = pn.p5, p6 = pn.p6, p6l = pn.p6l,
               p7 = pn.p7, vcut = pn.value_cut, d1 = pn.d1, hd2 = 0.5 * pn.d2;
  for (size_t j = 0; j < below; j++) {
    const double xj = x[j];
    const double lv = ((xj < ln_cut ? xj : ln_cut) + ln_pi) * (1.0 / 3.0);
    const double v = exp_kernel(lv);
    const double v2 = v * v;
    const double v5 = v2 * v2 * v;
    psi[j] += (pref / v5) * (1 + v2 * (p2 + v * (p3 + v * p4)) +
                             v5 * (p5 * (1 + 3 * lv) + v * (p6 + p6l * (lv + l4) + p7 * v)));
  }
  for (size_t j = below; j < n; j++) {
    const double u = x[j] - ln_cut;
    psi[j] += vcut + u * (d1 + hd2 * u);
  }
}

// Above the last node: the amplitude falling as f^(-10/3), the phase linear. False if an
// exponent left the kernel's range (the caller redoes those points with libm).
QV_ROM_KERNEL bool tail(const double *__restrict mf, const double *__restrict x, double x_top, double mf_top,
                    double amp_top, double phase_top, double slope_top, double *__restrict amp,
                    double *__restrict psi, size_t n) {
  const double power = 7.0 / 6.0 - kTailPower;
  u64 bad = 0;
  for (size_t j = 0; j < n; j++) {
    const double e = power * (x[j] - x_top);
    bad |= static_cast<u64>(!(std::fabs(e) <= 700.0));
    amp[j] = amp_top * exp_kernel(e);
    psi[j] = phase_top + slope_top * (mf[j] - mf_top);
  }
  return bad == 0;
}

// The (2,2)'s G = amp exp(-i psi) in strain, and h+, hx, h_2,-2 as the front's real-linear map
// of it. False if an argument left the kernels' range (the caller redoes those points).
struct Outputs {
  std::complex<double> plus, cross, mode;  // the maps' factors
};

QV_ROM_KERNEL bool strain(const double *__restrict x, const double *__restrict amp, const double *__restrict psi,
                      double sqrt_nu, double scale, Outputs o, double *__restrict hp, double *__restrict hc,
                      double *__restrict h22, size_t n) {
  scale /= sqrt_nu;  // one rounding apart from numpy's order
  const double pr = o.plus.real(), pi = o.plus.imag(), cr = o.cross.real(), ci = o.cross.imag(),
               rr = o.mode.real(), ri = o.mode.imag();
  const double npi = -pi, nci = -ci, nri = -ri;
  const double power = -7.0 / 6.0, inv_two_pi = 1.0 / kTwoPi;
  u64 bad = 0;
  for (size_t j = 0; j < n; j++) {
    const double e = power * x[j];
    const double y = psi[j] * inv_two_pi;
    bad |= static_cast<u64>(!((std::fabs(e) <= 700.0) & (std::fabs(y) < 0x1p50)));
    const double a = amp[j] * exp_kernel(e) * scale;
    const double r = psi[j] - kTwoPi * ((y + kShift) - kShift);
    double s, c;
    sincos_kernel(r, s, c);
    const double gr = a * c, gi = -(a * s);
    // Sums only (the imaginary factors negated, exactly): an alternating difference and sum is
    // what GCC's block vectoriser fuses into a multiply-add, in one clone and not the others.
    hp[2 * j] = pr * gr + npi * gi;
    hp[2 * j + 1] = pr * gi + pi * gr;
    hc[2 * j] = cr * gr + nci * gi;
    hc[2 * j + 1] = cr * gi + ci * gr;
    h22[2 * j] = rr * gr + nri * gi;
    h22[2 * j + 1] = rr * gi + ri * gr;
  }
  return bad == 0;
}

// One point of strain() with libm, for arguments beyond the kernels' range.
void strain_libm(double x, double amp, double psi, double sqrt_nu, double scale, const Outputs &o,
                 std::complex<double> &hp, std::complex<double> &hc, std::complex<double> &h22) {
  const double a = amp * std::exp(-7.0 / 6.0 * x) * (scale / sqrt_nu);
  if (a == 0.0) {  // a vanishing amplitude, whatever the phase (which may be no number that far out)
    hp = hc = h22 = 0.0;
    return;
  }
  const double r = psi - kTwoPi * std::nearbyint(psi * (1.0 / kTwoPi));
  const std::complex<double> g(a * std::cos(r), -(a * std::sin(r)));
  const auto mul = [&](std::complex<double> f) {
    return std::complex<double>(f.real() * g.real() - f.imag() * g.imag(), f.real() * g.imag() + f.imag() * g.real());
  };
  hp = mul(o.plus);
  hc = mul(o.cross);
  h22 = mul(o.mode);
}

// The built data, referenced (never copied) from the RomData arrays.
class RomTables {
 public:
  RomTables(Samples lnf, Samples amp_poly, Samples phase_poly, Samples coef, Samples kx, Samples ky, Samples kz)
      : coef_(std::move(coef)) {
    if (lnf.ndim() != 1 || lnf.shape(0) < 2) throw py::value_error("lnf must hold at least two nodes");
    nodes_ = static_cast<size_t>(lnf.shape(0));
    for (const Samples *p : {&amp_poly, &phase_poly})
      if (p->ndim() != 3 || static_cast<size_t>(p->shape(1)) != nodes_ - 1 || p->shape(2) != 4)
        throw py::value_error("a basis must be an array (vectors, nodes - 1, 4)");
    ka_ = static_cast<size_t>(amp_poly.shape(0));
    kp_ = static_cast<size_t>(phase_poly.shape(0));
    for (auto [src, dst] : {std::pair{&kx, &knots_[0]}, std::pair{&ky, &knots_[1]}, std::pair{&kz, &knots_[2]}}) {
      if (src->ndim() != 1 || src->shape(0) < 8) throw py::value_error("knots must hold at least 8 values");
      dst->assign(src->data(), src->data() + src->shape(0));
    }
    if (coef_.ndim() != 4 || static_cast<size_t>(coef_.shape(3)) != ka_ + kp_)
      throw py::value_error("coef must be an array (nx, ny, nz, amplitude + phase vectors)");
    for (int a = 0; a < 3; a++)
      if (static_cast<size_t>(coef_.shape(a)) != knots_[a].size() - 4)
        throw py::value_error("coef's grid does not match the knots");
    node_.assign(lnf.data(), lnf.data() + nodes_);
    // Each node interval's coefficients of every basis vector side by side: an evaluation
    // reads only the intervals its frequencies fall in, each one contiguous.
    for (auto [src, K, dst] :
         {std::tuple{&amp_poly, ka_, &amp_by_interval_}, std::tuple{&phase_poly, kp_, &phase_by_interval_}}) {
      const double *p = src->data();
      dst->resize(K * 4 * (nodes_ - 1));
      for (size_t k = 0; k < K; k++)
        for (size_t i = 0; i + 1 < nodes_; i++)
          for (size_t m = 0; m < 4; m++) (*dst)[(i * K + k) * 4 + m] = p[(k * (nodes_ - 1) + i) * 4 + m];
    }
    mf_top_ = std::exp(node_.back());
  }

  // h+, hx and h_2,-2 at the frequencies (zero below f_lower); see rom.generate.
  py::tuple evaluate(double q, double chi1, double chi2, double nu, std::array<double, 7> pn_coefficients, double m,
                     double f_lower, double f_ref, double inclination, double coa_phase, double strain_scale,
                     Samples frequencies) const {
    if (frequencies.ndim() != 1) throw py::value_error("frequencies must be one-dimensional");
    const size_t n = static_cast<size_t>(frequencies.shape(0));
    py::array_t<std::complex<double>> hp(n), hc(n), h22(n);
    const double *f = frequencies.data();
    double *php = reinterpret_cast<double *>(hp.mutable_data());
    double *phc = reinterpret_cast<double *>(hc.mutable_data());
    double *ph22 = reinterpret_cast<double *>(h22.mutable_data());
    {
      py::gil_scoped_release nogil;
      run(q, chi1, chi2, nu, pn_coefficients, m, f_lower, f_ref, inclination, coa_phase, strain_scale, f, n, php,
          phc, ph22);
    }
    return py::make_tuple(hp, hc, h22);
  }

 private:
  Samples coef_;  // (nx, ny, nz, amplitude + phase vectors), the caller's array
  std::array<std::vector<double>, 3> knots_;
  std::vector<double> node_;
  std::vector<double> amp_by_interval_, phase_by_interval_;  // (interval, vector, 4)
  size_t nodes_ = 0, ka_ = 0, kp_ = 0;
  double mf_top_ = 0.0;

  // The residual's value and ln f derivative in node interval i at offset dx (rom._Spectrum._row).
  static void row(const double *w, const double *poly, size_t K, size_t i, double dx, double &value,
                  double &slope) {
    double c[4];
    combine(w, poly, K, &i, 1, c);
    value = c[0] + dx * (c[1] + dx * (c[2] + dx * c[3]));
    slope = c[1] + dx * (2 * c[2] + 3 * c[3] * dx);
  }

  size_t interval_of(double x) const {
    const long i = static_cast<long>(std::upper_bound(node_.begin(), node_.end(), x) - node_.begin()) - 1;
    return static_cast<size_t>(std::min(std::max(i, 0L), static_cast<long>(nodes_) - 2));
  }

  void run(double q, double chi1, double chi2, double nu, const std::array<double, 7> &pn_coefficients, double m,
           double f_lower, double f_ref, double inclination, double coa_phase, double strain_scale, const double *f,
           size_t n, double *hp, double *hc, double *h22) const {
    // The basis weights at the binary: tensor-product cubic B-splines over (ln q, chi1, chi2).
    double bx[4], by[4], bz[4];
    const size_t i0 = static_cast<size_t>(cubic_basis(knots_[0], std::log(q), bx));
    const size_t j0 = static_cast<size_t>(cubic_basis(knots_[1], chi1, by));
    const size_t k0 = static_cast<size_t>(cubic_basis(knots_[2], chi2, bz));
    const size_t K = ka_ + kp_, ny = knots_[1].size() - 4, nz = knots_[2].size() - 4;
    std::vector<double> w(K, 0.0);
    const double *coef = coef_.data();
    for (int a = 0; a < 4; a++)
      for (int b = 0; b < 4; b++)
        for (int c = 0; c < 4; c++) {
          const double t = bx[a] * by[b] * bz[c];
          const double *block = coef + (((i0 + a) * ny + (j0 + b)) * nz + (k0 + c)) * K;
          for (size_t k = 0; k < K; k++) w[k] += t * block[k];
        }
    const double *wa = w.data(), *wp = w.data() + ka_;
    const PostNewtonian pn(nu, pn_coefficients);

    // The continuation above the last node starts from the values there.
    const size_t last_interval = nodes_ - 2;
    const double h = node_[nodes_ - 1] - node_[nodes_ - 2];
    double amp_top, unused, p_top, dp_top;
    row(wa, amp_by_interval_.data(), ka_, last_interval, h, amp_top, unused);
    row(wp, phase_by_interval_.data(), kp_, last_interval, h, p_top, dp_top);
    const double phase_top = p_top + pn.value(mf_top_);
    const double slope_top = (dp_top + pn.slope(mf_top_)) / mf_top_;

    // The orientation: the (2,2) phase at f_ref from Psi and t(f) = Psi' / 2 pi (rom._Reading),
    // the observer at azimuth pi/2 - coa_phase.
    const auto phase_at = [&](double fr) {
      const double mf = fr * m;
      double psi, slope;
      if (mf >= mf_top_) {
        psi = phase_top + slope_top * (mf - mf_top_);
        slope = slope_top;
      } else {
        const double x = std::log(mf);
        const size_t i = interval_of(x);
        double p, dp;
        row(wp, phase_by_interval_.data(), kp_, i, x - node_[i], p, dp);
        psi = p + pn.value(mf);
        slope = (dp + pn.slope(mf)) / mf;
      }
      const double t = slope / kTwoPi;
      return kTwoPi * mf * t - psi - 0.25 * Pi;
    };
    const double alpha = 0.5 * (phase_at(f_ref == f_lower ? f_lower : f_ref) + Pi);
    const double azimuth = 0.5 * Pi - coa_phase;
    // The front's sum (its _polarizations) read on the samples h_22 = 1 and -i.
    double y, ym, im;
    spinsphericalharm(&y, &im, -2, 2, 2, 0., inclination);
    spinsphericalharm(&ym, &im, -2, 2, -2, 0., inclination);
    const double wpl = y + ym, wcr = y - ym;
    const double cw = std::cos(2 * azimuth), sw = std::sin(2 * azimuth);
    double unit_p[2], unit_c[2], r_re = 0, r_im = 0;
    const double unit_phase[2] = {0.0, 0.5 * Pi};
    for (int s = 0; s < 2; s++) {
      const double ps = unit_phase[s] - 2 * alpha;
      const double c = std::cos(ps), sn = std::sin(ps);
      unit_p[s] = wpl * 1.0 * (c * cw + sn * sw);
      unit_c[s] = wcr * 1.0 * (sn * cw - c * sw);
      if (s == 0) r_re = c, r_im = sn;
    }
    // h+ = conj(c+) G / 2, hx = conj(cx) G / 2, h_2,-2 = r G at f > 0.
    const Outputs o{std::complex<double>(0.5 * unit_p[0], 0.5 * -unit_p[1]),
                    std::complex<double>(0.5 * unit_c[0], 0.5 * -unit_c[1]), std::complex<double>(r_re, r_im)};

    // Zero below f_lower.
    const size_t k = static_cast<size_t>(std::lower_bound(f, f + n, f_lower) - f);
    std::fill(hp, hp + 2 * k, 0.0);
    std::fill(hc, hc + 2 * k, 0.0);
    std::fill(h22, h22 + 2 * k, 0.0);
    const size_t ne = n - k;
    if (ne == 0) return;
    // Scratch of this thread, kept: a fresh one of this size would be mapped and faulted in per call.
    thread_local std::vector<double> kept;
    std::vector<double> once;
    std::vector<double> &work = 4 * ne <= (size_t{1} << 18) ? kept : once;
    if (work.size() < 4 * ne) work.resize(4 * ne);
    double *mf = work.data(), *x = mf + ne, *amp = x + ne, *psi = amp + ne;
    log_frequencies(f + k, m, mf, x, ne);
    // Positive normal M f only (overflowed products go to libm).
    for (size_t j = ne; j-- > 0 && !(mf[j] <= 1e300);) x[j] = std::log(mf[j]);

    const size_t n_in = static_cast<size_t>(std::upper_bound(mf, mf + ne, mf_top_) - mf);
    if (n_in) {
      // Each node interval's frequencies (increasing, so a walk), the coefficients combined
      // only over the intervals some frequency falls in.
      const size_t first = interval_of(x[0]);
      size_t last = std::min(static_cast<size_t>(std::upper_bound(node_.begin(), node_.end(), x[n_in - 1]) -
                                                 node_.begin()),
                             nodes_ - 1);
      last = std::max(last, first + 1);
      std::vector<size_t> start;  // (interval, first point) pairs
      size_t i = first;
      start.push_back(i);
      start.push_back(0);
      for (size_t j = 0; j < n_in; j++) {
        if (i + 1 < last && node_[i + 1] < x[j]) {
          while (i + 1 < last && node_[i + 1] < x[j]) i++;
          start.push_back(i);
          start.push_back(j);
        }
      }
      const size_t segments = start.size() / 2;
      std::vector<size_t> used(segments);
      for (size_t s = 0; s < segments; s++) used[s] = start[2 * s];
      std::vector<double> ca(4 * segments), cp(4 * segments), c8(8);
      combine(wa, amp_by_interval_.data(), ka_, used.data(), segments, ca.data());
      combine(wp, phase_by_interval_.data(), kp_, used.data(), segments, cp.data());
      for (size_t s = 0; s < segments; s++) {
        const size_t iv = start[2 * s], jb = start[2 * s + 1], je = s + 1 < segments ? start[2 * s + 3] : n_in;
        std::copy_n(ca.data() + 4 * s, 4, c8.data());
        std::copy_n(cp.data() + 4 * s, 4, c8.data() + 4);
        cubics(x + jb, node_[iv], c8.data(), amp + jb, psi + jb, je - jb);
      }
      const size_t below = static_cast<size_t>(std::upper_bound(mf, mf + n_in, kPnCut) - mf);
      add_pn_phase(pn, x, psi, below, n_in);
    }
    if (n_in < ne) {
      const double x_top = node_.back(), power = 7.0 / 6.0 - kTailPower;
      if (!tail(mf + n_in, x + n_in, x_top, mf_top_, amp_top, phase_top, slope_top, amp + n_in, psi + n_in,
                ne - n_in))
        for (size_t j = n_in; j < ne; j++) amp[j] = amp_top * std::exp(power * (x[j] - x_top));
    }
    const double sqrt_nu = std::sqrt(nu);
    if (!strain(x, amp, psi, sqrt_nu, strain_scale, o, hp + 2 * k, hc + 2 * k, h22 + 2 * k, ne)) {
      auto *cp_ = reinterpret_cast<std::complex<double> *>(hp + 2 * k);
      auto *cc_ = reinterpret_cast<std::complex<double> *>(hc + 2 * k);
      auto *c22 = reinterpret_cast<std::complex<double> *>(h22 + 2 * k);
      for (size_t j = 0; j < ne; j++)
        if (!(std::fabs(-7.0 / 6.0 * x[j]) <= 700.0 && std::fabs(psi[j] * (1.0 / kTwoPi)) < 0x1p50))
          strain_libm(x[j], amp[j], psi[j], sqrt_nu, strain_scale, o, cp_[j], cc_[j], c22[j]);
    }
  }
};

py::tuple elementary(const std::string &name, Samples x) {
  if (x.ndim() != 1) throw py::value_error("x must be one-dimensional");
  const size_t n = static_cast<size_t>(x.shape(0));
  py::array_t<double> a(n), b(n);
  if (name == "exp")
    exp_array(x.data(), a.mutable_data(), n);
  else if (name == "log")
    log_array(x.data(), a.mutable_data(), n);
  else if (name == "sincos")
    sincos_array(x.data(), a.mutable_data(), b.mutable_data(), n);
  else
    throw py::value_error("name must be 'exp', 'log' or 'sincos'");
  return py::make_tuple(a, b);
}

}  // namespace

void init_quorvelins_rom(py::module_ &m) {
  py::class_<RomTables>(m, "_RomTables", "Private to quorvelins.rom: the built data, evaluated without the interpreter lock")
      .def(py::init<Samples, Samples, Samples, Samples, Samples, Samples, Samples>(), "lnf"_a, "amp_poly"_a,
           "phase_poly"_a, "coef"_a, "knots_x"_a, "knots_y"_a, "knots_z"_a)
      .def("evaluate", &RomTables::evaluate, "q"_a, "chi1"_a, "chi2"_a, "nu"_a, "pn_coefficients"_a,
           "total_mass_s"_a, "f_lower"_a, "f_ref"_a, "inclination"_a, "coa_phase"_a, "strain_scale"_a,
           "frequencies"_a, "(h+, hx, h_2,-2) at the frequencies (Hz, increasing), as quorvelins.rom.generate");
  m.def("_rom_elementary", &elementary, "name"_a, "x"_a,
        "Private to the tests: the reduced-order model's exp, log or sincos kernel over an array, as (values, cosines)");
}
