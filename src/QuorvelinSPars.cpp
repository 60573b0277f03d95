// Run parameters: the record, its option vocabularies and default sets, the
// checks of user input, and the derived quantities with the model slots.
// The parameter database and parameter files live in QuorvelinSParsDB.cpp.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_math.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "QuorvelinS.h"

// GSL's default handler aborts the process: off before any run.
static const bool gsl_handler_is_off = (gsl_error_handler_off_once(), true);

QV_TLS thread_local EOBParameters *EOBPars = nullptr;
QV_TLS thread_local eob_wav_hlm_fn eob_wav_hlm = nullptr;
QV_TLS thread_local eob_wav_hlmNewt_fn eob_wav_hlmNewt = nullptr;
QV_TLS thread_local eob_wav_flm_fn eob_wav_flm = nullptr;
QV_TLS thread_local eob_wav_flm_s_fn eob_wav_flm_s = nullptr;
QV_TLS thread_local eob_wav_deltalm_fn eob_wav_deltalm = nullptr;
QV_TLS thread_local eob_wav_hlmNQC_find_a1a2a3_mrg_fn eob_wav_hlmNQC_find_a1a2a3_mrg = nullptr;
QV_TLS thread_local eob_wav_ringdown_fn eob_wav_ringdown = nullptr;
QV_TLS thread_local eob_dyn_s_get_rc_fn eob_dyn_s_get_rc = nullptr;

// ---------------------------------------------------------------------------
// Option strings, indexed by the enumerator
// ---------------------------------------------------------------------------

const char *const tides_opt[TIDES_NOPT + 1] = {"no", "NNLO", "QUORVELIN", "QUORVELIN3", "QUORVELIN_BHNS", "undefined"};
const char *const tides_gravitomagnetic_opt[TIDES_GM_NOPT + 1] = {"no", "PN", "GSF", "undefined"};
const char *const centrifugal_radius_opt[CENTRAD_NOPT] = {"LO", "NLO", "NNLO", "NNLOS4", "NOSPIN", "NOTIDES"};
const char *const ecc_freq_opt[ECCFREQ_NOPT] = {"periastron", "average", "apastron"};
const char *const ecc_ics_opt[ECCICS_NOPT + 1] = {"0PA", "1PA", "undefined"};
const char *const ode_tstep_opt[ODE_TSTEP_NOPT + 1] = {"uniform", "adaptive", "adaptive+uniform_after_LSO",
                                                       "undefined"};
const char *const ode_integrator_opt[ODE_INTEGRATOR_NOPT + 1] = {"rkf45", "rk8pd", "undefined"};
const char *const use_flm_opt[USEFLM_NOPT] = {"SSLO", "SSNLO", "SSNNLO", "HM"};
const char *const nqc_opt[NQC_NOPT] = {"no", "auto", "manual"};
const char *const nqc_flx_opt[NQC_FLX_NOPT] = {"none", "nrfit_nospin201602", "nrfit_spin202002", "fromfile"};
const char *const nqc_hlm_opt[NQC_HLM_NOPT] = {"none", "nrfit_nospin201602", "nrfit_spin202002", "fromfile", "compute"};

// ---------------------------------------------------------------------------
// Record, default sets
// ---------------------------------------------------------------------------

void EOBParameters_alloc(EOBParameters **eobp) { *eobp = new EOBParameters{}; }

void EOBParameters_free(EOBParameters *eobp) { delete eobp; }

// Values shared by both default sets (the black-hole values).
static void set_common_defaults(EOBParameters *p) {
  p->M = 1.0;
  p->q = 1.0;
  p->chi1 = 0.;
  p->chi2 = 0.;
  p->ecc = 0.;
  p->r_hyp = 0.;
  p->H_hyp = 0.;
  p->j_hyp = 0.;
  p->LambdaAl2 = 0.;
  p->LambdaAl3 = 0.;
  p->LambdaAl4 = 0.;
  p->LambdaBl2 = 0.;
  p->LambdaBl3 = 0.;
  p->LambdaBl4 = 0.;
  p->pGSF_tidal = 4.0;
  p->initial_frequency = 0.004;
  p->distance = 1.0;
  p->inclination = 0.;
  p->polarization = 0.;
  p->coalescence_angle = 0.;

  p->use_tidal = TIDES_OFF;
  p->use_spins = 1;
  p->use_tidal_gravitomagnetic = TIDES_GM_OFF;
  p->use_lambda234_fits = Lambda234_fits_NO;
  p->use_geometric_units = 1;
  p->use_speedytail = 0;

  p->dt_merger_interp = 0.5;
  p->dt_interp = 0.5;
  p->srate_interp = 4096.0;
  p->interp_uniform_grid = 0;
  p->use_mode_lm = {1};
  p->use_mode_lm_size = 1;

  p->ecc_freq = ECCFREQ_AVERAGE;
  p->ecc_ics = ECCICS_1PA;

  p->postadiabatic_dynamics = 1;
  p->postadiabatic_dynamics_stop = 0;
  p->postadiabatic_dynamics_N = 8;
  p->postadiabatic_dynamics_size = 800;
  p->postadiabatic_dynamics_rmin = 14.0;

  p->centrifugal_radius = CENTRAD_NLO;
  p->use_flm = USEFLM_HM;
  p->compute_LR = 0;
  p->compute_LSO = 0;
  p->compute_LR_guess = 3;
  p->compute_LSO_guess = 6;
  p->compute_ringdown = 1;

  p->nqc = NQC_AUTO;
  p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
  p->nqc_coefs_hlm = NQC_HLM_COMPUTE;
  p->nqc_coefs_flx_file.clear();
  p->nqc_coefs_hlm_file.clear();

  p->output_dir = "./data";
  p->output_hpc = 1;
  p->output_multipoles = 0;
  p->output_dynamics = 0;
  p->output_nqc = 0;
  p->output_nqc_coefs = 0;
  p->output_ringdown = 0;
  p->output_lm = {1};
  p->output_lm_size = 1;

  p->srate = 4096.0;
  p->dt = 0.5;
  p->size = 500;
  p->ringdown_extend_array = 500;
  p->ode_timestep = ODE_TSTEP_ADAPTIVE;
  p->ode_integrator = ODE_INTEGRATOR_RKF45;
  p->ode_abstol = 1e-13;
  p->ode_reltol = 1e-11;
  p->ode_tmax = 2.0e8;
  p->ode_stop_afterNdt = 4;
  p->ode_stop_radius = 1;
  p->openmp_threads = 1;
  p->openmp_timeron = 0;

  p->delta_t0_sigmoid_NQC = 100.0;
  p->alpha_sigmoid_NQC = 0.02;
  p->delta_t0_sigmoid_Newt = 100.0;
  p->alpha_sigmoid_Newt = 0.02;
  p->domain = DOMAIN_TD;
  p->df = 1.0;
}

