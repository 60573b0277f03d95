// Run driver EOBRun and the command-line program.
//
// One call of EOBRun computes one waveform from the prepared EOBPars: set-up,
// initial data or post-adiabatic inspiral, integration to the orbital-frequency
// peak, merger (NQC) and ringdown, polarizations and files.
#include "QuorvelinS.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

namespace {

// No input may grow the series without bound: beyond this many samples the
// run is refused instead of exhausting memory.
constexpr int kMaxSamples = 4000000;

struct GslOde {
  gsl_odeiv2_driver *driver = nullptr;
  gsl_odeiv2_step *step = nullptr;
  gsl_odeiv2_control *control = nullptr;
  gsl_odeiv2_evolve *evolve = nullptr;
  ~GslOde() {
    if (evolve) gsl_odeiv2_evolve_free(evolve);
    if (control) gsl_odeiv2_control_free(control);
    if (step) gsl_odeiv2_step_free(step);
    if (driver) gsl_odeiv2_driver_free(driver);
  }
};

// The run's containers; whatever is still owned here when EOBRun leaves is
// released, so an exception anywhere below frees everything.
struct RunState {
  Owned<Dynamics> dyn;
  Owned<Waveform_lm> hlm;
  Owned<Waveform_lm_t> hlm_t;
  Owned<NQCdata> nqc;
  ~RunState() { NQC = nullptr; }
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

// Amplitude and phase of the polarizations, h+ - i hx = A exp(-i phase), with
// the phase made continuous, so that the columns of the waveform file hold
// them. Only for the file: a fifth of a long run's cost that callers rarely need.
void polarization_amplitude_phase(Waveform *h) {
  Waveform_ampli_phase_alloc(h);
  parallel_chunks(h->size, 1 << 16, [h](int lo, int hi) {
    for (int i = lo; i < hi; i++) {
      h->ampli[i] = std::hypot(h->real[i], h->imag[i]);
      h->phase[i] = std::atan2(h->imag[i], h->real[i]);
    }
  });
  unwrap_HM(h->phase.data(), h->size);
}

// Placeholder results of a failed run (status returned alongside, never OK).
int failure_exit(RunState &run, int status, Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes,
                 WaveformFD_lm **hfmodes, Dynamics **dynf, int size) {
  if (EOBPars->domain) {
    const int n = get_uniform_size(EOBPars->initial_frequency, EOBPars->initial_frequency, EOBPars->df);
    WaveformFD_alloc(hfpc, n, "waveform_fd");
    WaveformFD_lm_alloc(hfmodes, n, "hlm_fd");
    std::fill((*hfpc)->freq.begin(), (*hfpc)->freq.end(), 0.);
    *hmodes = run.hlm.release();
  } else {
    Waveform_alloc(hpc, size, "waveform");
    std::fill((*hpc)->time.begin(), (*hpc)->time.end(), 0.);
    Waveform_lm_alloc(hmodes, size, "hlm");
  }
  *dynf = run.dyn.release();
  return status;
}

// The integrator's right-hand side, counted for the benchmarks.
thread_local int (*run_rhs)(double, const double *, double *, void *) = nullptr;
int counted_rhs(double t, const double *y, double *dy, void *d) {
  EOBRun_rhs_evaluations++;
  return run_rhs(t, y, dy, d);
}

}  // namespace

thread_local long EOBRun_rhs_evaluations = 0;

int EOBRun(Waveform **hpc, WaveformFD **hfpc, Waveform_lm **hmodes, WaveformFD_lm **hfmodes, Dynamics **dynf,
           int default_choice, int firstcall) {
  (void)default_choice;
  (void)firstcall;
  if (!EOBPars) errorexit(__FILE__, __LINE__, "EOBRun needs the run parameters (EOBPars is not set)");
  gsl_error_handler_off_once();
  EOBRun_rhs_evaluations = 0;

  const int output = EOBPars->output_multipoles + EOBPars->output_dynamics + EOBPars->output_hpc + EOBPars->output_nqc;
  if (output && system_mkdir(EOBPars->output_dir.c_str())) {
    std::printf("ERROR(QuorvelinS): %s\n", eob_error_msg[ERROR_MKDIR]);
    return ERROR_MKDIR;
  }
  // A sum over multipoles that were never computed would be meaningless.
  if (!any_mode_selected(EOBPars))
    errorexit(__FILE__, __LINE__,
              "use_mode_lm selects no multipole (an empty list or [-1]); give the indices k = 0..34 of the "
              "modes to compute, e.g. [1] for (2,2)");

  RunState run;

  // ---- Set-up -------------------------------------------------------------
  const double M = EOBPars->M;  // physical mass, kept for the output units
  double time_unit_fact = 1.;
  if (EOBPars->use_geometric_units)
    EOBPars->M = 1.;
  else
    time_unit_fact = time_units_factor(M);
  const double f0 = EOBPars->initial_frequency / time_unit_fact;
  const double dt0 = EOBPars->dt;

  const bool circular = (EOBPars->ecc == 0. && EOBPars->r_hyp == 0.);
  if (!circular)
    errorexit(__FILE__, __LINE__,
              "eccentric and hyperbolic orbits are not available in this version (ecc and r_hyp must be 0)");

  int store_dynamics = EOBPars->use_tidal ? EOBPars->output_dynamics : 1;
  bool use_postadiab_dyn = EOBPars->postadiabatic_dynamics;
  if (use_postadiab_dyn) store_dynamics = 1;

  {
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, 0, "dyn");
    run.dyn.reset(d);
  }
  Dynamics *dyn = run.dyn.get();
  Dynamics_set_params(dyn);
  dyn->store = dyn->noflx = 0;

