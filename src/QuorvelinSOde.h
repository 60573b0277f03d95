// The run's rkf45 integration: GSL's evolution, step and control for a
// fixed, small number of equations, bitwise as the library computes them.
#pragma once

#include <gsl/gsl_errno.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

// GSL's adaptive evolution with its rkf45 step and the standard control of
// gsl_odeiv2_control_y_new (a_y = 1, a_dydt = 0), written out for N
// equations (the run's four): every sum in the library's order, so the same
// steps and the same bits, without its generic loops, copies and indirect
// calls. F is called as f(t, y, dydt) and returns a GSL status.
template <int N, class F>
class Rkf45Evolve {
 public:
  Rkf45Evolve(F f, double eps_abs, double eps_rel) : f_(f), eps_abs_(eps_abs), eps_rel_(eps_rel) {}

  // gsl_odeiv2_evolve_apply: one accepted step from *t towards t1 (at most
  // to t1), *h the next step suggested.
  int apply(double *t, double t1, double *h, double y[N]) {
    const double t0 = *t;
    double h0 = *h;
    const double dt = t1 - t0;
    if ((dt < 0. && h0 > 0.) || (dt > 0. && h0 < 0.)) return GSL_EINVAL;
    std::copy(y, y + N, y0_);
    // The derivative at the start: evaluated once, then the last step's.
    if (count_ == 0) {
      if (const int s = f_(t0, y, dydt_in_)) return s;
    } else {
      std::copy(dydt_out_, dydt_out_ + N, dydt_in_);
    }
    for (;;) {
      bool final_step = false;
      if ((dt >= 0. && h0 > dt) || (dt < 0. && h0 < dt)) {
        h0 = dt;
        final_step = true;
      }
      const int status = step(t0, h0, y);
      if (status == GSL_EFAULT || status == GSL_EBADFUNC) return status;
      if (status != GSL_SUCCESS) {
        // The step could not be taken: halved, while that still moves t.
        const double h_old = h0;
        h0 *= 0.5;
        const volatile double t_curr = *t, t_next = *t + h0;
        if (std::fabs(h0) < std::fabs(h_old) && t_next != t_curr) {
          std::copy(y0_, y0_ + N, y);
          continue;
        }
        *h = h0;
        return status;
      }
      count_++;
      *t = final_step ? t1 : t0 + h0;
      const double h_old = h0;
      if (hadjust(y, &h0)) {
        const volatile double t_curr = *t, t_next = *t + h0;
        if (std::fabs(h0) < std::fabs(h_old) && t_next != t_curr) {
          // Too large an error: undone, and retried with the smaller step.
          std::copy(y0_, y0_ + N, y);
          *t = t0;
          continue;
        }
        // No smaller step moves t: the error cannot be met.
        h0 = h_old;
        return GSL_FAILURE;
      }
      if (!final_step) *h = h0;
      return GSL_SUCCESS;
    }
  }

 private:
  // Runge-Kutta-Fehlberg coefficients (zeros left out).
  static constexpr double ah[] = {1.0 / 4.0, 3.0 / 8.0, 12.0 / 13.0, 1.0, 1.0 / 2.0};
  static constexpr double b3[] = {3.0 / 32.0, 9.0 / 32.0};
  static constexpr double b4[] = {1932.0 / 2197.0, -7200.0 / 2197.0, 7296.0 / 2197.0};
  static constexpr double b5[] = {8341.0 / 4104.0, -32832.0 / 4104.0, 29440.0 / 4104.0, -845.0 / 4104.0};
  static constexpr double b6[] = {-6080.0 / 20520.0, 41040.0 / 20520.0, -28352.0 / 20520.0, 9295.0 / 20520.0,
                                  -5643.0 / 20520.0};
  static constexpr double c1 = 902880.0 / 7618050.0;
  static constexpr double c3 = 3953664.0 / 7618050.0;
  static constexpr double c4 = 3855735.0 / 7618050.0;
  static constexpr double c5 = -1371249.0 / 7618050.0;
  static constexpr double c6 = 277020.0 / 7618050.0;
  // Differences of the fifth- and fourth-order weights, for the error.
  static constexpr double ec1 = 1.0 / 360.0, ec3 = -128.0 / 4275.0, ec4 = -2197.0 / 75240.0, ec5 = 1.0 / 50.0,
                          ec6 = 2.0 / 55.0;

