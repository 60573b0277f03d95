// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void eob_wav_hlmNewt_v1(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt) { errorexit(__FILE__, __LINE__, "eob_wav_hlmNewt_v1 is not available yet"); }
void eob_wav_hlmNewt_HM(double r, double Omega, double phi, double nu, Waveform_lm_t *hlmNewt) { errorexit(__FILE__, __LINE__, "eob_wav_hlmNewt_HM is not available yet"); }
void eob_wav_hhatlmTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm) { errorexit(__FILE__, __LINE__, "eob_wav_hhatlmTail is not available yet"); }
void eob_wav_speedyTail(double Omega, double Hreal, double bphys, Waveform_lm_t *tlm) { errorexit(__FILE__, __LINE__, "eob_wav_speedyTail is not available yet"); }
void eob_wav_deltalm_v1(double Hreal, double Omega, double nu, double *dlm) { errorexit(__FILE__, __LINE__, "eob_wav_deltalm_v1 is not available yet"); }
void eob_wav_deltalm_HM(double Hreal, double Omega, double nu, double *dlm) { errorexit(__FILE__, __LINE__, "eob_wav_deltalm_HM is not available yet"); }
void eob_wav_hlmTidal(double x, Dynamics *dyn, double *hTidallm) { errorexit(__FILE__, __LINE__, "eob_wav_hlmTidal is not available yet"); }
void eob_wav_hlm_circ(Dynamics *dyn, Waveform_lm_t *hlm) { errorexit(__FILE__, __LINE__, "eob_wav_hlm_circ is not available yet"); }
