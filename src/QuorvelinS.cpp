// Run driver EOBRun and the command-line program.
//
// One call of EOBRun computes one waveform from the prepared EOBPars, as a
// fixed sequence of stages on one context: set-up, characteristic radii,
// early inspiral (post-adiabatic grid or initial data), integration, merger
// completion (NQC, ringdown), units and output. Quasi-circular, eccentric and
// hyperbolic orbits run the same sequence; the stages make their choices from
// the run's orbit.
#include "QuorvelinS.h"
#include "QuorvelinSOde.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace {

// No input may grow the series without bound: beyond this many samples the
// run is refused instead of exhausting memory.
constexpr int kMaxSamples = MAX_RUN_SAMPLES;
// A run's adaptive steps average well above 1e-3 M over any 10000 of them
// (the plunge's steps are 1e-2 M and more); below 1e-6 M the step has
// collapsed.
constexpr int kCollapseWindow = 10000;
constexpr double kCollapsedStep = 1e-6;

// Radius (M) from which on the integration is rkf45's whatever ode_integrator says.
constexpr double kLateRadius = 10.;

struct GslOde {
  gsl_odeiv2_driver *driver = nullptr;
  gsl_odeiv2_step *step = nullptr;
  gsl_odeiv2_control *control = nullptr;
  gsl_odeiv2_evolve *evolve = nullptr;
  gsl_odeiv2_step *early_step = nullptr;  // rk8pd, when chosen, before the late inspiral
  ~GslOde() {
    if (early_step) gsl_odeiv2_step_free(early_step);
    if (evolve) gsl_odeiv2_evolve_free(evolve);
    if (control) gsl_odeiv2_control_free(control);
    if (step) gsl_odeiv2_step_free(step);
    if (driver) gsl_odeiv2_driver_free(driver);
  }
};

using Rhs = int (*)(double, const double *, double *, void *);


enum class Orbit { Circular, Eccentric, Hyperbolic };

// Eccentric when ecc != 0, hyperbolic when r_hyp != 0 (a NaN counts as
// nonzero; the parameters never hold both).
Orbit orbit_of(const EOBParameters *p) {
  if (p->ecc != 0.) return Orbit::Eccentric;
  if (p->r_hyp != 0.) return Orbit::Hyperbolic;
  return Orbit::Circular;
}

const char *orbit_name(Orbit o) {
  switch (o) {
    case Orbit::Eccentric:
      return "eccentric";
    case Orbit::Hyperbolic:
      return "hyperbolic";
    default:
      return "quasi-circular";
  }
}

// The context every stage of a run works on: the run's containers (whatever
// is still owned here when EOBRun leaves is released, so an exception
// anywhere frees everything) and what one stage hands to the next.
struct Run {
  Owned<Dynamics> dyn_owner;
  Owned<Waveform_lm> hlm_owner;
  Owned<Waveform_lm_t> hlm_t_owner;
  Owned<NQCdata> nqc_owner;
  Owned<Waveform> hpc_owner;  // the polarizations, until they are handed over
  Owned<WaveformFD> hfpc_owner;
  Owned<WaveformFD_lm> hflm_owner;
  Dynamics *dyn = nullptr;
  Waveform_lm *hlm = nullptr;
  Waveform_lm_t *hlm_t = nullptr;

  Orbit orbit = Orbit::Circular;
  double M = 1.;    // physical total mass, kept for the output units
  double f0 = 0.;   // initial frequency in units of 1/M
  double dt0 = 0.;  // EOBPars->dt when the run started
  int output = 0;   // whether files are written
  bool want_hpc = true;  // whether the caller takes the time-domain polarizations
  bool store_dynamics = true;
  bool use_postadiab_dyn = false;
  double r0 = 0.;
  int chunk = 0;  // initial length and growth step of the series
  int size = 0;   // allocated length of the series
  int count = 0;  // stored samples
  int iter = 0;   // index of the first integrated sample
  bool skip_integration = false;
  std::string early_end;  // why the run ended before its merger, with the keys; empty if it did not
  double collapse_step = 0.;  // the mean step (M) of a collapsed integration
  Rhs rhs = nullptr;
  double j_hyp = 0.;  // the angular momentum the hyperbolic data start with
  bool retrograde = false;  // a hyperbolic encounter of j_hyp < 0
  double t = 0.;
  double y[EOB_EVOLVE_NVARS] = {}, dy[EOB_EVOLVE_NVARS] = {};

  ~Run() { NQC = nullptr; }
};

void store_multipoles(Waveform_lm *hlm, const Waveform_lm_t *hlm_t, int n) {
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    hlm->ampli[k][n] = hlm_t->ampli[k];
    hlm->phase[k][n] = hlm_t->phase[k];
  }
}

void store_dynamics_sample(Dynamics *dyn, int n, double t) {
  dyn->time[n] = t;
  dyn->data[EOB_RAD][n] = dyn->r;
  dyn->data[EOB_PHI][n] = dyn->phi;
  dyn->data[EOB_PPHI][n] = dyn->pphi;
  dyn->data[EOB_MOMG][n] = dyn->Omg;
  dyn->data[EOB_DDOTR][n] = dyn->ddotr;
  dyn->data[EOB_PRSTAR][n] = dyn->prstar;
  dyn->data[EOB_OMGORB][n] = dyn->Omg_orb;
  dyn->data[EOB_E0][n] = dyn->E;
}

bool any_mode_selected(const EOBParameters *p) {
  int kmask[KMAX];
  set_multipolar_idx_mask(kmask, KMAX, p->use_mode_lm.data(), p->use_mode_lm_size, 0);
  for (int k = 0; k < KMAX; k++)
    if (kmask[k]) return true;
  return false;
}

// What explains the thread's last failed run, with the keys that control it.
QV_TLS thread_local std::string run_failure_detail;

// A failure inside the run: its status, and the explanation the front ends
// add to their report of it.
[[gnu::format(printf, 2, 3)]] int run_failed(int status, const char *fmt, ...) {
  char msg[2 * STRLEN];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  run_failure_detail = msg;
  return status;
}

// The unit initial_frequency is given in.
const char *frequency_unit() { return EOBPars->use_geometric_units ? "" : " Hz"; }

// The keys that set the run's orbit, with their values, for messages.
std::string orbit_keys(Orbit o) {
  const EOBParameters *p = EOBPars;
  char s[256];
  if (o == Orbit::Hyperbolic)
    std::snprintf(s, sizeof s, "r_hyp = %g, H_hyp = %g, j_hyp = %g", p->r_hyp, p->H_hyp, p->j_hyp);
  else if (o == Orbit::Eccentric)
    std::snprintf(s, sizeof s, "ecc = %g, initial_frequency = %g%s", p->ecc, p->initial_frequency, frequency_unit());
  else
    std::snprintf(s, sizeof s, "q = %g, chi1 = %g, chi2 = %g, initial_frequency = %g%s", p->q, p->chi1, p->chi2,
                  p->initial_frequency, frequency_unit());
  return s;
}

// A retrograde encounter (j_hyp < 0) is run as its image under a half turn
// about an axis in the orbital plane: the prograde encounter of |j_hyp| with
// both spins reversed. The flux (its tail factor is not even in the orbital
// frequency) and the merger's peak searches hold for an orbital frequency
// that grows positive. The turn maps the image's results back: the orbital
// phase, angular momentum and frequency change sign, r, p_r* and E do not,
// and h_lm = (-1)^l conj(h_l-m) of the planar orbit together with
// h_lm -> (-1)^l h_l-m under the turn give h_lm -> conj(h_lm).
class RetrogradeImage {
 public:
  explicit RetrogradeImage(Orbit orbit) : on_(orbit == Orbit::Hyperbolic && EOBPars->j_hyp < 0.) {
    if (!on_) return;
    p_ = EOBPars;
    saved_ = Spins::of(p_);
    p_->chi1 = -p_->chi1;
    p_->chi2 = -p_->chi2;
    eob_set_spin_params(p_);
  }
  ~RetrogradeImage() { restore(); }
  RetrogradeImage(const RetrogradeImage &) = delete;
  RetrogradeImage &operator=(const RetrogradeImage &) = delete;

  bool on() const { return on_; }
  // The angular momentum the image's initial data start with.
  double j_hyp() const { return on_ ? -EOBPars->j_hyp : EOBPars->j_hyp; }