  double r0 = std::max(14., eob_dyn_r0_Kepler(f0));
  EOBPars->r0 = r0;

  const int chunk = EOBPars->size;
  int size = chunk;
  if (use_postadiab_dyn) {
    const double rmin = EOBPars->use_tidal ? 14. : EOBPars->postadiabatic_dynamics_rmin;
    // A grid that starts inside rmin would run outwards, past r0 towards r <= 0.
    const int N = (rmin < r0) ? (int)(std::fabs(r0 - rmin) / 0.1) + 1 : 0;
    if (N > kMaxSamples)
      errorexit(__FILE__, __LINE__,
                "the post-adiabatic grid from r0 to postadiabatic_dynamics_rmin is too long; raise "
                "initial_frequency");
    if (N > 10)
      size = N;
    else
      use_postadiab_dyn = false;
  }
  EOBPars->size = size;

  Dynamics_push(&dyn, size);
  {
    Waveform_lm *h = nullptr;
    Waveform_lm_alloc(&h, size, "hlm");
    run.hlm.reset(h);
    Waveform_lm_t *ht = nullptr;
    Waveform_lm_t_alloc(&ht);
    run.hlm_t.reset(ht);
  }
  Waveform_lm *hlm = run.hlm.get();
  Waveform_lm_t *hlm_t = run.hlm_t.get();

  int (*rhs)(double, const double *, double *, void *) = EOBPars->use_spins ? eob_dyn_rhs_s : eob_dyn_rhs;

  {
    NQCdata *q = nullptr;
    NQCdata_alloc(&q);
    run.nqc.reset(q);
    NQC = q;
  }
  eob_nqc_setcoefs(NQC);

