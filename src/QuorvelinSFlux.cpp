// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

double eob_flx_Flux_s(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r, double pr_star, double ddotr, Dynamics *dyn) { errorexit(__FILE__, __LINE__, "eob_flx_Flux_s is not available yet"); }
double eob_flx_Flux(double x, double Omega, double r_omega, double E, double Heff, double jhat, double r, double pr_star, double ddotr, Dynamics *dyn) { errorexit(__FILE__, __LINE__, "eob_flx_Flux is not available yet"); }
void eob_flx_FlmNewt(double x, double nu, double *Nlm) { errorexit(__FILE__, __LINE__, "eob_flx_FlmNewt is not available yet"); }
double eob_flx_HorizonFlux(double x, double Heff, double jhat, double nu) { errorexit(__FILE__, __LINE__, "eob_flx_HorizonFlux is not available yet"); }
double eob_flx_HorizonFlux_s(double x, double Heff, double jhat, double nu, double X1, double X2, double chi1, double chi2) { errorexit(__FILE__, __LINE__, "eob_flx_HorizonFlux_s is not available yet"); }
void eob_flx_Tlm(double w, double *MTlm) { errorexit(__FILE__, __LINE__, "eob_flx_Tlm is not available yet"); }
