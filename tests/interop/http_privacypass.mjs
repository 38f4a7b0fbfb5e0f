// SPDX-License-Identifier: Apache-2.0
// @cloudflare/privacypass-ts 0.8.1's clients against chaum-issuer over HTTP:
// tokens of type 0x0001 (the package's sendTokenRequest to the issuer's
// request URI, its token key from the issuer's directory), and generic
// batches of 0x0001 and 0x0002 posted as
// application/private-token-generic-batch-request, all answered (200) and
// in part (206, a 0x0002 key the issuer does not hold). The package's
// verifier and chaum-token take the tokens with the issuer's keys; both
// refuse them under another key and another challenge, and the package's
// clients refuse a response with a bit of its proof flipped. With
// CHAUM_ORIGIN, the package's client also answers chaum-origin's 0x0001
// challenge (its WWW-Authenticate read by the package) with a token of
// chaum-issuer, which the origin, holding the issuer's private key, lets
// through once; it refuses the token again, one of another key (the
// package's issuer), of another challenge, and with a bit of its
// authenticator flipped. Prints a table of pairings by setting, checks
// passed.
//   node http_privacypass.mjs CHAUM_ISSUER TOOL KEYS_DIR [CHAUM_ORIGIN]
import { execFileSync, spawn } from 'node:child_process';
import { createHash, createPublicKey, webcrypto } from 'node:crypto';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

if (!globalThis.crypto) globalThis.crypto = webcrypto;
const pp = await import('@cloudflare/privacypass-ts');
const { TokenChallenge, WWWAuthenticateHeader, AuthorizationHeader, Token } = pp;
const pv = pp.publicVerif;
const pv1 = pp.privateVerif;
const gb = pp.genericBatched;

const [issuerProgram, tool, keysDir, originProgram] = process.argv.slice(2);
if (!issuerProgram || !tool || !keysDir) {
    console.error('usage: node http_privacypass.mjs CHAUM_ISSUER TOOL KEYS_DIR [CHAUM_ORIGIN]');
    process.exit(2);
}

const work = mkdtempSync(join(tmpdir(), 'privacypass-http-'));
const sha256 = (bytes) => new Uint8Array(createHash('sha256').update(bytes).digest());
const b64url = (text) => new Uint8Array(Buffer.from(text, 'base64url'));

// pairing -> setting -> [passed, failed]
const table = new Map();
const settings = ['0x0001', 'generic 0x0001+0x0002', 'generic, partial'];
let passed = 0;
let failed = 0;
function check(pairing, setting, label, condition) {
    if (!table.has(pairing)) table.set(pairing, new Map());
    const row = table.get(pairing);
    if (!row.has(setting)) row.set(setting, [0, 0]);
    const cell = row.get(setting);
    if (condition) {
        passed++;
        cell[0]++;
    } else {
        failed++;
        cell[1]++;
        console.log(`FAIL ${setting}: ${pairing}: ${label}`);
    }
}

// A key file of the issuer's form: the token-type line, then the key.
function keyFile(name, type, source) {
    const path = join(work, name);
    writeFileSync(path, `token-type: ${type}\n${readFileSync(join(keysDir, source), 'utf8')}`);
    chmodSync(path, 0o600);
    return path;
}
// The scalar of a VOPRF key's text block, as the package takes a private key.
function voprfScalar(path) {
    const text = readFileSync(path, 'utf8');
    return new Uint8Array(Buffer.from(/KEY-----\s*([A-Za-z0-9+/=\s]+?)\s*-----END/.exec(text)[1], 'base64'));
}
async function rsaPublicKey(source) {
    const der = createPublicKey(readFileSync(join(keysDir, source))).export({ type: 'spki', format: 'der' });
    return webcrypto.subtle.importKey('spki', der, { name: 'RSA-PSS', hash: 'SHA-384' }, true, ['verify']);
}