void EOBParameters_defaults(int choose, EOBParameters *eobp) {
  set_common_defaults(eobp);
  switch (choose) {
    case DEFAULT_PARS_BBH:
      eobp->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
      eobp->nqc_coefs_hlm = NQC_HLM_COMPUTE;
      break;
    case DEFAULT_PARS_BNS:
      eobp->use_tidal = TIDES_QUORVELIN3;
      eobp->use_tidal_gravitomagnetic = TIDES_GM_PN;
      eobp->use_lambda234_fits = Lambda234_fits_YAGI13;
      eobp->centrifugal_radius = CENTRAD_NNLO;
      eobp->use_flm = USEFLM_SSNLO;
      eobp->nqc = NQC_NO;
      eobp->nqc_coefs_flx = NQC_FLX_NONE;
      eobp->nqc_coefs_hlm = NQC_HLM_NONE;
      break;
    default:
      errorexit(__FILE__, __LINE__, "unknown default parameter choice.");
  }
}

// ---------------------------------------------------------------------------
// Validation of user input
// ---------------------------------------------------------------------------

#define REQUIRE(cond, ...)                                    \
  do {                                                        \
    if (!(cond)) errorexitf(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

static bool finite_positive(double x) { return std::isfinite(x) && x > 0.; }

// 0 is a black hole; the quasi-universal fits hold from 1 upwards, and tiny
// positive values would give absurd spin-induced quadrupoles.
static void require_lambda(const char *key, double lambda) {
  REQUIRE(std::isfinite(lambda) && (lambda == 0. || lambda >= 1.),
          "%s must be finite and either 0 (black hole) or >= 1, got %g", key, lambda);
}

// A list of multipole indices: empty, the single entry -1 (all modes), or
// distinct indices of the 35 slots.
static void require_mode_list(const char *key, const std::vector<int> &list, int size) {
  REQUIRE(size == (int)list.size(), "%s_size must equal the length of %s (%d), got %d", key, key, (int)list.size(),
          size);
  if (list.size() == 1 && list[0] == -1) return;
  bool seen[KMAX] = {};
  for (int k : list) {
    REQUIRE(k >= 0 && k < KMAX,
            "%s must hold distinct multipole indices in 0..%d (or the single entry -1 for all modes), got %d", key,
            KMAX - 1, k);
    REQUIRE(!seen[k], "%s must hold distinct multipole indices in 0..%d, got %d twice", key, KMAX - 1, k);
    seen[k] = true;
  }
}

static void require_option(const char *field, const char *filekey, int value, int nopt) {
  if (filekey)
    REQUIRE(value >= 0 && value < nopt, "%s (\"%s\" in parameter files) must be one of 0..%d, got %d", field, filekey,
            nopt - 1, value);
  else
    REQUIRE(value >= 0 && value < nopt, "%s must be one of 0..%d, got %d", field, nopt - 1, value);
}

static void require_path(const char *key, const std::string &s) {
  REQUIRE(s.size() < STRLEN, "%s must be at most %d characters long, got %zu", key, STRLEN - 1, s.size());
}

// Limits of inputs whose cost or meaning grows without bound.
//
// Post-adiabatic corrections: the construction has converged by the default
// order 8; each further order is one more pass over the grid.
constexpr int kMaxPostadiabaticN = 32;
// Ringdown samples: the ringdown decays by e^-100 within about 1000 M, which
// even a step of 1e-3 M covers with 1e6 samples.
constexpr int kMaxRingdownSamples = 1000000;
// Spacing of the ringdown samples (M): a mode that merges after the
// integration has ended takes its ringdown from the first of them past its
// merger. Up to 10 M every mode keeps its amplitude (checked from q = 1 to 10,
// spins to 0.9); at 15 M the (3,2) of equal masses grows 3-fold, and from
// about 1e4 M the template run back to the attachment overflows (NaN).
constexpr double kMaxMergerStep = 5.;
// Initial radius (M): an inspiral from 1e4 M lasts more than 1e16 M, far past
// any ode_tmax, and numbers from much wider orbits are no longer finite.
constexpr double kMaxInitialRadius = 1e4;
// Inner end of the post-adiabatic grid (M): its corrections need the orbit
// well outside the last stable orbit, which lies at up to 9 M (test mass,
// spin -1); inside, they have no real solution.
constexpr double kMinPostadiabaticRmin = 9.;
// Integrator tolerances: above 1e-6 the orbit is lost. At 1e-5 the (2,2)
// phase at merger is already off by tens of radians; from 1e-4 on, runs fail
// in the solver, end before the merger or find a false frequency peak.
constexpr double kMaxOdeTolerance = 1e-6;
// Below double precision in both tolerances the step control chases the
// rounding of the state itself: the steps shrink towards zero and a run takes
// minutes to fail or to reach the sample limit still at its start.
constexpr double kMinOdeTolerance = 1e-16;
// Exponent of the light-ring factor of the self-force tidal term: the
// self-force data give 4; above 10 the factor overwhelms the potential near
// the light ring and the inspiral has no circular solution.
constexpr double kMaxPGSF = 10.;

// Initial radius (M) that eob_set_params derives from initial_frequency.
static double initial_radius(const EOBParameters *p) {
  return p->use_geometric_units ? std::pow(Pi * p->initial_frequency, -2. / 3.) : radius0(p->M, p->initial_frequency);
}

// An upper bound of the time (M) an inspiral takes from radius r to the
// merger: the Newtonian chirp time 5 r^4 / (256 nu), which the model's
// inspirals stay within 20% of (aligned spins lengthen them up to 1.2
// times), with a margin.
static double inspiral_time_bound(const EOBParameters *p, double r) {
  r = std::max(r, 14.);
  return 1.5 * 5. / 256. / q_to_nu(p->q) * (r * r) * (r * r);
}

// A grid of `samples` points that key (with its value) determines must stay
// within `limit`; the message names the value that fits.
static void require_grid(double samples, double limit, const char *what, const char *key, double value, double fitting,
                         const char *relation) {
  REQUIRE(samples <= limit, "%s = %g: %s has %.4g samples, more than the limit of %.0f; use %s %s %.4g", key, value,
          what, samples, limit, key, relation, fitting);
}

// Output flags are summed to decide whether anything is written: only 0 and 1.
static void require_flag(const char *key, int v) {
  REQUIRE(v == 0 || v == 1, "%s must be 0 (off) or 1 (on), got %d", key, v);
}

void EOBParameters_validate(const EOBParameters *p) {
  if (!p) errorexit(__FILE__, __LINE__, "the parameters record is not allocated");
  const bool geometric = p->use_geometric_units != 0;

  REQUIRE(std::isfinite(p->q) && p->q >= 1.,
          "q must be finite and >= 1 (body 1 is the heavier; swap the bodies), got %g", p->q);
  REQUIRE(std::isfinite(p->chi1) && std::fabs(p->chi1) <= 1., "chi1 must be finite and in [-1, 1], got %g", p->chi1);
  REQUIRE(std::isfinite(p->chi2) && std::fabs(p->chi2) <= 1., "chi2 must be finite and in [-1, 1], got %g", p->chi2);
  REQUIRE(finite_positive(p->initial_frequency), "initial_frequency must be finite and > 0, got %g",
          p->initial_frequency);
  REQUIRE(std::isfinite(p->inclination), "inclination must be finite (radians), got %g", p->inclination);
  REQUIRE(std::isfinite(p->coalescence_angle), "coalescence_angle must be finite (radians), got %g",
          p->coalescence_angle);
  REQUIRE(std::isfinite(p->polarization), "polarization (\"polarisation\" in parameter files) must be finite, got %g",
          p->polarization);

  // Geometric units overwrite M, distance, srate and take dt, dt_interp as
  // given; physical units derive dt, dt_interp from the rates.
  if (geometric) {
    REQUIRE(finite_positive(p->dt), "dt must be finite and > 0, got %g", p->dt);
    REQUIRE(finite_positive(p->dt_interp), "dt_interp must be finite and > 0, got %g", p->dt_interp);
  } else {
    REQUIRE(finite_positive(p->M), "M must be finite and > 0 (solar masses), got %g", p->M);
    REQUIRE(finite_positive(p->distance), "distance must be finite and > 0 (Mpc), got %g", p->distance);
    REQUIRE(finite_positive(p->srate), "srate must be finite and > 0, got %g", p->srate);
    REQUIRE(finite_positive(p->srate_interp), "srate_interp must be finite and > 0, got %g", p->srate_interp);
  }
  REQUIRE(finite_positive(p->dt_merger_interp) && p->dt_merger_interp <= kMaxMergerStep,
          "dt_merger_interp must be finite and in (0, %g] M (the spacing of the ringdown samples), got %g",
          kMaxMergerStep, p->dt_merger_interp);
  REQUIRE(finite_positive(p->df), "df must be finite and > 0, got %g", p->df);

  // The widest orbit the model starts from. initial_frequency scales as
  // r0^(-3/2), which gives the lowest frequency that fits.
  const double f0 = p->initial_frequency;
  const char *unit = geometric ? "" : " Hz";
  // A hyperbolic encounter starts at r_hyp, whatever initial_frequency says,
  // and lasts until a capture or, scattered, until ode_tmax: its length is
  // known only from the run, whose containers refuse sizes beyond the limits.
  REQUIRE(std::isfinite(p->r_hyp) && p->r_hyp >= 0.,
          "r_hyp must be finite and >= 0 (0: no hyperbolic encounter), got %g", p->r_hyp);
  const bool hyperbolic = p->ecc == 0. && p->r_hyp > 0.;
  const bool circular = p->ecc == 0. && p->r_hyp == 0.;
  if (hyperbolic)
    REQUIRE(p->r_hyp <= kMaxInitialRadius, "r_hyp = %g M is beyond %g M, the widest orbit the model starts from",
            p->r_hyp, kMaxInitialRadius);
  const double r0 = hyperbolic ? p->r_hyp : initial_radius(p);
  if (!hyperbolic && !(r0 <= kMaxInitialRadius)) {
    const double fmin = f0 * std::pow(r0 / kMaxInitialRadius, 1.5);
    if (geometric)
      errorexitf(__FILE__, __LINE__,
                 "initial_frequency = %g starts the orbit at r0 = %.4g M, beyond %g M, the widest orbit the model "
                 "starts from; use initial_frequency >= %.4g",
                 f0, r0, kMaxInitialRadius, fmin);
    errorexitf(__FILE__, __LINE__,
               "initial_frequency = %g Hz with M = %g starts the orbit at r0 = %.4g M, beyond %g M, the widest orbit "
               "the model starts from; use initial_frequency >= %.4g Hz for this M",
               f0, p->M, r0, kMaxInitialRadius, fmin);
  }

  // Steps in M and the Nyquist rule: a sampling that does not resolve the
  // start frequency resolves nothing of the waveform.
  const double dt = geometric ? p->dt : time_units_conversion(p->M, 1. / p->srate);
  const double dt_interp = geometric ? p->dt_interp : time_units_conversion(p->M, 1. / p->srate_interp);
  if (geometric && !hyperbolic)
    REQUIRE(p->dt < 0.5 / f0, "dt must be below 1/(2 initial_frequency) = %g M to resolve the start frequency, got %g",
            0.5 / f0, p->dt);
  else if (!hyperbolic)
    REQUIRE(p->srate > 2. * f0, "srate must exceed 2 initial_frequency = %g Hz to resolve the start frequency, got %g",
            2. * f0, p->srate);

  // The whole run: the inspiral (which the integration also ends at ode_tmax
  // unless the post-adiabatic grid of a circular run covers it), the merger
  // and the ringdown. Eccentric inspirals are shorter than circular ones.
  const bool postadiabatic = circular && p->postadiabatic_dynamics != 0;
  const double T_inspiral =
      postadiabatic ? inspiral_time_bound(p, r0) : std::min(inspiral_time_bound(p, r0), p->ode_tmax);
  const double T = T_inspiral + 100. + p->ringdown_extend_array * std::max(p->dt_merger_interp, dt);
  const bool uniform_grid = p->domain == DOMAIN_TD && p->interp_uniform_grid && !hyperbolic;
  if (uniform_grid) {
    char over_the_run[96];
    std::snprintf(over_the_run, sizeof over_the_run, "the uniform grid over the run (up to about %.3g M)", T);
    if (geometric) {
      REQUIRE(p->dt_interp < 0.5 / f0,
              "dt_interp must be below 1/(2 initial_frequency) = %g M to resolve the start frequency, got %g", 0.5 / f0,
              p->dt_interp);
      require_grid(T / dt_interp + 1., MAX_GRID_SAMPLES, over_the_run, "dt_interp", p->dt_interp,
                   T / (MAX_GRID_SAMPLES - 1.), ">=");
    } else {
      REQUIRE(p->srate_interp > 2. * f0,
              "srate_interp must exceed 2 initial_frequency = %g Hz to resolve the start frequency, got %g", 2. * f0,
              p->srate_interp);
      require_grid(T / dt_interp + 1., MAX_GRID_SAMPLES, over_the_run, "srate_interp", p->srate_interp,
                   p->srate_interp * (MAX_GRID_SAMPLES - 1.) * dt_interp / T, "<=");
    }
  }
  if (p->domain != DOMAIN_TD) {
    // The frequency grid runs from initial_frequency to srate_interp/2, in
    // the units of initial_frequency.
    REQUIRE(std::isfinite(p->srate_interp) && p->srate_interp > 2. * f0,
            "srate_interp must exceed 2 initial_frequency = %g%s, the top of the frequency grid being srate_interp/2, "
            "got %g",
            2. * f0, unit, p->srate_interp);
    const double span = p->srate_interp / 2. - f0;
    require_grid(span / p->df + 1., MAX_GRID_SAMPLES, "the frequency grid from initial_frequency to srate_interp/2",
                 "df", p->df, span / (MAX_GRID_SAMPLES - 1.), ">=");
  }
  if (p->ode_timestep == ODE_TSTEP_UNIFORM && !hyperbolic) {
    // The integration starts where the post-adiabatic grid ends, if there is one.
    const double r_pa = p->use_tidal ? 14. : p->postadiabatic_dynamics_rmin;
    const double r_start = postadiabatic && r_pa < r0 ? r_pa : r0;
    const double T_int = std::min(inspiral_time_bound(p, r_start), p->ode_tmax);
    if (geometric)
      require_grid(T_int / dt, MAX_RUN_SAMPLES, "the uniform integration (ode_timestep \"uniform\")", "dt", p->dt,
                   T_int / MAX_RUN_SAMPLES, ">=");
    else
      require_grid(T_int / dt, MAX_RUN_SAMPLES, "the uniform integration (ode_timestep \"uniform\")", "srate", p->srate,
                   p->srate * MAX_RUN_SAMPLES * dt / T_int, "<=");
  }
  // The merger window (the last 20 M of the integration) resampled for the
  // NQC determination.
  const double window = 20.;
  require_grid(window / p->dt_merger_interp + 1., MAX_RUN_SAMPLES, "the merger window of 20 M", "dt_merger_interp",
               p->dt_merger_interp, window / (MAX_RUN_SAMPLES - 1.), ">=");

  require_lambda("LambdaAl2", p->LambdaAl2);
  require_lambda("LambdaBl2", p->LambdaBl2);
  if (p->use_lambda234_fits == Lambda234_fits_NO) {  // otherwise they come from the fits
    require_lambda("LambdaAl3", p->LambdaAl3);
    require_lambda("LambdaAl4", p->LambdaAl4);
    require_lambda("LambdaBl3", p->LambdaBl3);
    require_lambda("LambdaBl4", p->LambdaBl4);
  }
  if (p->use_tidal)
    REQUIRE(std::isfinite(p->pGSF_tidal) && p->pGSF_tidal >= 0. && p->pGSF_tidal <= kMaxPGSF,
            "pGSF_tidal must be finite and in [0, %g], got %g", kMaxPGSF, p->pGSF_tidal);

  REQUIRE(p->size >= 1 && p->size <= MAX_RUN_SAMPLES,
          "size (the first length and growth step of the run's series) must be in 1..%d, got %d", MAX_RUN_SAMPLES,
          p->size);
  REQUIRE(p->ringdown_extend_array >= 0 && p->ringdown_extend_array <= kMaxRingdownSamples,
          "ringdown_extend_array must be in 0..%d, got %d", kMaxRingdownSamples, p->ringdown_extend_array);
  REQUIRE(finite_positive(p->ode_tmax), "ode_tmax must be finite and > 0, got %g", p->ode_tmax);
  REQUIRE(finite_positive(p->ode_abstol) && p->ode_abstol <= kMaxOdeTolerance,
          "ode_abstol must be finite and in (0, %g], got %g", kMaxOdeTolerance, p->ode_abstol);
  REQUIRE(finite_positive(p->ode_reltol) && p->ode_reltol <= kMaxOdeTolerance,
          "ode_reltol must be finite and in (0, %g], got %g", kMaxOdeTolerance, p->ode_reltol);
  REQUIRE(std::max(p->ode_abstol, p->ode_reltol) >= kMinOdeTolerance,
          "ode_abstol = %g and ode_reltol = %g are both below %g, the precision of a double, which the integrator "
          "cannot reach; raise one of them to %g or more",
          p->ode_abstol, p->ode_reltol, kMinOdeTolerance, kMinOdeTolerance);
  REQUIRE(p->postadiabatic_dynamics_N >= 1 && p->postadiabatic_dynamics_N <= kMaxPostadiabaticN,
          "postadiabatic_dynamics_N must be in 1..%d, got %d", kMaxPostadiabaticN, p->postadiabatic_dynamics_N);
  if (p->postadiabatic_dynamics && !p->use_tidal)  // tidal runs end the grid at 14 M
    REQUIRE(std::isfinite(p->postadiabatic_dynamics_rmin) && p->postadiabatic_dynamics_rmin >= kMinPostadiabaticRmin,
            "postadiabatic_dynamics_rmin must be finite and >= %g M, got %g", kMinPostadiabaticRmin,
            p->postadiabatic_dynamics_rmin);
  REQUIRE(std::isfinite(p->alpha_sigmoid_NQC), "alpha_sigmoid_NQC must be finite, got %g", p->alpha_sigmoid_NQC);
  REQUIRE(std::isfinite(p->delta_t0_sigmoid_NQC), "delta_t0_sigmoid_NQC must be finite, got %g",
          p->delta_t0_sigmoid_NQC);
  REQUIRE(std::isfinite(p->alpha_sigmoid_Newt), "alpha_sigmoid_Newt must be finite, got %g", p->alpha_sigmoid_Newt);
  REQUIRE(std::isfinite(p->delta_t0_sigmoid_Newt), "delta_t0_sigmoid_Newt must be finite, got %g",
          p->delta_t0_sigmoid_Newt);

  REQUIRE(std::isfinite(p->ecc) && p->ecc >= 0. && p->ecc < 1., "ecc must be finite and in [0, 1), got %g", p->ecc);
  REQUIRE(p->ecc == 0. || p->r_hyp == 0.,
          "ecc and r_hyp cannot both be nonzero (an orbit is eccentric or hyperbolic), got ecc = %g, r_hyp = %g",
          p->ecc, p->r_hyp);
  // A hyperbolic encounter starts at r_hyp with energy H_hyp and angular momentum j_hyp.
  if (p->r_hyp > 0.) {
    REQUIRE(finite_positive(p->H_hyp), "H_hyp must be finite and > 0 for a hyperbolic encounter (r_hyp = %g), got %g",
            p->r_hyp, p->H_hyp);
    // H = sqrt(1 + 2 nu (Heff - 1)) with Heff >= 0: below sqrt(1 - 2 nu) no
    // state has the energy (the initial data would take that of -Heff).
    const double H_min = std::sqrt(1. - 2. * q_to_nu(p->q));
    REQUIRE(p->H_hyp > H_min,
            "H_hyp = %g is below sqrt(1 - 2 nu) = %.6g for q = %g, the least energy (in M) a binary has; give the "
            "encounter (r_hyp = %g) an H_hyp above it (above 1 for an unbound one)",
            p->H_hyp, H_min, p->q, p->r_hyp);
    REQUIRE(std::isfinite(p->j_hyp), "j_hyp must be finite for a hyperbolic encounter (r_hyp = %g), got %g", p->r_hyp,
            p->j_hyp);
    // The stationary-phase multipoles hold each (l, m > 0) mode at the
    // frequencies where a prograde orbit radiates it; a retrograde one's m > 0
    // modes have no power there.
    REQUIRE(p->j_hyp >= 0. || p->domain == DOMAIN_TD,
            "j_hyp = %g (a retrograde encounter) runs in the time domain only (domain = 0), got domain = %d; "
            "allowed j_hyp >= 0 in the frequency domain",
            p->j_hyp, p->domain);
  }

  require_mode_list("use_mode_lm", p->use_mode_lm, p->use_mode_lm_size);
  require_mode_list("output_lm", p->output_lm, p->output_lm_size);

  require_option("use_tidal", "tides", p->use_tidal, TIDES_NOPT);
  require_option("use_tidal_gravitomagnetic", "tides_gravitomagnetic", p->use_tidal_gravitomagnetic, TIDES_GM_NOPT);
  require_option("use_lambda234_fits", nullptr, p->use_lambda234_fits, Lambda234_fits_NOPT);
  if (p->centrifugal_radius < 0 || p->centrifugal_radius >= CENTRAD_NOPT)
    errorexit(__FILE__, __LINE__, "unknown option for centrifugal_radius");
  require_option("ecc_freq", nullptr, p->ecc_freq, ECCFREQ_NOPT);
  require_option("ecc_ics", nullptr, p->ecc_ics, ECCICS_NOPT);
  require_option("ode_timestep", nullptr, p->ode_timestep, ODE_TSTEP_NOPT);
  require_option("ode_integrator", nullptr, p->ode_integrator, ODE_INTEGRATOR_NOPT);
  if (p->use_flm != USEFLM_SSLO && p->use_flm != USEFLM_SSNLO && p->use_flm != USEFLM_HM)
    errorexit(__FILE__, __LINE__, "unknown option for use_flm");
  require_option("nqc", nullptr, p->nqc, NQC_NOPT);
  require_option("nqc_coefs_flx", nullptr, p->nqc_coefs_flx, NQC_FLX_NOPT);
  require_option("nqc_coefs_hlm", nullptr, p->nqc_coefs_hlm, NQC_HLM_NOPT);
  require_option("domain", nullptr, p->domain, DOMAIN_NOPT);

  require_flag("output_hpc", p->output_hpc);
  require_flag("output_multipoles", p->output_multipoles);
  require_flag("output_dynamics", p->output_dynamics);
  require_flag("output_nqc", p->output_nqc);
  require_flag("output_nqc_coefs", p->output_nqc_coefs);
  require_flag("output_ringdown", p->output_ringdown);

  require_path("output_dir", p->output_dir);
  require_path("nqc_coefs_flx_file", p->nqc_coefs_flx_file);
  require_path("nqc_coefs_hlm_file", p->nqc_coefs_hlm_file);
}

// ---------------------------------------------------------------------------
// The manual's entries of the dictionary keys
// ---------------------------------------------------------------------------

// In the order of EOBRunPy's key table; the bounds are those checked above,
// from the same constants. A test checks that every key has an entry and
// that each bound is enforced.
const ParameterDoc parameter_docs[] = {
    {.key = "M", .meaning = "total mass; forced to 1 in geometric units", .unit = "M_sun", .low = 0., .low_open = true,
     .rule = "required; checked in physical units"},
    {.key = "q", .meaning = "mass ratio m1/m2, body 1 the heavier", .low = 1., .rule = "required"},
    {.key = "chi1", .meaning = "dimensionless spin of body 1 along the orbital angular momentum", .low = -1.,
     .high = 1., .rule = "required"},
    {.key = "chi2", .meaning = "dimensionless spin of body 2 along the orbital angular momentum", .low = -1.,
     .high = 1., .rule = "required"},
    {.key = "Lambda1",
     .meaning = "quadrupolar tidal polarizability of body 1 (0: a black hole); with Lambda2 above 1 it selects the "
                "neutron-star default set",
     .rule = "0 or >= 1"},
    {.key = "Lambda2", .meaning = "quadrupolar tidal polarizability of body 2 (0: a black hole)",
     .rule = "0 or >= 1"},
    {.key = "r0",
     .meaning = "initial radius; derived from initial_frequency (or r_hyp), so a given value is overwritten",
     .unit = "M"},
    {.key = "initial_frequency",
     .meaning = "gravitational-wave frequency (twice the orbital frequency) at the start of the run",
     .unit = "Hz, or 1/M in geometric units", .low = 0., .low_open = true,
     .rule = "the start radius it gives must be within 1e4 M"},
    {.key = "ecc", .meaning = "eccentricity of an eccentric orbit (0: quasi-circular)", .low = 0., .high = 1.,
     .high_open = true, .rule = "not together with r_hyp"},
    {.key = "r_hyp", .meaning = "start radius of a hyperbolic encounter (0: none)", .unit = "M", .low = 0.,
     .high = kMaxInitialRadius, .rule = "not together with ecc"},
    {.key = "H_hyp", .meaning = "energy of a hyperbolic encounter (above 1 for an unbound orbit)", .unit = "M",
     .low = 0., .low_open = true, .rule = "checked when r_hyp > 0"},
    {.key = "j_hyp",
     .meaning = "orbital angular momentum of a hyperbolic encounter (negative: retrograde)", .unit = "mu M",
     .rule = "finite; checked when r_hyp > 0; negative in the time domain only"},
    {.key = "ecc_freq",
     .meaning = "which orbital frequency initial_frequency means for an eccentric orbit: at periastron, apastron or "
                "their average"},
    {.key = "ecc_ics",
     .meaning = "eccentric initial data: zero radial momentum (0PA) or that of the radiation-driven drift (1PA)"},
    {.key = "use_geometric_units",
     .meaning = "1: inputs and outputs in units of M; 0: solar masses, Hz, Mpc, seconds and strain",
     .rule = "0 physical, any other integer geometric"},
    {.key = "use_spins", .meaning = "spin terms in the dynamics and initial data",
     .rule = "0 off, any other integer on"},
    {.key = "use_tidal", .meaning = "tidal potential of the conservative dynamics"},
    {.key = "use_tidal_gravitomagnetic", .meaning = "gravitomagnetic tides"},
    {.key = "use_lambda234_fits",
     .meaning = "octupolar and hexadecapolar polarizabilities from the quadrupolar ones: none, or quasi-universal "
                "fits"},
    {.key = "use_speedytail", .meaning = "fast evaluation of the tail factor of the multipoles",
     .rule = "0 off, any other integer on"},
    {.key = "interp_uniform_grid", .meaning = "resample the time-domain output onto the uniform grid dt_interp",
     .rule = "0 off, any other integer on"},
    {.key = "pGSF_tidal", .meaning = "exponent of the light-ring factor of the self-force-informed tidal term",
     .low = 0., .high = kMaxPGSF, .rule = "checked in tidal runs"},
    {.key = "dt_merger_interp",
     .meaning = "time step of the merger window resampled for the NQC factors, and of the ringdown of adaptive runs",
     .unit = "M", .low = 0., .low_open = true, .rule = "the 20 M window must fit in 4e6 samples"},
    {.key = "dt_interp", .meaning = "step of the uniform output grid (geometric units; else from srate_interp)",
     .unit = "M", .low = 0., .low_open = true,
     .rule = "checked in geometric units; below 1/(2 initial_frequency) for the uniform grid"},
    {.key = "dt", .meaning = "step of a uniform integration and of its ringdown (geometric units; else from srate)",
     .unit = "M", .low = 0., .low_open = true,
     .rule = "checked in geometric units; below 1/(2 initial_frequency)"},
    {.key = "srate_interp",
     .meaning = "sampling rate of the uniform output grid (physical units); in the frequency domain twice the top "
                "of the frequency grid",
     .unit = "Hz", .low = 0., .low_open = true, .rule = "checked in physical units; above 2 initial_frequency"},
    {.key = "srate", .meaning = "sampling rate that sets dt in physical units", .unit = "Hz", .low = 0.,
     .low_open = true, .rule = "checked in physical units; above 2 initial_frequency"},
    {.key = "size", .meaning = "first length and growth step of the run's series", .low = 1.,
     .high = MAX_RUN_SAMPLES, .rule = "an integer"},
    {.key = "ringdown_extend_array", .meaning = "samples appended for the ringdown", .low = 0.,
     .high = kMaxRingdownSamples, .rule = "an integer"},
    {.key = "compute_ringdown", .meaning = "attach the ringdown after the merger",
     .rule = "0 off, any other integer on"},
    {.key = "alpha_sigmoid_Newt", .meaning = "rate of the logistic blending of the eccentric Newtonian multipoles",
     .unit = "1/M", .rule = "finite"},
    {.key = "delta_t0_sigmoid_Newt",
     .meaning = "offset of that blending before the reference peak time", .unit = "M", .rule = "finite"},
    {.key = "alpha_sigmoid_NQC", .meaning = "rate of the logistic blending of the NQC determination", .unit = "1/M",
     .rule = "finite"},
    {.key = "delta_t0_sigmoid_NQC", .meaning = "offset of that blending before the reference peak time", .unit = "M",
     .rule = "finite"},
    {.key = "distance", .meaning = "luminosity distance; forced to 1 in geometric units", .unit = "Mpc", .low = 0.,
     .low_open = true, .rule = "checked in physical units"},
    {.key = "inclination", .meaning = "inclination of the orbital angular momentum to the line of sight",
     .unit = "rad", .rule = "finite"},
    {.key = "polarization", .meaning = "polarization angle (carried, not used)", .unit = "rad", .rule = "finite"},
    {.key = "coalescence_angle",
     .meaning = "reference azimuth: the polarizations sum the multipoles at the azimuth pi/2 - coalescence_angle",
     .unit = "rad", .rule = "finite"},
    {.key = "use_mode_lm",
     .meaning = "multipole indices k = l(l-1)/2 + m - 2 to compute (m > 0; the m < 0 ones follow)",
     .rule = "distinct indices 0..34, or [-1] for all"},
    {.key = "output_lm", .meaning = "multipole indices written as files", .rule = "distinct indices 0..34, or [-1]"},
    {.key = "postadiabatic_dynamics",
     .meaning = "build the early quasi-circular inspiral by the post-adiabatic construction on a radial grid",
     .rule = "0 off, any other integer on"},
    {.key = "postadiabatic_dynamics_N", .meaning = "order of the post-adiabatic construction", .low = 1.,
     .high = kMaxPostadiabaticN, .rule = "an integer"},
    {.key = "postadiabatic_dynamics_size", .meaning = "carried (the run sizes the grid itself)"},
    {.key = "postadiabatic_dynamics_stop", .meaning = "end the run after the post-adiabatic inspiral",
     .rule = "0 off, any other integer on"},
    {.key = "postadiabatic_dynamics_rmin",
     .meaning = "radius where the post-adiabatic inspiral hands over to the integration (tidal runs: 14)",
     .unit = "M", .low = kMinPostadiabaticRmin, .rule = "checked with postadiabatic_dynamics in runs without tides"},
    {.key = "centrifugal_radius", .meaning = "variant of the centrifugal radius of the spinning Hamiltonian"},
    {.key = "use_flm", .meaning = "variant of the resummed multipole amplitudes (HM: the higher-multipole model)",
     .rule = "SSNNLO (2) is refused"},
    {.key = "nqc",
     .meaning = "where the NQC coefficients come from: none, chosen from the binary (auto), or nqc_coefs_flx and "
                "nqc_coefs_hlm (manual)"},
    {.key = "nqc_coefs_flx", .meaning = "source of the NQC coefficients in the flux (with nqc = manual)"},
    {.key = "nqc_coefs_hlm",
     .meaning = "source of the NQC coefficients of the multipoles (with nqc = manual): fits, or computed at merger"},
    {.key = "compute_LR", .meaning = "compute the light-ring radius before the run",
     .rule = "0 off, any other integer on"},
    {.key = "compute_LR_guess", .meaning = "carried", .rule = "truncated to an integer"},
    {.key = "compute_LSO", .meaning = "compute the last-stable-orbit radius before the run",
     .rule = "0 off, any other integer on"},
    {.key = "compute_LSO_guess", .meaning = "carried", .rule = "truncated to an integer"},
    {.key = "output_hpc", .meaning = "write the polarizations file into ./data", .low = 0., .high = 1.,
     .rule = "0 or 1"},
    {.key = "output_multipoles", .meaning = "write the multipole files of output_lm", .low = 0., .high = 1.,
     .rule = "0 or 1"},
    {.key = "output_dynamics", .meaning = "write the dynamics file", .low = 0., .high = 1., .rule = "0 or 1"},
    {.key = "output_nqc", .meaning = "only creates the output directory", .low = 0., .high = 1., .rule = "0 or 1"},
    {.key = "output_nqc_coefs", .meaning = "the NQC determination writes its coefficients", .low = 0., .high = 1.,
     .rule = "0 or 1"},
    {.key = "output_ringdown", .meaning = "carried", .low = 0., .high = 1., .rule = "0 or 1"},
    {.key = "ode_timestep", .meaning = "step policy of the integration"},
    {.key = "ode_integrator",
     .meaning = "embedded Runge-Kutta pair of the integration: Fehlberg 4(5) or Prince-Dormand 8(9)"},
    {.key = "ode_abstol", .meaning = "absolute error tolerance of the integrator", .low = 0.,
     .high = kMaxOdeTolerance, .low_open = true, .rule = "ode_abstol or ode_reltol at least 1e-16"},
    {.key = "ode_reltol", .meaning = "relative error tolerance of the integrator", .low = 0.,
     .high = kMaxOdeTolerance, .low_open = true, .rule = "ode_abstol or ode_reltol at least 1e-16"},
    {.key = "ode_tmax", .meaning = "latest integration time", .unit = "M", .low = 0., .low_open = true},
    {.key = "ode_stop_radius", .meaning = "radius below which the integration stops", .unit = "M",
     .rule = "truncated to an integer"},
    {.key = "ode_stop_afterNdt", .meaning = "carried"},
    {.key = "domain",
     .meaning = "output domain: time, or frequency by the stationary-phase approximation of (2,2) or of every mode"},
    {.key = "df", .meaning = "step of the frequency grid (frequency domain)", .unit = "Hz, or 1/M", .low = 0.,
     .low_open = true, .rule = "the grid up to srate_interp/2 must fit in 2^25 samples"},
    {.key = "C_Q1", .meaning = "spin-induced quadrupole constant of body 1, in place of the derived one",
     .rule = "finite"},
    {.key = "C_Q2", .meaning = "spin-induced quadrupole constant of body 2, in place of the derived one",
     .rule = "finite"},
    {.key = "C_Oct1", .meaning = "spin-induced octupole constant of body 1, in place of the derived one",
     .rule = "finite"},
    {.key = "C_Oct2", .meaning = "spin-induced octupole constant of body 2, in place of the derived one",
     .rule = "finite"},
    {.key = "C_Hex1", .meaning = "spin-induced hexadecapole constant of body 1, in place of the derived one",
     .rule = "finite"},
    {.key = "C_Hex2", .meaning = "spin-induced hexadecapole constant of body 2, in place of the derived one",
     .rule = "finite"},
    {.key = "arg_out", .meaning = "1: also return the multipoles (and, in the time domain, the dynamics)",
     .rule = "0 or 1"},
};
const int parameter_docs_size = sizeof parameter_docs / sizeof parameter_docs[0];

int eob_float_to_int(const char *key, double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0))
    errorexitf(__FILE__, __LINE__, "%s must be a finite number within the integer range, got %g", key, x);
  return (int)x;
}

