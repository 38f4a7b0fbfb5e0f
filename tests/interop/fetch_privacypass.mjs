// SPDX-License-Identifier: Apache-2.0
// chaum-token fetch against an issuer of @cloudflare/privacypass-ts 0.8.1
// (its directory and token requests, a few lines of Node's http module), for
// token type 0x0002 in both modes and 0xDA7A: the token spends at
// chaum-origin, which reads the keys from that issuer's directory, or without
// chaum-origin at an origin of privacypass-ts in Node (a page behind a
// PrivateToken challenge that spends each token once). Then the issuer and
// that origin misbehaving, over plain HTTP and over TLS with a CA made for
// the run.
//   node fetch_privacypass.mjs TOOL KEYS_DIR [CHAUM_ORIGIN]
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createHash, createPrivateKey, createPublicKey, webcrypto } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

if (!globalThis.crypto) globalThis.crypto = webcrypto;
const pp = await import('@cloudflare/privacypass-ts');
const { TokenChallenge, WWWAuthenticateHeader, AuthorizationHeader, Extension, Extensions } = pp;
const pv = pp.publicVerif;

const [tool, keysDir, chaumOrigin] = process.argv.slice(2);
if (!tool || !keysDir) {
    console.error('usage: node fetch_privacypass.mjs TOOL KEYS_DIR [CHAUM_ORIGIN]');
    process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), 'privacypass-fetch-'));
const page = 'behind the gate\n';
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const extensions = new Extensions([new Extension(0x0001, new Uint8Array([1, 2, 3]))]);

async function loadKey(file) {
    const source = readFileSync(join(keysDir, file));
    const der = (k) => k.export({ type: k.type === 'private' ? 'pkcs8' : 'spki', format: 'der' });
    const algorithm = { name: 'RSA-PSS', hash: 'SHA-384' };
    const privateKey = await webcrypto.subtle.importKey('pkcs8', der(createPrivateKey(source)), algorithm, true, ['sign']);
    const publicKey = await webcrypto.subtle.importKey('spki', der(createPublicKey(source)), algorithm, true, ['verify']);
    return { privateKey, publicKey, tokenKey: await pv.getPublicKeyBytes(publicKey) };
}

const settings = {
    '0x0002 PSS': {
        entry: pv.BLIND_RSA, mode: pv.BlindRSAMode.PSS, file: 'rsa-2048.pem', args: [],
        scheme: 'privacypass', directoryMode: 'pss',
    },
    '0x0002 PSSZERO': {
        entry: pv.BLIND_RSA, mode: pv.BlindRSAMode.PSSZero, file: 'rsa-2048.pem',
        args: ['--scheme', 'privacypass-zero'], scheme: 'privacypass-zero', directoryMode: 'psszero',
    },
    '0xDA7A PSS': {
        entry: pv.PARTIALLY_BLIND_RSA, mode: pv.BlindRSAMode.PSS, file: 'pbrsa-2048.pem', metadata: true,
        args: ['--extensions-hex', hex(extensions.serialize())], scheme: 'privacypass-metadata',
        directoryMode: 'pss',
    },
};

function readBody(req) {
    return new Promise((resolve, reject) => {
        const parts = [];
        req.on('data', (d) => parts.push(d));
        req.on('end', () => resolve(new Uint8Array(Buffer.concat(parts))));
        req.on('error', reject);
    });
}