// A daemon on a port of its own; resolves with its URL once it listens.
function startDaemon(program, args) {
    const name = program.split('/').pop();
    const child = spawn(program, [...args, '--listen', '127.0.0.1:0', '--threads', '2'],
        { stdio: ['ignore', 'ignore', 'pipe'] });
    let log = '';
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${name} did not start: ${log}`)), 10000);
        child.stderr.on('data', (d) => {
            log += d;
            const address = /listening on (\S+)/.exec(log);
            if (address) {
                clearTimeout(timer);
                resolve({
                    url: `http://${address[1]}`,
                    stop: () => new Promise((done) => { child.on('exit', done); child.kill('SIGTERM'); }),
                });
            }
        });
        child.on('exit', (code) => reject(new Error(`${name} exited ${code}: ${log}`)));
    });
}

function startIssuer(keys) {
    return startDaemon(issuerProgram, [...keys.flatMap((k) => ['--key', k]), '--open-issuance',
        '--max-batch', '10']);
}

// The issuer's directory: its request URL and its token keys by type.
async function directory(issuer) {
    const res = await fetch(`${issuer.url}/.well-known/private-token-issuer-directory`);
    const doc = await res.json();
    const keys = new Map(doc['token-keys'].map((k) => [k['token-type'], b64url(k['token-key'])]));
    return { requestUrl: new URL(doc['issuer-request-uri'], issuer.url).toString(), keys };
}

async function post(url, mediaType, body) {
    const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': mediaType }, body });
    return { status: res.status, type: res.headers.get('Content-Type'), body: new Uint8Array(await res.arrayBuffer()) };
}

// chaum-token's verdict on a token (its Authorization value) under the
// challenge and token key given, with the key file |key|: its exit status.
function toolVerify(key, token, challenge, tokenKey) {
    const www = join(work, 'check.www');
    writeFileSync(www, new WWWAuthenticateHeader(challenge, tokenKey).toString(true));
    try {
        execFileSync(tool, ['verify', '--challenge', `@${www}`, '--key', key, '--in', '-', '--quiet'],
            { input: `${new AuthorizationHeader(token).toString()}\n`, stdio: ['pipe', 'ignore', 'ignore'] });
        return 0;
    } catch (e) {
        return e.status;
    }
}

async function theirVoprfVerify(token, scalar) {
    try {
        return await new pv1.Origin(['origin.example']).verify(token, scalar);
    } catch {
        return false;
    }
}

async function finalizes(promise) {
    try {
        await promise;
        return true;
    } catch {
        return false;
    }
}

const flipLast = (bytes) => {
    const out = Uint8Array.from(bytes);
    out[out.length - 1] ^= 1;
    return out;
};

// The refusals of a 0x0001 token on both sides: another key, another
// challenge.
async function voprfRefusals(pairing, setting, k, token, challenge) {
    const otherChallenge = new TokenChallenge(pv1.VOPRF.value, 'issuer.example', new Uint8Array(0), ['other.example']);
    check(pairing, setting, 'chaum-token refuses it under another key',
        toolVerify(k.otherFile, token, challenge, k.otherTokenKey) !== 0);
    check(pairing, setting, 'their verifier refuses it under another key', !(await theirVoprfVerify(token, k.otherScalar)));
    check(pairing, setting, 'chaum-token refuses it under another challenge',
        toolVerify(k.file, token, otherChallenge, k.tokenKey) === 1);
}