  // The image's multipoles and dynamics turned back into the encounter's,
  // and the parameters (and the record's copy of them) back to the caller's.
  void turn_back(Waveform_lm *hlm, Dynamics *dyn) {
    if (!on_) return;
    for (int k = 0; k < KMAX; k++) {
      if (!hlm->kmask[k]) continue;
      for (int i = 0; i < hlm->size; i++) hlm->phase[k][i] = -hlm->phase[k][i];
    }
    for (int v : {EOB_PHI, EOB_PPHI, EOB_MOMG, EOB_OMGORB})
      for (int i = 0; i < dyn->size; i++) dyn->data[v][i] = -dyn->data[v][i];
    for (double *x : {&dyn->phi, &dyn->pphi, &dyn->Omg, &dyn->Omg_orb, &dyn->v_phi, &dyn->MOmg, &dyn->MOmg_prev,
                      &dyn->Omegadot, &dyn->Omega2dot, &dyn->Omega3dot, &dyn->Omega4dot, &dyn->y[EOB_EVOLVE_PHI],
                      &dyn->y[EOB_EVOLVE_PPHI], &dyn->dy[EOB_EVOLVE_PHI], &dyn->dy[EOB_EVOLVE_PPHI],
                      &dyn->y0[EOB_ID_PHI], &dyn->y0[EOB_ID_PPHI], &dyn->y0[EOB_ID_J], &dyn->y0[EOB_ID_OMGJ]})
      *x = -*x;
    restore();
    saved_.to(dyn);
    // The remnant's spin along the axis of the caller's spins, where the run
    // computed it (black holes).
    if (!EOBPars->use_tidal) {
      dyn->abhf = -dyn->abhf;
      EOBPars->abhf = -EOBPars->abhf;
    }
  }

 private:
  // What the image changes in the parameters.
  struct Spins {
    double chi1, chi2, S1, S2, S, Sstar, a1, a2, aK, aK2, a6c, cN3LO;
    int nqc_coefs_flx, nqc_coefs_hlm;
    static Spins of(const EOBParameters *p) {
      return {p->chi1, p->chi2, p->S1,  p->S2,    p->S,             p->Sstar,         p->a1,
              p->a2,   p->aK,   p->aK2, p->a6c,   p->cN3LO,         p->nqc_coefs_flx, p->nqc_coefs_hlm};
    }
    void to(EOBParameters *p) const {
      p->chi1 = chi1, p->chi2 = chi2, p->S1 = S1, p->S2 = S2, p->S = S, p->Sstar = Sstar, p->a1 = a1, p->a2 = a2;
      p->aK = aK, p->aK2 = aK2, p->a6c = a6c, p->cN3LO = cN3LO;
      p->nqc_coefs_flx = nqc_coefs_flx, p->nqc_coefs_hlm = nqc_coefs_hlm;
    }
    void to(Dynamics *d) const {
      d->chi1 = chi1, d->chi2 = chi2, d->S1 = S1, d->S2 = S2, d->S = S, d->Sstar = Sstar, d->a1 = a1, d->a2 = a2;
      d->aK2 = aK2, d->a6c = a6c, d->cN3LO = cN3LO;
    }
  };

  void restore() {
    if (!p_) return;
    saved_.to(p_);
    p_ = nullptr;
  }

  bool on_;
  EOBParameters *p_ = nullptr;  // while it holds the image's spins
  Spins saved_{};
};

}  // namespace

// Time of the orbital-frequency peak: backward walk to the last local maximum,
// then the maximum of the spline through the samples around it. A five-point
// vertex would follow whichever adaptive step first saw the frequency fall,
// and make the merger grid jump with the parameters.
double orbital_frequency_peak(Dynamics *dyn) {
  const int size = dyn->size;
  if (size < 1) return 0.;
  const double *Omg = dyn->data[EOB_OMGORB].data();
  int index_pk = size - 1;
  for (int j = size - 3; j >= 0; j--) {
    if (Omg[index_pk] > Omg[j]) break;
    index_pk = j;
  }
  return find_max_spline(dyn->time.data(), Omg, size, index_pk, nullptr);
}

namespace {

// Amplitude and phase of the polarizations, h+ - i hx = A exp(-i phase), with
// the phase made continuous, so that the columns of the waveform file hold
// them. Only for the file: a fifth of a long run's cost that callers rarely need.
// The unwrapping follows a phase that grows; a retrograde orbit's falls.
void polarization_amplitude_phase(Waveform *h, bool retrograde) {
  Waveform_ampli_phase_alloc(h);
  const double sense = retrograde ? -1. : 1.;
  parallel_chunks(h->size, 1 << 16, [h, sense](int lo, int hi) {
    for (int i = lo; i < hi; i++) {
      h->ampli[i] = std::hypot(h->real[i], h->imag[i]);
      h->phase[i] = sense * std::atan2(h->imag[i], h->real[i]);
    }
  });
  unwrap_HM(h->phase.data(), h->size);
  if (retrograde)
    for (int i = 0; i < h->size; i++) h->phase[i] = -h->phase[i];
}

// The integrator's right-hand side, counted for the benchmarks. With
// keep_record it writes the record on every evaluation and remembers the
// state it was last called at: a step's last evaluation is usually at the
// state the step ends on, whose record is then already in place.
struct StepRhs {
  Rhs rhs;
  Dynamics *dyn;
  bool keep_record;
  double last_y[EOB_EVOLVE_NVARS];
};

int counted_rhs(double t, const double *y, double *dy, void *params) {
  StepRhs *s = static_cast<StepRhs *>(params);
  EOBRun_rhs_evaluations++;
  if (s->keep_record) std::copy(y, y + EOB_EVOLVE_NVARS, s->last_y);
  return s->rhs(t, y, dy, s->dyn);
}

// The record at (t, y) without the flux, from the last evaluation when it was
// at y (the record depends on t only through its time entry).
void refresh_record(StepRhs &s, double t, double *y, double *dy) {
  Dynamics *dyn = s.dyn;
  bool same = s.keep_record;
  for (int v = 0; v < EOB_EVOLVE_NVARS && same; v++) same = same_bits(s.last_y[v], y[v]);
  if (same) {
    dyn->t = t;
    return;
  }
  dyn->store = dyn->noflx = 1;
  s.rhs(t, y, dy, dyn);
  dyn->store = dyn->noflx = 0;
}

// ---------------------------------------------------------------------------
// Stages of a run
// ---------------------------------------------------------------------------

// Placeholder results of a failed run (status returned alongside, never OK).
int failure_exit(Run &run, int status, Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes,
                 Dynamics **dynf) {
  if (EOBPars->domain) {
    const int n = get_uniform_size(EOBPars->initial_frequency, EOBPars->initial_frequency, EOBPars->df);
    WaveformFD_alloc(hfpc, n, "waveform_fd");
    WaveformFD_lm_alloc(hfmodes, n, "hlm_fd");
    std::fill((*hfpc)->freq.begin(), (*hfpc)->freq.end(), 0.);
    *hmodes = run.hlm_owner.release();
  } else {
    if (hpc) {
      Waveform_alloc(hpc, run.size, "waveform");
      std::fill((*hpc)->time.begin(), (*hpc)->time.end(), 0.);
    }
    Waveform_lm_alloc(hmodes, run.size, "hlm");
  }
  *dynf = run.dyn_owner.release();
  return status;
}

// Radius below which the integration stops; the radius test is off for 0.
// Non-circular runs stop outside the remnant's horizon.
double stop_radius(const Run &run) {
  double rstop = (double)EOBPars->ode_stop_radius;
  if (run.orbit != Orbit::Circular) rstop = std::max(rstop, horizon_radius(EOBPars->nu) + 0.2);
  return rstop;
}

// The hyperbolic data, the recorded r0 and the integration all start at
// r_hyp itself; a quasi-circular run starts no closer than 14 M.
double initial_radius(const Run &run) {
  switch (run.orbit) {
    case Orbit::Hyperbolic: {
      const double rstop = stop_radius(run);
      if (!(EOBPars->r_hyp > rstop))
        errorexitf(__FILE__, __LINE__,
                   "r_hyp = %g must lie outside the stop radius %g (the larger of ode_stop_radius and the horizon "
                   "radius + 0.2)",
                   EOBPars->r_hyp, rstop);
      return EOBPars->r_hyp;
    }
    case Orbit::Eccentric: {
      if (!(EOBPars->ecc_ics == ECCICS_1PA || EOBPars->ecc > 1e-4)) return eob_dyn_r0_Kepler(run.f0);
      // A bound orbit whose periastron lies inside the stop radius is no
      // orbit of the binary.
      const double p = eob_dyn_r0_ecc(run.f0, run.dyn), rstop = stop_radius(run);
      if (!(p / (1. + EOBPars->ecc) > rstop))
        errorexitf(__FILE__, __LINE__,
                   "eccentric initial data: the orbit of ecc = %g with the %s frequency of initial_frequency has its "
                   "periastron at r = %g M, inside the stop radius %g; lower ecc or initial_frequency, or choose "
                   "another ecc_freq",
                   EOBPars->ecc, ecc_freq_opt[EOBPars->ecc_freq], p / (1. + EOBPars->ecc), rstop);
      return p;
    }
    case Orbit::Circular:
    default:
      return std::max(14., eob_dyn_r0_Kepler(run.f0));
  }
}

// Units, configuration, initial radius, the series and the NQC sets.
void setup(Run &run) {
  run.M = EOBPars->M;
  double time_unit_fact = 1.;
  if (EOBPars->use_geometric_units)
    EOBPars->M = 1.;
  else
    time_unit_fact = time_units_factor(run.M);
  run.f0 = EOBPars->initial_frequency / time_unit_fact;
  run.dt0 = EOBPars->dt;

  // The post-adiabatic inspiral is quasi-circular; eccentric runs always
  // record the dynamics, which their merger stage re-reads.
  run.store_dynamics = EOBPars->use_tidal ? EOBPars->output_dynamics : 1;
  switch (run.orbit) {
    case Orbit::Eccentric:
      run.store_dynamics = true;
      EOBPars->postadiabatic_dynamics = 0;
      run.use_postadiab_dyn = false;
      break;
    case Orbit::Hyperbolic:
      EOBPars->postadiabatic_dynamics = 0;
      run.use_postadiab_dyn = false;
      break;
    case Orbit::Circular:
      run.use_postadiab_dyn = EOBPars->postadiabatic_dynamics;
      if (run.use_postadiab_dyn) run.store_dynamics = true;
      break;
  }

  {
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, 0, "dyn");
    run.dyn_owner.reset(d);
  }
  Dynamics *dyn = run.dyn = run.dyn_owner.get();
  Dynamics_set_params(dyn);
  dyn->store = dyn->noflx = 0;

