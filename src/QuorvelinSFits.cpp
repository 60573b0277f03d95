// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void eob_nqc_point(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp) { errorexit(__FILE__, __LINE__, "eob_nqc_point is not available yet"); }
void eob_nqc_point_HM(Dynamics *dyn, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp) { errorexit(__FILE__, __LINE__, "eob_nqc_point_HM is not available yet"); }
void eob_nqc_point_postpeak(double Mbh, double c1A, double c2A, double c3A, double c4A, double c1phi, double c2phi, double c3phi, double c4phi, double alpha1, double omega1, double *A_tmp, double *dA_tmp, double *omg_tmp, double *domg_tmp) { errorexit(__FILE__, __LINE__, "eob_nqc_point_postpeak is not available yet"); }
void eob_nqc_deltat_lm(Dynamics *dyn, double *Dt_lm) { errorexit(__FILE__, __LINE__, "eob_nqc_deltat_lm is not available yet"); }
double eob_nqc_dtfit(const double chi, const double chi0) { errorexit(__FILE__, __LINE__, "eob_nqc_dtfit is not available yet"); }
double eob_nqc_timeshift(double nu, double chi1) { errorexit(__FILE__, __LINE__, "eob_nqc_timeshift is not available yet"); }
void QNMHybridFitCab( double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh, double abh, double *a1, double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4, double *sigmar, double *sigmai) { errorexit(__FILE__, __LINE__, "QNMHybridFitCab is not available yet"); }
void QNMHybridFitCab_HM( double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh, double abh, double *a1, double *a2, double *a3, double *a4, double *b1, double *b2, double *b3, double *b4, double *sigmar, double *sigmai) { errorexit(__FILE__, __LINE__, "QNMHybridFitCab_HM is not available yet"); }
void QNM_coefs(double af, double *alpha21, double *alpha1, double *omega1) { errorexit(__FILE__, __LINE__, "QNM_coefs is not available yet"); }
double eob_a6c_fit(double nu) { errorexit(__FILE__, __LINE__, "eob_a6c_fit is not available yet"); }
double eob_a6c_fit_HM(double nu) { errorexit(__FILE__, __LINE__, "eob_a6c_fit_HM is not available yet"); }
double eob_a6c_fit_ecc(double nu) { errorexit(__FILE__, __LINE__, "eob_a6c_fit_ecc is not available yet"); }
double eob_c3_fit_global(double nu, double a1, double a2) { errorexit(__FILE__, __LINE__, "eob_c3_fit_global is not available yet"); }
double eob_c3_fit_HM(double nu, double a1, double a2) { errorexit(__FILE__, __LINE__, "eob_c3_fit_HM is not available yet"); }
double eob_c3_fit_ecc(double nu, double a1, double a2) { errorexit(__FILE__, __LINE__, "eob_c3_fit_ecc is not available yet"); }
double pph_lso_orbital(double nu) { errorexit(__FILE__, __LINE__, "pph_lso_orbital is not available yet"); }
double pph_lso_spin(double nu, double a0) { errorexit(__FILE__, __LINE__, "pph_lso_spin is not available yet"); }
double horizon_radius(double nu) { errorexit(__FILE__, __LINE__, "horizon_radius is not available yet"); }
double get_mrg_timestep(double q, double chi1, double chi2) { errorexit(__FILE__, __LINE__, "get_mrg_timestep is not available yet"); }
double eob_approxLR(double nu) { errorexit(__FILE__, __LINE__, "eob_approxLR is not available yet"); }
void HealyBBHFitRemnant(double chi1, double chi2, double q, double *mass, double *spin) { errorexit(__FILE__, __LINE__, "HealyBBHFitRemnant is not available yet"); }
double JimenezFortezaRemnantSpin(double nu, double X1, double X2, double chi1, double chi2) { errorexit(__FILE__, __LINE__, "JimenezFortezaRemnantSpin is not available yet"); }
double JimenezFortezaRemnantMass(double nu, double X1, double X2, double chi1, double chi2) { errorexit(__FILE__, __LINE__, "JimenezFortezaRemnantMass is not available yet"); }
double Yagi13_fit_barlamdel(double barlam2, int ell) { errorexit(__FILE__, __LINE__, "Yagi13_fit_barlamdel is not available yet"); }
double Godzieba20_fit_barlamdel(double barlam2, int ell) { errorexit(__FILE__, __LINE__, "Godzieba20_fit_barlamdel is not available yet"); }
double JFAPG_fit_Sigma_Irrotational(double barlam2) { errorexit(__FILE__, __LINE__, "JFAPG_fit_Sigma_Irrotational is not available yet"); }
double JFAPG_fit_Sigma_Static(double barlam2) { errorexit(__FILE__, __LINE__, "JFAPG_fit_Sigma_Static is not available yet"); }
double logQ(double x) { errorexit(__FILE__, __LINE__, "logQ is not available yet"); }
double Yagi14_fit_Coct(double C_Q) { errorexit(__FILE__, __LINE__, "Yagi14_fit_Coct is not available yet"); }
double Yagi14_fit_Chex(double C_Q) { errorexit(__FILE__, __LINE__, "Yagi14_fit_Chex is not available yet"); }
double Yagi13_fit_barsigmalambda(double barlam2) { errorexit(__FILE__, __LINE__, "Yagi13_fit_barsigmalambda is not available yet"); }