// Their client gets 0x0001 tokens from chaum-issuer, one request a token.
async function single(issuer, k) {
    const pairing = 'their client, chaum-issuer over HTTP';
    const setting = '0x0001';
    const dir = await directory(issuer);
    check(pairing, setting, 'the directory lists the token key, SerializeElement(pkI)',
        Buffer.from(dir.keys.get(1) ?? []).equals(Buffer.from(k.tokenKey)));
    const challenge = new TokenChallenge(pv1.VOPRF.value, 'issuer.example', new Uint8Array(32).fill(5), ['origin.example']);
    for (let i = 0; i < 3; i++) {
        const client = new pv1.Client();
        const request = await client.createTokenRequest(challenge, dir.keys.get(1));
        let token = null;
        try {
            const answer = await pp.sendTokenRequest(request.serialize(), dir.requestUrl);
            token = await client.finalize(pv1.TokenResponse.deserialize(answer));
        } catch (e) {
            console.log(`their client: ${e.message}`);
        }
        check(pairing, setting, `token ${i + 1}: their sendTokenRequest and finalize`, token !== null);
        if (token === null) continue;
        check(pairing, setting, `token ${i + 1}: their verifier takes it`, await theirVoprfVerify(token, k.scalar));
        check(pairing, setting, `token ${i + 1}: chaum-token takes it`, toolVerify(k.file, token, challenge, k.tokenKey) === 0);
        if (i === 0) await voprfRefusals(pairing, setting, k, token, challenge);
    }
    // The response with a bit of its proof flipped.
    const client = new pv1.Client();
    const request = await client.createTokenRequest(challenge, dir.keys.get(1));
    const answer = await post(dir.requestUrl, 'application/private-token-request', request.serialize());
    check(pairing, setting, 'chaum-issuer answers 200 application/private-token-response',
        answer.status === 200 && answer.type === 'application/private-token-response');
    check(pairing, setting, 'their client refuses the response with a bit of the proof flipped',
        !(await finalizes(client.finalize(pv1.TokenResponse.deserialize(flipLast(answer.body))))));
    const other = await post(dir.requestUrl, 'application/octet-stream', request.serialize());
    check(pairing, setting, 'another media type: 415', other.status === 415);
}

// The gate's answer to a token (an Authorization value): its status and body.
async function gate(origin, authorization) {
    const res = await fetch(`${origin.url}/auth`, { headers: { Authorization: authorization } });
    return { status: res.status, body: await res.text() };
}

// Their client answers chaum-origin's challenge with tokens of chaum-issuer;
// chaum-origin holds the issuer's private key.
async function atOrigin(issuer, origin, k) {
    const pairing = 'their client, chaum-issuer and chaum-origin over HTTP';
    const setting = '0x0001';
    const res = await fetch(`${origin.url}/auth`);
    let challenges = [];
    try {
        challenges = WWWAuthenticateHeader.parse(res.headers.get('WWW-Authenticate') ?? '');
    } catch (e) {
        console.log(`their header parser: ${e.message}`);
    }
    const www = challenges.find((c) => c.challenge.tokenType === pv1.VOPRF.value);
    check(pairing, setting, 'chaum-origin answers 401 with a 0x0001 challenge their parser reads',
        res.status === 401 && www !== undefined);
    if (www === undefined) return;
    check(pairing, setting, 'the challenge names the token key, SerializeElement(pkI)',
        Buffer.from(www.tokenKey).equals(Buffer.from(k.tokenKey)));
    const dir = await directory(issuer);
    const fetchToken = async (challenge) => {
        const client = new pv1.Client();
        const request = await client.createTokenRequest(challenge, www.tokenKey);
        const answer = await pp.sendTokenRequest(request.serialize(), dir.requestUrl);
        return client.finalize(pv1.TokenResponse.deserialize(answer));
    };
    for (let i = 0; i < 3; i++) {
        let token = null;
        try {
            token = await fetchToken(www.challenge);
        } catch (e) {
            console.log(`their client: ${e.message}`);
        }
        check(pairing, setting, `token ${i + 1}: their client gets it from chaum-issuer`, token !== null);
        if (token === null) continue;
        const authorization = new AuthorizationHeader(token).toString();
        const first = await gate(origin, authorization);
        check(pairing, setting, `token ${i + 1}: chaum-origin lets it through`, first.status === 200);
        const again = await gate(origin, authorization);
        check(pairing, setting, `token ${i + 1}: chaum-origin refuses it again as spent`,
            again.status === 401 && again.body === 'token already spent\n');
    }
    // Refusals: a token of their issuer under a key the origin does not hold,
    // of another challenge, and with its authenticator's last bit flipped.
    const theirIssuer = new pv1.Issuer('issuer.example', k.otherScalar, k.otherTokenKey);
    const otherClient = new pv1.Client();
    const otherRequest = await otherClient.createTokenRequest(www.challenge, k.otherTokenKey);
    const otherToken = await otherClient.finalize(await theirIssuer.issue(otherRequest));
    const otherKey = await gate(origin, new AuthorizationHeader(otherToken).toString());
    check(pairing, setting, 'chaum-origin refuses a token of another key',
        otherKey.status === 401 && otherKey.body === 'token of an unknown key\n');
    const elsewhere = new TokenChallenge(pv1.VOPRF.value, 'issuer.example', new Uint8Array(0), ['other.example']);
    const otherChallenge = await gate(origin, new AuthorizationHeader(await fetchToken(elsewhere)).toString());
    check(pairing, setting, 'chaum-origin refuses a token of another challenge',
        otherChallenge.status === 401 && otherChallenge.body === 'token of another challenge\n');
    const good = (await fetchToken(www.challenge)).serialize();
    const flipped = await gate(origin, `PrivateToken token="${Buffer.from(flipLast(good)).toString('base64url')}"`);
    check(pairing, setting, 'chaum-origin refuses it with a bit of the authenticator flipped',
        flipped.status === 401 && flipped.body === 'token does not verify\n');
    const unspent = await gate(origin, `PrivateToken token="${Buffer.from(good).toString('base64url')}"`);
    check(pairing, setting, 'none of the refusals spent the good token', unspent.status === 200);
}