// A start above the frequency of the 14 M orbit is raised to that orbit by
// the run (the model's inspiral starts no closer): say so.
static void warn_if_start_clamped(const EOBParameters *p) {
  if (p->ecc != 0. || p->r_hyp != 0.) return;  // only quasi-circular runs start from 14 M
  const double r0 = initial_radius(p);
  if (!(r0 < 14.)) return;
  const double f14 = p->initial_frequency * std::pow(r0 / 14., 1.5);
  const char *unit = p->use_geometric_units ? "" : " Hz";
  eob_warningf(
      "initial_frequency = %g%s is above %.6g%s, the frequency of the 14 M orbit, from which the run starts "
      "instead",
      p->initial_frequency, unit, f14, unit);
}

// Tidal runs begin with the light ring of the tidal potential: couplings
// whose light ring the model does not find are outside the model. Refused
// here, with the keys, instead of as a root-finder failure of the run.
static void require_tidal_light_ring(const EOBParameters *p) {
  if (!p->use_tidal) return;
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 0, "dyn_lr");
  Owned<Dynamics> dyn(d);
  Dynamics_set_params(d);
  d->use_tidal = TIDES_NNLO;  // as the run searches it
  d->use_spins = 0;
  double rLR = 0.;
  const int status = eob_dyn_adiabLR(d, &rLR);
  if (status)
    errorexitf(__FILE__, __LINE__,
               "LambdaAl2 = %g, LambdaBl2 = %g (q = %g) give kappaT2 = %g, for which the model has no tidal light "
               "ring (%s); the model holds for smaller tidal polarizabilities: lower LambdaAl2 and LambdaBl2",
               p->LambdaAl2, p->LambdaBl2, p->q, p->kapT2,
               status > 0 && status < ROOT_ERRORS ? root_errors[status] : "root finder failed.");
}

