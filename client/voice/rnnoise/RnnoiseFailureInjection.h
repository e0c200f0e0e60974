#ifndef VELMORA_RNNOISE_FAILURE_INJECTION_H
#define VELMORA_RNNOISE_FAILURE_INJECTION_H

#include "RnnoiseBackend.h"

/* True when the allocation about to be made should fail (consumes one step of the countdown). */
int velmora_rnnoise_allocation_should_fail(void);

#endif