  run.r0 = initial_radius(run);
  EOBPars->r0 = run.r0;

  run.chunk = EOBPars->size;
  run.size = run.chunk;
  if (run.use_postadiab_dyn) {
    const double rmin = EOBPars->use_tidal ? 14. : EOBPars->postadiabatic_dynamics_rmin;
    // A grid that starts inside rmin would run outwards, past r0 towards r <= 0.
    const int N = (rmin < run.r0) ? (int)(std::fabs(run.r0 - rmin) / 0.1) + 1 : 0;
    if (N > kMaxSamples)
      errorexit(__FILE__, __LINE__,
                "the post-adiabatic grid from r0 to postadiabatic_dynamics_rmin is too long; raise "
                "initial_frequency");
    if (N > 10)
      run.size = N;
    else
      run.use_postadiab_dyn = false;
  }
  EOBPars->size = run.size;

  Dynamics_push(&dyn, run.size);
  {
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, run.size, "hlm");
    run.hlm_owner.reset(h);
    Waveform_lm_t *ht = nullptr;
    Waveform_lm_t_alloc(&ht);
    Waveform_lm_t_keep_mask_only(ht);  // the run stores the active modes only
    run.hlm_t_owner.reset(ht);
  }
  run.hlm = run.hlm_owner.get();
  run.hlm_t = run.hlm_t_owner.get();

  if (run.orbit != Orbit::Circular)
    run.rhs = eob_dyn_rhs_ecc;
  else
    run.rhs = EOBPars->use_spins ? eob_dyn_rhs_s : eob_dyn_rhs;

  {
    NQCdata *q = nullptr;
    NQCdata_alloc(&q);
    run.nqc_owner.reset(q);
    NQC = q;
  }
  eob_nqc_setcoefs(NQC);
}

// Light ring and last stable orbit when asked for (always the tidal light
// ring), and the remnant. OK, or the root finder's failure after its message.
int characteristic_radii(Run &run) {
  Dynamics *dyn = run.dyn;
  auto root_failure = [](int status, const char *what) {
    if (status > 0 && status < ROOT_ERRORS) std::printf("%s\n", root_errors[status]);
    return run_failed(ERROR_ROOTFINDER, "The search for %s found no root (%s)", what,
                      status > 0 && status < ROOT_ERRORS ? root_errors[status] : "root finder failed.");
  };
  if (EOBPars->use_tidal) {
    dyn->use_tidal = TIDES_NNLO;
    dyn->use_spins = 0;
    const int status = eob_dyn_adiabLR(dyn, &dyn->rLR_tidal);
    dyn->use_tidal = EOBPars->use_tidal;
    dyn->use_spins = EOBPars->use_spins;
    if (status)
      return root_failure(status, "the light ring of the tidal potential (set by LambdaAl2, LambdaBl2 and q)");
    EOBPars->rLR_tidal = dyn->rLR_tidal;
  } else if (EOBPars->compute_LR) {
    const int status = eob_dyn_adiabLR(dyn, &dyn->rLR);
    if (status) return root_failure(status, "the light ring (compute_LR = 1; 0 turns it off)");
    EOBPars->rLR = dyn->rLR;
  }
  if (EOBPars->compute_LSO) {
    const int status = eob_dyn_adiabLSO(dyn, &dyn->rLSO);
    if (status) return root_failure(status, "the last stable orbit (compute_LSO = 1; 0 turns it off)");
    EOBPars->rLSO = dyn->rLSO;
  }
  if (!EOBPars->use_tidal) {
    HealyBBHFitRemnant(dyn->chi1, dyn->chi2, dyn->q, &dyn->Mbhf, &dyn->abhf);
    dyn->abhf = JimenezFortezaRemnantSpin(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2);
    EOBPars->Mbhf = dyn->Mbhf;
    EOBPars->abhf = dyn->abhf;
  }
  return OK;
}

// The post-adiabatic grid replayed through the right-hand side and the
// multipoles; the integration starts from its last sample.
void postadiabatic_inspiral(Run &run) {
  Dynamics *dyn = run.dyn;
  Waveform_lm *hlm = run.hlm;
  const int size = run.size;
  eob_dyn_Npostadiabatic(dyn, run.r0);
  for (int i = 0; i < size; i++) hlm->time[i] = dyn->time[i];
  dyn->store = dyn->noflx = 1;
  for (int i = 0; i < size; i++) {
    eob_interrupt_point();
    run.y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][i];
    run.y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][i];
    run.y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][i];
    run.y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][i];
    run.rhs(dyn->t, run.y, run.dy, dyn);
    eob_wav_hlm(dyn, run.hlm_t);
    store_multipoles(hlm, run.hlm_t, i);
  }
  // A grid that outlasts ode_tmax is the whole run (a stop asked for is not warned of).
  if (!EOBPars->postadiabatic_dynamics_stop && dyn->time[size - 1] > EOBPars->ode_tmax) {
    EOBPars->postadiabatic_dynamics_stop = 1;
    eob_warningf(
        "the post-adiabatic inspiral of q = %g from initial_frequency = %g%s (r0 = %g M) ends at t = %.4g M, after "
        "ode_tmax = %g M: the run stops there, at r = %g M, with no integration and no merger; raise ode_tmax above "
        "%.4g M (or initial_frequency) for the merger",
        EOBPars->q, EOBPars->initial_frequency, frequency_unit(), run.r0, dyn->time[size - 1], EOBPars->ode_tmax,
        dyn->data[EOB_RAD][size - 1], dyn->time[size - 1]);
  }
  dyn->store = dyn->noflx = 0;
  if (EOBPars->postadiabatic_dynamics_stop) {
    run.skip_integration = true;
    char why[256];
    std::snprintf(why, sizeof why,
                  "the run ended with its post-adiabatic inspiral at r = %g M, before the merger (%s)",
                  dyn->data[EOB_RAD][size - 1],
                  dyn->time[size - 1] > EOBPars->ode_tmax ? "it outlasts ode_tmax" : "postadiabatic_dynamics_stop = \"yes\"");
    run.early_end = why;
    return;
  }
  run.iter = size;
  run.t = dyn->t;
  run.y[EOB_EVOLVE_RAD] = dyn->r;
  run.y[EOB_EVOLVE_PHI] = dyn->phi;
  run.y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
  run.y[EOB_EVOLVE_PPHI] = dyn->pphi;
  dyn->y0[EOB_ID_RAD] = dyn->r;
  dyn->y0[EOB_ID_PHI] = dyn->phi;
  dyn->y0[EOB_ID_PRSTAR] = dyn->prstar;
  dyn->y0[EOB_ID_PPHI] = dyn->pphi;
  dyn->y0[EOB_ID_OMGJ] = dyn->Omg;
  dyn->dt = std::min(10., 0.5 * (dyn->time[size - 1] - dyn->time[size - 2]));
}

