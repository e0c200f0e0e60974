/* Included first into the wasm2c runtime and the translated module: traps end up in
 * velmora_rnnoise_trap, which unwinds to the calling thread's entry point into the module
 * (RnnoiseWasmBackend.c) instead of the runtime's one process-wide jump buffer. */
#ifndef VELMORA_RNNOISE_TRAP_H
#define VELMORA_RNNOISE_TRAP_H

#include "wasm-rt.h"

#ifdef __cplusplus
extern "C" {
#endif

_Noreturn void velmora_rnnoise_trap(wasm_rt_trap_t code);

#ifdef __cplusplus
}
#endif

#endif