// A hyperbolic encounter begins on its approach: inside the light ring (the
// peak of the potential, where the capture's orbital frequency peaks and its
// merger is placed) it has already plunged, and the run would have no merger
// to match. Refused with the keys; the light ring is that of the potential
// the initial data use (no spins).
static void require_hyperbolic_start(const EOBParameters *p) {
  if (!(p->r_hyp > 0.) || p->ecc != 0.) return;
  Dynamics *d = nullptr;
  Dynamics_alloc(&d, 0, "dyn_lr");
  Owned<Dynamics> dyn(d);
  Dynamics_set_params(d);
  d->use_spins = 0;
  double rLR = 0.;
  if (eob_dyn_adiabLR(d, &rLR) || !std::isfinite(rLR)) return;  // no light ring: nothing to compare with
  if (!(p->r_hyp > rLR))
    errorexitf(__FILE__, __LINE__,
               "r_hyp = %g M lies inside the light ring of the binary, r = %.4g M for q = %g: a hyperbolic encounter "
               "(H_hyp = %g, j_hyp = %g) starting there has already plunged; start it outside, on its approach",
               p->r_hyp, rLR, p->q, p->H_hyp, p->j_hyp);
}

// ---------------------------------------------------------------------------
// Derived parameters
// ---------------------------------------------------------------------------

