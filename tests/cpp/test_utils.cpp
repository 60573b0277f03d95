// Numerical toolkit: unit conversions, special functions, interpolation,
// derivatives, integrals, peak location, phase unwrapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "QuorvelinS.h"
#include "qv_test_fatal.h"

namespace {

// A quartic with all coefficients non-zero, and its derivatives.
double quartic(double x) { return 0.3 - 1.2 * x + 0.7 * x * x - 0.25 * x * x * x + 0.05 * x * x * x * x; }
double dquartic(double x) { return -1.2 + 1.4 * x - 0.75 * x * x + 0.2 * x * x * x; }
double d2quartic(double x) { return 1.4 - 1.5 * x + 0.6 * x * x; }

// Strictly increasing, clearly non-uniform grid.
std::vector<double> nonuniform_grid(int n) {
  std::vector<double> x(n);
  for (int i = 0; i < n; i++) x[i] = 0.5 * i + 0.1 * std::sin(1.3 * i) + 0.02 * i * i;
  return x;
}

}  // namespace

TEST(UnitsAndMassRatio, Values) {
  EXPECT_EQ(q_to_nu(1.), 0.25);
  EXPECT_DOUBLE_EQ(q_to_nu(2.), 2. / 9.);
  EXPECT_EQ(q_to_nu(0.), 0.);
  EXPECT_EQ(q_to_nu(-3.), 0.);

  EXPECT_EQ(nu_to_X1(0.25), 0.5);
  EXPECT_EQ(nu_to_X1(0.), 1.);
  EXPECT_DOUBLE_EQ(nu_to_X1(2. / 9.), 2. / 3.);
  for (double bad : {0.2500001, -1e-9})
    EXPECT_EQ(fatal_message([&] { nu_to_X1(bad); }), "sym mass ratio is defined 0<= nu <= 1/4.") << bad;

  EXPECT_DOUBLE_EQ(time_units_factor(10.), 1. / (10. * 4.925491025543576e-6));
  EXPECT_DOUBLE_EQ(time_units_conversion(10., 2.), 2. / (10. * 4.925491025543576e-6));
  // Kepler: the orbital frequency (half the wave frequency) obeys Omega^2 r^3 = 1.
  const double M = 2.7, f = 20.;
  const double Omega = Pi * f * M * 4.925491025543576e-6;
  const double r0 = radius0(M, f);
  EXPECT_NEAR(Omega * Omega * r0 * r0 * r0, 1., 1e-14);
}

TEST(SpecialFunctions, EulerlogAndFactorial) {
  EXPECT_EQ(Eulerlog(1., 1), 1.2703628454614782);
  for (int m = 1; m <= 9; m++)
    EXPECT_NEAR(Eulerlog(0.09, m), EulerGamma + std::log(2. * m) + 0.5 * std::log(0.09), 1e-15) << m;

  EXPECT_EQ(fact(0), 1.);
  EXPECT_EQ(fact(10), 3628800.);
  EXPECT_EQ(fact(20), 2432902008176640000.);
  EXPECT_EQ(fact(35), 1.0333147966386145e40);
  EXPECT_EQ(fact(36), 36. * 1.0333147966386145e40);
  EXPECT_EQ(fact(38), 38. * (37. * (36. * 1.0333147966386145e40)));
  EXPECT_EQ(fatal_message([] { fact(-1); }), " computing a negative factorial.\n");
}