// The issuer: its directory and token requests, with |behaviour| to
// misbehave: 'other-key', 'huge', 'slow', 'refuse' or 'garbage'.
function issuerHandler(s, key, state) {
    return async (req, res) => {
        const b = state.behaviour;
        if (req.url === '/.well-known/private-token-issuer-directory') {
            if (b === 'slow') return; // never answers
            const listed = b === 'other-key' ? state.otherKey.tokenKey : key.tokenKey;
            const directory = {
                'issuer-request-uri': '/token-request',
                'token-keys': [{ 'token-type': s.entry.value, 'token-key': b64url(listed), 'not-before': 1700000000 }],
                padding: b === 'huge' ? 'x'.repeat(100000) : undefined,
            };
            res.writeHead(200, { 'Content-Type': 'application/private-token-issuer-directory' });
            return res.end(JSON.stringify(directory));
        }
        if (req.method === 'POST' && req.url === '/token-request') {
            const body = await readBody(req);
            if (b === 'refuse') {
                res.writeHead(400);
                return res.end('no');
            }
            let answer;
            if (b === 'garbage') {
                answer = new Uint8Array(256).fill(5);
            } else if (s.metadata) {
                const issuer = new pv.IssuerWithMetadata(s.mode, 'issuer', key.privateKey, key.publicKey);
                answer = (await issuer.issue(pv.ExtendedTokenRequest.deserialize(body))).serialize();
            } else {
                const issuer = new pv.Issuer(s.mode, 'issuer', key.privateKey, key.publicKey);
                answer = (await issuer.issue(pv.TokenRequest.deserialize(s.entry, body))).serialize();
            }
            res.writeHead(200, { 'Content-Type': 'application/private-token-response' });
            return res.end(Buffer.from(answer));
        }
        res.writeHead(404);
        res.end();
    };
}

// The origin: the page for a valid token it has not seen, else a 401 with a
// challenge; 'refuse-token' refuses every token, 'plain' sends no PrivateToken
// challenge, 'huge-page' a page larger than fetch takes, 'huge-headers' more
// header lines than it takes.
function originHandler(s, key, state) {
    return async (req, res) => {
        const challenge = new TokenChallenge(s.entry.value, state.issuerName, new Uint8Array(0), ['origin.example']);
        const auth = req.headers.authorization;
        if (auth && state.behaviour !== 'refuse-token') {
            const [credential] = AuthorizationHeader.parse(s.entry, auth);
            const token = credential?.token;
            const origin = s.metadata
                ? new pv.OriginWithMetadata(s.mode, credential.extensions, ['origin.example'])
                : new pv.Origin(s.mode, ['origin.example']);
            const id = token && hex(token.serialize());
            const valid = token && !state.spent.has(id) &&
                hex(token.authInput.challengeDigest) === sha256(challenge.serialize()) &&
                (!s.metadata || hex(credential.extensions.serialize()) === hex(extensions.serialize())) &&
                (await origin.verify(token, key.publicKey));
            if (valid) {
                state.spent.add(id);
                state.tokens.push(b64url(token.serialize()));
                res.writeHead(200, { 'Content-Type': 'text/plain' });
                return res.end(state.behaviour === 'huge-page' ? 'y'.repeat(5000) : page);
            }
        }
        if (state.behaviour === 'huge-headers')
            for (let i = 0; i < 20; i++) res.setHeader(`X-Padding-${i}`, 'z'.repeat(60000));
        const www = state.behaviour === 'plain'
            ? 'Basic realm="elsewhere"'
            : new WWWAuthenticateHeader(challenge, key.tokenKey, 60).toString(true);
        res.writeHead(401, { 'WWW-Authenticate': www });
        res.end('token needed\n');
    };
}