static void set_masses_and_spins(EOBParameters *p) {
  p->nu = q_to_nu(p->q);
  p->X1 = nu_to_X1(p->nu);
  p->X2 = 1. - p->X1;
  p->S1 = p->X1 * p->X1 * p->chi1;
  p->S2 = p->X2 * p->X2 * p->chi2;
  p->a1 = p->X1 * p->chi1;
  p->a2 = p->X2 * p->chi2;
  p->S = p->S1 + p->S2;
  p->aK = p->a1 + p->a2;
  p->aK2 = p->aK * p->aK;
  p->Sstar = p->X2 * p->a1 + p->X1 * p->a2;
}

static void set_higher_lambdas(EOBParameters *p) {
  double (*fit)(double, int) = nullptr;
  if (p->use_lambda234_fits == Lambda234_fits_YAGI13) fit = Yagi13_fit_barlamdel;
  if (p->use_lambda234_fits == Lambda234_fits_GODZIEBA20) fit = Godzieba20_fit_barlamdel;
  if (!fit) return;
  p->LambdaAl3 = fit(p->LambdaAl2, 3);
  p->LambdaBl3 = fit(p->LambdaBl2, 3);
  p->LambdaAl4 = fit(p->LambdaAl2, 4);
  p->LambdaBl4 = fit(p->LambdaBl2, 4);
}