// Their generic batch of one 0x0001 and one 0x0002 request, against an
// issuer of both keys or of the first alone.
async function generic(issuer, k, rsa, partial) {
    const pairing = 'their client, chaum-issuer over HTTP';
    const setting = partial ? 'generic, partial' : 'generic 0x0001+0x0002';
    const dir = await directory(issuer);
    const c1 = new TokenChallenge(pv1.VOPRF.value, 'issuer.example', new Uint8Array(0), ['origin.example']);
    const c2 = new TokenChallenge(pv.BLIND_RSA.value, 'issuer.example', new Uint8Array(0), ['origin.example']);
    // A batch of the two, posted: their clients, and the issuer's answer.
    const postBatch = async () => {
        const client1 = new pv1.Client();
        const client2 = new pv.Client(pv.BlindRSAMode.PSS);
        const r1 = await client1.createTokenRequest(c1, dir.keys.get(1));
        const r2 = await client2.createTokenRequest(c2, rsa.tokenKey);
        const batch = new gb.Client().createTokenRequest([new gb.TokenRequest(r1), new gb.TokenRequest(r2)]);
        const answer = await post(dir.requestUrl, 'application/private-token-generic-batch-request',
            batch.serialize());
        return { client1, client2, answer };
    };
    const { client1, client2, answer } = await postBatch();
    check(pairing, setting, partial ? 'chaum-issuer answers 206' : 'chaum-issuer answers 200',
        answer.status === (partial ? 206 : 200));
    check(pairing, setting, 'of application/private-token-generic-batch-response',
        answer.type === 'application/private-token-generic-batch-response');
    let entries = [];
    try {
        entries = [...gb.GenericBatchTokenResponse.deserialize(answer.body)];
    } catch (e) {
        console.log(`their generic response: ${e.message}`);
    }
    check(pairing, setting, 'their client reads the response', entries.length === 2);
    if (entries.length !== 2) return;
    let t1 = null;
    try {
        t1 = await client1.finalize(entries[0].tokenResponse);
    } catch (e) {
        console.log(`their client: ${e.message}`);
    }
    check(pairing, setting, 'their client finalizes the 0x0001 token', t1 !== null);
    if (t1 !== null) {
        check(pairing, setting, 'their verifier takes it', await theirVoprfVerify(t1, k.scalar));
        check(pairing, setting, 'chaum-token takes it', toolVerify(k.file, t1, c1, k.tokenKey) === 0);
        await voprfRefusals(pairing, setting, k, t1, c1);
    }
    if (partial) {
        check(pairing, setting, 'the 0x0002 entry is absent', entries[1].tokenResponse === null);
    } else {
        let t2 = null;
        try {
            t2 = await client2.finalize(entries[1].tokenResponse);
        } catch (e) {
            console.log(`their client: ${e.message}`);
        }
        check(pairing, setting, 'their client finalizes the 0x0002 token', t2 !== null);
        if (t2 !== null) {
            check(pairing, setting, 'their origin takes it',
                await new pv.Origin(pv.BlindRSAMode.PSS, ['origin.example']).verify(t2, rsa.publicKey));
            check(pairing, setting, 'chaum-token takes it', toolVerify(rsa.publicFile, t2, c2, rsa.tokenKey) === 0);
        }
    }
    // The first entry's proof ends its response: after the vector's length,
    // the presence byte and the type.
    const fresh = await postBatch();
    const forged = Uint8Array.from(fresh.answer.body);
    const lengthBytes = 1 << (forged[0] >> 6);
    forged[lengthBytes + 3 + pv1.VOPRF.Ne + 2 * pv1.VOPRF.Ns - 1] ^= 1;
    let refused = true;
    try {
        const [entry] = gb.GenericBatchTokenResponse.deserialize(forged);
        await fresh.client1.finalize(entry.tokenResponse);
        refused = false;
    } catch {
        refused = true;
    }
    check(pairing, setting, 'their client refuses the 0x0001 entry with a bit of its proof flipped', refused);
}