function listen(server) {
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

function fetchWith(args) {
    return new Promise((resolve) => {
        const started = Date.now();
        execFile(tool, ['fetch', ...args], { encoding: 'utf8' }, (error, stdout, stderr) =>
            resolve({ status: error ? error.code : 0, stdout, stderr, seconds: (Date.now() - started) / 1000 }));
    });
}

// The run's CA and a certificate for 127.0.0.1 that it signs.
function makeCertificates() {
    const run = (...args) => execFileSync('openssl', args, { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
    run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '1', '-subj', '/CN=fetch test CA');
    run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1');
    writeFileSync(join(work, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
    run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '1', '-extfile', 'san.ext');
    return { key: readFileSync(join(work, 'server.key')), cert: readFileSync(join(work, 'server.pem')), ca: join(work, 'ca.pem') };
}

let passed = 0;
let failed = 0;
function check(label, condition, result) {
    if (condition) {
        passed++;
        return;
    }
    failed++;
    console.log(`FAIL ${label}${result ? `: exit ${result.status}, stderr: ${result.stderr.trim()}` : ''}`);
}

// chaum-origin on a store of its own, with the keys of the issuer's
// directory, on a port it picks; resolves once it listens and holds the keys.
function startChaumOrigin(s, run) {
    const dir = mkdtempSync(join(work, 'origin-'));
    const store = join(dir, 'spent.db');
    execFileSync(tool, ['store', 'init', '--store', store], { stdio: 'ignore' });
    const child = spawn(chaumOrigin, ['--issuer-name', run.state.issuerName, '--origin-info', 'origin.example',
        '--issuer-directory', `${run.issuerUrl}/.well-known/private-token-issuer-directory`,
        '--directory-mode', s.directoryMode, '--store', store, '--listen', '127.0.0.1:0', '--threads', '2'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`chaum-origin did not start: ${log}`)), 10000);
        child.stderr.on('data', (d) => {
            log += d;
            const address = /listening on (\S+)/.exec(log);
            if (address && /accepting tokens of 1 issuer keys/.test(log)) {
                clearTimeout(timer);
                resolve({
                    pageUrl: `http://${address[1]}/auth`, store, log: () => log,
                    stop: () => new Promise((done) => { child.on('exit', done); child.kill('SIGTERM'); }),
                });
            }
        });
        child.on('exit', (code) => reject(new Error(`chaum-origin exited ${code}: ${log}`)));
    });
}

// How many spent tokens the store holds under the issuer's token key: what
// retire would drop (it drops nothing without --yes).
function spentAt(store, s, key) {
    const keyFile = join(work, `${s.scheme}.der`);
    writeFileSync(keyFile, key.tokenKey);
    try {
        execFileSync(tool, ['retire', '--scheme', s.scheme, '--key', keyFile, '--store', store], { stdio: 'pipe' });
    } catch (e) {
        const said = /it would drop (\d+) spent token/.exec(e.stderr.toString());
        return said ? Number(said[1]) : -1;
    }
    return -1;
}

// One issuer and one origin of a setting, plain HTTP or TLS.
async function servers(s, tls) {
    const key = await loadKey(s.file);
    const otherKey = await loadKey(s.file === 'rsa-2048.pem' ? 'pbrsa-2048.pem' : 'rsa-2048.pem');
    const state = { behaviour: 'normal', spent: new Set(), tokens: [], otherKey };
    const make = (handler) => (tls ? createHttpsServer({ key: tls.key, cert: tls.cert }, handler) : createHttpServer(handler));
    const issuer = make(issuerHandler(s, key, state));
    const origin = make(originHandler(s, key, state));
    const issuerPort = await listen(issuer);
    const originPort = await listen(origin);
    state.issuerName = `127.0.0.1:${issuerPort}`;
    const scheme = tls ? 'https' : 'http';
    return {
        state,
        key,
        pageUrl: `${scheme}://127.0.0.1:${originPort}/page`,
        issuerUrl: `${scheme}://127.0.0.1:${issuerPort}`,
        close: () => { issuer.closeAllConnections(); origin.closeAllConnections(); issuer.close(); origin.close(); },
    };
}

