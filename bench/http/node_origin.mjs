// SPDX-License-Identifier: Apache-2.0
// The load script's peer origin: Privacy Pass tokens of type 0x0002 checked
// by Node.js's own crypto and spent in an in-memory set, with no durability
// at all, so that chaum-origin's durable acceptances have a plain measure
// beside them in the same run.
//   node node_origin.mjs --issuer-key FILE --token-key-id HEX
//                        [--issuer-name NAME] [--listen HOST:PORT]
// FILE is the issuer's public key (SPKI PEM), HEX its Privacy Pass token key
// id (chaum-token key-id --privacypass). It answers GET /auth as chaum-origin
// does: 200 for a token seen for the first time, 401 with a challenge
// otherwise. It prints "node_origin: listening on HOST:PORT (...)" once it
// listens, and stops on SIGTERM.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';

const tokenType = 0x0002;
const nonceLength = 32;
const digestLength = 32;
const keyIdLength = 32;
const authenticatorLength = 256;
const tokenInputLength = 2 + nonceLength + digestLength + keyIdLength;
const tokenLength = tokenInputLength + authenticatorLength;
const pssSaltLength = 48;

function options(argv) {
    const out = {'--issuer-name': 'issuer.test', '--listen': '127.0.0.1:0'};
    for (let i = 0; i < argv.length; i += 2) {
        if (!argv[i].startsWith('--') || argv[i + 1] === undefined) {
            throw new Error(`node_origin: unexpected argument ${argv[i]}`);
        }
        out[argv[i]] = argv[i + 1];
    }
    for (const required of ['--issuer-key', '--token-key-id']) {
        if (!out[required]) throw new Error(`node_origin: ${required} is required`);
    }
    return out;
}

// The challenge the tokens answer: the type, the issuer name, no redemption
// context and no origin info.
function challengeOf(issuerName) {
    const name = Buffer.from(issuerName, 'utf8');
    const challenge = Buffer.alloc(2 + 2 + name.length + 1 + 2);
    challenge.writeUInt16BE(tokenType, 0);
    challenge.writeUInt16BE(name.length, 2);
    name.copy(challenge, 4);
    return challenge;
}

function tokenOf(authorization) {
    const match = /^PrivateToken token="?([A-Za-z0-9_=-]+)"?$/.exec(authorization || '');
    if (!match) return null;
    const token = Buffer.from(match[1], 'base64url');
    return token.length === tokenLength ? token : null;
}

const args = options(process.argv.slice(2));
const key = crypto.createPublicKey(fs.readFileSync(args['--issuer-key']));
const keyId = Buffer.from(args['--token-key-id'], 'hex');
const challenge = challengeOf(args['--issuer-name']);
const challengeDigest = crypto.createHash('sha256').update(challenge).digest();
const wwwAuthenticate = `PrivateToken challenge="${challenge.toString('base64url')}", ` +
    `token-key="${args['--token-key-id']}"`;
const spent = new Set();

function verified(token) {
    if (token.readUInt16BE(0) !== tokenType) return false;
    const digestAt = 2 + nonceLength;
    if (!token.subarray(digestAt, digestAt + digestLength).equals(challengeDigest)) return false;
    if (!token.subarray(digestAt + digestLength, tokenInputLength).equals(keyId)) return false;
    return crypto.verify('sha384', token.subarray(0, tokenInputLength),
        {key, padding: crypto.constants.RSA_PKCS1_PSS_PADDING, saltLength: pssSaltLength},
        token.subarray(tokenInputLength));
}

function answer(res, status, body, headers = {}) {
    res.writeHead(status, {'Content-Type': 'text/plain; charset=utf-8', ...headers});
    res.end(body);
}

const server = http.createServer((req, res) => {
    if (req.method !== 'GET' || req.url !== '/auth') return answer(res, 404, 'not found\n');
    const token = tokenOf(req.headers.authorization);
    if (token === null || !verified(token)) {
        return answer(res, 401, 'token required\n', {'WWW-Authenticate': wwwAuthenticate});
    }
    const id = token.toString('latin1');
    if (spent.has(id)) {
        return answer(res, 401, 'token already spent\n', {'WWW-Authenticate': wwwAuthenticate});
    }
    spent.add(id);
    return answer(res, 200, 'ok\n');
});
server.keepAliveTimeout = 60_000;

const [host, port] = args['--listen'].split(/:(?=[^:]*$)/);
server.listen(Number(port), host, () => {
    const bound = server.address();
    console.log(`node_origin: listening on ${bound.address}:${bound.port} (memory only, ` +
        `Node.js ${process.version})`);
});
process.on('SIGTERM', () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
});