// The initial-data vector of the run's orbit at r0.
void orbit_initial_data(Run &run, double *y0) {
  Dynamics *dyn = run.dyn;
  switch (run.orbit) {
    case Orbit::Hyperbolic:
      // The spins do not enter the hyperbolic data.
      if (eob_dyn_ic_hyp(EOBPars->r_hyp, EOBPars->H_hyp, run.j_hyp, dyn, y0))
        errorexitf(__FILE__, __LINE__,
                   "hyperbolic initial data: no real radial momentum at r_hyp = %g for H_hyp = %g and j_hyp = %g "
                   "(the energy does not exceed the effective potential there; raise H_hyp or lower |j_hyp|)",
                   EOBPars->r_hyp, EOBPars->H_hyp, EOBPars->j_hyp);
      break;
    case Orbit::Eccentric:
      if (EOBPars->ecc_ics == ECCICS_1PA)
        eob_dyn_ic_ecc_PA(run.r0, dyn, y0);
      else if (EOBPars->ecc_ics == ECCICS_0PA)
        (EOBPars->ecc > 1e-4) ? eob_dyn_ic_ecc(run.r0, dyn, y0) : eob_dyn_ic_s(run.r0, dyn, y0);
      else
        errorexit(__FILE__, __LINE__, "Unrecognized eccentric_ic flag.\n");
      break;
    case Orbit::Circular:
      if (EOBPars->use_spins)
        eob_dyn_ic_s(run.r0, dyn, y0);
      else
        eob_dyn_ic(run.r0, dyn, y0);
      break;
  }
}

// Initial data at r0 and the first sample.
void initial_data(Run &run) {
  Dynamics *dyn = run.dyn;
  double *y0 = dyn->y0;
  orbit_initial_data(run, y0);
  run.t = 0.;
  dyn->t = 0.;
  dyn->r = y0[EOB_ID_RAD];
  dyn->phi = 0.;
  dyn->pphi = y0[EOB_ID_PPHI];
  dyn->prstar = y0[EOB_ID_PRSTAR];
  dyn->ddotr = 0.;
  dyn->Omg = y0[EOB_ID_OMGJ];
  dyn->Omg_orb = 0.;
  dyn->E = y0[EOB_ID_E0];
  run.y[EOB_EVOLVE_RAD] = dyn->r;
  run.y[EOB_EVOLVE_PHI] = 0.;
  run.y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
  run.y[EOB_EVOLVE_PPHI] = dyn->pphi;
  if (run.store_dynamics) store_dynamics_sample(dyn, 0, 0.);
  dyn->store = dyn->noflx = 1;
  run.rhs(0., run.y, run.dy, dyn);
  dyn->store = dyn->noflx = 0;
  eob_wav_hlm(dyn, run.hlm_t);
  run.hlm->time[0] = 0.;
  store_multipoles(run.hlm, run.hlm_t, 0);
  run.iter = 0;
  dyn->dt = EOBPars->dt;
}

void early_inspiral(Run &run) {
  if (run.use_postadiab_dyn)
    postadiabatic_inspiral(run);
  else
    initial_data(run);
}

// The record's state back at the last stored sample (t, y), when the
// integration ended on a step it did not store.
void restore_sample(Run &run, double t, const double *y) {
  double y_copy[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS];
  std::copy(y, y + EOB_EVOLVE_NVARS, y_copy);
  run.dyn->store = run.dyn->noflx = 1;
  run.rhs(t, y_copy, dy, run.dyn);
  run.dyn->store = run.dyn->noflx = 0;
}

// A run whose integration ended without reaching the merger says why, with
// the keys that explain it; `end` is what stopped the integration.
void warn_no_merger(Run &run, const char *end, double t, double rstop) {
  const Dynamics *dyn = run.dyn;
  const EOBParameters *p = EOBPars;
  {
    const std::string why = end ? end : "";
    char s[256];
    if (why == "ode_tmax")
      std::snprintf(s, sizeof s, "the run ended at ode_tmax = %g M, at r = %g M, before the merger", p->ode_tmax,
                    dyn->r);
    else if (why == "stop radius")
      std::snprintf(s, sizeof s, "the run ended at the stop radius ode_stop_radius (\"ode_stop_at_radius\" in parameter files) = %d M, "
                    "before the merger",
                    p->ode_stop_radius);
    else
      std::snprintf(s, sizeof s, "the run ended at r = %g M before the merger (%s)", dyn->r,
                    end ? end : "the integration stopped");
    run.early_end = s;
  }
  char head[256];
  if (run.orbit == Orbit::Circular)
    std::snprintf(head, sizeof head, "the integration ended at t = %g M, r = %g M before the orbital-frequency peak", t,
                  dyn->r);
  else
    std::snprintf(head, sizeof head, "the %s evolution ended at t = %g M, r = %g M without a plunge",
                  orbit_name(run.orbit), t, dyn->r);
  const std::string why = end ? end : "";
  if (why == "ode_tmax") {
    if (run.orbit == Orbit::Hyperbolic)
      eob_warningf(
          "%s: it reached ode_tmax = %g M; the waveform has no merger (a scattering encounter has none; a capture "
          "with r_hyp = %g, H_hyp = %g, j_hyp = %g may need a larger ode_tmax)",
          head, p->ode_tmax, p->r_hyp, p->H_hyp, p->j_hyp);
    else
      eob_warningf(
          "%s: it reached ode_tmax = %g M; the waveform has no merger. The inspiral of q = %g from initial_frequency "
          "= %g%s (r0 = %g M) lasts longer: raise ode_tmax, or initial_frequency to start closer",
          head, p->ode_tmax, p->q, p->initial_frequency, frequency_unit(), run.r0);
  } else if (why == "stop radius") {
    eob_warningf(
        "%s: r fell below the stop radius %g M of ode_stop_radius (\"ode_stop_at_radius\" in parameter files) = %d; "
        "the waveform has no merger. Lower ode_stop_radius (0 turns the radius test off)",
        head, rstop, p->ode_stop_radius);
  } else if (why == "integrator failure") {
    eob_warningf("%s: the integrator failed, with ode_abstol = %g and ode_reltol = %g; the waveform has no merger",
                 head, p->ode_abstol, p->ode_reltol);
  } else if (why == "collapsing step") {
    eob_warningf(
        "%s: the integrator's step collapsed to %.3g M (over its last %d steps) at p_r* = %g; the equations of motion "
        "are stiff there and the %s orbit (%s) left the range the model covers; the waveform has no merger",
        head, run.collapse_step, kCollapseWindow, dyn->prstar, orbit_name(run.orbit), orbit_keys(run.orbit).c_str());
  } else if (why == "sample bound") {
    eob_warningf(
        "%s: it reached the limit of %d samples; the waveform has no merger. Lower ode_tmax = %g M for a shorter run",
        head, kMaxSamples, p->ode_tmax);
  } else if (run.orbit == Orbit::Hyperbolic) {
    eob_warningf(
        "%s: %s; the waveform has no merger. The encounter of r_hyp = %g, H_hyp = %g, j_hyp = %g left the range the "
        "model covers",
        head, end ? end : "the integration stopped", p->r_hyp, p->H_hyp, p->j_hyp);
  } else {
    eob_warningf(
        "%s: %s; the waveform has no merger. The orbit of ecc = %g from initial_frequency = %g%s left the range the "
        "model covers",
        head, end ? end : "the integration stopped", p->ecc, p->initial_frequency, frequency_unit());
  }
}