try {
    for (const [name, s] of Object.entries(settings)) {
        const run = await servers(s, null);
        if (chaumOrigin) {
            const origin = await startChaumOrigin(s, run);
            const ok = await fetchWith([origin.pageUrl, '--issuer-url', run.issuerUrl, '-v', ...s.args]);
            check(`${name}: fetch gets through chaum-origin`, ok.status === 0, ok);
            check(`${name}: -v shows each step`, /GET .*auth: 401/.test(ok.stderr) &&
                /GET .*private-token-issuer-directory: 200/.test(ok.stderr) && /POST .*token-request/.test(ok.stderr) &&
                /with the token: 200/.test(ok.stderr), ok);
            check(`${name}: the token spent at chaum-origin, under the issuer's token key id`,
                spentAt(origin.store, s, run.key) === 1);
            const again = await fetchWith([origin.pageUrl, '--issuer-url', run.issuerUrl, ...s.args]);
            check(`${name}: a second fetch spends a fresh token`, again.status === 0 &&
                spentAt(origin.store, s, run.key) === 2, again);
            await origin.stop();
        } else {
            const ok = await fetchWith([run.pageUrl, '--issuer-url', run.issuerUrl, '-v', ...s.args]);
            check(`${name}: fetch completes and prints the page`, ok.status === 0 && ok.stdout === page, ok);
            check(`${name}: the origin spent one token`, run.state.spent.size === 1);
        }
        // -v names each step and never the token, which the Node origin sees.
        const seen = await fetchWith([run.pageUrl, '--issuer-url', run.issuerUrl, '-v', ...s.args]);
        const token = run.state.tokens.at(-1) ?? '';
        check(`${name}: -v never shows the token`, seen.status === 0 && seen.stdout === page && token !== '' &&
            !seen.stderr.includes(token) && !seen.stderr.includes(token.slice(0, 40)), seen);
        run.close();
        console.log(`ok ${name}${chaumOrigin ? ', spent at chaum-origin' : ''}`);
    }

    // Misbehaving servers: what fetch reads is bounded, and each refusal
    // has its status.
    const s = settings['0x0002 PSS'];
    const run = await servers(s, null);
    const cases = [
        { behaviour: 'other-key', status: 65, text: 'does not list the challenge\'s token key' },
        { behaviour: 'huge', status: 65, text: 'an answer larger than 65536 bytes' },
        { behaviour: 'slow', status: 69, text: 'cannot be fetched', args: ['--timeout', '1'] },
        { behaviour: 'refuse', status: 69, text: 'the issuer refused the token request: 400' },
        { behaviour: 'garbage', status: 1, text: 'the response does not verify' },
        { behaviour: 'refuse-token', status: 1, text: 'answered 401', stdout: 'token needed\n' },
        { behaviour: 'plain', status: 1, text: 'answered 401', stdout: 'token needed\n' },
        { behaviour: 'huge-page', status: 65, text: 'an answer larger than 1000 bytes', args: ['--max-bytes', '1000'] },
        { behaviour: 'huge-headers', status: 65, text: 'answer headers larger than 262144 bytes' },
    ];
    for (const c of cases) {
        run.state.behaviour = c.behaviour;
        const got = await fetchWith([run.pageUrl, '--issuer-url', run.issuerUrl, ...(c.args ?? [])]);
        check(`${c.behaviour}: exits ${c.status} saying "${c.text}"`, got.status === c.status && got.stderr.includes(c.text) &&
            (c.stdout === undefined || got.stdout === c.stdout), got);
        if (c.behaviour === 'slow') check('slow: the timeout holds', got.seconds < 5, got);
    }
    run.state.behaviour = 'normal';
    const again = await fetchWith([run.pageUrl, '--issuer-url', run.issuerUrl]);
    check('the servers behaving again, fetch completes', again.status === 0, again);
    run.close();
    console.log('ok misbehaving servers');

    // TLS: the issuer at the name the challenge gives, verified against the
    // run's CA only when --cacert names it.
    const tls = makeCertificates();
    const secure = await servers(s, tls);
    const untrusted = await fetchWith([secure.pageUrl]);
    check('TLS: a server of an unknown CA is refused', untrusted.status === 69 && untrusted.stderr.includes('--cacert'), untrusted);
    const trusted = await fetchWith([secure.pageUrl, '--cacert', tls.ca]);
    check('TLS: with --cacert, the issuer at the challenge\'s name', trusted.status === 0 && trusted.stdout === page, trusted);
    const plain = await servers(s, null);
    const cleartext = await fetchWith([plain.pageUrl, '--cacert', tls.ca]);
    check('TLS: no issuer over plain HTTP without --issuer-url', cleartext.status === 69, cleartext);
    secure.close();
    plain.close();
    console.log('ok TLS');
} finally {
    rmSync(work, { recursive: true, force: true });
}

console.log(`fetch interop: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
