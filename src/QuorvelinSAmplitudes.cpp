// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void eob_wav_flm_v1(double x, double nu, double *rholm, double *flm) { errorexit(__FILE__, __LINE__, "eob_wav_flm_v1 is not available yet"); }
void eob_wav_flm_HM(double x, double nu, double *rholm, double *flm) { errorexit(__FILE__, __LINE__, "eob_wav_flm_HM is not available yet"); }
void eob_wav_flm_s_SSLO( double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2, double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm) { errorexit(__FILE__, __LINE__, "eob_wav_flm_s_SSLO is not available yet"); }
void eob_wav_flm_s_SSNLO( double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2, double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm) { errorexit(__FILE__, __LINE__, "eob_wav_flm_s_SSNLO is not available yet"); }
void eob_wav_flm_s_HM( double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2, double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm) { errorexit(__FILE__, __LINE__, "eob_wav_flm_s_HM is not available yet"); }