  // ---- Characteristic radii and remnant ----------------------------------
  auto root_failure = [&](int status) {
    if (status > 0 && status < ROOT_ERRORS) std::printf("%s\n", root_errors[status]);
    return failure_exit(run, ERROR_ROOTFINDER, hpc, hfpc, hmodes, hfmodes, dynf, size);
  };
  if (EOBPars->use_tidal) {
    dyn->use_tidal = TIDES_NNLO;
    dyn->use_spins = 0;
    const int status = eob_dyn_adiabLR(dyn, &dyn->rLR_tidal);
    dyn->use_tidal = EOBPars->use_tidal;
    dyn->use_spins = EOBPars->use_spins;
    if (status) return root_failure(status);
    EOBPars->rLR_tidal = dyn->rLR_tidal;
  } else if (EOBPars->compute_LR) {
    const int status = eob_dyn_adiabLR(dyn, &dyn->rLR);
    if (status) return root_failure(status);
    EOBPars->rLR = dyn->rLR;
  }
  if (EOBPars->compute_LSO) {
    const int status = eob_dyn_adiabLSO(dyn, &dyn->rLSO);
    if (status) return root_failure(status);
    EOBPars->rLSO = dyn->rLSO;
  }
  if (!EOBPars->use_tidal) {
    HealyBBHFitRemnant(dyn->chi1, dyn->chi2, dyn->q, &dyn->Mbhf, &dyn->abhf);
    dyn->abhf = JimenezFortezaRemnantSpin(dyn->nu, dyn->X1, dyn->X2, dyn->chi1, dyn->chi2);
    EOBPars->Mbhf = dyn->Mbhf;
    EOBPars->abhf = dyn->abhf;
  }

  // ---- Early inspiral: post-adiabatic grid or initial data --------------
  double y[EOB_EVOLVE_NVARS], dy[EOB_EVOLVE_NVARS];
  double t = 0.;
  int iter = 0;
  bool skip_integration = false;

  if (use_postadiab_dyn) {
    eob_dyn_Npostadiabatic(dyn, r0);
    for (int i = 0; i < size; i++) hlm->time[i] = dyn->time[i];
    dyn->store = dyn->noflx = 1;
    for (int i = 0; i < size; i++) {
      y[EOB_EVOLVE_RAD] = dyn->data[EOB_RAD][i];
      y[EOB_EVOLVE_PHI] = dyn->data[EOB_PHI][i];
      y[EOB_EVOLVE_PRSTAR] = dyn->data[EOB_PRSTAR][i];
      y[EOB_EVOLVE_PPHI] = dyn->data[EOB_PPHI][i];
      rhs(dyn->t, y, dy, dyn);
      eob_wav_hlm(dyn, hlm_t);
      store_multipoles(hlm, hlm_t, i);
    }
    if (dyn->time[size - 1] > EOBPars->ode_tmax) EOBPars->postadiabatic_dynamics_stop = 1;
    dyn->store = dyn->noflx = 0;
    if (EOBPars->postadiabatic_dynamics_stop) {
      skip_integration = true;
    } else {
      iter = size;
      t = dyn->t;
      y[EOB_EVOLVE_RAD] = dyn->r;
      y[EOB_EVOLVE_PHI] = dyn->phi;
      y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
      y[EOB_EVOLVE_PPHI] = dyn->pphi;
      dyn->y0[EOB_ID_RAD] = dyn->r;
      dyn->y0[EOB_ID_PHI] = dyn->phi;
      dyn->y0[EOB_ID_PRSTAR] = dyn->prstar;
      dyn->y0[EOB_ID_PPHI] = dyn->pphi;
      dyn->y0[EOB_ID_OMGJ] = dyn->Omg;
      dyn->dt = std::min(10., 0.5 * (dyn->time[size - 1] - dyn->time[size - 2]));
    }
  } else {
    double *y0 = dyn->y0;
    if (EOBPars->use_spins)
      eob_dyn_ic_s(r0, dyn, y0);
    else
      eob_dyn_ic(r0, dyn, y0);
    t = 0.;
    dyn->t = 0.;
    dyn->r = y0[EOB_ID_RAD];
    dyn->phi = 0.;
    dyn->pphi = y0[EOB_ID_PPHI];
    dyn->prstar = y0[EOB_ID_PRSTAR];
    dyn->ddotr = 0.;
    dyn->Omg = y0[EOB_ID_OMGJ];
    dyn->Omg_orb = 0.;
    dyn->E = y0[EOB_ID_E0];
    y[EOB_EVOLVE_RAD] = dyn->r;
    y[EOB_EVOLVE_PHI] = 0.;
    y[EOB_EVOLVE_PRSTAR] = dyn->prstar;
    y[EOB_EVOLVE_PPHI] = dyn->pphi;
    if (store_dynamics) store_dynamics_sample(dyn, 0, 0.);
    dyn->store = dyn->noflx = 1;
    rhs(0., y, dy, dyn);
    dyn->store = dyn->noflx = 0;
    eob_wav_hlm(dyn, hlm_t);
    hlm->time[0] = 0.;
    store_multipoles(hlm, hlm_t, 0);
    iter = 0;
    dyn->dt = EOBPars->dt;
  }

