// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

const char *const eob_error_msg[NERROR] = {"ok", "out of memory", "error opening file", "error while making directory",
                                           "root finder failed.", "ODE solver failed."};
const char *const root_errors[ROOT_ERRORS] = {"none", "root is not bracketed.", "root finder did not converged.",
                                              "root finder failed."};
const char *const eob_var[EOB_DYNAMICS_NVARS] = {"r", "phi", "Pphi", "MOmega", "ddor", "Prstar", "MOmega_orb", "E"};

std::string FatalError::report() const {
  return "Error: " + std::string(what()) + "  (" + file_ + ", line " + std::to_string(line_) + ")\n";
}

// Fatal conditions unwind to the front end instead of ending the process, so
// that a bad parameter never takes down a Python interpreter.
void errorexit(const char *file, int line, const char *s) { throw FatalError(s, file, line); }

void errorexits(const char *file, int line, const char *s, const char *t) {
  throw FatalError(std::string(s) + " " + t, file, line);
}

int system_mkdir(const char *name) { errorexit(__FILE__, __LINE__, "system_mkdir is not available yet"); }
void print_date_time(void) { errorexit(__FILE__, __LINE__, "print_date_time is not available yet"); }
void set_multipolar_idx_mask(int *kmask, int n, const int *idx, int m, int on) { errorexit(__FILE__, __LINE__, "set_multipolar_idx_mask is not available yet"); }
void set_multipolar_idx_mask_old(int *kmask, int n) { errorexit(__FILE__, __LINE__, "set_multipolar_idx_mask_old is not available yet"); }
void Waveform_alloc(Waveform **wav, int size, const char *name) { errorexit(__FILE__, __LINE__, "Waveform_alloc is not available yet"); }
void Waveform_free(Waveform *wav) { errorexit(__FILE__, __LINE__, "Waveform_free is not available yet"); }
void Waveform_push(Waveform **wav, int size) { errorexit(__FILE__, __LINE__, "Waveform_push is not available yet"); }
void Waveform_rmap(Waveform *h, int mode, int unw) { errorexit(__FILE__, __LINE__, "Waveform_rmap is not available yet"); }
void Waveform_interp(Waveform *h, int size, double t0, double dt, const char *name) { errorexit(__FILE__, __LINE__, "Waveform_interp is not available yet"); }
void Waveform_interp_ap(Waveform *h, int size, double t0, double dt, const char *name) { errorexit(__FILE__, __LINE__, "Waveform_interp_ap is not available yet"); }
void WaveformFD_alloc(WaveformFD **wav, int size, const char *name) { errorexit(__FILE__, __LINE__, "WaveformFD_alloc is not available yet"); }
void WaveformFD_free(WaveformFD *wav) { errorexit(__FILE__, __LINE__, "WaveformFD_free is not available yet"); }
void WaveformFD_push(WaveformFD **wav, int size) { errorexit(__FILE__, __LINE__, "WaveformFD_push is not available yet"); }
void WaveformFD_rmap(WaveformFD *h, int mode, int unw) { errorexit(__FILE__, __LINE__, "WaveformFD_rmap is not available yet"); }
void Waveform_lm_alloc(Waveform_lm **wav, int size, const char *name) { errorexit(__FILE__, __LINE__, "Waveform_lm_alloc is not available yet"); }
void Waveform_lm_free(Waveform_lm *wav) { errorexit(__FILE__, __LINE__, "Waveform_lm_free is not available yet"); }
void Waveform_lm_push(Waveform_lm **wav, int size) { errorexit(__FILE__, __LINE__, "Waveform_lm_push is not available yet"); }
void Waveform_lm_extract(Waveform_lm *hlma, double to, double tn, Waveform_lm **hlmb, const char *name) { errorexit(__FILE__, __LINE__, "Waveform_lm_extract is not available yet"); }
void Waveform_lm_join(Waveform_lm *hlma, Waveform_lm *hlmb, double to) { errorexit(__FILE__, __LINE__, "Waveform_lm_join is not available yet"); }
void Waveform_lm_interp(Waveform_lm *hlm, int size, double t0, double dt, const char *name) { errorexit(__FILE__, __LINE__, "Waveform_lm_interp is not available yet"); }
void WaveformFD_lm_alloc(WaveformFD_lm **wav, int size, const char *name) { errorexit(__FILE__, __LINE__, "WaveformFD_lm_alloc is not available yet"); }
void WaveformFD_lm_free(WaveformFD_lm *wav) { errorexit(__FILE__, __LINE__, "WaveformFD_lm_free is not available yet"); }
void WaveformFD_lm_push(WaveformFD_lm **wav, int size) { errorexit(__FILE__, __LINE__, "WaveformFD_lm_push is not available yet"); }
void Waveform_lm_t_alloc(Waveform_lm_t **wav) { errorexit(__FILE__, __LINE__, "Waveform_lm_t_alloc is not available yet"); }
void Waveform_lm_t_free(Waveform_lm_t *wav) { errorexit(__FILE__, __LINE__, "Waveform_lm_t_free is not available yet"); }
void Dynamics_alloc(Dynamics **dyn, int size, const char *name) { errorexit(__FILE__, __LINE__, "Dynamics_alloc is not available yet"); }
void Dynamics_free(Dynamics *dyn) { errorexit(__FILE__, __LINE__, "Dynamics_free is not available yet"); }
void Dynamics_push(Dynamics **dyn, int size) { errorexit(__FILE__, __LINE__, "Dynamics_push is not available yet"); }
void Dynamics_extract(Dynamics *dyna, double to, double tn, Dynamics **dynb, const char *name) { errorexit(__FILE__, __LINE__, "Dynamics_extract is not available yet"); }
void Dynamics_join(Dynamics *dyna, Dynamics *dynb, double to) { errorexit(__FILE__, __LINE__, "Dynamics_join is not available yet"); }
void Dynamics_interp(Dynamics *dyn, int size, double t0, double dt, const char *name) { errorexit(__FILE__, __LINE__, "Dynamics_interp is not available yet"); }
void Dynamics_set_params(Dynamics *dyn) { errorexit(__FILE__, __LINE__, "Dynamics_set_params is not available yet"); }
void NQCdata_alloc(NQCdata **nqc) { errorexit(__FILE__, __LINE__, "NQCdata_alloc is not available yet"); }
void NQCdata_free(NQCdata *nqc) { errorexit(__FILE__, __LINE__, "NQCdata_free is not available yet"); }
int get_uniform_size(double tN, double t0, double dt) { errorexit(__FILE__, __LINE__, "get_uniform_size is not available yet"); }
void Waveform_output(Waveform *wav) { errorexit(__FILE__, __LINE__, "Waveform_output is not available yet"); }
void WaveformFD_output(WaveformFD *wav) { errorexit(__FILE__, __LINE__, "WaveformFD_output is not available yet"); }
void Dynamics_output(Dynamics *dyn) { errorexit(__FILE__, __LINE__, "Dynamics_output is not available yet"); }
void Waveform_lm_output(Waveform_lm *wav) { errorexit(__FILE__, __LINE__, "Waveform_lm_output is not available yet"); }
void Waveform_lm_output_reim(Waveform_lm *wav) { errorexit(__FILE__, __LINE__, "Waveform_lm_output_reim is not available yet"); }
void WaveformFD_lm_output(WaveformFD_lm *wav) { errorexit(__FILE__, __LINE__, "WaveformFD_lm_output is not available yet"); }
void WaveformFD_lm_output_reim(WaveformFD_lm *wav) { errorexit(__FILE__, __LINE__, "WaveformFD_lm_output_reim is not available yet"); }
double q_to_nu(double q) { errorexit(__FILE__, __LINE__, "q_to_nu is not available yet"); }
double nu_to_X1(double nu) { errorexit(__FILE__, __LINE__, "nu_to_X1 is not available yet"); }
double time_units_factor(double M) { errorexit(__FILE__, __LINE__, "time_units_factor is not available yet"); }
double time_units_conversion(double M, double t) { errorexit(__FILE__, __LINE__, "time_units_conversion is not available yet"); }
double radius0(double M, double fHz) { errorexit(__FILE__, __LINE__, "radius0 is not available yet"); }
double Eulerlog(double x, int m) { errorexit(__FILE__, __LINE__, "Eulerlog is not available yet"); }
double fact(int n) { errorexit(__FILE__, __LINE__, "fact is not available yet"); }
void interp_spline_omp(double *t, double *y, int n, double *ti, int ni, double *yi) { errorexit(__FILE__, __LINE__, "interp_spline_omp is not available yet"); }
double gsl_spline_eval_omp(const gsl_spline *spline, double *x, gsl_interp_accel *acc, int i) { errorexit(__FILE__, __LINE__, "gsl_spline_eval_omp is not available yet"); }
void interp_spline_checklim(double *t, double *y, int n, double *ti, int ni, double *yi) { errorexit(__FILE__, __LINE__, "interp_spline_checklim is not available yet"); }
void interp_spline(double *t, double *y, int n, double *ti, int ni, double *yi) { errorexit(__FILE__, __LINE__, "interp_spline is not available yet"); }
double baryc_f(double xx, int n, double *f, double *x) { errorexit(__FILE__, __LINE__, "baryc_f is not available yet"); }
void baryc_weights(int n, double *x, double *omega) { errorexit(__FILE__, __LINE__, "baryc_weights is not available yet"); }
double baryc_f_weights(double xx, int n, double *f, double *x, double *omega) { errorexit(__FILE__, __LINE__, "baryc_f_weights is not available yet"); }
int find_point_bisection(double x, int n, double *xp, int o) { errorexit(__FILE__, __LINE__, "find_point_bisection is not available yet"); }
double interp1d(const int order, double xx, int nx, double *f, double *x) { errorexit(__FILE__, __LINE__, "interp1d is not available yet"); }
int D0(double *f, double dx, int n, double *df) { errorexit(__FILE__, __LINE__, "D0 is not available yet"); }
int D2(double *f, double dx, int n, double *d2f) { errorexit(__FILE__, __LINE__, "D2 is not available yet"); }
int D0_x_2(double *f, double *x, int n, double *df) { errorexit(__FILE__, __LINE__, "D0_x_2 is not available yet"); }
int D0_x_4(double *f, double *x, int n, double *df) { errorexit(__FILE__, __LINE__, "D0_x_4 is not available yet"); }
double d4(double *x, double *y, int i) { errorexit(__FILE__, __LINE__, "d4 is not available yet"); }
double l_deriv(double *x, int i, int j) { errorexit(__FILE__, __LINE__, "l_deriv is not available yet"); }
double cumtrapz(double *f, double *x, const int n, double *sum) { errorexit(__FILE__, __LINE__, "cumtrapz is not available yet"); }
double cumint3(double *f, double *x, const int n, double *sum) { errorexit(__FILE__, __LINE__, "cumint3 is not available yet"); }
double find_max(const int n, double dx, double x0, double *f, double *fmax) { errorexit(__FILE__, __LINE__, "find_max is not available yet"); }
double find_max_grid(double *x, double *f) { errorexit(__FILE__, __LINE__, "find_max_grid is not available yet"); }
void unwrap(double *p, const int size) { errorexit(__FILE__, __LINE__, "unwrap is not available yet"); }
void unwrap_HM(double *p, const int size) { errorexit(__FILE__, __LINE__, "unwrap_HM is not available yet"); }
void unwrap_proxy(double *p, double *r, const int size, const int shift0) { errorexit(__FILE__, __LINE__, "unwrap_proxy is not available yet"); }
double wigner_d_function(int l, int m, int s, double i) { errorexit(__FILE__, __LINE__, "wigner_d_function is not available yet"); }
int spinsphericalharm(double *rY, double *iY, int s, int l, int m, double phi, double i) { errorexit(__FILE__, __LINE__, "spinsphericalharm is not available yet"); }
void compute_hpc(Waveform_lm *hlm, double nu, double M, double distance, double amplitude_prefactor, double phi, double iota, Waveform *hpc) { errorexit(__FILE__, __LINE__, "compute_hpc is not available yet"); }
void compute_hpc_FD(WaveformFD_lm *hflm, double nu, double M, double distance, double amplitude_prefactor, double phi, double iota, WaveformFD *hpc) { errorexit(__FILE__, __LINE__, "compute_hpc_FD is not available yet"); }
void SPA(Waveform_lm *TDlm, WaveformFD_lm *FDlm) { errorexit(__FILE__, __LINE__, "SPA is not available yet"); }
void WaveformFD_lm_interp_ap(WaveformFD_lm *hlm, const int size, const double f0, const double df, const char *name) { errorexit(__FILE__, __LINE__, "WaveformFD_lm_interp_ap is not available yet"); }
void WaveformFD_interp_ap(WaveformFD *h, const int size, const double f0, const double df, const char *name) { errorexit(__FILE__, __LINE__, "WaveformFD_interp_ap is not available yet"); }
void time_shift_FD(WaveformFD *hpc, double tc) { errorexit(__FILE__, __LINE__, "time_shift_FD is not available yet"); }
