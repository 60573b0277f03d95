// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void eob_nqc_setcoefs(NQCdata *nqc) { errorexit(__FILE__, __LINE__, "eob_nqc_setcoefs is not available yet"); }
void eob_nqc_setcoefs_nospin201602(NQCcoefs *nqc) { errorexit(__FILE__, __LINE__, "eob_nqc_setcoefs_nospin201602 is not available yet"); }
void eob_nqc_setcoefs_spin202002(NQCcoefs *nqc) { errorexit(__FILE__, __LINE__, "eob_nqc_setcoefs_spin202002 is not available yet"); }
double get_a1_fit_22(double nu, double chi1, double chi2) { errorexit(__FILE__, __LINE__, "get_a1_fit_22 is not available yet"); }
double get_a2_fit_22(double nu, double chi1, double chi2) { errorexit(__FILE__, __LINE__, "get_a2_fit_22 is not available yet"); }
void eob_nqc_setcoefs_fromfile(NQCcoefs *nqc, const char *fname) { errorexit(__FILE__, __LINE__, "eob_nqc_setcoefs_fromfile is not available yet"); }
void eob_wav_hlmNQC(double nu, double r, double prstar, double Omega, double ddotr, NQCcoefs *nqc, Waveform_lm_t *hlmnqc) { errorexit(__FILE__, __LINE__, "eob_wav_hlmNQC is not available yet"); }
void eob_wav_hlmNQC_find_a1a2a3_mrg_22(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm) { errorexit(__FILE__, __LINE__, "eob_wav_hlmNQC_find_a1a2a3_mrg_22 is not available yet"); }
void eob_wav_hlmNQC_find_a1a2a3_mrg_HM(Dynamics *dyn_mrg, Waveform_lm *hlm_mrg, Waveform_lm *hnqc, Dynamics *dyn, Waveform_lm *hlm) { errorexit(__FILE__, __LINE__, "eob_wav_hlmNQC_find_a1a2a3_mrg_HM is not available yet"); }
void eob_wav_hlmNQC_find_a1a2a3(Dynamics *dyn, Waveform_lm *h, Waveform_lm *hnqc) { errorexit(__FILE__, __LINE__, "eob_wav_hlmNQC_find_a1a2a3 is not available yet"); }

thread_local NQCdata *NQC = nullptr;
thread_local int nNegAmp[KMAX] = {0};