  // ---- Integration to the orbital-frequency peak ------------------------
  int count = size;
  if (!skip_integration) {
    dyn->ode_stop = dyn->ode_stop_MOmgpeak = dyn->ode_stop_radius = false;
    dyn->t_stop = EOBPars->ode_tmax;
    const double rstop = (double)EOBPars->ode_stop_radius;
    dyn->ode_stop_radius = rstop > 0.;

    int ode_tstep = EOBPars->ode_timestep;
    if (ode_tstep == ODE_TSTEP_UNIFORM)
      dyn->dt = dt0;
    else if (ode_tstep != ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO)
      ode_tstep = ODE_TSTEP_ADAPTIVE;
    dyn->ode_timestep = ode_tstep;
    EOBPars->dt = dyn->dt;

    run_rhs = rhs;
    gsl_odeiv2_system sys = {counted_rhs, nullptr, EOB_EVOLVE_NVARS, dyn};
    GslOde ode;
    ode.driver =
        gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rkf45, dyn->dt, EOBPars->ode_abstol, EOBPars->ode_reltol);
    ode.step = gsl_odeiv2_step_alloc(gsl_odeiv2_step_rkf45, EOB_EVOLVE_NVARS);
    ode.control = gsl_odeiv2_control_y_new(EOBPars->ode_abstol, EOBPars->ode_reltol);
    ode.evolve = gsl_odeiv2_evolve_alloc(EOB_EVOLVE_NVARS);
    if (!ode.driver || !ode.step || !ode.control || !ode.evolve) errorexit(__FILE__, __LINE__, "Out of memory.");
    const double dt_tuned_mrg = get_mrg_timestep(dyn->q, dyn->chi1, dyn->chi2);