// Integration from the early inspiral to the stop, one sample per accepted
// step. OK, or ERROR_ODEINT after its message.
int integrate(Run &run) {
  Dynamics *dyn = run.dyn;
  Waveform_lm *hlm = run.hlm;
  Waveform_lm_t *hlm_t = run.hlm_t;
  double &t = run.t;
  double *y = run.y;

  const bool circular = run.orbit == Orbit::Circular;
  dyn->ode_stop = dyn->ode_stop_MOmgpeak = dyn->ode_stop_radius = false;
  dyn->t_stop = EOBPars->ode_tmax;
  const double rstop = stop_radius(run);
  dyn->ode_stop_radius = rstop > 0.;

  int ode_tstep = EOBPars->ode_timestep;
  if (ode_tstep == ODE_TSTEP_UNIFORM)
    dyn->dt = run.dt0;
  else if (ode_tstep != ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO)
    ode_tstep = ODE_TSTEP_ADAPTIVE;
  dyn->ode_timestep = ode_tstep;
  EOBPars->dt = dyn->dt;

  // The circular right-hand sides' records depend on the state alone; the
  // eccentric one's also on what its last call left in the record.
  StepRhs step_rhs = {run.rhs, dyn, circular, {}};
  gsl_odeiv2_system sys = {counted_rhs, nullptr, EOB_EVOLVE_NVARS, &step_rhs};
  GslOde ode;
  // The eighth-order pair takes the inspiral down to kLateRadius only: its
  // steps there are several times longer, and the merger, which the run
  // locates and matches on a spline of its samples, needs the denser ones of
  // rkf45 (measured by bench/integrator_accuracy.py). Fixed steps (after the
  // peak, after the LSO) are rkf45's too, except for a uniform integration.
  const bool eighth = EOBPars->ode_integrator == ODE_INTEGRATOR_RK8PD;
  const gsl_odeiv2_step_type *fixed_pair =
      eighth && ode_tstep == ODE_TSTEP_UNIFORM ? gsl_odeiv2_step_rk8pd : gsl_odeiv2_step_rkf45;
  ode.driver = gsl_odeiv2_driver_alloc_y_new(&sys, fixed_pair, dyn->dt, EOBPars->ode_abstol, EOBPars->ode_reltol);
  ode.step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkf45, EOB_EVOLVE_NVARS);
  if (eighth) ode.early_step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rk8pd, EOB_EVOLVE_NVARS);
  bool early = eighth;
  ode.control = gsl_odeiv2_control_y_new(EOBPars->ode_abstol, EOBPars->ode_reltol);
  ode.evolve = gsl_odeiv2_evolve_alloc(EOB_EVOLVE_NVARS);
  if (!ode.driver || !ode.step || !ode.control || !ode.evolve || (eighth && !ode.early_step))
    errorexit(__FILE__, __LINE__, "Out of memory.");
  const double dt_tuned_mrg = get_mrg_timestep(dyn->q, dyn->chi1, dyn->chi2);
  // The rkf45 steps, adaptive and fixed (the eighth-order option keeps GSL's).
  const auto rhs_call = [&step_rhs](double tt, const double *yy, double *dd) {
    return counted_rhs(tt, yy, dd, &step_rhs);
  };
  Rkf45Evolve<EOB_EVOLVE_NVARS, decltype(rhs_call)> rkf45(rhs_call, EOBPars->ode_abstol, EOBPars->ode_reltol);
  Rkf45Driver<EOB_EVOLVE_NVARS, decltype(rhs_call)> rkf45_fixed(rhs_call, dyn->dt, EOBPars->ode_abstol,
                                                                 EOBPars->ode_reltol);

  double dt = dyn->dt;
  dyn->MOmg_prev = 0.;
  int n = run.iter + (run.iter == 0 ? 1 : 0);  // sample 0 holds the initial data
  // A non-circular evolution may end without a plunge (a scattering orbit):
  // what ended it is reported then.
  const char *end = nullptr;
  // A step that collapses (stiff equations, an orbit leaving the model's
  // range) would crawl on to the sample bound: watched over windows of
  // adaptive steps.
  double t_window = t;
  int n_window = n;
  double t_last = t, y_last[EOB_EVOLVE_NVARS];
  std::copy(y, y + EOB_EVOLVE_NVARS, y_last);
  while (!dyn->ode_stop) {
    eob_interrupt_point();
    int status = GSL_SUCCESS;
    const bool fixed_step = ode_tstep == ODE_TSTEP_UNIFORM ||
                            (ode_tstep == ODE_TSTEP_ADAPTIVE && dyn->ode_stop_MOmgpeak) ||
                            (ode_tstep == ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO && !(dyn->r > dyn->rLSO));
    dyn->store = step_rhs.keep_record;
    if (fixed_step) {
      if (ode_tstep == ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO) dt = dt_tuned_mrg;
      dyn->ti = t + dt;
      status = eighth ? gsl_odeiv2_driver_apply(ode.driver, &t, dyn->ti, y) : rkf45_fixed.apply(&t, dyn->ti, y);
    } else {
      if (early && !(y[EOB_EVOLVE_RAD] >= kLateRadius)) {
        early = false;
        gsl_odeiv2_evolve_reset(ode.evolve);  // its cached derivatives are the other pair's
      }
      status = eighth ? gsl_odeiv2_evolve_apply(ode.evolve, ode.control, early ? ode.early_step : ode.step, &sys, &t,
                                                dyn->t_stop, &dt, y)
                      : rkf45.apply(&t, dyn->t_stop, &dt, y);
    }
    dyn->store = 0;

    refresh_record(step_rhs, t, y, run.dy);
    eob_wav_hlm(dyn, hlm_t);
    dyn->MOmg = EOBPars->use_spins ? dyn->Omg_orb : dyn->Omg;

    if (!circular) {
      // Integrator failures and non-finite states are regular ends here (the
      // plunge towards the horizon); the record goes back to the last sample.
      const bool finite = std::isfinite(y[EOB_EVOLVE_RAD]) && std::isfinite(y[EOB_EVOLVE_PHI]) &&
                          std::isfinite(y[EOB_EVOLVE_PRSTAR]) && std::isfinite(y[EOB_EVOLVE_PPHI]);
      if (status != GSL_SUCCESS || !finite) {
        end = status != GSL_SUCCESS ? "integrator failure" : "non-finite state";
        restore_sample(run, t_last, y_last);
        break;
      }
    } else if (!dyn->ode_stop_MOmgpeak) {
      if (status != GSL_SUCCESS) {
        std::printf("GSL Error = %d", status);
        return run_failed(ERROR_ODEINT,
                          "The integrator failed (GSL status %d) at t = %g M, r = %g M, before the orbital-frequency "
                          "peak, with ode_abstol = %g and ode_reltol = %g",
                          status, t, y[EOB_EVOLVE_RAD], EOBPars->ode_abstol, EOBPars->ode_reltol);
      }
    } else {
      if (status != GSL_SUCCESS || !std::isfinite(y[EOB_EVOLVE_RAD]) || dyn->MOmg > dyn->MOmg_prev) break;
      dyn->MOmg_prev = dyn->MOmg;
    }
    if (!std::isfinite(dyn->r)) {
      std::printf("%.1f\t%.3f\t%.3f\n", EOBPars->q, EOBPars->chi1, EOBPars->chi2);
      std::printf("ODE solver returned NaN radius.\n");
      return run_failed(ERROR_ODEINT,
                        "The integration reached a non-finite radius at t = %g M: the %s orbit of q = %g, chi1 = %g, "
                        "chi2 = %g left the range the model covers (ode_abstol = %g, ode_reltol = %g)",
                        t, orbit_name(run.orbit), EOBPars->q, EOBPars->chi1, EOBPars->chi2, EOBPars->ode_abstol,
                        EOBPars->ode_reltol);
    }

    if (n == run.size) {
      if (run.size > kMaxSamples - run.chunk) {
        if (!circular) {
          end = "sample bound";
          restore_sample(run, t_last, y_last);
          break;
        }
        std::printf("ODE solver needs more than %d samples; raise dt or the initial frequency.\n", kMaxSamples);
        return run_failed(ERROR_ODEINT,
                          "The integration reached the limit of %d samples at t = %g M, r = %g M, before the "
                          "orbital-frequency peak; raise initial_frequency or lower ode_tmax = %g M (with ode_timestep "
                          "\"uniform\": raise dt, or lower srate)",
                          kMaxSamples, t, dyn->r, EOBPars->ode_tmax);
      }
      run.size += run.chunk;
      EOBPars->size = run.size;
      Waveform_lm_push(&hlm, run.size);
      Dynamics_push(&dyn, run.size);
    }

    hlm->time[n] = hlm_t->time;
    store_multipoles(hlm, hlm_t, n);
    if (run.store_dynamics) store_dynamics_sample(dyn, n, t);
    n++;
    t_last = t;
    std::copy(y, y + EOB_EVOLVE_NVARS, y_last);

    if (fixed_step) {
      n_window = n;
      t_window = t;
    } else if (n - n_window >= kCollapseWindow) {
      const double mean_step = (t - t_window) / (n - n_window);
      if (mean_step < kCollapsedStep) {
        run.collapse_step = mean_step;
        if (!circular) {
          end = "collapsing step";
          break;
        }
        std::printf("ODE solver step collapsed.\n");
        return run_failed(ERROR_ODEINT,
                          "The integrator's step collapsed to %.3g M (over its last %d steps) at t = %g M, r = %g M, "
                          "p_r* = %g: the equations of motion are stiff there, and the %s orbit of %s left the range "
                          "the model covers (ode_abstol = %g, ode_reltol = %g)",
                          mean_step, kCollapseWindow, t, y[EOB_EVOLVE_RAD], y[EOB_EVOLVE_PRSTAR],
                          orbit_name(run.orbit), orbit_keys(run.orbit).c_str(), EOBPars->ode_abstol,
                          EOBPars->ode_reltol);
      }
      n_window = n;
      t_window = t;
    }

    // Adaptive steps end exactly on t_stop, so reaching it must stop.
    if (t >= dyn->t_stop) {
      dyn->ode_stop = true;
      end = "ode_tmax";
    }
    if (dyn->ode_stop_radius && rstop > dyn->r) {
      dyn->ode_stop = true;
      end = "stop radius";
    }

    if (circular && !dyn->ode_stop_MOmgpeak) {
      if (dyn->MOmg < dyn->MOmg_prev) {
        dyn->tMOmgpeak = t;
        dyn->ode_stop_MOmgpeak = true;
        dt = std::min(dt, dt_tuned_mrg);
        dyn->t_stop = t + 2.;
        if (EOBPars->use_flm == USEFLM_HM) {
          dt = 0.1;
          dyn->t_stop = t + kHMPostPeakSpan;
        }
      } else {
        dyn->MOmg_prev = dyn->MOmg;
      }
    }
  }
  if (circular && !dyn->ode_stop_MOmgpeak) warn_no_merger(run, end, t, rstop);
  if (!circular && !(dyn->r < 3.)) warn_no_merger(run, end, dyn->t, rstop);
  dyn->dt = dt;
  run.count = n;
  EOBPars->size = run.count;
  Waveform_lm_push(&hlm, run.count);
  Dynamics_push(&dyn, run.count);
  run.size = run.count;
  return OK;
}

