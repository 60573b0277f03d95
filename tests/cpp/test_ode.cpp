// The run's own rkf45 evolution against GSL's: the same steps, bit for bit.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "QuorvelinSOde.h"

namespace {

// A slowly decaying eccentric Kepler orbit in (r, phi, p_r, p_phi): the step
// control has work to do, from the periastron's short steps to the
// apastron's long ones.
long evaluations = 0;
int orbit(double, const double y[], double dy[], void *) {
  evaluations++;
  const double r = y[0], pphi = y[3];
  dy[0] = y[2];
  dy[1] = pphi / (r * r);
  dy[2] = pphi * pphi / (r * r * r) - 1. / (r * r);
  dy[3] = -1e-3 * pphi / (r * r * r * r);
  return GSL_SUCCESS;
}

bool same_bits(const double *a, const double *b, int n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

struct Case {
  double eps_abs, eps_rel, h0, t1;
};

class Rkf45AsGsl : public ::testing::TestWithParam<Case> {};

TEST_P(Rkf45AsGsl, EveryStepAndItsSuggestionHaveTheLibrarysBits) {
  const Case c = GetParam();
  gsl_odeiv2_system sys = {orbit, nullptr, 4, nullptr};
  gsl_odeiv2_step *step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkf45, 4);
  gsl_odeiv2_control *control = gsl_odeiv2_control_y_new(c.eps_abs, c.eps_rel);
  gsl_odeiv2_evolve *evolve = gsl_odeiv2_evolve_alloc(4);
  const auto f = [](double t, const double *y, double *dy) { return orbit(t, y, dy, nullptr); };
  Rkf45Evolve<4, decltype(f)> own(f, c.eps_abs, c.eps_rel);

  double yg[4] = {12., 0., 0., 2.6}, yo[4];
  std::memcpy(yo, yg, sizeof yg);
  double tg = 0., to = 0., hg = c.h0, ho = c.h0;
  int steps = 0;
  while (tg < c.t1 && steps < 20000) {
    evaluations = 0;
    const int sg = gsl_odeiv2_evolve_apply(evolve, control, step, &sys, &tg, c.t1, &hg, yg);
    const long ng = evaluations;
    evaluations = 0;
    const int so = own.apply(&to, c.t1, &ho, yo);
    ASSERT_EQ(so, sg) << "step " << steps;
    ASSERT_EQ(evaluations, ng) << "step " << steps;  // the same rejected tries
    ASSERT_TRUE(same_bits(&to, &tg, 1) && same_bits(&ho, &hg, 1) && same_bits(yo, yg, 4)) << "step " << steps;
    steps++;
  }
  EXPECT_EQ(tg, c.t1);  // the last step lands on t1
  EXPECT_GT(steps, 50);
  gsl_odeiv2_evolve_free(evolve);
  gsl_odeiv2_control_free(control);
  gsl_odeiv2_step_free(step);
}

INSTANTIATE_TEST_SUITE_P(Tolerances, Rkf45AsGsl,
                         ::testing::Values(Case{1e-13, 1e-11, 0.5, 1500.},  // the run's defaults
                                           Case{1e-13, 1e-11, 200., 1500.},  // a first step far too long
                                           Case{1e-8, 1e-6, 0.5, 2000.},    // loose: steps near the bounds
                                           Case{1e-14, 1e-13, 0.01, 500.}));

TEST(Rkf45Driver, FixedIntervalsAsGslsDriver) {
  gsl_odeiv2_system sys = {orbit, nullptr, 4, nullptr};
  gsl_odeiv2_driver *d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rkf45, 0.5, 1e-13, 1e-11);
  const auto f = [](double t, const double *y, double *dy) { return orbit(t, y, dy, nullptr); };
  Rkf45Driver<4, decltype(f)> own(f, 0.5, 1e-13, 1e-11);
  double yg[4] = {9., 0., 0.1, 2.9}, yo[4];
  std::memcpy(yo, yg, sizeof yg);
  double tg = 0., to = 0.;
  for (int i = 0; i < 400; i++) {
    const double t1 = tg + (i % 3 == 0 ? 0.1 : 2.7);  // intervals shorter and longer than the steps
    evaluations = 0;
    ASSERT_EQ(gsl_odeiv2_driver_apply(d, &tg, t1, yg), GSL_SUCCESS);
    const long ng = evaluations;
    evaluations = 0;
    ASSERT_EQ(own.apply(&to, t1, yo), GSL_SUCCESS);
    ASSERT_EQ(evaluations, ng) << "interval " << i;
    ASSERT_TRUE(same_bits(&to, &tg, 1) && same_bits(yo, yg, 4)) << "interval " << i;
  }
  gsl_odeiv2_driver_free(d);
}

}  // namespace
