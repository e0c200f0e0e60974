// Writes the LiveKit signalling schema as a .proto file, regenerated from the pinned npm package
// @livekit/protocol. The package ships no .proto files, but every generated message type carries its
// field list (numbers, kinds, oneofs, maps) and every enum its values, which is all the wire format
// depends on. We walk the types reachable from SignalRequest and SignalResponse and print them with
// their original nesting, so names and scopes match the upstream definitions.
//
//   node tools/livekit-proto.mjs OUT.proto [NODE_MODULES_DIR]

import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

const [, , outFile, modulesDir = path.join(path.dirname(new URL(import.meta.url).pathname), 'npm', 'node_modules')] = process.argv;
if (!outFile) {
    console.error('usage: livekit-proto.mjs OUT.proto [NODE_MODULES_DIR]');
    process.exit(2);
}
const require = createRequire(path.join(modulesDir, 'noop.js'));
const lk = require('@livekit/protocol');

const PACKAGE = 'livekit';
const ROOTS = [lk.SignalRequest, lk.SignalResponse];

// @bufbuild/protobuf ScalarType numbers → proto type names.
const SCALARS = {
    1: 'double', 2: 'float', 3: 'int64', 4: 'uint64', 5: 'int32', 6: 'fixed64', 7: 'fixed32',
    8: 'bool', 9: 'string', 12: 'bytes', 13: 'uint32', 15: 'sfixed32', 16: 'sfixed64',
    17: 'sint32', 18: 'sint64',
};

const messages = new Map(); // typeName → message type
const enums = new Map();    // typeName → enum type
const imports = new Set();

function typeNameOf(t) {
    return typeof t === 'string' ? t : t.typeName;
}

function noteExternal(name) {
    if (name.startsWith('google.protobuf.')) {
        const file = name.slice('google.protobuf.'.length).toLowerCase();
        const known = { timestamp: 'timestamp', duration: 'duration', empty: 'empty', struct: 'struct', value: 'struct', listvalue: 'struct' };
        imports.add(`google/protobuf/${known[file] ?? file}.proto`);
        return true;
    }
    return false;
}

function visitMessage(type) {
    if (messages.has(type.typeName) || noteExternal(type.typeName)) return;
    messages.set(type.typeName, type);
    for (const f of type.fields.list()) {
        const target = f.kind === 'map' ? f.V : f;
        if (target.kind === 'message') visitMessage(target.T);
        if (target.kind === 'enum') visitEnum(target.T);
    }
}

function visitEnum(type) {
    if (!enums.has(type.typeName) && !noteExternal(type.typeName)) enums.set(type.typeName, type);
}

for (const root of ROOTS) visitMessage(root);

// A nested enum can be reachable while its parent message is not (e.g. Encryption.Type): the parent
// is printed too, as an otherwise unused message, so the nesting stays as upstream has it.
const exportOf = (name) => lk[name.slice(PACKAGE.length + 1).replaceAll('.', '_')];
for (let added = true; added;) {
    added = false;
    for (const name of [...messages.keys(), ...enums.keys()]) {
        const parent = name.slice(0, name.lastIndexOf('.'));
        if (parent !== PACKAGE && !messages.has(parent)) {
            const type = exportOf(parent);
            if (!type?.fields) throw new Error(`nested type ${name}: parent ${parent} is not exported`);
            visitMessage(type);
            added = true;
        }
    }
}

// Nest each type under its parent message, as in the upstream files.
const children = new Map(); // parent typeName (or PACKAGE) → [typeName]
const parentOf = (name) => name.slice(0, name.lastIndexOf('.'));
for (const name of [...messages.keys(), ...enums.keys()]) {
    const parent = parentOf(name);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(name);
}

function fieldType(f, scope) {
    switch (f.kind) {
    case 'scalar': return SCALARS[f.T] ?? (() => { throw new Error(`unknown scalar ${f.T}`); })();
    case 'enum':
    case 'message': return '.' + typeNameOf(f.T);
    case 'map': return `map<${SCALARS[f.K]}, ${fieldType(f.V, scope)}>`;
    default: throw new Error(`unknown field kind ${f.kind}`);
    }
}

function printEnum(type, indent) {
    const shortName = type.typeName.slice(type.typeName.lastIndexOf('.') + 1);
    const lines = [`${indent}enum ${shortName} {`];
    const numbers = new Set();
    for (const v of type.values) {
        if (numbers.has(v.no)) lines.push(`${indent}  option allow_alias = true;`);
        numbers.add(v.no);
        lines.push(`${indent}  ${v.name} = ${v.no};`);
    }
    lines.push(`${indent}}`);
    return lines;
}

function printMessage(type, indent) {
    const shortName = type.typeName.slice(type.typeName.lastIndexOf('.') + 1);
    const lines = [`${indent}message ${shortName} {`];
    for (const child of children.get(type.typeName) ?? []) {
        lines.push(...(messages.has(child) ? printMessage(messages.get(child), indent + '  ')
                                           : printEnum(enums.get(child), indent + '  ')));
    }
    const printedOneofs = new Set();
    for (const f of type.fields.list()) {
        if (f.oneof) {
            if (printedOneofs.has(f.oneof.name)) continue;
            printedOneofs.add(f.oneof.name);
            lines.push(`${indent}  oneof ${f.oneof.name} {`);
            for (const member of f.oneof.fields) {
                lines.push(`${indent}    ${fieldType(member)} ${member.name} = ${member.no};`);
            }
            lines.push(`${indent}  }`);
            continue;
        }
        const label = f.repeated ? 'repeated ' : (f.opt ? 'optional ' : '');
        lines.push(`${indent}  ${label}${fieldType(f)} ${f.name} = ${f.no};`);
    }
    lines.push(`${indent}}`);
    return lines;
}

const version = JSON.parse(readFileSync(path.join(modulesDir, '@livekit', 'protocol', 'package.json'), 'utf8')).version;
const out = [
    `// Generated by tools/livekit-proto.mjs from @livekit/protocol ${version}. Do not edit.`,
    'syntax = "proto3";',
    `package ${PACKAGE};`,
    ...[...imports].sort().map((i) => `import "${i}";`),
    '',
];
for (const name of (children.get(PACKAGE) ?? []).sort()) {
    out.push(...(messages.has(name) ? printMessage(messages.get(name), '') : printEnum(enums.get(name), '')));
    out.push('');
}
writeFileSync(outFile, out.join('\n'));