static void set_tidal_couplings(EOBParameters *p) {
  const double XA = p->X1, XB = p->X2, q = p->q;
  const double XA5 = gsl_pow_int(XA, 5), XA7 = gsl_pow_int(XA, 7), XA9 = gsl_pow_int(XA, 9);
  const double XB5 = gsl_pow_int(XB, 5), XB7 = gsl_pow_int(XB, 7), XB9 = gsl_pow_int(XB, 9);

  p->kapA2 = 3. * p->LambdaAl2 * XA5 / q;
  p->kapA3 = 15. * p->LambdaAl3 * XA7 / q;
  p->kapA4 = 105. * p->LambdaAl4 * XA9 / q;

  p->kapB2 = 3. * p->LambdaBl2 * XB5 * q;
  p->kapB3 = 15. * p->LambdaBl3 * XB7 * q;
  p->kapB4 = 105. * p->LambdaBl4 * XB9 * q;

  p->kapT2 = p->kapA2 + p->kapB2;
  p->kapT3 = p->kapA3 + p->kapB3;
  p->kapT4 = p->kapA4 + p->kapB4;

  p->japA2 = 24. * p->SigmaAl2 * XA5 / q;
  p->japB2 = 24. * p->SigmaBl2 * XB5 * q;
  p->japT2 = p->japA2 + p->japB2;
}

