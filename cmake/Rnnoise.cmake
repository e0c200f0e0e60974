# RNNoise: target `velmora_rnnoise`, a static library behind client/voice/rnnoise/RnnoiseBackend.h.
#
# A system `rnnoise` found by pkg-config is used as it is. Otherwise (Debian 12 has no package) the
# WebAssembly build of the pinned npm package @jitsi/rnnoise-wasm (tools/npm, installed by
# `./dev deps`) is translated to C with wasm2c (Debian `wabt`) and compiled with the wasm2c runtime
# that wabt ships. Either way it is the real RNNoise with its built-in model.
#
# Set VELMORA_RNNOISE_FROM_WASM=ON to take the wasm2c path even when a system library exists.
option(VELMORA_RNNOISE_FROM_WASM "Build RNNoise from the npm package's wasm even if a system library exists" OFF)

set(_rnnoise_src ${CMAKE_SOURCE_DIR}/client/voice/rnnoise)
enable_language(C)
find_package(Threads REQUIRED)
# velmora_warnings carries C++-only flags; our C files get the C subset.
set(_rnnoise_c_warnings -Wall -Wextra -Wpedantic $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT VELMORA_RNNOISE_FROM_WASM)
    pkg_check_modules(RNNOISE QUIET IMPORTED_TARGET rnnoise)
endif()

if(RNNOISE_FOUND)
    message(STATUS "RNNoise: system library ${RNNOISE_VERSION}")
    add_library(velmora_rnnoise STATIC ${_rnnoise_src}/system/RnnoiseSystemBackend.c
        ${_rnnoise_src}/RnnoiseFailureInjection.c)
    target_link_libraries(velmora_rnnoise PRIVATE PkgConfig::RNNOISE)
    target_compile_options(velmora_rnnoise PRIVATE ${_rnnoise_c_warnings})
else()
    set(VELMORA_RNNOISE_WASM
        ${CMAKE_SOURCE_DIR}/tools/npm/node_modules/@jitsi/rnnoise-wasm/dist/rnnoise.wasm
        CACHE FILEPATH "rnnoise.wasm from the npm package @jitsi/rnnoise-wasm")
    find_program(WASM2C_EXECUTABLE wasm2c)
    find_program(NODE_EXECUTABLE NAMES node nodejs)
    find_path(WASM2C_RUNTIME_DIR wasm-rt-impl.c PATHS /usr/share/wabt/wasm2c /usr/src/wasm2c NO_DEFAULT_PATH)
    find_path(WASM2C_INCLUDE_DIR wasm-rt.h PATHS /usr/include /usr/src/wasm2c)
    if(NOT WASM2C_EXECUTABLE OR NOT WASM2C_RUNTIME_DIR OR NOT WASM2C_INCLUDE_DIR)
        message(FATAL_ERROR "RNNoise: no system rnnoise and no wasm2c with its runtime source; "
                            "install the Debian package `wabt` (./dev deps)")
    endif()
    if(NOT NODE_EXECUTABLE)
        message(FATAL_ERROR "RNNoise: Node is needed to map the wasm module's names (./dev deps)")
    endif()
    if(NOT EXISTS ${VELMORA_RNNOISE_WASM})
        message(FATAL_ERROR "RNNoise: ${VELMORA_RNNOISE_WASM} is missing; run ./dev deps (npm ci in tools/npm)")
    endif()
    message(STATUS "RNNoise: ${VELMORA_RNNOISE_WASM} through wasm2c")

    set(_gen ${CMAKE_BINARY_DIR}/generated/rnnoise)
    set(_symbols_tool ${CMAKE_SOURCE_DIR}/tools/rnnoise-wasm-symbols.mjs)
    add_custom_command(
        OUTPUT ${_gen}/rnnoise_module.c ${_gen}/rnnoise.h ${_gen}/rnnoise_symbols.h
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
        COMMAND ${WASM2C_EXECUTABLE} --module-name=rnnoise ${VELMORA_RNNOISE_WASM} -o ${_gen}/rnnoise.c
        COMMAND ${NODE_EXECUTABLE} ${_symbols_tool} ${VELMORA_RNNOISE_WASM} ${_gen}/rnnoise.h ${_gen}/rnnoise.c
                ${_gen}/rnnoise_symbols.h ${_gen}/rnnoise_module.c
        DEPENDS ${VELMORA_RNNOISE_WASM} ${_symbols_tool}
        COMMENT "Translating rnnoise.wasm to C (wasm2c)"
        VERBATIM)

    # Our host side of the module (imports, trap handling) is checked like the rest of our code.
    add_library(velmora_rnnoise STATIC
        ${_rnnoise_src}/wasm/RnnoiseWasmBackend.c
        ${_rnnoise_src}/RnnoiseFailureInjection.c
        ${_gen}/rnnoise_module.c
        ${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c)
    target_include_directories(velmora_rnnoise PRIVATE ${_gen} ${_rnnoise_src}/wasm ${WASM2C_INCLUDE_DIR})
    target_link_libraries(velmora_rnnoise PRIVATE Threads::Threads)
    # Memory accesses are bounded by guard pages around the module's 4 GiB address space instead of a
    # comparison per access, which saves about a fifth of the time per frame. The runtime's SIGSEGV
    # handler is not installed (SKIP_SIGNAL_RECOVERY): it would take over the signal for the whole
    # process; an out-of-bounds access by the module crashes instead. Other traps (unreachable,
    # integer division by zero, ...) reach velmora_rnnoise_trap and fail the call.
    # The runtime of wabt 1.0.32 reserves 8 GiB of address space per memory but unmaps only the
    # pages in use; we release the rest ourselves, only when the runtime source shows that size.
    file(READ ${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c _wasm_rt_source)
    string(FIND "${_wasm_rt_source}" "os_mmap(0x200000000ul)" _wasm_rt_reserves_8gib)
    if(_wasm_rt_reserves_8gib GREATER -1)
        target_compile_definitions(velmora_rnnoise PRIVATE VELMORA_WASM_RT_RESERVATION_BYTES=0x200000000ull)
    endif()
    target_compile_definitions(velmora_rnnoise PRIVATE
        WASM_RT_MEMCHECK_SIGNAL_HANDLER=1
        WASM_RT_SKIP_SIGNAL_RECOVERY=1
        WASM_RT_TRAP_HANDLER=velmora_rnnoise_trap)
    # Generated and third-party C: optimised hard (the denoiser runs every 10 ms), without debug
    # information (it is 850 KB of C) and without our warnings.
    set_source_files_properties(${_gen}/rnnoise_module.c ${WASM2C_RUNTIME_DIR}/wasm-rt-impl.c PROPERTIES
        COMPILE_OPTIONS "-O3;-g0;-w;-include;${_rnnoise_src}/wasm/RnnoiseTrap.h")
    set_source_files_properties(${_rnnoise_src}/wasm/RnnoiseWasmBackend.c PROPERTIES
        COMPILE_OPTIONS "-O3")
    set_property(SOURCE ${_rnnoise_src}/wasm/RnnoiseWasmBackend.c ${_rnnoise_src}/RnnoiseFailureInjection.c
        APPEND PROPERTY COMPILE_OPTIONS
        ${_rnnoise_c_warnings})
endif()

target_include_directories(velmora_rnnoise PUBLIC ${_rnnoise_src})
set_target_properties(velmora_rnnoise PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON POSITION_INDEPENDENT_CODE ON)