    double dt = dyn->dt;
    dyn->MOmg_prev = 0.;
    int n = iter + (iter == 0 ? 1 : 0);  // sample 0 holds the initial data
    while (!dyn->ode_stop) {
      int status = GSL_SUCCESS;
      const bool fixed_step = ode_tstep == ODE_TSTEP_UNIFORM ||
                              (ode_tstep == ODE_TSTEP_ADAPTIVE && dyn->ode_stop_MOmgpeak) ||
                              (ode_tstep == ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO && !(dyn->r > dyn->rLSO));
      if (fixed_step) {
        if (ode_tstep == ODE_TSTEP_ADAPTIVE_UNIFORM_AFTER_LSO) dt = dt_tuned_mrg;
        dyn->ti = t + dt;
        status = gsl_odeiv2_driver_apply(ode.driver, &t, dyn->ti, y);
      } else {
        status = gsl_odeiv2_evolve_apply(ode.evolve, ode.control, ode.step, &sys, &t, dyn->t_stop, &dt, y);
      }

      dyn->store = dyn->noflx = 1;
      rhs(t, y, dy, dyn);
      dyn->store = dyn->noflx = 0;
      eob_wav_hlm(dyn, hlm_t);
      dyn->MOmg = EOBPars->use_spins ? dyn->Omg_orb : dyn->Omg;

      if (!dyn->ode_stop_MOmgpeak) {
        if (status != GSL_SUCCESS) {
          std::printf("GSL Error = %d", status);
          return failure_exit(run, ERROR_ODEINT, hpc, hfpc, hmodes, hfmodes, dynf, size);
        }
      } else {
        if (status != GSL_SUCCESS || !std::isfinite(y[EOB_EVOLVE_RAD]) || dyn->MOmg > dyn->MOmg_prev) break;
        dyn->MOmg_prev = dyn->MOmg;
      }
      if (!std::isfinite(dyn->r)) {
        std::printf("%.1f\t%.3f\t%.3f\n", EOBPars->q, EOBPars->chi1, EOBPars->chi2);
        std::printf("ODE solver returned NaN radius.\n");
        return failure_exit(run, ERROR_ODEINT, hpc, hfpc, hmodes, hfmodes, dynf, size);
      }

      if (n == size) {
        if (size > kMaxSamples - chunk) {
          std::printf("ODE solver needs more than %d samples; raise dt or the initial frequency.\n", kMaxSamples);
          return failure_exit(run, ERROR_ODEINT, hpc, hfpc, hmodes, hfmodes, dynf, size);
        }
        size += chunk;
        EOBPars->size = size;
        Waveform_lm_push(&hlm, size);
        Dynamics_push(&dyn, size);
      }

      hlm->time[n] = hlm_t->time;
      store_multipoles(hlm, hlm_t, n);
      if (store_dynamics) store_dynamics_sample(dyn, n, t);
      n++;

      // Adaptive steps end exactly on t_stop, so reaching it must stop.
      if (t >= dyn->t_stop) dyn->ode_stop = true;
      if (dyn->ode_stop_radius && rstop > dyn->r) dyn->ode_stop = true;

      if (!dyn->ode_stop_MOmgpeak) {
        if (dyn->MOmg < dyn->MOmg_prev) {
          dyn->tMOmgpeak = t;
          dyn->ode_stop_MOmgpeak = true;
          dt = std::min(dt, dt_tuned_mrg);
          dyn->t_stop = t + 2.;
          if (EOBPars->use_flm == USEFLM_HM) {
            dt = 0.1;
            dyn->t_stop = t + 10.;
          }
        } else {
          dyn->MOmg_prev = dyn->MOmg;
        }
      }
    }
    if (!dyn->ode_stop_MOmgpeak)
      std::fprintf(stderr,
                   "Warning: the integration ended at t = %g M, r = %g M before the orbital-frequency peak "
                   "(ode_tmax = %g, stop radius %g); the waveform has no merger.\n",
                   t, dyn->r, EOBPars->ode_tmax, rstop);
    dyn->dt = dt;
    count = n;
    EOBPars->size = count;
    Waveform_lm_push(&hlm, count);
    Dynamics_push(&dyn, count);
  }
  size = count;

  // ---- Merger completion -------------------------------------------------
  if (!skip_integration) dyn->tOmg_pk = store_dynamics ? orbital_frequency_peak(dyn) : dyn->tMOmgpeak;

  if (EOBPars->use_flm == USEFLM_HM || dyn->ecc != 0.) {
    for (int k = 0; k < KMAX; k++)
      if (hlm->kmask[k]) unwrap_HM(hlm->phase[k].data() + iter, count - iter);
  }

  if (!EOBPars->use_tidal && dyn->r < 3.) {
    double dt_rngdn = dt0;
    const bool compute_nqc = EOBPars->nqc_coefs_hlm == NQC_HLM_COMPUTE;
    if (dyn->ode_timestep == ODE_TSTEP_ADAPTIVE || EOBPars->use_flm == USEFLM_HM) {
      const double t_last = hlm->time[count - 1];
      const double tmin = t_last - 20.;
      const double tmax = t_last + 2. * dt0;
      Waveform_lm *hm = nullptr;
      Dynamics *dm = nullptr;
      Waveform_lm_extract(hlm, tmin, tmax, &hm, "hlm_mrg");
      Owned<Waveform_lm> hlm_mrg(hm);
      Dynamics_extract(dyn, tmin, tmax, &dm, "dyn_mrg");
      Owned<Dynamics> dyn_mrg(dm);

      const double dt_mrg = EOBPars->use_flm == USEFLM_HM ? 0.5 : std::min(EOBPars->dt_merger_interp, dyn->dt);
      double tstart_mrg = dyn->tOmg_pk - 8.;
      while (tstart_mrg < hlm_mrg->time[0]) tstart_mrg += dt_mrg;
      const int size_mrg = get_uniform_size(hlm_mrg->time[hlm_mrg->size - 1], tstart_mrg, dt_mrg);
      if (size_mrg < 2) errorexit(__FILE__, __LINE__, "merger window too short for the NQC determination");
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
        count = hlm->size;
        EOBPars->size = count;
        hlm->name += "_nqc";
      }
      dt_rngdn = EOBPars->dt_merger_interp;
    } else {
      if (compute_nqc) {
        Waveform_lm *hn = nullptr;
        Waveform_lm_alloc(&hn, count, "hlm_nqc");
        Owned<Waveform_lm> hlm_nqc(hn);
        eob_wav_hlmNQC_find_a1a2a3(dyn, hlm, hlm_nqc.get());
        hlm->name += "_nqc";
      }
      dt_rngdn = dt0;
    }

    if (EOBPars->compute_ringdown) {
      const int n = count + EOBPars->ringdown_extend_array;
      Waveform_lm_push(&hlm, n);
      for (int i = count - 1; i < n - 1; i++) hlm->time[i + 1] = hlm->time[i] + dt_rngdn;
      EOBPars->size = n;
      eob_wav_ringdown(dyn, hlm);
      count = n;
    }
  }

  // ---- Units, polarizations, files ----------------------------------------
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
      const int n = get_uniform_size(hlm->time[count - 1], hlm->time[0], EOBPars->dt_interp);
      Waveform_lm_interp(hlm, n, hlm->time[0], EOBPars->dt_interp, "hlm_interp");
      count = n;
    }
    Waveform_alloc_reim(hpc, count, "waveform");
    compute_hpc(hlm, EOBPars->nu, Mtime, EOBPars->distance, prefactor, phi, iota, *hpc);
  } else {
    WaveformFD_lm *hf = nullptr;
    WaveformFD_lm_alloc(&hf, count, "hflm");
    Owned<WaveformFD_lm> hflm(hf);
    SPA(hlm, hflm.get());
    WaveformFD_alloc(hfpc, hflm->size, "waveform");
    compute_hpc_FD(hflm.get(), EOBPars->nu, Mtime, EOBPars->distance, prefactor, phi, iota, *hfpc);
    time_shift_FD(*hfpc, EOBPars->tc);
    *hfmodes = hflm.release();
  }

  if (output) {
    if (EOBPars->output_hpc) {
      if (EOBPars->domain)
        WaveformFD_output(*hfpc);
      else {
        polarization_amplitude_phase(*hpc);
        Waveform_output(*hpc);
      }
    }
    if (EOBPars->output_dynamics) {
      if (EOBPars->interp_uniform_grid)
        Dynamics_interp(dyn, get_uniform_size(dyn->time[dyn->size - 1], dyn->time[0], EOBPars->dt_interp), dyn->time[0],
                        EOBPars->dt_interp, "dyn_interp");
      Dynamics_output(dyn);
    }
  }

  // Series that were never recorded are handed back empty, not as zeros.
  if (!store_dynamics) Dynamics_push(&dyn, 0);
  *hmodes = run.hlm.release();
  *dynf = run.dyn.release();
  return OK;
}

#ifdef QUORVELINS_WITH_MAIN
int main(int argc, char **argv) {
  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hmodes = nullptr;
  WaveformFD_lm *hfmodes = nullptr;
  Dynamics *dynf = nullptr;
  int status = OK;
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
      if (EOBPars->output_multipoles + EOBPars->output_dynamics + EOBPars->output_hpc + EOBPars->output_nqc) {
        if (system_mkdir(EOBPars->output_dir.c_str())) {
          std::printf("ERROR(QuorvelinS): %s\n", eob_error_msg[ERROR_MKDIR]);
          par_db_free();
          EOBParameters_free(EOBPars);
          EOBPars = nullptr;
          return ERROR_MKDIR;
        }
        par_db_write_file("params.txt");
      }
      par_db_free();
      default_choice = (EOBPars->LambdaAl2 > 1. && EOBPars->LambdaBl2 > 1.) ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
    }
    for (int k = 0; k < NFIRSTCALL; k++) EOBPars->firstcall[k] = 1;
    eob_set_params(default_choice, 1);
    status = EOBRun(&hpc, &hfpc, &hmodes, &hfmodes, &dynf, default_choice, 1);
    if (status) std::printf("ERROR(QuorvelinS): %s\n", eob_error_msg[status]);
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