TEST(Derivatives, UniformStencilsExactOnPolynomials) {
  for (int n : {5, 6, 11}) {
    const double dx = 0.3, x0 = -0.7;
    std::vector<double> f(n), df(n), d2f(n);
    for (int i = 0; i < n; i++) f[i] = quartic(x0 + i * dx);
    EXPECT_EQ(D0(f.data(), dx, n, df.data()), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(df[i], dquartic(x0 + i * dx), 1e-12) << "D0 n=" << n << " i=" << i;
    if (n >= 6) {
      EXPECT_EQ(D2(f.data(), dx, n, d2f.data()), 0);
      for (int i = 0; i < n; i++) EXPECT_NEAR(d2f[i], d2quartic(x0 + i * dx), 1e-11) << "D2 n=" << n << " i=" << i;
    }
  }
}

TEST(Derivatives, NonUniformStencils) {
  for (int n : {5, 12}) {
    std::vector<double> x = nonuniform_grid(n), f(n), df(n);
    for (int i = 0; i < n; i++) f[i] = quartic(x[i]);
    EXPECT_EQ(D0_x_4(f.data(), x.data(), n, df.data()), 0);
    for (int i = 0; i < n; i++) EXPECT_NEAR(df[i], dquartic(x[i]), 1e-10 * (1. + std::fabs(dquartic(x[i]))));
  }
  // Second order: exact on straight lines, ends included.
  const int n = 7;
  std::vector<double> x = nonuniform_grid(n), f(n), df(n);
  for (int i = 0; i < n; i++) f[i] = 2.5 * x[i] - 1.;
  D0_x_2(f.data(), x.data(), n, df.data());
  for (int i = 0; i < n; i++) EXPECT_NEAR(df[i], 2.5, 1e-13);
  // d4 is the derivative of the five-point interpolant at any of its nodes.
  for (int i = 0; i < 5; i++) EXPECT_NEAR(d4(x.data(), f.data(), i), 2.5, 1e-13);
}

TEST(Integrals, Cumint3ExactOnCubics) {
  auto cubic = [](double x) { return 1. - 2. * x + 0.5 * x * x + 0.3 * x * x * x; };
  auto primitive = [](double x) { return x - x * x + x * x * x / 6. + 0.075 * x * x * x * x; };
  // n = 4: every interval uses the one cubic; large n: the work arrays leave the stack.
  for (int n : {4, 9, 20000}) {
    std::vector<double> x(n), f(n), sum(n);
    for (int i = 0; i < n; i++) x[i] = (n > 100) ? 1e-3 * i + 1e-4 * std::sin(1.7 * i) : nonuniform_grid(n)[i];
    for (int i = 0; i < n; i++) f[i] = cubic(x[i]);
    const double total = cumint3(f.data(), x.data(), n, sum.data());
    EXPECT_EQ(sum[0], 0.);
    EXPECT_EQ(total, sum[n - 1]);
    for (int i = 0; i < n; i += (n > 100 ? 997 : 1))
      EXPECT_NEAR(sum[i], primitive(x[i]) - primitive(x[0]), 1e-11 * (1. + std::fabs(primitive(x[i]))))
          << "n=" << n << " i=" << i;
  }
}

TEST(Integrals, Cumtrapz) {
  const int n = 6;
  std::vector<double> x = nonuniform_grid(n), f(n), sum(n);
  for (int i = 0; i < n; i++) f[i] = 3. * x[i] + 1.;
  const double total = cumtrapz(f.data(), x.data(), n, sum.data());
  for (int i = 0; i < n; i++) EXPECT_NEAR(sum[i], 1.5 * (x[i] * x[i] - x[0] * x[0]) + (x[i] - x[0]), 1e-13);
  EXPECT_EQ(total, sum[n - 1]);
  // Without abscissae the spacing is 1.
  std::vector<double> g = {0., 1., 2., 3.};
  EXPECT_EQ(cumtrapz(g.data(), nullptr, 4, sum.data()), 4.5);
}

TEST(Interpolation, FindPointBisection) {
  std::vector<double> xp(10);
  for (int i = 0; i < 10; i++) xp[i] = i;
  struct Case {
    double x;
    int o, expected;
  };
  for (const Case &c : {Case{-1., 2, 0}, Case{1., 2, 0}, Case{8.5, 2, 6}, Case{20., 3, 4}, Case{5., 2, 4},
                        Case{3., 3, 1}, Case{4.5, 2, 3}, Case{4.5, 1, 4}, Case{8., 2, 6}})
    EXPECT_EQ(find_point_bisection(c.x, 10, xp.data(), c.o), c.expected) << "x=" << c.x << " o=" << c.o;
  EXPECT_EQ(fatal_message([&] { find_point_bisection(1., 3, xp.data(), 2); }), "not enough point to interpolate");
}

TEST(Interpolation, BarycentricAndLocalLagrange) {
  const int n = 6;
  std::vector<double> x = nonuniform_grid(n), f(n), w(n);
  for (int i = 0; i < n; i++) f[i] = quartic(x[i]);
  // At a node (within 1e-12) the node's value comes back exactly.
  EXPECT_EQ(baryc_f(x[3] + 5e-13, n, f.data(), x.data()), f[3]);
  EXPECT_EQ(baryc_f(x[0], n, f.data(), x.data()), f[0]);
  // Through six points a quartic is reproduced.
  const double xx = 0.5 * (x[2] + x[3]);
  EXPECT_NEAR(baryc_f(xx, n, f.data(), x.data()), quartic(xx), 1e-12);
  baryc_weights(n, x.data(), w.data());
  EXPECT_NEAR(baryc_f_weights(xx, n, f.data(), x.data(), w.data()), baryc_f(xx, n, f.data(), x.data()), 1e-14);
  EXPECT_EQ(baryc_f_weights(x[4], n, f.data(), x.data(), w.data()), f[4]);

  // Many nodes: the weights leave the stack; Chebyshev nodes keep them finite.
  const int nc = 300;
  std::vector<double> xc(nc), fc(nc);
  for (int i = 0; i < nc; i++) {
    xc[i] = -2. * std::cos(Pi * (i + 0.5) / nc);
    fc[i] = std::cos(xc[i]);
  }
  EXPECT_NEAR(baryc_f(0.3, nc, fc.data(), xc.data()), std::cos(0.3), 1e-12);

  // Local Lagrange of order 4 is exact on cubics inside the grid.
  const int m = 15;
  std::vector<double> xm = nonuniform_grid(m), fm(m);
  auto cubic = [](double t) { return 2. - t + 0.4 * t * t * t; };
  for (int i = 0; i < m; i++) fm[i] = cubic(xm[i]);
  for (double t : {xm[0] + 0.01, 0.5 * (xm[6] + xm[7]), xm[m - 1] - 0.01})
    EXPECT_NEAR(interp1d(4, t, m, fm.data(), xm.data()), cubic(t), 1e-10 * (1. + std::fabs(cubic(t))));
}

TEST(Interpolation, Splines) {
  const int n = 20;
  std::vector<double> t = nonuniform_grid(n), y(n);
  for (int i = 0; i < n; i++) y[i] = 1.5 * t[i] - 4.;  // natural splines reproduce straight lines
  std::vector<double> ti = {t[0], 0.3 * t[3] + 0.7 * t[4], t[n - 1]}, yi(3);
  interp_spline_omp(t.data(), y.data(), n, ti.data(), 3, yi.data());
  for (int i = 0; i < 3; i++) EXPECT_NEAR(yi[i], 1.5 * ti[i] - 4., 1e-12);
  interp_spline(t.data(), y.data(), n, ti.data(), 3, yi.data());
  EXPECT_NEAR(yi[1], 1.5 * ti[1] - 4., 1e-12);

  // checklim: zero at both end points and outside.
  std::vector<double> tc = {t[0] - 1., t[0], ti[1], t[n - 1], t[n - 1] + 1.}, yc(5, 99.);
  interp_spline_checklim(t.data(), y.data(), n, tc.data(), 5, yc.data());
  EXPECT_EQ(yc[0], 0.);
  EXPECT_EQ(yc[1], 0.);
  EXPECT_NEAR(yc[2], 1.5 * ti[1] - 4., 1e-12);
  EXPECT_EQ(yc[3], 0.);
  EXPECT_EQ(yc[4], 0.);

  // A grid point a few ulps past the data (t0 + i dt) is the end value, not NaN.
  std::vector<double> past = {std::nextafter(t[n - 1], 1e300), std::nextafter(t[0], -1e300)}, yp(2);
  interp_spline_omp(t.data(), y.data(), n, past.data(), 2, yp.data());
  EXPECT_NEAR(yp[0], y[n - 1], 1e-12);
  EXPECT_NEAR(yp[1], y[0], 1e-12);
  std::vector<double> far = {t[n - 1] + 1.};
  EXPECT_EQ(fatal_message([&] { interp_spline_omp(t.data(), y.data(), n, far.data(), 1, yp.data()); }),
            "spline evaluated outside the range of its data");

  // Data GSL refuses: too few points, abscissae not increasing.
  const std::string refused =
      "cubic spline failed (at least 3 points with strictly increasing abscissae needed) in interp_spline_omp";
  EXPECT_EQ(fatal_message([&] { interp_spline_omp(t.data(), y.data(), 2, ti.data(), 1, yi.data()); }), refused);
  std::vector<double> tbad = {0., 1., 1., 2.};
  EXPECT_EQ(fatal_message([&] { interp_spline_omp(tbad.data(), y.data(), 4, ti.data(), 0, yi.data()); }), refused);
}

// The resamplers walk the knots in order instead of searching for each
// point; every value must still be bitwise what GSL's own evaluation gives,
// on uniform grids finer and coarser than the knots, at the knots and the
// ends, for points out of order, and on data with exact zeros (where the
// walk hands intervals back to GSL).
TEST(Interpolation, SplineWalkEqualsGslBitwise) {
  auto gsl_values = [](const std::vector<double> &t, const std::vector<double> &y, const std::vector<double> &x) {
    gsl_spline *s = gsl_spline_alloc(gsl_interp_cspline, t.size());
    gsl_spline_init(s, t.data(), y.data(), t.size());
    std::vector<double> out;
    for (double xi : x) out.push_back(gsl_spline_eval(s, xi, nullptr));
    gsl_spline_free(s);
    return out;
  };
  const int n = 300;
  const std::vector<double> t = nonuniform_grid(n);
  std::vector<double> chirp(n), zeros(n), signed_zeros(n), flat_then_rising(n);
  for (int i = 0; i < n; i++) {
    chirp[i] = std::sin(0.02 * t[i] * t[i]) * (1. + 0.01 * t[i]);
    signed_zeros[i] = (i % 3 == 0) ? -0. : (i % 7 == 0 ? 1e-3 * i : 0.);
    flat_then_rising[i] = i < n / 2 ? 2.5 : 2.5 + 1e-3 * (i - n / 2) * (i - n / 2);
  }
  std::vector<std::vector<double>> grids;
  for (double dt : {0.013, 0.7, 3.1}) {
    std::vector<double> x;
    for (int i = 0; t[0] + i * dt <= t[n - 1]; i++) x.push_back(t[0] + i * dt);
    grids.push_back(x);
  }
  grids.push_back(t);                                                  // the knots themselves
  grids.push_back({t[n - 1], t[5], 0.5 * (t[7] + t[8]), t[0], t[n - 2]});  // out of order
  for (const auto *y : {&chirp, &zeros, &signed_zeros, &flat_then_rising}) {
    for (const auto &x : grids) {
      std::vector<double> yi(x.size());
      interp_spline_omp(const_cast<double *>(t.data()), const_cast<double *>(y->data()), n,
                        const_cast<double *>(x.data()), (int)x.size(), yi.data());
      const std::vector<double> ref = gsl_values(t, *y, x);
      for (size_t i = 0; i < x.size(); i++) {
        ASSERT_EQ(std::signbit(yi[i]), std::signbit(ref[i])) << "point " << i;
        ASSERT_EQ(yi[i], ref[i]) << "point " << i << " of " << x.size();
      }
    }
  }
}

// The coefficients are the resampler's spline (bitwise, evaluated the same
// way), natural at the ends and twice continuously differentiable inside.
TEST(Interpolation, SplineCoefficientsAreTheResamplersSpline) {
  const int n = 200;
  std::vector<double> t = nonuniform_grid(n), y(n), b(n - 1), c(n), d(n - 1);
  for (int i = 0; i < n; i++) y[i] = std::sin(0.02 * t[i] * t[i]) * (1. + 0.01 * t[i]);
  spline_coefficients(t.data(), y.data(), n, b.data(), c.data(), d.data());
  EXPECT_EQ(c[0], 0.);
  EXPECT_EQ(c[n - 1], 0.);
  std::vector<double> x, yi;
  for (int i = 0; i < n - 1; i++) x.push_back(t[i] + 0.37 * (t[i + 1] - t[i]));
  yi.resize(x.size());
  interp_spline(t.data(), y.data(), n, x.data(), (int)x.size(), yi.data());
  for (int i = 0; i < n - 1; i++) {
    const double dx = x[i] - t[i];
    ASSERT_EQ(y[i] + dx * (b[i] + dx * (c[i] + dx * d[i])), yi[i]) << "interval " << i;
  }
  for (int i = 1; i < n - 1; i++) {
    const double h = t[i] - t[i - 1];
    const double scale = std::fabs(b[i]) + std::fabs(c[i]) * h + 1.;
    EXPECT_NEAR(y[i - 1] + h * (b[i - 1] + h * (c[i - 1] + h * d[i - 1])), y[i], 1e-12 * (1. + std::fabs(y[i])));
    EXPECT_NEAR(b[i - 1] + h * (2. * c[i - 1] + 3. * h * d[i - 1]), b[i], 1e-10 * scale) << i;
    EXPECT_NEAR(c[i - 1] + 3. * h * d[i - 1], c[i], 1e-10 * scale / h) << i;
  }
  std::vector<double> tbad = {0., 1., 1., 2.};
  EXPECT_EQ(fatal_message([&] { spline_coefficients(tbad.data(), y.data(), 4, b.data(), c.data(), d.data()); }),
            "cubic spline failed (at least 3 points with strictly increasing abscissae needed) in spline_coefficients");
}

// The knots' half second derivatives are formed without evaluating GSL's
// spline, and must still be its own, bitwise (signed zeros included), for
// the smallest systems, on the stack and beyond it.
TEST(Interpolation, SplineKnotsAreGslsBitwise) {
  for (int n : {3, 4, 5, 100, 258, 259, 1000}) {
    const std::vector<double> t = nonuniform_grid(n);
    std::vector<double> chirp(n), signed_zeros(n);
    for (int i = 0; i < n; i++) {
      chirp[i] = std::sin(0.02 * t[i] * t[i]) * (1. + 0.01 * t[i]);
      signed_zeros[i] = (i % 3 == 0) ? -0. : (i % 7 == 0 ? 1e-3 * i : 0.);
    }
    for (const auto *y : {&chirp, &signed_zeros}) {
      gsl_spline *s = gsl_spline_alloc(gsl_interp_cspline, n);
      gsl_spline_init(s, t.data(), y->data(), n);
      std::vector<double> b(n - 1), c(n), d(n - 1);
      spline_coefficients(t.data(), y->data(), n, b.data(), c.data(), d.data());
      for (int i = 1; i < n - 1; i++) {
        const double ref = 0.5 * gsl_spline_eval_deriv2(s, t[i], nullptr);
        ASSERT_EQ(std::signbit(c[i]), std::signbit(ref)) << "n " << n << " knot " << i;
        ASSERT_EQ(c[i], ref) << "n " << n << " knot " << i;
      }
      gsl_spline_free(s);
    }
  }
}

TEST(PeakLocation, FindMax) {
  // Samples of a parabola: its vertex, and its value there.
  const double dx = 0.2, xv = 0.137, fv = 3.;
  auto parabola = [&](double x) { return fv - 2. * (x - xv) * (x - xv); };
  for (int n : {3, 5, 7}) {
    std::vector<double> f(n);
    const double x0 = 0.1;
    for (int i = 0; i < n; i++) f[i] = parabola(x0 + (i - (n - 1) / 2) * dx);
    EXPECT_NEAR(find_max(n, dx, x0, f.data(), nullptr), xv, 1e-14) << n;
    if (n < 7) {
      double fmax = 0.;
      EXPECT_NEAR(find_max(n, dx, x0, f.data(), &fmax), xv, 1e-14);
      EXPECT_NEAR(fmax, fv, 1e-13) << n;
    }
    std::vector<double> flat(n, 1.);
    EXPECT_EQ(find_max(n, dx, x0, flat.data(), nullptr), x0);
  }
  std::vector<double> f(7, 0.);
  double fmax;
  EXPECT_EQ(fatal_message([&] { find_max(4, dx, 0., f.data(), nullptr); }), "Implemented only n = 3,5,7");
  EXPECT_EQ(fatal_message([&] { find_max(7, dx, 0., f.data(), &fmax); }), "Implemented only n = 3,5");
}

TEST(PeakLocation, FindMaxGrid) {
  std::vector<double> x = {1., 1.5, 2., 2.5, 3.}, f(5);
  for (int i = 0; i < 5; i++) f[i] = 1. - (x[i] - 2.13) * (x[i] - 2.13);
  EXPECT_NEAR(find_max_grid(x.data(), f.data()), 2.13, 1e-14);
  // A straight line has no curvature: the middle sample, not a division by zero.
  for (int i = 0; i < 5; i++) f[i] = 0.5 * x[i];
  EXPECT_EQ(find_max_grid(x.data(), f.data()), 2.);
}

// A smooth peak (a Gaussian on a slope) sampled on an irregular grid, as the
// adaptive steps before a detected peak and the fixed ones after it leave it.
struct SampledPeak {
  std::vector<double> x, f;
  double xpeak;
  explicit SampledPeak(double shift) {
    auto g = [shift](double t) { return 0.15 * std::exp(-0.125 * (t - shift) * (t - shift)) + 0.003 * (t - shift); };
    for (double t = -12.; t < 0.; t += 0.3 + 0.2 * std::sin(3. * t)) x.push_back(t);
    for (double t = 0.; t <= 6.; t += 0.1) x.push_back(t);
    for (double t : x) f.push_back(g(t));
    // The vertex: -0.0375 u exp(-u^2/8) + 0.003 = 0 with u = t - shift, by Newton's method.
    double u = 0.08;
    for (int k = 0; k < 50; k++) {
      const double e = std::exp(-0.125 * u * u);
      u -= (-0.0375 * u * e + 0.003) / (-0.0375 * e * (1. - 0.25 * u * u));
    }
    xpeak = shift + u;
  }
  int argmax() const { return (int)(std::max_element(f.begin(), f.end()) - f.begin()); }
};

TEST(PeakLocation, FindMaxSplineIsAccurateAndIgnoresWhichSampleDetectedThePeak) {
  for (double shift : {-0.63, -0.2, 0.0, 0.05, 0.31}) {
    SCOPED_TRACE(shift);
    const SampledPeak p(shift);
    const int n = (int)p.x.size(), i = p.argmax();
    double fmax = 0.;
    const double xm = find_max_spline(p.x.data(), p.f.data(), n, i, &fmax);
    EXPECT_NEAR(xm, p.xpeak, 5e-5);
    EXPECT_GE(fmax, p.f[i]);
    // A neighbour of the largest sample gives the same peak.
    for (int j : {i - 1, i + 1}) EXPECT_NEAR(find_max_spline(p.x.data(), p.f.data(), n, j, nullptr), xm, 1e-9);
  }
  // As the function slides across the samples the error changes gradually;
  // a five-sample stencil on the largest sample jumps by ~1e-2 where that
  // sample changes.
  double prev = 0.;
  for (int k = 0; k <= 400; k++) {
    const SampledPeak p(-0.5 + 0.0025 * k);
    const double err = find_max_spline(p.x.data(), p.f.data(), (int)p.x.size(), p.argmax(), nullptr) - p.xpeak;
    if (k > 0) ASSERT_LT(std::fabs(err - prev), 1e-5) << "peak at " << p.xpeak;
    prev = err;
  }
}

TEST(PeakLocation, FindMaxSplineAtTheEndsAndOnFewSamples) {
  // A series still rising: its last sample, whatever the detected one.
  std::vector<double> x = {0., 0.5, 1., 1.2, 1.3}, f = {1., 2., 3., 3.5, 3.6};
  EXPECT_EQ(find_max_spline(x.data(), f.data(), 5, 4, nullptr), 1.3);
  EXPECT_EQ(find_max_spline(x.data(), f.data(), 5, 2, nullptr), 1.3);
  EXPECT_EQ(find_max_spline(x.data(), f.data(), 1, 0, nullptr), 0.);
  double fmax = 0.;
  EXPECT_EQ(find_max_spline(x.data(), f.data(), 2, 0, &fmax), 0.5);
  EXPECT_EQ(fmax, 2.);
  // Three samples symmetric about a peak: the spline's maximum is the middle one.
  std::vector<double> s = {1., 2., 1.};
  EXPECT_DOUBLE_EQ(find_max_spline(x.data(), s.data(), 3, 1, nullptr), 0.5);
  EXPECT_EQ(fatal_message([&] { find_max_spline(x.data(), f.data(), 5, 5, nullptr); }),
            "find_max_spline: sample index outside the series");
}

TEST(PeakLocation, FirstSampleAtOrAfterToleratesRounding) {
  std::vector<double> t(20);
  for (int i = 0; i < 20; i++) t[i] = 4095.25 + 0.5 * i;  // crosses 4096, where the rounding step changes
  for (int i : {1, 5, 12}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first_sample_at_or_after(t.data(), 20, t[i]), i);
    EXPECT_EQ(first_sample_at_or_after(t.data(), 20, std::nextafter(t[i], 1e9)), i);  // a rounding error above
    EXPECT_EQ(first_sample_at_or_after(t.data(), 20, t[i] + 1e-4), i + 1);
    EXPECT_EQ(first_sample_at_or_after(t.data(), 20, t[i] - 1e-4), i);
  }
  EXPECT_EQ(first_sample_at_or_after(t.data(), 20, 0.), 0);
  EXPECT_EQ(first_sample_at_or_after(t.data(), 20, t[18] + 0.1), 19);  // none: the last one
}

