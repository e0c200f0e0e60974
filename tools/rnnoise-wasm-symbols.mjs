#!/usr/bin/env node
// Maps RNNoise's functions to the C symbols that wasm2c generated for them.
//
// The packaged rnnoise.wasm is minified: its exports and imports are called "a", "b", "c", ... and
// only the module's name section still says which function is which. wasm2c names each C symbol
// after the export or import name and mangles it, so we read both sides:
//   1. the wasm binary: the import and export sections (name -> function index) and the name
//      section's function names (function index -> "rnnoise_create", ...);
//   2. the header wasm2c wrote, where each declaration follows a comment `/* export: 'x' */`
//      or `/* import: 'module' 'x' */`, giving the mangled C symbol.
// The result is a header of #defines, e.g. `#define VELMORA_RNNOISE_EXPORT_rnnoise_create Z_rnnoiseZ_f`.
//
// It also writes the translated C source to compile, with one change: wasm2c puts an empty asm
// statement after every memory load (`wasm_asm("" ::"r"(result))`) so that a load whose value is
// unused still happens and faults on a guard page. RNNoise is trusted code pinned by version and we
// do not recover from faults on guard pages anyway (they crash), so the barrier only costs time:
// it forces each float through a general-purpose register (~15 % of a frame).
//
// Usage: node rnnoise-wasm-symbols.mjs MODULE.wasm GENERATED.h GENERATED.c OUT_SYMBOLS.h OUT_MODULE.c
import { readFileSync, writeFileSync } from 'node:fs';

const WANTED_EXPORTS = ['rnnoise_create', 'rnnoise_process_frame', 'rnnoise_destroy', 'malloc', 'free'];
const OPTIONAL_EXPORTS = ['__wasm_call_ctors', '_initialize'];
const WANTED_IMPORTS = ['emscripten_resize_heap', 'emscripten_memcpy_big'];

function fail(message) {
    console.error(`rnnoise-wasm-symbols: ${message}`);
    process.exit(1);
}

const [wasmPath, headerPath, sourcePath, outPath, outSourcePath] = process.argv.slice(2);
if (!outSourcePath) fail('usage: rnnoise-wasm-symbols.mjs MODULE.wasm GENERATED.h GENERATED.c OUT_SYMBOLS.h OUT_MODULE.c');

const bytes = readFileSync(wasmPath);
let pos = 0;
const u8 = () => bytes[pos++];
function leb() {
    let result = 0, shift = 0, byte;
    do {
        byte = u8();
        result += (byte & 0x7f) * 2 ** shift;
        shift += 7;
    } while (byte & 0x80);
    return result;
}
const name = () => {
    const length = leb();
    const text = bytes.toString('utf8', pos, pos + length);
    pos += length;
    return text;
};

if (bytes.readUInt32LE(0) !== 0x6d736100) fail(`${wasmPath} is not a WebAssembly module`);
pos = 8;

const imports = [];          // { module, field, funcIndex } for imported functions
const exports = new Map();   // export name -> { kind, index }
const functionNames = new Map(); // function index -> debug name
let importedFunctionCount = 0;
let memoryExport = null;

while (pos < bytes.length) {
    const id = u8();
    const size = leb();
    const end = pos + size;
    if (id === 2) { // imports
        for (let count = leb(); count > 0; --count) {
            const module = name(), field = name(), kind = u8();
            if (kind === 0) { imports.push({ module, field, funcIndex: importedFunctionCount++ }); leb(); }
            else if (kind === 1) { u8(); const flags = leb(); leb(); if (flags & 1) leb(); }
            else if (kind === 2) { const flags = leb(); leb(); if (flags & 1) leb(); }
            else if (kind === 3) { u8(); u8(); }
            else fail(`unknown import kind ${kind}`);
        }
    } else if (id === 7) { // exports
        for (let count = leb(); count > 0; --count) {
            const field = name(), kind = u8(), index = leb();
            exports.set(field, { kind, index });
            if (kind === 2) memoryExport = field;
        }
    } else if (id === 0) { // custom section; we want "name", subsection 1 (function names)
        const section = name();
        if (section === 'name') {
            while (pos < end) {
                const sub = u8(), subSize = leb(), subEnd = pos + subSize;
                if (sub === 1) {
                    for (let count = leb(); count > 0; --count) {
                        const index = leb();
                        functionNames.set(index, name());
                    }
                }
                pos = subEnd;
            }
        }
    }
    pos = end;
}
if (functionNames.size === 0) fail(`${wasmPath} has no function names in its name section`);
if (memoryExport === null) fail(`${wasmPath} exports no memory`);

