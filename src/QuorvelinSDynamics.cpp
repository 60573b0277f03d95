// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void eob_metric_A5PNlog(double r, double nu, double *A, double *dA, double *d2A) { errorexit(__FILE__, __LINE__, "eob_metric_A5PNlog is not available yet"); }
void eob_metric(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A, double *dB, double *d2B) { errorexit(__FILE__, __LINE__, "eob_metric is not available yet"); }
void eob_ham(double nu, double r, double pphi, double prstar, double A, double dA, double *H, double *Heff, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi) { errorexit(__FILE__, __LINE__, "eob_ham is not available yet"); }
void eob_metric_Atidal(double r, Dynamics *dyn, double *AT, double *dAT, double *d2AT) { errorexit(__FILE__, __LINE__, "eob_metric_Atidal is not available yet"); }
void eob_metric_s(double r, Dynamics *dyn, double *A, double *B, double *dA, double *d2A, double *dB, double *d2B) { errorexit(__FILE__, __LINE__, "eob_metric_s is not available yet"); }
void eob_dyn_s_get_rc_LO( double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2) { errorexit(__FILE__, __LINE__, "eob_dyn_s_get_rc_LO is not available yet"); }
void eob_dyn_s_get_rc_NLO( double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2) { errorexit(__FILE__, __LINE__, "eob_dyn_s_get_rc_NLO is not available yet"); }
void eob_dyn_s_get_rc_NNLO( double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2) { errorexit(__FILE__, __LINE__, "eob_dyn_s_get_rc_NNLO is not available yet"); }
void eob_dyn_s_get_rc_NNLO_S4( double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2) { errorexit(__FILE__, __LINE__, "eob_dyn_s_get_rc_NNLO_S4 is not available yet"); }
void eob_dyn_s_get_rc_NOSPIN( double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2) { errorexit(__FILE__, __LINE__, "eob_dyn_s_get_rc_NOSPIN is not available yet"); }
void eob_dyn_s_get_rc_NOTIDES( double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2, double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal, double *rc, double *drc_dr, double *d2rc_dr2) { errorexit(__FILE__, __LINE__, "eob_dyn_s_get_rc_NOTIDES is not available yet"); }
void eob_dyn_s_GS(double r, double rc, double drc_dr, double d2rc_dr2, double aK2, double prstar, double pph, double nu, double chi1, double chi2, double X1, double X2, double cN3LO, double *ggm) { errorexit(__FILE__, __LINE__, "eob_dyn_s_GS is not available yet"); }
void eob_ham_s(double nu, double r, double rc, double drc_dr, double pphi, double prstar, double S, double Sstar, double chi1, double chi2, double X1, double X2, double aK2, double c3, double A, double dA, double *H, double *Heff, double *Heff_orb, double *dHeff_dr, double *dHeff_dprstar, double *dHeff_dpphi, double *d2Heff_dprstar20) { errorexit(__FILE__, __LINE__, "eob_ham_s is not available yet"); }
int eob_dyn_rhs(double t, const double y[], double dy[], void *d) { errorexit(__FILE__, __LINE__, "eob_dyn_rhs is not available yet"); }
int eob_dyn_rhs_s(double t, const double y[], double dy[], void *d) { errorexit(__FILE__, __LINE__, "eob_dyn_rhs_s is not available yet"); }
int eob_dyn_rhs_ecc(double t, const double y[], double dy[], void *d) { errorexit(__FILE__, __LINE__, "eob_dyn_rhs_ecc is not available yet"); }
double eob_dyn_get_romg(double r, double prstar, double pphi, Dynamics *dyn) { errorexit(__FILE__, __LINE__, "eob_dyn_get_romg is not available yet"); }
double eob_dyn_fLR(double r, void *params) { errorexit(__FILE__, __LINE__, "eob_dyn_fLR is not available yet"); }
double eob_dyn_fLSO(double r, void *params) { errorexit(__FILE__, __LINE__, "eob_dyn_fLSO is not available yet"); }
int eob_dyn_adiabLR(Dynamics *dyn, double *rLR) { errorexit(__FILE__, __LINE__, "eob_dyn_adiabLR is not available yet"); }
int eob_dyn_adiabLSO(Dynamics *dyn, double *rLSO) { errorexit(__FILE__, __LINE__, "eob_dyn_adiabLSO is not available yet"); }