// Post-Newtonian coefficients of the tidal potential, weighted by the bodies'
// couplings.
static void set_tidal_pn_coefficients(EOBParameters *p) {
  if (!(p->kapT2 > 0.)) errorexit(__FILE__, __LINE__, "kappaT2 must be >0");
  if (!(p->kapT3 > 0.)) errorexit(__FILE__, __LINE__, "kappaT3 must be >0");
  if (!(p->kapT4 > 0.)) errorexit(__FILE__, __LINE__, "kappaT4 must be >0");

  const double XA = p->X1, XB = p->X2;
  const double XA2 = XA * XA, XB2 = XB * XB;

  p->bar_alph2_1 = (5. / 2. * XA * p->kapA2 + 5. / 2. * XB * p->kapB2) / p->kapT2;
  p->bar_alph2_2 =
      ((3. + XA / 8. + 337. / 28. * XA2) * p->kapA2 + (3. + XB / 8. + 337. / 28. * XB2) * p->kapB2) / p->kapT2;
  p->bar_alph3_1 = ((15. / 2. * XA - 2.) * p->kapA3 + (15. / 2. * XB - 2.) * p->kapB3) / p->kapT3;
  p->bar_alph3_2 = ((8. / 3. - 311. / 24. * XA + 110. / 3. * XA2) * p->kapA3 +
                    (8. / 3. - 311. / 24. * XB + 110. / 3. * XB2) * p->kapB3) /
                   p->kapT3;
  p->bar_alph2j_1 = ((1. + 11. / 6. * XA + XA2) * p->japA2 + (1. + 11. / 6. * XB + XB2) * p->japB2) / p->japT2;
}