try {
    const voprfFile = keyFile('voprf.pem', '0x0001', 'voprf-p384.pem');
    const rsaFile = keyFile('rsa.pem', '0x0002', 'rsa-2048.pem');
    const otherFile = join(work, 'other.pem');
    execFileSync(tool, ['keygen', '--scheme', 'privacypass-voprf-p384', '--out', otherFile]);
    const publicOf = (file) => {
        const out = `${file}.pub`;
        execFileSync(tool, ['public-key', '--key', file, '--out', out]);
        return out;
    };
    const tokenKeyOf = (file) => new Uint8Array(Buffer.from(readFileSync(publicOf(file), 'utf8')
        .split('\n').filter((l) => l && !l.includes(':') && !l.startsWith('-----')).join(''), 'base64'));
    const k = {
        file: voprfFile, scalar: voprfScalar(voprfFile), tokenKey: tokenKeyOf(voprfFile),
        otherFile, otherScalar: voprfScalar(otherFile), otherTokenKey: tokenKeyOf(otherFile),
    };
    const rsaPublic = await rsaPublicKey('rsa-2048.pem');
    const rsa = { publicKey: rsaPublic, tokenKey: await pv.getPublicKeyBytes(rsaPublic), publicFile: join(work, 'rsa.pss.der') };
    writeFileSync(rsa.publicFile, rsa.tokenKey);
    check('their client, chaum-issuer over HTTP', '0x0001', 'the token key id is SHA-256 of pkI',
        execFileSync(tool, ['key-id', '--key', voprfFile], { encoding: 'utf8' }).trim() === Buffer.from(sha256(k.tokenKey)).toString('hex'));

    const both = await startIssuer([voprfFile, rsaFile]);
    await single(both, k);
    console.log('ok 0x0001');
    if (originProgram) {
        const store = join(work, 'spent.db');
        execFileSync(tool, ['store', 'init', '--store', store], { stdio: 'ignore' });
        const origin = await startDaemon(originProgram, ['--issuer-name', 'issuer.example',
            '--origin-info', 'origin.example', '--issuer-private-key', voprfFile,
            '--issuer-key', publicOf(rsaFile), '--store', store]);
        await atOrigin(both, origin, k);
        await origin.stop();
        console.log('ok 0x0001 at chaum-origin');
    } else {
        console.log('chaum-origin skipped: no CHAUM_ORIGIN given');
    }
    await generic(both, k, rsa, false);
    console.log('ok generic 0x0001+0x0002');
    await both.stop();
    const voprfOnly = await startIssuer([voprfFile]);
    await generic(voprfOnly, k, rsa, true);
    console.log('ok generic, partial');
    await voprfOnly.stop();
} finally {
    rmSync(work, { recursive: true, force: true });
}

console.log(`\n| pairing | ${settings.join(' | ')} |`);
console.log(`|---|${settings.map(() => '---').join('|')}|`);
for (const [pairing, row] of table) {
    const cells = settings.map((n) => {
        const [ok, bad] = row.get(n) ?? [0, 0];
        return bad > 0 ? `${ok} (${bad} failed)` : `${ok}`;
    });
    console.log(`| ${pairing} | ${cells.join(' | ')} |`);
}
console.log(`privacypass HTTP interop: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