// A hyperbolic capture's merger window opens at the last sample outside
// r = 10 M (the second-to-last sample first), or at the start.
double hyperbolic_window_start(const Run &run) {
  const Dynamics *dyn = run.dyn;
  for (int i = run.count - 2; i >= 0; i--)
    if (dyn->data[EOB_RAD][i] > 10.) return dyn->time[i];
  return dyn->time[0];
}

// NQC factors determined on the merger window, resampled and joined back.
// Returns the ringdown step.
double nqc_on_merger_window(Run &run, bool compute_nqc) {
  Dynamics *dyn = run.dyn;
  Waveform_lm *hlm = run.hlm;
  const double t_last = hlm->time[run.count - 1];
  const double tmin = run.orbit == Orbit::Hyperbolic ? hyperbolic_window_start(run) : t_last - 20.;
  const double tmax = t_last + 2. * run.dt0;
  Waveform_lm *hm = nullptr;
  Dynamics *dm = nullptr;
  Waveform_lm_extract(hlm, tmin, tmax, &hm, "hlm_mrg");
  Owned<Waveform_lm> hlm_mrg(hm);
  Dynamics_extract(dyn, tmin, tmax, &dm, "dyn_mrg");
  Owned<Dynamics> dyn_mrg(dm);
  // The NQC determination takes derivatives over five samples.
  if (hlm_mrg->size < 5)
    errorexitf(__FILE__, __LINE__,
               "merger window too short for the NQC determination: the %s run (%s) holds %d samples from t = %g M to "
               "its end at %g M (it needs 5); %s",
               orbit_name(run.orbit), orbit_keys(run.orbit).c_str(), hlm_mrg->size, tmin, t_last,
               run.orbit == Orbit::Hyperbolic ? "start the encounter farther out (r_hyp of 10 M or more)"
                                              : "tighten ode_abstol and ode_reltol");

  const double dt_mrg = EOBPars->use_flm == USEFLM_HM ? 0.5 : std::min(EOBPars->dt_merger_interp, dyn->dt);
  double tstart_mrg = dyn->tOmg_pk - 8.;
  while (tstart_mrg < hlm_mrg->time[0]) tstart_mrg += dt_mrg;
  const int size_mrg = get_uniform_size(hlm_mrg->time[hlm_mrg->size - 1], tstart_mrg, dt_mrg);
  if (size_mrg < 5) {
    char step[160];
    if (EOBPars->use_flm == USEFLM_HM)
      std::snprintf(step, sizeof step, "%g M, fixed for use_flm \"HM\"", dt_mrg);
    else
      std::snprintf(step, sizeof step, "%g M, the smaller of dt_merger_interp = %g and the last integration step %g M",
                    dt_mrg, EOBPars->dt_merger_interp, dyn->dt);
    errorexitf(__FILE__, __LINE__,
               "merger window too short for the NQC determination: from t = %g M (8 M before the orbital-frequency "
               "peak at %g M, or the window's start) to %g M it holds fewer than 5 samples of the step %s, in the %s "
               "run (%s); lower dt_merger_interp, or tighten ode_abstol = %g and ode_reltol = %g%s",
               tstart_mrg, dyn->tOmg_pk, hlm_mrg->time[hlm_mrg->size - 1], step, orbit_name(run.orbit),
               orbit_keys(run.orbit).c_str(), EOBPars->ode_abstol, EOBPars->ode_reltol,
               run.orbit == Orbit::Hyperbolic ? ", or start the encounter farther out" : "");
  }
  Waveform_lm_interp(hlm_mrg.get(), size_mrg, tstart_mrg, dt_mrg, "hlm_mrg_interp");
  Dynamics_interp(dyn_mrg.get(), size_mrg, tstart_mrg, dt_mrg, "dyn_mrg_interp");

  if (compute_nqc) {
    Waveform_lm *hn = nullptr;
    Waveform_lm_alloc(&hn, hlm_mrg->size, "hlm_nqc");
    Owned<Waveform_lm> hlm_nqc(hn);
    eob_wav_hlmNQC_find_a1a2a3_mrg(dyn_mrg.get(), hlm_mrg.get(), hlm_nqc.get(), dyn, hlm);
    hlm_mrg->name += "_nqc";
    Waveform_lm_join(hlm, hlm_mrg.get(), hlm_mrg->time[0]);
    Dynamics_join(dyn, dyn_mrg.get(), dyn_mrg->time[0]);
    run.count = hlm->size;
    EOBPars->size = run.count;
    hlm->name += "_nqc";
  }
  return EOBPars->dt_merger_interp;
}

// NQC factors determined on the whole series. Returns the ringdown step.
double nqc_on_whole_series(Run &run, bool compute_nqc) {
  if (compute_nqc) {
    Waveform_lm *hn = nullptr;
    Waveform_lm_alloc(&hn, run.count, "hlm_nqc");
    Owned<Waveform_lm> hlm_nqc(hn);
    eob_wav_hlmNQC_find_a1a2a3(run.dyn, run.hlm, hlm_nqc.get());
    run.hlm->name += "_nqc";
  }
  return run.dt0;
}

void attach_ringdown(Run &run, double dt_rngdn) {
  Waveform_lm *hlm = run.hlm;
  const int n = run.count + EOBPars->ringdown_extend_array;
  Waveform_lm_push(&hlm, n);
  for (int i = run.count - 1; i < n - 1; i++) hlm->time[i + 1] = hlm->time[i] + dt_rngdn;
  EOBPars->size = n;
  eob_wav_ringdown(run.dyn, hlm);
  run.count = n;
}

// Eccentric runs re-evaluate every sample with the multipoles whose
// non-circular terms fade out towards the orbital-frequency peak.
void eccentric_reevaluation(Run &run) {
  Dynamics *dyn = run.dyn;
  double y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS];
  dyn->store = 1;
  for (int i = 0; i < run.count; i++) {
    eob_interrupt_point();
    y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][i];
    y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][i];
    y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][i];
    y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][i];
    eob_dyn_rhs_ecc(dyn->time[i], y, dy, dyn);
    eob_wav_hlm_ecc_sigmoid(dyn, run.hlm_t);
    store_multipoles(run.hlm, run.hlm_t, i);
  }
  dyn->store = 0;
}

