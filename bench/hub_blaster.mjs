// A SignalR hub that does nothing but stream: every connection gets COUNT NewMessage invocations,
// then one Done invocation. The whole stream is encoded before the first connection, in
// WebSocket messages of whole records up to FRAME bytes, so that sending costs the
// blaster next to nothing and the client's decoding is what gets measured.
//
//   node hub_blaster.mjs [COUNT] [FRAME]     prints "listening PORT" once it accepts connections
//
// Speaks the JSON hub protocol over WebSockets: POST /hub/negotiate, then /hub?id=TOKEN with the
// handshake record first.
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)), '../tools/npm/package.json'));
const WebSocketServer = require('ws').Server;

const count = Number(process.argv[2] ?? 200000);
const frameBytes = Number(process.argv[3] ?? 4096);
const RS = '\x1e';

function newMessage(n) {
    return {
        type: 1,
        target: 'NewMessage',
        arguments: [{
            id: `m-${n}`,
            channelId: `c-${n % 20}`,
            authorId: `u-${n % 50}`,
            createdAt: '2024-05-01T12:00:00.000Z',
            content: `Message number ${n} with a little text, like people write.`,
            author: { id: `u-${n % 50}`, username: `user${n % 50}`, displayName: `User ${n % 50}`, avatarUrl: null },
            attachments: [],
            reactions: [],
            mentions: [],
        }],
    };
}

const parts = [];
for (let n = 0; n < count; ++n)
    parts.push(JSON.stringify(newMessage(n)) + RS);
parts.push(JSON.stringify({ type: 1, target: 'Done', arguments: [count] }) + RS);
// Whole records only: the official client, like the servers it talks to, expects every WebSocket
// message to end with a record separator.
const frames = [];
let frame = '';
for (const part of parts) {
    if (frame.length > 0 && frame.length + part.length > frameBytes) {
        frames.push(frame);
        frame = '';
    }
    frame += part;
}
frames.push(frame);

let tokens = 0;
const server = http.createServer((request, response) => {
    if (request.method === 'POST' && request.url.startsWith('/hub/negotiate')) {
        const token = `t${++tokens}`;
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify({
            negotiateVersion: 1,
            connectionId: `c${tokens}`,
            connectionToken: token,
            availableTransports: [{ transport: 'WebSockets', transferFormats: ['Text', 'Binary'] }],
        }));
        return;
    }
    response.writeHead(404);
    response.end();
});

const sockets = new WebSocketServer({ noServer: true, perMessageDeflate: false });
server.on('upgrade', (request, socket, head) => {
    if (!request.url.startsWith('/hub'))
        return socket.destroy();
    sockets.handleUpgrade(request, socket, head, (ws) => {
        let handshaken = false;
        ws.on('message', (data) => {
            if (handshaken)
                return;
            handshaken = true;
            ws.send('{}' + RS);
            let next = 0;
            // Keep the socket's buffer filled without holding the whole stream in it twice.
            const pump = () => {
                while (next < frames.length && ws.bufferedAmount < 4 * 1024 * 1024)
                    ws.send(frames[next++]);
                if (next < frames.length)
                    setImmediate(pump);
            };
            pump();
        });
    });
});

server.listen(0, '127.0.0.1', () => {
    console.log(`listening ${server.address().port}`);
});