// Read between samples: the natural spline of the samples near x, which is
// the spline of the whole series to within its end effects 16 samples away,
// and moves continuously as x crosses a sample.
TEST(SplineValueAt, IsTheSeriesSplineAndContinuousAcrossSamples) {
  const int n = 80;
  std::vector<double> t(n), y(n);
  for (int i = 0; i < n; i++) {
    t[i] = 3. * i + 0.4 * std::sin(0.7 * i);  // uneven spacing
    y[i] = std::sin(0.05 * t[i]) + 1e-3 * t[i] * t[i];
  }
  for (double x : {0.5, 17.3, 100., 150.01, 230.7}) {
    double whole = 0.;
    interp_spline(t.data(), y.data(), n, &x, 1, &whole);
    EXPECT_NEAR(spline_value_at(t.data(), y.data(), n, x), whole, 1e-9) << x;
  }
  for (int i : {1, 40, n - 2}) {
    EXPECT_EQ(spline_value_at(t.data(), y.data(), n, t[i]), y[i]);
    const double below = spline_value_at(t.data(), y.data(), n, std::nextafter(t[i], 0.));
    EXPECT_NEAR(below, y[i], 1e-12) << i;  // the window moves here
  }
  // Clamped outside; one or two samples.
  EXPECT_EQ(spline_value_at(t.data(), y.data(), n, -5.), y[0]);
  EXPECT_EQ(spline_value_at(t.data(), y.data(), n, 1e9), y[n - 1]);
  EXPECT_EQ(spline_value_at(t.data(), y.data(), 1, 7.), y[0]);
  EXPECT_DOUBLE_EQ(spline_value_at(t.data(), y.data(), 2, 0.5 * (t[0] + t[1])), 0.5 * (y[0] + y[1]));
}

