// A SignalR hub that does nothing but stream: every connection gets COUNT NewMessage invocations,
// then one Done invocation. The whole stream is encoded before the first connection, in
// WebSocket messages of whole records up to FRAME bytes, and laid out as the bytes on the wire
// (frame headers included) in blocks of about 1 MiB, which go to the TCP socket as they are: sending
// costs the blaster a few large writes, and the client's receiving and decoding is what gets
// measured. Every client gets exactly the same bytes.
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

// A server's WebSocket frame: FIN and the text opcode, the payload length, no mask.
function wireFrame(text) {
    const payload = Buffer.from(text, 'utf8');
    let header;
    if (payload.length < 126) {
        header = Buffer.from([0x81, payload.length]);
    } else if (payload.length <= 0xffff) {
        header = Buffer.alloc(4);
        header[0] = 0x81;
        header[1] = 126;
        header.writeUInt16BE(payload.length, 2);
    } else {
        header = Buffer.alloc(10);
        header[0] = 0x81;
        header[1] = 127;
        header.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    return Buffer.concat([header, payload]);
}
const blockBytes = 1024 * 1024;
const blocks = [];
let pending = [];
let pendingBytes = 0;
for (const text of frames) {
    const bytes = wireFrame(text);
    pending.push(bytes);
    pendingBytes += bytes.length;
    if (pendingBytes >= blockBytes) {
        blocks.push(Buffer.concat(pending));
        pending = [];
        pendingBytes = 0;
    }
}
if (pending.length > 0)
    blocks.push(Buffer.concat(pending));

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
            ws.send('{}' + RS, () => {
                // The handshake answer is written; from here on the blocks go to the TCP socket
                // directly (ws sends nothing else on this connection), each when the last drained.
                const socket = ws._socket;
                let next = 0;
                const pump = () => {
                    while (next < blocks.length) {
                        if (!socket.write(blocks[next++])) {
                            socket.once('drain', pump);
                            return;
                        }
                    }
                };
                pump();
            });
        });
    });
});

server.listen(0, '127.0.0.1', () => {
    console.log(`listening ${server.address().port}`);
});
