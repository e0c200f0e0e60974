/* RNNoise from the system library (found by pkg-config). It runs in the process's own memory, so a
 * module is an empty token, handles are pointers and nothing can trap. */
#include "RnnoiseBackend.h"
#include "RnnoiseFailureInjection.h"

#include <rnnoise.h>
#include <stdlib.h>

/* One int so that calloc gives each module a distinct non-null pointer; the field is never read. */
struct velmora_rnnoise_module {
    int unused;
};

const char* velmora_rnnoise_backend_name(void) { return "system"; }

/* Returns NULL only when calloc fails, which the denoiser reports as an unavailable module. */
velmora_rnnoise_module* velmora_rnnoise_module_new(void) { return calloc(1, sizeof(velmora_rnnoise_module)); }

void velmora_rnnoise_module_delete(velmora_rnnoise_module* module) { free(module); }

int velmora_rnnoise_state_create(velmora_rnnoise_module* module, velmora_rnnoise_handle* state)
{
    (void)module;
    *state = 0;
    /* An injected failure still returns 0 with *state left at 0, so callers see an allocation
       failure, not a fault. */
    if (velmora_rnnoise_allocation_should_fail())
        return 0;
    *state = (velmora_rnnoise_handle)(uintptr_t)rnnoise_create(NULL);
    /* Also gives 0 when rnnoise_create returns NULL; passing NULL asks RNNoise for its built-in
       model. */
    return 0;
}

int velmora_rnnoise_state_destroy(velmora_rnnoise_module* module, velmora_rnnoise_handle state)
{
    (void)module;
    rnnoise_destroy((DenoiseState*)(uintptr_t)state);
    return 0;
}

int velmora_rnnoise_buffer_alloc(velmora_rnnoise_module* module, uint32_t bytes, velmora_rnnoise_handle* buffer)
{
    (void)module;
    *buffer = 0;
    if (velmora_rnnoise_allocation_should_fail())
        return 0;
    *buffer = (velmora_rnnoise_handle)(uintptr_t)malloc(bytes);
    /* A failed malloc, like an injected failure, leaves *buffer at 0. */
    return 0;
}

int velmora_rnnoise_buffer_free(velmora_rnnoise_module* module, velmora_rnnoise_handle buffer)
{
    (void)module;
    free((void*)(uintptr_t)buffer);
    return 0;
}

float* velmora_rnnoise_buffer_data(velmora_rnnoise_module* module, velmora_rnnoise_handle buffer, uint32_t bytes)
{
    (void)module;
    (void)bytes;
    /* The handle is the host pointer itself, so it never moves and `bytes` needs no range check. */
    return (float*)(uintptr_t)buffer;
}

int velmora_rnnoise_process_frame(velmora_rnnoise_module* module, velmora_rnnoise_handle state,
                                  velmora_rnnoise_handle out, velmora_rnnoise_handle in, float* voice_probability)
{
    (void)module;
    *voice_probability = rnnoise_process_frame((DenoiseState*)(uintptr_t)state, (float*)(uintptr_t)out,
                                               (const float*)(uintptr_t)in);
    /* The library runs in process memory and cannot trap, so every call in this file returns 0. */
    return 0;
}

const char* velmora_rnnoise_fault_text(int fault)
{
    (void)fault;
    /* No function here returns a nonzero fault, so the code is ignored and one fixed text serves. */
    return "fault";
}
