// The official SignalR JavaScript client on Node, streaming from a hub until it invokes Done:
// prints the NewMessage invocations it decoded and applied per second, in the same words as
// bench_hub --url. Applied: kept in a list per channel unless its id is known, the work a
// client's message store does at the least.
//
//   node hub_official_client.mjs HUB_URL [TIMEOUT_SECONDS]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../tools/npm/package.json'));
const signalR = require('@microsoft/signalr');

const url = process.argv[2];
const timeoutSeconds = Number(process.argv[3] ?? 120);

const connection = new signalR.HubConnectionBuilder()
    .withUrl(url, { transport: signalR.HttpTransportType.WebSockets })
    .configureLogging(signalR.LogLevel.Error)
    .build();

const channels = new Map();
function apply(message) {
    let channel = channels.get(message.channelId);
    if (!channel) {
        channel = { ids: new Set(), messages: [] };
        channels.set(message.channelId, channel);
    }
    if (channel.ids.has(message.id))
        return;
    channel.ids.add(message.id);
    channel.messages.push(message);
}

let count = 0;
let connectedAt = 0n;
let cpuAtConnected = null;
let firstAt = 0n;
connection.on('NewMessage', (message) => {
    if (count++ === 0)
        firstAt = process.hrtime.bigint();
    apply(message);
});
connection.on('Done', async () => {
    const now = process.hrtime.bigint();
    const total = Number(now - connectedAt) / 1e9;
    const streaming = count ? Number(now - firstAt) / 1e9 : 0;
    const cpu = process.cpuUsage(cpuAtConnected);
    const cpuSeconds = (cpu.user + cpu.system) / 1e6;
    let line = `hub stream: ${count} NewMessage frames in ${total.toFixed(3)} s since connected: ${Math.round(count / total)} frames / s`;
    if (streaming > 0)
        line += ` (${Math.round(count / streaming)} / s from the first message)`;
    // The process's CPU time (all threads: the garbage collector's too) over the same span.
    line += `; cpu ${cpuSeconds.toFixed(3)} s: ${Math.round(count / cpuSeconds)} frames / cpu s`;
    console.log(line);
    await connection.stop();
    process.exit(0);
});
setTimeout(() => {
    console.error('hub stream: no Done before the time limit');
    process.exit(1);
}, timeoutSeconds * 1000).unref();

try {
    await connection.start();
    connectedAt = process.hrtime.bigint();
    cpuAtConnected = process.cpuUsage();
} catch (error) {
    console.error(`hub stream: could not connect: ${error}`);
    process.exit(1);
}
