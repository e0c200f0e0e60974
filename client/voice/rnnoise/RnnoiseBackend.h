/* The RNNoise library behind one small C interface, so the denoiser does not care whether RNNoise
 * came from the system (pkg-config) or from the WebAssembly build translated to C by wasm2c.
 *
 * A module is one independent copy of the library: with the wasm2c build it owns its own linear
 * memory, so states and buffers are addresses inside that memory (handles), and a host pointer to a
 * buffer is only valid until the next call into the module (the memory may grow and move).
 * With the system library a module is an empty shell and handles are plain pointers.
 *
 * Every call that runs library code returns 0 on success or a nonzero fault code when the code
 * faulted (a WebAssembly trap: out-of-bounds access, unreachable, ...). After a fault the module
 * must not be used again except to delete it. */
#ifndef VELMORA_RNNOISE_BACKEND_H
#define VELMORA_RNNOISE_BACKEND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct velmora_rnnoise_module velmora_rnnoise_module;
typedef uint64_t velmora_rnnoise_handle; /* 0 = none */

/* Samples per frame: 480 (10 ms at 48 kHz). */
enum { VELMORA_RNNOISE_FRAME_SIZE = 480 };

/* "wasm2c" or "system". */
const char* velmora_rnnoise_backend_name(void);

/* A new module, or NULL when it could not be created. */
velmora_rnnoise_module* velmora_rnnoise_module_new(void);
void velmora_rnnoise_module_delete(velmora_rnnoise_module* module);

/* A denoise state with the built-in model; *state is 0 when the library could not allocate it. */
int velmora_rnnoise_state_create(velmora_rnnoise_module* module, velmora_rnnoise_handle* state);
int velmora_rnnoise_state_destroy(velmora_rnnoise_module* module, velmora_rnnoise_handle state);

/* A buffer of `bytes` bytes in the module's memory; *buffer is 0 when allocation failed. */
int velmora_rnnoise_buffer_alloc(velmora_rnnoise_module* module, uint32_t bytes, velmora_rnnoise_handle* buffer);
int velmora_rnnoise_buffer_free(velmora_rnnoise_module* module, velmora_rnnoise_handle buffer);
/* Host address of `bytes` bytes at `buffer`, or NULL when they lie outside the module's memory. */
float* velmora_rnnoise_buffer_data(velmora_rnnoise_module* module, velmora_rnnoise_handle buffer, uint32_t bytes);

/* Denoises one frame of FRAME_SIZE floats in 16-bit sample scale (-32768..32767) from `in` into `out`
 * (both buffers of the module); *voice_probability receives RNNoise's voice activity (0..1). */
int velmora_rnnoise_process_frame(velmora_rnnoise_module* module, velmora_rnnoise_handle state,
                                  velmora_rnnoise_handle out, velmora_rnnoise_handle in,
                                  float* voice_probability);

/* For tests of the failure paths: on this thread, the `nth` allocation from now (1 = the next one;
 * denoise states and buffers both count) yields 0 as if the module were out of memory. 0 disarms. */
void velmora_rnnoise_fail_allocation(int nth);

/* Text for a fault code. */
const char* velmora_rnnoise_fault_text(int fault);

#ifdef __cplusplus
}
#endif

#endif