  // gsl_odeiv2_step_apply of rkf45 from dydt_in, dydt_out at the end.
  int step(double t, double h, double y[N]) {
    double k2[N], k3[N], k4[N], k5[N], k6[N], ytmp[N];
    const double *k1 = dydt_in_;
    for (int i = 0; i < N; i++) ytmp[i] = y[i] + ah[0] * h * k1[i];
    if (const int s = f_(t + ah[0] * h, ytmp, k2)) return s;
    for (int i = 0; i < N; i++) ytmp[i] = y[i] + h * (b3[0] * k1[i] + b3[1] * k2[i]);
    if (const int s = f_(t + ah[1] * h, ytmp, k3)) return s;
    for (int i = 0; i < N; i++) ytmp[i] = y[i] + h * (b4[0] * k1[i] + b4[1] * k2[i] + b4[2] * k3[i]);
    if (const int s = f_(t + ah[2] * h, ytmp, k4)) return s;
    for (int i = 0; i < N; i++)
      ytmp[i] = y[i] + h * (b5[0] * k1[i] + b5[1] * k2[i] + b5[2] * k3[i] + b5[3] * k4[i]);
    if (const int s = f_(t + ah[3] * h, ytmp, k5)) return s;
    for (int i = 0; i < N; i++)
      ytmp[i] = y[i] + h * (b6[0] * k1[i] + b6[1] * k2[i] + b6[2] * k3[i] + b6[3] * k4[i] + b6[4] * k5[i]);
    if (const int s = f_(t + ah[4] * h, ytmp, k6)) return s;
    for (int i = 0; i < N; i++) {
      const double d_i = c1 * k1[i] + c3 * k3[i] + c4 * k4[i] + c5 * k5[i] + c6 * k6[i];
      y[i] += h * d_i;
    }
    if (const int s = f_(t + h, y, dydt_out_)) {
      std::copy(y0_, y0_ + N, y);
      return s;
    }
    for (int i = 0; i < N; i++) yerr_[i] = h * (ec1 * k1[i] + ec3 * k3[i] + ec4 * k4[i] + ec5 * k5[i] + ec6 * k6[i]);
    return GSL_SUCCESS;
  }

  // The standard control's step adjustment for the fifth-order pair; true
  // when the step must be retried smaller (*h is then that step).
  bool hadjust(const double y[N], double *h) const {
    constexpr double S = 0.9;
    constexpr unsigned ord = 5;
    const double h_old = *h;
    double rmax = DBL_MIN;
    for (int i = 0; i < N; i++) {
      const double D0 = eps_rel_ * (1. * std::fabs(y[i]) + 0. * std::fabs(h_old * dydt_out_[i])) + eps_abs_;
      const double r = std::fabs(yerr_[i]) / std::fabs(D0);
      rmax = r > rmax ? r : rmax;
    }
    if (rmax > 1.1) {
      double r = S / std::pow(rmax, 1.0 / ord);
      if (r < 0.2) r = 0.2;
      *h = r * h_old;
      return true;
    }
    if (rmax < 0.5) {
      double r = S / std::pow(rmax, 1.0 / (ord + 1.0));
      if (r > 5.0) r = 5.0;
      if (r < 1.0) r = 1.0;
      *h = r * h_old;
    }
    return false;
  }

  F f_;
  double eps_abs_, eps_rel_;
  long count_ = 0;
  double y0_[N] = {}, dydt_in_[N] = {}, dydt_out_[N] = {}, yerr_[N] = {};
};

// gsl_odeiv2_driver (from gsl_odeiv2_driver_alloc_y_new, no step bounds) on
// the evolution above: its steps from t to t1, the step carried over.
template <int N, class F>
class Rkf45Driver {
 public:
  Rkf45Driver(F f, double hstart, double eps_abs, double eps_rel) : evolve_(f, eps_abs, eps_rel), h_(hstart) {}
  int apply(double *t, double t1, double y[]) {
    const int sign = h_ > 0. ? 1 : -1;
    if (sign * (t1 - *t) < 0.) return GSL_EINVAL;
    while (sign * (t1 - *t) > 0.)
      if (const int s = evolve_.apply(t, t1, &h_, y)) return s;
    return GSL_SUCCESS;
  }

 private:
  Rkf45Evolve<N, F> evolve_;
  double h_;
};