// Black holes have C = 1; a neutron star's constants follow from Lambda_2
// through the quasi-universal relations.
static void set_spin_induced_multipoles(EOBParameters *p) {
  p->C_Q1 = p->C_Q2 = p->C_Oct1 = p->C_Oct2 = p->C_Hex1 = p->C_Hex2 = 1.;
  if (p->LambdaAl2 > 0.) {
    p->C_Q1 = std::exp(logQ(std::log(p->LambdaAl2)));
    p->C_Oct1 = Yagi14_fit_Coct(p->C_Q1);
    p->C_Hex1 = Yagi14_fit_Chex(p->C_Q1);
  }
  if (p->LambdaBl2 > 0.) {
    p->C_Q2 = std::exp(logQ(std::log(p->LambdaBl2)));
    p->C_Oct2 = Yagi14_fit_Coct(p->C_Q2);
    p->C_Hex2 = Yagi14_fit_Chex(p->C_Q2);
  }
}

// Calibration of the dynamics and, under the automatic policy, the sources
// of the NQC coefficients.
static void set_calibration_and_nqc(EOBParameters *p) {
  const bool tidal = p->use_tidal != TIDES_OFF;
  const bool eccentric = p->ecc != 0.;  // NaN counts as nonzero
  const bool hyperbolic = !eccentric && p->r_hyp != 0.;
  const bool hm = p->use_flm == USEFLM_HM;

  if (eccentric) {
    p->a6c = eob_a6c_fit_ecc(p->nu);
    p->cN3LO = tidal ? 0. : eob_c3_fit_ecc(p->nu, p->a1, p->a2);
  } else {
    p->a6c = hm ? eob_a6c_fit_HM(p->nu) : eob_a6c_fit(p->nu);
    p->cN3LO = tidal ? 0. : (hm ? eob_c3_fit_HM(p->nu, p->a1, p->a2) : eob_c3_fit_global(p->nu, p->a1, p->a2));
  }

  if (p->nqc != NQC_AUTO) return;
  if (tidal) {
    p->nqc_coefs_flx = NQC_FLX_NONE;
    p->nqc_coefs_hlm = NQC_HLM_NONE;
  } else if (eccentric || hyperbolic) {
    p->nqc_coefs_flx = NQC_FLX_NONE;
    p->nqc_coefs_hlm = NQC_HLM_COMPUTE;
  } else if (p->use_spins) {
    p->nqc_coefs_flx = NQC_FLX_NRFIT_SPIN_202002;
    p->nqc_coefs_hlm = NQC_HLM_COMPUTE;
  } else {
    p->nqc_coefs_flx = NQC_FLX_NRFIT_NOSPIN_201602;
    p->nqc_coefs_hlm = NQC_HLM_NRFIT_NOSPIN_201602;
  }
}

static void set_units(EOBParameters *p) {
  if (p->use_geometric_units) {
    p->r0 = std::pow(Pi * p->initial_frequency, -2. / 3.);
    p->distance = 1.;
    p->srate = 1. / p->dt;
    p->M = 1.;
  } else {
    p->dt_interp = time_units_conversion(p->M, 1. / p->srate_interp);
    p->r0 = radius0(p->M, p->initial_frequency);
    p->dt = time_units_conversion(p->M, 1. / p->srate);
  }
}

// ---------------------------------------------------------------------------
// Model slots
// ---------------------------------------------------------------------------

static void set_waveform_slots(int use_flm) {
  switch (use_flm) {
    case USEFLM_HM:
      eob_wav_hlmNewt = eob_wav_hlmNewt_HM;
      eob_wav_flm = eob_wav_flm_HM;
      eob_wav_flm_s = eob_wav_flm_s_HM;
      eob_wav_deltalm = eob_wav_deltalm_HM;
      eob_wav_hlmNQC_find_a1a2a3_mrg = eob_wav_hlmNQC_find_a1a2a3_mrg_HM;
      eob_wav_ringdown = eob_wav_ringdown_HM;
      break;
    case USEFLM_SSLO:
    case USEFLM_SSNLO:
      eob_wav_hlmNewt = eob_wav_hlmNewt_v1;
      eob_wav_flm = eob_wav_flm_v1;
      eob_wav_flm_s = use_flm == USEFLM_SSLO ? eob_wav_flm_s_SSLO : eob_wav_flm_s_SSNLO;
      eob_wav_deltalm = eob_wav_deltalm_v1;
      eob_wav_hlmNQC_find_a1a2a3_mrg = eob_wav_hlmNQC_find_a1a2a3_mrg_22;
      eob_wav_ringdown = eob_wav_ringdown_v1;
      break;
    default:
      errorexit(__FILE__, __LINE__, "unknown option for use_flm");
  }
}

// Eccentric and hyperbolic orbits take the eccentric multipoles.
static void set_multipole_slot(const EOBParameters *p) {
  const bool circular = p->ecc == 0. && p->r_hyp == 0.;  // NaN counts as nonzero
  eob_wav_hlm = circular ? eob_wav_hlm_circ : eob_wav_hlm_ecc;
}

static void set_centrifugal_radius_slot(int centrifugal_radius) {
  switch (centrifugal_radius) {
    case CENTRAD_LO:
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_LO;
      break;
    case CENTRAD_NLO:
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_NLO;
      break;
    case CENTRAD_NNLO:
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO;
      break;
    case CENTRAD_NNLOS4:
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_NNLO_S4;
      break;
    case CENTRAD_NOSPIN:
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOSPIN;
      break;
    case CENTRAD_NOTIDES:
      eob_dyn_s_get_rc = eob_dyn_s_get_rc_NOTIDES;
      break;
    default:
      errorexit(__FILE__, __LINE__, "unknown option for centrifugal_radius");
  }
}

void eob_set_spin_params(EOBParameters *p) {
  set_masses_and_spins(p);
  set_calibration_and_nqc(p);
}

void eob_set_params(int default_choice, int firstcall) {
  (void)default_choice;  // the front ends apply the default set and the flags
  (void)firstcall;
  (void)gsl_handler_is_off;
  gsl_error_handler_off_once();

  EOBParameters *p = EOBPars;
  EOBParameters_validate(p);
  p->run_id = EOBParameters_hash(p);
  warn_if_start_clamped(p);

  set_masses_and_spins(p);
  set_higher_lambdas(p);
  p->SigmaAl2 = JFAPG_fit_Sigma_Irrotational(p->LambdaAl2);
  p->SigmaBl2 = JFAPG_fit_Sigma_Irrotational(p->LambdaBl2);
  set_tidal_couplings(p);
  if (p->use_tidal) set_tidal_pn_coefficients(p);
  p->khatA2 = 3. / 2. * p->LambdaAl2 * (p->X2 / p->X1) * gsl_pow_int(p->X1, 5);
  p->khatB2 = 3. / 2. * p->LambdaBl2 * (p->X1 / p->X2) * gsl_pow_int(p->X2, 5);
  set_spin_induced_multipoles(p);
  set_calibration_and_nqc(p);
  set_units(p);

  set_waveform_slots(p->use_flm);
  set_multipole_slot(p);
  set_centrifugal_radius_slot(p->centrifugal_radius);
  require_tidal_light_ring(p);
  require_hyperbolic_start(p);
}