// Peak of the orbital frequency, the eccentric re-evaluation, continuous
// phases, and for black holes that plunged the NQC factors and the ringdown.
void complete_merger(Run &run) {
  Dynamics *dyn = run.dyn;
  Waveform_lm *hlm = run.hlm;
  if (!run.skip_integration) dyn->tOmg_pk = run.store_dynamics ? orbital_frequency_peak(dyn) : dyn->tMOmgpeak;
  if (run.orbit == Orbit::Eccentric && !run.skip_integration && run.count > 0) eccentric_reevaluation(run);

  // Only integrated samples are unwrapped. A run that ends with its
  // post-adiabatic grid has none: that grid's samples can lie more than a
  // cycle apart, and unwrapping would take 2 pi off their phase at every
  // step (a wrong frequency, NaN in the stationary-phase conversion).
  if ((EOBPars->use_flm == USEFLM_HM || dyn->ecc != 0.) && !run.skip_integration) {
    for (int k = 0; k < KMAX; k++)
      if (hlm->kmask[k]) unwrap_HM(hlm->phase[k].data() + run.iter, run.count - run.iter);
  }

  if (EOBPars->use_tidal || !(dyn->r < 3.)) return;
  // The NQC factors are matched, and the ringdown attached, from the peak of
  // the orbital frequency (near the light ring) on, at t_NQC = peak - DeltaT.
  // A run that starts after t_NQC, inside its plunge, has no merger to match.
  // The largest |MOmega_orb| places the peak whatever the sense of the orbit.
  if (!run.skip_integration && run.store_dynamics && dyn->size > 0) {
    const double *Omg = dyn->data[EOB_OMGORB].data();
    int ipk = 0;
    for (int i = 1; i < dyn->size; i++)
      if (std::fabs(Omg[i]) > std::fabs(Omg[ipk])) ipk = i;
    const double DeltaT = eob_nqc_timeshift(dyn->nu, dyn->chi1);
    if (dyn->time[ipk] - DeltaT < dyn->time[0])
      errorexitf(__FILE__, __LINE__,
                 "the %s run (%s) starts inside its plunge, at r = %g M, only %g M before the peak of its orbital "
                 "frequency; the merger's NQC factors are matched %g M before that peak, before the run begins: start "
                 "it farther out (the peak lies near r = 2 M)",
                 orbit_name(run.orbit), orbit_keys(run.orbit).c_str(), dyn->data[EOB_RAD][0],
                 dyn->time[ipk] - dyn->time[0], DeltaT);
  }
  const bool compute_nqc = EOBPars->nqc_coefs_hlm == NQC_HLM_COMPUTE;
  const double dt_rngdn = (dyn->ode_timestep == ODE_TSTEP_ADAPTIVE || EOBPars->use_flm == USEFLM_HM)
                              ? nqc_on_merger_window(run, compute_nqc)
                              : nqc_on_whole_series(run, compute_nqc);
  if (EOBPars->compute_ringdown) attach_ringdown(run, dt_rngdn);
}

// A non-finite multipole (an orbit the factors have no value for) ends the
// run with its name, rather than reaching the waveform.
void require_finite_multipoles(const Run &run) {
  const Waveform_lm *hlm = run.hlm;
  for (int k = 0; k < KMAX; k++) {
    if (!hlm->kmask[k]) continue;
    for (int i = 0; i < run.count; i++) {
      if (std::isfinite(hlm->ampli[k][i]) && std::isfinite(hlm->phase[k][i])) continue;
      errorexitf(__FILE__, __LINE__,
                 "the %s run's multipole (%d,%d) is not finite at t = %g M (sample %d of %d); the orbit (%s) left the "
                 "range the model's factors cover%s",
                 orbit_name(run.orbit), LINDEX[k], MINDEX[k], hlm->time[i], i, run.count,
                 orbit_keys(run.orbit).c_str(),
                 run.orbit == Orbit::Hyperbolic && EOBPars->j_hyp == 0.
                     ? " (j_hyp = 0 is a head-on encounter: the multipoles need orbital motion)"
                     : "");
    }
  }
}

// Samples of the uniform grid from t0 to tN. The validation bounds it from the
// parameters for bound orbits; a hyperbolic encounter's length is known only
// now, so the grid is refused here, with the key that sets its step.
int uniform_grid_size(double tN, double t0) {
  const double dt = EOBPars->dt_interp;
  const double n = (tN - t0) / dt + 1.;
  if (!(n <= MAX_GRID_SAMPLES)) {
    const double fits = (tN - t0) / (MAX_GRID_SAMPLES - 1.);
    if (EOBPars->use_geometric_units)
      errorexitf(__FILE__, __LINE__,
                 "dt_interp = %g: the uniform grid over the run (%.4g M) has %.4g samples, more than the limit of "
                 "%d; use dt_interp >= %.4g",
                 dt, tN - t0, n, MAX_GRID_SAMPLES, fits);
    errorexitf(__FILE__, __LINE__,
               "srate_interp = %g: the uniform grid over the run (%.4g M) has %.4g samples, more than the limit of %d; "
               "use srate_interp <= %.4g",
               EOBPars->srate_interp, tN - t0, n, MAX_GRID_SAMPLES, EOBPars->srate_interp * dt / fits);
  }
  return get_uniform_size(tN, t0, dt);
}

// A spectrum that is zero at every frequency of the grid (no frequency of it
// lies in the signal's band, typically after a run that ended early) is no
// result: refused with the band, the grid and why the run ended.
void require_spectrum_in_band(const Run &run, const WaveformFD_lm *hf) {
  for (int k = 0; k < KMAX; k++) {
    if (!hf->kmask[k]) continue;
    for (int i = 0; i < hf->size; i++)
      if (hf->ampli[k][i] != 0.) return;
  }
  // The band of the (2,2) mode, or of the first active one, from its phase.
  Waveform_lm *hlm = run.hlm;
  int k = hlm->kmask[1] ? 1 : 0;
  while (k < KMAX && !hlm->kmask[k]) k++;
  double fmin = 0., fmax = 0.;
  if (k < KMAX && run.count > 4) {
    std::vector<double> F(run.count);
    D0_x_4(hlm->phase[k].data(), hlm->time.data(), run.count, F.data());
    fmin = fmax = F[0];
    for (double f : F) {
      fmin = std::min(fmin, f);
      fmax = std::max(fmax, f);
    }
    const double to_hz = EOBPars->use_geometric_units ? 1. : 1. / (run.M * MSUN_S);
    fmin *= to_hz / TwoPi;
    fmax *= to_hz / TwoPi;
  }
  const char *u = frequency_unit();
  errorexitf(__FILE__, __LINE__,
             "frequency domain: the spectrum is zero at every frequency of the grid, initial_frequency = %g%s to "
             "srate_interp/2 = %g%s in steps of df = %g%s; the signal's (%d,%d) mode spans %.4g%s to %.4g%s%s%s. %s",
             EOBPars->initial_frequency, u, 0.5 * EOBPars->srate_interp, u, EOBPars->df, u,
             k < KMAX ? LINDEX[k] : 2, k < KMAX ? MINDEX[k] : 2, fmin, u, fmax, u, run.early_end.empty() ? "" : ": ",
             run.early_end.c_str(),
             run.early_end.empty() ? "Choose a grid that overlaps the band (initial_frequency, df, srate_interp)"
                                   : "Give the run its merger, or a grid with a df fine enough to sample the band");
}

// Physical units, polarizations in the time or frequency domain, files.
void assemble_output(Run &run) {
  Dynamics *dyn = run.dyn;
  Waveform_lm *hlm = run.hlm;
  int &count = run.count;
  const double M = run.M;

  double prefactor = 1., Mtime = 1.;
  EOBPars->tc = hlm->time[count - 1];
  if (!EOBPars->use_geometric_units) {
    const double D = EOBPars->distance * MPC_M;
    Mtime = M * MSUN_S;
    prefactor = EOBPars->domain ? M * M * EOBPars->nu * MSUN_M * MSUN_S / D : M * EOBPars->nu * MSUN_M / D;
    EOBPars->tc *= Mtime;
  }
  const double phi = 0.5 * Pi - EOBPars->coalescence_angle;
  const double iota = EOBPars->inclination;

  if (EOBPars->domain == DOMAIN_TD) {
    if (EOBPars->interp_uniform_grid) {
      const int n = uniform_grid_size(hlm->time[count - 1], hlm->time[0]);
      Waveform_lm_interp(hlm, n, hlm->time[0], EOBPars->dt_interp, "hlm_interp");
      count = n;
    }
    if (run.want_hpc || (run.output && EOBPars->output_hpc)) {
      Waveform *h = nullptr;
      Waveform_alloc_reim(&h, count, "waveform");
      run.hpc_owner.reset(h);
      compute_hpc(hlm, EOBPars->nu, Mtime, EOBPars->distance, prefactor, phi, iota, h);
    }
  } else {
    WaveformFD_lm *hf = nullptr;
    WaveformFD_lm_alloc(&hf, count, "hflm");
    run.hflm_owner.reset(hf);
    SPA(hlm, hf);
    require_spectrum_in_band(run, hf);
    WaveformFD *h = nullptr;
    WaveformFD_alloc(&h, hf->size, "waveform");
    run.hfpc_owner.reset(h);
    compute_hpc_FD(hf, EOBPars->nu, Mtime, EOBPars->distance, prefactor, phi, iota, h);
    time_shift_FD(h, EOBPars->tc);
  }

  if (run.output) {
    if (EOBPars->output_hpc) {
      if (EOBPars->domain)
        WaveformFD_output(run.hfpc_owner.get());
      else {
        polarization_amplitude_phase(run.hpc_owner.get(), run.retrograde);
        Waveform_output(run.hpc_owner.get());
      }
    }
    if (EOBPars->output_dynamics) {
      if (EOBPars->interp_uniform_grid)
        Dynamics_interp(dyn, uniform_grid_size(dyn->time[dyn->size - 1], dyn->time[0]), dyn->time[0],
                        EOBPars->dt_interp, "dyn_interp");
      Dynamics_output(dyn);
    }
  }

  // Series that were never recorded are handed back empty, not as zeros.
  if (!run.store_dynamics) Dynamics_push(&dyn, 0);
}

}  // namespace