// Mangled C symbols from the wasm2c header, keyed by export name or "module field" for imports.
const header = readFileSync(headerPath, 'utf8').split('\n');
const exportSymbols = new Map(), importSymbols = new Map();
for (let i = 0; i + 1 < header.length; ++i) {
    const exportMatch = header[i].match(/^\/\* export: '([^']*)' \*\/$/);
    const importMatch = header[i].match(/^\/\* import: '([^']*)' '([^']*)' \*\/$/);
    const symbol = header[i + 1].match(/\b(Z_\w+)\s*\(/);
    if (!symbol) continue;
    if (exportMatch) exportSymbols.set(exportMatch[1], symbol[1]);
    if (importMatch) importSymbols.set(`${importMatch[1]} ${importMatch[2]}`, symbol[1]);
}
const instanceType = readFileSync(headerPath, 'utf8').match(/typedef struct (Z_\w+_instance_t) \{/);
if (!instanceType) fail(`${headerPath} declares no module instance type`);
// The host side of the imports: wasm2c declares its struct and leaves the definition to us.
const importInstanceTypes = [...readFileSync(headerPath, 'utf8').matchAll(/^struct (Z_\w+_instance_t);$/gm)];
if (importInstanceTypes.length !== 1) fail(`${headerPath} should declare exactly one import instance type`);

const lines = [
    '/* Generated from rnnoise.wasm and its wasm2c header by tools/rnnoise-wasm-symbols.mjs. */',
    '#pragma once',
    `#define VELMORA_RNNOISE_INSTANCE_T ${instanceType[1]}`,
    `#define VELMORA_RNNOISE_IMPORT_INSTANCE_T ${importInstanceTypes[0][1]}`,
    `#define VELMORA_RNNOISE_INIT_MODULE ${instanceType[1].replace(/_instance_t$/, '_init_module')}`,
    `#define VELMORA_RNNOISE_INSTANTIATE ${instanceType[1].replace(/_instance_t$/, '_instantiate')}`,
    `#define VELMORA_RNNOISE_FREE_INSTANCE ${instanceType[1].replace(/_instance_t$/, '_free')}`,
];
const symbolOfExport = (field) => {
    const symbol = exportSymbols.get(field);
    if (!symbol) fail(`export '${field}' not found in ${headerPath}`);
    return symbol;
};
lines.push(`#define VELMORA_RNNOISE_EXPORT_memory ${symbolOfExport(memoryExport)}`);
const byDebugName = new Map();
for (const [field, { kind, index }] of exports) {
    if (kind === 0 && functionNames.has(index)) byDebugName.set(functionNames.get(index), field);
}
for (const wanted of [...WANTED_EXPORTS, ...OPTIONAL_EXPORTS]) {
    const field = byDebugName.get(wanted);
    if (!field) {
        if (WANTED_EXPORTS.includes(wanted)) fail(`${wasmPath} exports no function named ${wanted}`);
        continue;
    }
    lines.push(`#define VELMORA_RNNOISE_EXPORT_${wanted} ${symbolOfExport(field)}`);
    if (OPTIONAL_EXPORTS.includes(wanted)) lines.push(`#define VELMORA_RNNOISE_HAS_${wanted} 1`);
}
for (const wanted of WANTED_IMPORTS) {
    const entry = imports.find((entry) => functionNames.get(entry.funcIndex) === wanted);
    if (!entry) fail(`${wasmPath} imports no function named ${wanted}`);
    const symbol = importSymbols.get(`${entry.module} ${entry.field}`);
    if (!symbol) fail(`import '${entry.module}' '${entry.field}' not found in ${headerPath}`);
    lines.push(`#define VELMORA_RNNOISE_IMPORT_${wanted} ${symbol}`);
}
const unknownImports = imports.filter((entry) => !WANTED_IMPORTS.includes(functionNames.get(entry.funcIndex)));
if (unknownImports.length > 0) {
    fail(`unexpected imports: ${unknownImports.map((entry) => functionNames.get(entry.funcIndex) ?? entry.field).join(', ')}`);
}
writeFileSync(outPath, lines.join('\n') + '\n');

const source = readFileSync(sourcePath, 'utf8');
const barrier = /^#define wasm_asm __asm__$/m;
if (!barrier.test(source)) console.warn('rnnoise-wasm-symbols: no load barrier found; the source is used as generated');
writeFileSync(outSourcePath, source.replace(barrier, '#define wasm_asm(X)'));
