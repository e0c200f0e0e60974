/* Allocation failure injection shared by both back ends (see velmora_rnnoise_fail_allocation). */
#include "RnnoiseFailureInjection.h"

static _Thread_local int t_allocations_until_failure;

void velmora_rnnoise_fail_allocation(int nth) { t_allocations_until_failure = nth; }

int velmora_rnnoise_allocation_should_fail(void)
{
    if (t_allocations_until_failure <= 0)
        return 0;
    return --t_allocations_until_failure == 0;
}