QV_TLS thread_local long EOBRun_rhs_evaluations = 0;

const std::string &EOBRun_failure(void) { return run_failure_detail; }

int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes, Dynamics **dynf,
           int default_choice, int firstcall) {
  (void)default_choice;
  (void)firstcall;
  if (!EOBPars) errorexit(__FILE__, __LINE__, "EOBRun needs the run parameters (EOBPars is not set)");
  gsl_error_handler_off_once();
  EOBRun_rhs_evaluations = 0;
  run_failure_detail.clear();

  const int output = EOBPars->output_multipoles + EOBPars->output_dynamics + EOBPars->output_hpc + EOBPars->output_nqc;
  // The NQC coefficients are a file of their own.
  if ((output || EOBPars->output_nqc_coefs) && system_mkdir(EOBPars->output_dir.c_str())) {
    std::printf("ERROR(QuorvelinS): %s\n", eob_error_msg[ERROR_MKDIR]);
    return ERROR_MKDIR;
  }
  // A sum over multipoles that were never computed would be meaningless.
  if (!any_mode_selected(EOBPars))
    errorexit(__FILE__, __LINE__,
              "use_mode_lm selects no multipole (an empty list or [-1]); give the indices k = 0..34 of the "
              "modes to compute, e.g. [1] for (2,2)");

  Run run;
  run.orbit = orbit_of(EOBPars);
  run.output = output;
  run.want_hpc = hpc != nullptr;
  RetrogradeImage image(run.orbit);
  run.j_hyp = image.j_hyp();
  run.retrograde = image.on();
  setup(run);
  if (const int status = characteristic_radii(run)) return failure_exit(run, status, hpc, hfpc, hmodes, hfmodes, dynf);
  early_inspiral(run);
  run.count = run.size;
  if (!run.skip_integration) {
    if (const int status = integrate(run)) return failure_exit(run, status, hpc, hfpc, hmodes, hfmodes, dynf);
  }
  // Checked before the merger too: its NQC window and ringdown cannot be
  // read from non-finite multipoles.
  if (run.orbit != Orbit::Circular) require_finite_multipoles(run);
  complete_merger(run);
  if (run.orbit != Orbit::Circular) require_finite_multipoles(run);
  image.turn_back(run.hlm, run.dyn);
  assemble_output(run);

  // Handed over only now: a run that ends by an exception releases everything.
  if (run.hpc_owner && hpc) *hpc = run.hpc_owner.release();
  if (run.hfpc_owner) *hfpc = run.hfpc_owner.release();
  if (run.hflm_owner) *hfmodes = run.hflm_owner.release();
  *hmodes = run.hlm_owner.release();
  *dynf = run.dyn_owner.release();
  return OK;
}

#ifdef QUORVELINS_WITH_MAIN
#ifndef QUORVELINS_VERSION
#define QUORVELINS_VERSION "unknown"
#endif

static const char kUsage[] =
    "Usage: QuorvelinS [FILE.par]\n"
    "       QuorvelinS --help | -h | --version\n"
    "\n"
    "Computes one gravitational waveform of a compact binary with an effective-one-body model.\n"
    "\n"
    "Without FILE.par the binary-black-hole defaults are run and the time-domain polarizations are\n"
    "written to ./data/waveform.txt. FILE.par is a parameter file in libconfig syntax, one setting\n"
    "per line as `key = value;` (for example `M = 60.0;`, `use_flm = \"HM\";`); its settings overlay\n"
    "the defaults, and a run that succeeds saves the merged parameters as params.txt in its\n"
    "output_dir, beside its other files.\n"
    "Example parameter files are in the examples/ directory of the QuorvelinS source tree.\n"
    "\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  fatal error: a bad parameter file or value (the message on standard error names it)\n"
    "  2  usage error: an unknown option\n"
    "  3  the output directory cannot be created\n"
    "  4  the root finder failed during the run (reported on standard output, the cause on\n"
    "     standard error)\n"
    "  5  the ODE solver failed during the run (reported likewise)\n";

int main(int argc, char **argv) {
  // Options come before any parameter file is read: anything else starting
  // with '-' is a usage error, not a file name.
  if (argc > 1 && argv[1][0] == '-') {
    const std::string opt = argv[1];
    if (opt == "--help" || opt == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (opt == "--version") {
      std::printf("QuorvelinS %s\n", QUORVELINS_VERSION);
      return 0;
    }
    std::fprintf(stderr, "QuorvelinS: unknown option '%s'\nUsage: QuorvelinS [FILE.par] | --help | --version\n", argv[1]);
    return 2;
  }
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hmodes = nullptr;
  WaveformFD_lm *hfmodes = nullptr;
  Dynamics *dynf = nullptr;
  int status = OK;
  // The merged parameters, saved as params.txt with the files of a run that succeeds.
  std::string params_txt;
  eob_install_signal_cleanup();
  try {
    EOBParameters_alloc(&EOBPars);
    EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
    int default_choice = DEFAULT_PARS_BBH;
    if (argc > 1) {
      par_db_init();
      par_db_from_EOBPar(EOBPars);
      par_file_parse_merge(argv[1]);
      par_db_screen(0);
      EOBParameters_set_from_db(EOBPars);
      // A bad value is refused before a directory or a file is made.
      EOBParameters_validate(EOBPars);
      if (EOBPars->output_multipoles + EOBPars->output_dynamics + EOBPars->output_hpc + EOBPars->output_nqc +
          EOBPars->output_nqc_coefs) {
        if (system_mkdir(EOBPars->output_dir.c_str())) {
          std::printf("ERROR(QuorvelinS): %s\n", eob_error_msg[ERROR_MKDIR]);
          std::fflush(stdout);
          std::fprintf(stderr, "Error: output_dir = \"%s\" cannot be created or is not a directory\n",
                       EOBPars->output_dir.c_str());
          par_db_free();
          EOBParameters_free(EOBPars);
          EOBPars = nullptr;
          return ERROR_MKDIR;
        }
        char run[32];
        std::snprintf(run, sizeof run, "# run=%016llx", EOBParameters_hash(EOBPars));
        params_txt = par_db_text(run);
      }
      par_db_free();
      default_choice = (EOBPars->LambdaAl2 > 1. && EOBPars->LambdaBl2 > 1.) ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
    }
    for (int k = 0; k < NFIRSTCALL; k++) EOBPars->firstcall[k] = 1;
    eob_set_params(default_choice, 1);
    status = EOBRun(&hpc, &hfpc, &hmodes, &hfmodes, &dynf, default_choice, 1);
    if (status) {
      std::printf("ERROR(QuorvelinS): %s\n", eob_error_msg[status]);
      std::fflush(stdout);
      if (!EOBRun_failure().empty()) std::fprintf(stderr, "Error: %s\n", EOBRun_failure().c_str());
    } else if (!params_txt.empty()) {
      eob_text_output("params.txt", params_txt);
    }
  } catch (const FatalError &e) {
    std::fflush(stdout);
    std::fputs(e.report().c_str(), stderr);
    std::fflush(stderr);
    status = 1;
  } catch (const std::bad_alloc &) {
    std::fflush(stdout);
    std::fputs("Error: out of memory\n", stderr);
    status = 1;
  }
  par_db_free();  // still open when reading the file failed
  Waveform_free(hpc);
  WaveformFD_free(hfpc);
  Waveform_lm_free(hmodes);
  WaveformFD_lm_free(hfmodes);
  Dynamics_free(dynf);
  EOBParameters_free(EOBPars);
  EOBPars = nullptr;
  return status;
}
#endif