TEST(PhaseUnwrapping, Cases) {
  std::vector<double> p = {0.1, 3.0, -3.0, -1.0};
  unwrap(p.data(), 4);
  EXPECT_EQ(p, (std::vector<double>{0.1, 3.0, -3.0 + TwoPi, -1.0 + TwoPi}));
  // Every decrease counts, however small.
  p = {1.0, 0.99, 2.0};
  unwrap(p.data(), 3);
  EXPECT_EQ(p, (std::vector<double>{1.0, 0.99 + TwoPi, 2.0 + TwoPi}));

  p = {0., 2.9, -3.1};
  unwrap_HM(p.data(), 3);
  EXPECT_EQ(p, (std::vector<double>{0., 2.9, -3.1 + TwoPi}));
  // A rise below 2 pi is left alone; above 2 pi it is taken back; a fall
  // smaller than pi is left alone.
  p = {1., 7., 14., 12.};
  unwrap_HM(p.data(), 4);
  EXPECT_EQ(p, (std::vector<double>{1., 7., 14. - TwoPi, 12. - TwoPi}));

  // unwrap_proxy: a phase wrapped into [0, 2 pi) follows the turns of its reference.
  const int n = 60;
  std::vector<double> r(n), q(n), q0(n);
  for (int i = 0; i < n; i++) {
    r[i] = 0.3 * i;
    q[i] = std::fmod(r[i] + 0.5, TwoPi);
  }
  q0 = q;
  unwrap_proxy(q.data(), r.data(), n, 0);
  for (int i = 0; i < n; i++) EXPECT_NEAR(q[i], r[i] + 0.5, 1e-12) << i;
  unwrap_proxy(q0.data(), r.data(), n, 1);
  for (int i = 0; i < n; i++) EXPECT_NEAR(q0[i], r[i], 1e-12) << i;
}
