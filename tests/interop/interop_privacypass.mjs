// SPDX-License-Identifier: Apache-2.0
// Interoperability of libchaum's Privacy Pass with @cloudflare/privacypass-ts
// 0.8.1: for token type 0x0002 in both modes, and for 0xDA7A in both modes
// under two extension lists,
//   - its client against our issuer, and our client against its issuer;
//   - its origin verifies our tokens, and our origin verifies its tokens;
//   - its WWW-Authenticate and Authorization values parse here, ours there;
//   - both refuse a token under another challenge, another key, another
//     extension list (0xDA7A) and with a bit flipped.
// For token type 0x0001, VOPRF(P-384, SHA-384): its client against our
// issuer and origin, our client against its issuer, its verifier on our
// tokens, and the refusals of another key, another challenge and a flipped
// bit in the proof or the token. For generic batches of 0x0001 and 0x0002:
// its batch against our issuers and ours against its issuer, all answered
// and some (one issuer's key missing), and a flipped bit in a proof.
// Keys pass as PEM files for our side, as WebCrypto keys and token key bytes
// for the package. With chaum-token given too, the tool redeems the
// package's tokens (its Authorization values, against its challenge and its
// published key) and the package verifies the tool's. Prints a table of
// pairings by token type and mode.
//   node interop_privacypass.mjs PEER KEYS_DIR [TOOL]
import { execFileSync } from 'node:child_process';
import { createHash, createPrivateKey, createPublicKey, webcrypto } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

// The package takes WebCrypto from the global scope.
if (!globalThis.crypto) globalThis.crypto = webcrypto;
const pp = await import('@cloudflare/privacypass-ts');
const { TokenChallenge, WWWAuthenticateHeader, AuthorizationHeader, Extension, Extensions, Token } = pp;
const pv = pp.publicVerif;
const pv1 = pp.privateVerif;
const gb = pp.genericBatched;

const [peer, keysDir, tool] = process.argv.slice(2);
if (!peer || !keysDir) {
    console.error('usage: node interop_privacypass.mjs PEER KEYS_DIR [TOOL]');
    process.exit(2);
}

const subtle = webcrypto.subtle;
const work = mkdtempSync(join(tmpdir(), 'privacypass-interop-'));
const encoder = new TextEncoder();
const hex = (bytes) => Buffer.from(bytes).toString('hex');
// A fresh buffer of its own: the package reads some structures from offset 0
// of the underlying buffer.
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));
const same = (a, b) => hex(a) === hex(b);
const sha256 = (bytes) => new Uint8Array(createHash('sha256').update(bytes).digest());

// pairing -> setting -> [passed, failed]
const table = new Map();
const settings = [];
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

// Runs a peer command; its output lines, or null when it refused.
function ours(...args) {
    try {
        return execFileSync(peer, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
            .trimEnd()
            .split('\n');
    } catch (e) {
        if (e.status === 1) return null;
        throw e;
    }
}

// A key as PEM files for our side and as WebCrypto keys for the package.
async function loadKey(file) {
    const source = readFileSync(join(keysDir, file));
    const privatePem = createPrivateKey(source).export({ type: 'pkcs8', format: 'pem' });
    const publicPem = createPublicKey(source).export({ type: 'spki', format: 'pem' });
    const privatePath = join(work, `${file}.pkcs8.pem`);
    const publicPath = join(work, `${file}.spki.pem`);
    writeFileSync(privatePath, privatePem);
    writeFileSync(publicPath, publicPem);
    const algorithm = { name: 'RSA-PSS', hash: 'SHA-384' };
    const der = (pem) => Buffer.from(pem.replace(/-----[^-]+-----|\s/g, ''), 'base64');
    const privateKey = await subtle.importKey('pkcs8', der(privatePem), algorithm, true, ['sign']);
    const publicKey = await subtle.importKey('spki', der(publicPem), algorithm, true, ['verify']);
    // The package's token key: the RSASSA-PSS SubjectPublicKeyInfo with a
    // salt length of 48, which it writes for both modes.
    const theirTokenKey = await pv.getPublicKeyBytes(publicKey);
    const theirKeyPath = join(work, `${file}.theirs.der`);
    writeFileSync(theirKeyPath, theirTokenKey);
    return { privatePath, publicPath, privateKey, publicKey, theirTokenKey, theirKeyPath };
}

const types = {
    2: { entry: pv.BLIND_RSA, arg: '2' },
    0xda7a: { entry: pv.PARTIALLY_BLIND_RSA, arg: 'da7a' },
};
const modes = { PSS: pv.BlindRSAMode.PSS, PSSZERO: pv.BlindRSAMode.PSSZero };

function extensionList(...items) {
    return new Extensions(items.map(([type, data]) => new Extension(type, data)));
}
const extensionLists = [
    extensionList([0x0001, new Uint8Array([1, 2, 3])]),
    extensionList([0x0002, encoder.encode('tier=gold')], [0x0005, new Uint8Array([9])]),
];
const otherExtensions = extensionList([0x0001, new Uint8Array([1, 2, 4])]);

// The package's roles for a setting.
function theirClient(s) {
    return s.metadata ? new pv.ClientWithMetadata(s.mode, s.extensions) : new pv.Client(s.mode);
}
function theirIssuer(s, key) {
    return s.metadata
        ? new pv.IssuerWithMetadata(s.mode, 'issuer.example', key.privateKey, key.publicKey)
        : new pv.Issuer(s.mode, 'issuer.example', key.privateKey, key.publicKey);
}
function theirOrigin(s, extensions = s.extensions) {
    return s.metadata
        ? new pv.OriginWithMetadata(s.mode, extensions, ['origin.example'])
        : new pv.Origin(s.mode, ['origin.example']);
}
async function theirVerify(s, token, key, extensions) {
    try {
        return await theirOrigin(s, extensions).verify(token, key.publicKey);
    } catch {
        return false;
    }
}
function theirRequestFrom(s, bytes) {
    return s.metadata ? pv.ExtendedTokenRequest.deserialize(bytes) : pv.TokenRequest.deserialize(s.entry, bytes);
}

function ourVerify(s, keyPath, token, challenge, extensions = s.extHex) {
    const out = ours('verify', s.typeArg, s.modeName, keyPath, hex(token), hex(challenge), extensions);
    return out !== null && out[0] === 'valid';
}

// Refusals of a token on both sides: another challenge, key, extension list,
// a flipped bit. The package's origin checks only the signature, so its
// refusal of another challenge is the digest the token carries.
async function refusals(s, pairing, key, otherKey, token, challenge) {
    const tokenBytes = token.serialize();
    const otherChallenge = new TokenChallenge(s.entry.value, 'issuer.example', new Uint8Array(0), ['other.example']).serialize();
    check(pairing, s.name, 'we refuse it under another challenge', !ourVerify(s, key.publicPath, tokenBytes, otherChallenge));
    check(pairing, s.name, 'they see another challenge', !same(token.authInput.challengeDigest, sha256(otherChallenge)));
    check(pairing, s.name, 'we refuse it under another key', !ourVerify(s, otherKey.publicPath, tokenBytes, challenge));
    check(pairing, s.name, 'they refuse it under another key', !(await theirVerify(s, token, otherKey, s.extensions)));
    if (s.metadata) {
        check(pairing, s.name, 'we refuse it under another extension list',
            !ourVerify(s, key.publicPath, tokenBytes, challenge, hex(otherExtensions.serialize())));
        check(pairing, s.name, 'they refuse it under another extension list', !(await theirVerify(s, token, key, otherExtensions)));
    }
    for (const at of [3, 50, tokenBytes.length - 1]) {
        const flipped = Uint8Array.from(tokenBytes);
        flipped[at] ^= 1;
        check(pairing, s.name, `we refuse a bit flipped at ${at}`, !ourVerify(s, key.publicPath, flipped, challenge));
        let theirs = false;
        try {
            theirs = await theirVerify(s, Token.deserialize(s.entry, new Uint8Array(flipped)), key, s.extensions);
        } catch {
            theirs = false;
        }
        check(pairing, s.name, `they refuse a bit flipped at ${at}`, !theirs);
    }
}

// Their client, our issuer; both origins verify the token.
async function theirClientOurIssuer(s, key, otherKey) {
    const pairing = 'their client, our issuer';
    // Our token key bytes (for PSSZERO, salt 0), from which their client
    // takes the key id.
    const [tokenKeyHex] = ours('token-key', s.typeArg, s.modeName, key.privatePath);
    const chl = new TokenChallenge(s.entry.value, 'issuer.example', new Uint8Array(32).fill(7), ['origin.example']);
    const client = theirClient(s);
    const request = await client.createTokenRequest(chl, unhex(tokenKeyHex));
    const answered = ours('answer', s.typeArg, s.modeName, key.privatePath, hex(request.serialize()));
    check(pairing, s.name, 'our issuer answers their request', answered !== null);
    if (answered === null) return;
    const token = await client.finalize(pv.TokenResponse.deserialize(unhex(answered[0])));
    check(pairing, s.name, 'their origin verifies the token', await theirVerify(s, token, key, s.extensions));
    check(pairing, s.name, 'our origin verifies the token', ourVerify(s, key.publicPath, token.serialize(), chl.serialize()));
    await refusals(s, pairing, key, otherKey, token, chl.serialize());
}

// Our client, their issuer; both origins verify the token.
async function ourClientTheirIssuer(s, key, otherKey) {
    const pairing = 'our client, their issuer';
    const chl = new TokenChallenge(s.entry.value, 'issuer.example', new Uint8Array(0), ['origin.example', 'other.example']);
    const made = ours('request', s.typeArg, s.modeName, key.theirKeyPath, hex(chl.serialize()), s.extHex);
    check(pairing, s.name, 'our client makes a request', made !== null);
    if (made === null) return;
    const [requestHex, stateHex] = made;
    const issuer = theirIssuer(s, key);
    let response = null;
    try {
        response = await issuer.issue(theirRequestFrom(s, unhex(requestHex)));
    } catch (e) {
        console.log(`their issuer: ${e.message}`);
    }
    check(pairing, s.name, 'their issuer answers our request', response !== null);
    if (response === null) return;
    const finalized = ours('finalize', s.typeArg, s.modeName, key.theirKeyPath, stateHex, hex(response.serialize()), s.extHex);
    check(pairing, s.name, 'our client finalizes their response', finalized !== null);
    if (finalized === null) return;
    const token = Token.deserialize(s.entry, unhex(finalized[0]));
    check(pairing, s.name, 'their origin verifies the token', await theirVerify(s, token, key, s.extensions));
    check(pairing, s.name, 'our origin verifies the token', ourVerify(s, key.theirKeyPath, token.serialize(), chl.serialize()));
    check(pairing, s.name, 'the token carries their key id', same(token.authInput.tokenKeyId, sha256(key.theirTokenKey)));
    // Our Authorization value parses there, extensions included.
    const [parsed] = AuthorizationHeader.parse(s.entry, finalized[1]);
    check(pairing, s.name, 'our Authorization value parses there', parsed !== undefined && same(parsed.token.serialize(), token.serialize()));
    if (s.metadata) {
        check(pairing, s.name, 'with its extensions', parsed !== undefined && parsed.extensions !== undefined &&
            same(parsed.extensions.serialize(), s.extensions.serialize()));
    }
    await refusals(s, pairing, key, otherKey, token, chl.serialize());
}

// Header values both ways.
async function headers(s, key) {
    const pairing = 'header values';
    const chl = new TokenChallenge(s.entry.value, 'issuer.example', new Uint8Array(32).fill(3), ['origin.example']);
    for (const quoted of [false, true]) {
        const theirs = new WWWAuthenticateHeader(chl, key.theirTokenKey, 60).toString(quoted);
        const lines = ours('parse-www', theirs);
        const [c, k, age] = lines === null ? [] : lines[0].split(' ');
        check(pairing, s.name, `their WWW-Authenticate (${quoted ? 'quoted' : 'unquoted'}) parses here`,
            lines !== null && c === hex(chl.serialize()) && k === hex(key.theirTokenKey) && age === '60');
    }
    const both = `${new WWWAuthenticateHeader(chl, key.theirTokenKey, 10).toString(true)}, ${new WWWAuthenticateHeader(chl, key.theirTokenKey).toString()}`;
    const two = ours('parse-www', both);
    check(pairing, s.name, 'two of their challenges in one value parse here', two !== null && two.length === 2);

    const [ourKeyHex] = ours('token-key', s.typeArg, s.modeName, key.publicPath);
    const [value] = ours('www', s.typeArg, s.modeName, key.publicPath, hex(chl.serialize()), '60');
    const parsed = WWWAuthenticateHeader.parse(value);
    check(pairing, s.name, 'our WWW-Authenticate parses there', parsed.length === 1 &&
        same(parsed[0].challenge.serialize(), chl.serialize()) && same(parsed[0].tokenKey, unhex(ourKeyHex)) &&
        parsed[0].maxAge === 60);

    // Their Authorization value parses here.
    const client = theirClient(s);
    const issuer = theirIssuer(s, key);
    const request = await client.createTokenRequest(chl, key.theirTokenKey);
    const token = await client.finalize(await issuer.issue(request));
    for (const quoted of [false, true]) {
        const auth = new AuthorizationHeader(token).toString(quoted);
        const got = ours('parse-auth', auth);
        check(pairing, s.name, `their Authorization (${quoted ? 'quoted' : 'unquoted'}) parses here`,
            got !== null && got[0].split(' ')[0] === hex(token.serialize()));
    }
}

// chaum-token in a folder of its own: its output, and its exit status.
function runTool(dir, args, input) {
    try {
        const out = execFileSync(resolve(tool), args, { cwd: dir, input, encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'] });
        return { status: 0, out };
    } catch (e) {
        return { status: e.status, out: e.stdout };
    }
}

// The tool redeems their token, once; they verify the tool's.
async function toolPairing(s, key, index) {
    const pairing = 'chaum-token: their tokens redeemed by it, its tokens verified there';
    const dir = mkdtempSync(join(work, 'tool-'));
    const scheme = s.metadata ? 'privacypass-metadata' : s.modeName === 'PSS' ? 'privacypass' : 'privacypass-zero';
    const withScheme = ['--scheme', scheme, ...(s.metadata ? ['--extensions-hex', s.extHex] : [])];

    const chl = new TokenChallenge(s.entry.value, 'issuer.example', new Uint8Array(0), ['origin.example']);
    writeFileSync(join(dir, 'their.www'), new WWWAuthenticateHeader(chl, key.theirTokenKey, 60).toString(index % 2 === 0));
    const client = theirClient(s);
    const token = await client.finalize(await theirIssuer(s, key).issue(await client.createTokenRequest(chl, key.theirTokenKey)));
    const auth = `${new AuthorizationHeader(token, s.extensions).toString()}\n`;
    const redeem = (input) => runTool(dir, ['redeem', ...withScheme, '--challenge', '@their.www', '--key', key.theirKeyPath,
        '--store', 'spent.db', '--in', '-', '--quiet'], input).status;
    runTool(dir, ['store', 'init', '--store', 'spent.db']);
    check(pairing, s.name, 'the tool redeems their Authorization value', redeem(auth) === 0);
    check(pairing, s.name, 'and refuses it the second time (exit 2)', redeem(auth) === 2);
    const flipped = Uint8Array.from(token.serialize());
    flipped[flipped.length - 1] ^= 1;
    check(pairing, s.name, 'and a bit flipped (exit 1)',
        redeem(`${new AuthorizationHeader(Token.deserialize(s.entry, flipped), s.extensions).toString()}\n`) === 1);

    const steps = [
        ['public-key', ...withScheme.slice(0, 2), '--format', 'spki-pss', '--key', key.privatePath, '--out', 'tool.pub'],
        ['challenge', ...withScheme.slice(0, 2), '--issuer', 'issuer.example', '--origin-info', 'origin.example', '--key', 'tool.pub'],
    ];
    const made = steps.map((args) => runTool(dir, args));
    writeFileSync(join(dir, 'tool.www'), made[1].out);
    const issued = [
        ['request', ...withScheme, '--challenge', '@tool.www', '--key', 'tool.pub', '--state', 'tool.state', '--out', 'tool.req'],
        ['sign', ...withScheme, '--key', key.privatePath, '--in', 'tool.req', '--out', 'tool.resp'],
        ['finalize', '--key', 'tool.pub', '--state', 'tool.state', '--in', 'tool.resp', '--out', '-', '--format', 'authorization'],
    ].map((args) => runTool(dir, args));
    const ran = [...made, ...issued].every((r) => r.status === 0);
    check(pairing, s.name, 'the tool issues a token', ran);
    if (!ran) return;
    const [theirChallenge] = WWWAuthenticateHeader.parse(made[1].out.trim());
    const [parsed] = AuthorizationHeader.parse(s.entry, issued[2].out.trim());
    check(pairing, s.name, 'they verify the tool\'s token', parsed !== undefined &&
        (await theirVerify(s, parsed.token, key, parsed.extensions ?? s.extensions)));
    check(pairing, s.name, 'for the tool\'s challenge', parsed !== undefined && theirChallenge !== undefined &&
        same(parsed.token.authInput.challengeDigest, sha256(theirChallenge.challenge.serialize())));
}

// ---- Token type 0x0001 ----

// A VOPRF(P-384) key of the package: its scalar and element as files for our
// side (the peer tells them by their length).
async function voprfKey(name) {
    const { privateKey, publicKey } = await pv1.keyGen();
    const privatePath = join(work, `${name}.scalar`);
    const publicPath = join(work, `${name}.element`);
    writeFileSync(privatePath, privateKey);
    writeFileSync(publicPath, publicKey);
    return { privateKey, publicKey, privatePath, publicPath };
}

const voprfSetting = { name: '0x0001', typeArg: '1', modeName: '-', extHex: '-' };
const voprfEntry = pv1.VOPRF;

async function theirVoprfVerify(token, key) {
    try {
        return await new pv1.Origin(['origin.example']).verify(token, key.privateKey);
    } catch {
        return false;
    }
}

// Our origin holds the issuer's private key for these tokens.
function ourVoprfVerify(key, tokenBytes, challenge) {
    return ourVerify(voprfSetting, key.privatePath, tokenBytes, challenge);
}

// The proof's bytes are the response's last 2 Ns.
function flippedProof(response) {
    const out = Uint8Array.from(response);
    out[out.length - 1] ^= 1;
    return out;
}

async function voprfRefusals(pairing, key, otherKey, token, challenge) {
    const name = voprfSetting.name;
    const tokenBytes = token.serialize();
    const otherChallenge = new TokenChallenge(voprfEntry.value, 'issuer.example', new Uint8Array(0), ['other.example']).serialize();
    check(pairing, name, 'we refuse it under another challenge', !ourVoprfVerify(key, tokenBytes, otherChallenge));
    check(pairing, name, 'they see another challenge', !same(token.authInput.challengeDigest, sha256(otherChallenge)));
    check(pairing, name, 'we refuse it under another key', !ourVoprfVerify(otherKey, tokenBytes, challenge));
    check(pairing, name, 'they refuse it under another key', !(await theirVoprfVerify(token, otherKey)));
    for (const at of [3, 50, tokenBytes.length - 1]) {
        const flipped = Uint8Array.from(tokenBytes);
        flipped[at] ^= 1;
        check(pairing, name, `we refuse a bit flipped at ${at}`, !ourVoprfVerify(key, flipped, challenge));
        let theirs = false;
        try {
            theirs = await theirVoprfVerify(Token.deserialize(voprfEntry, new Uint8Array(flipped)), key);
        } catch {
            theirs = false;
        }
        check(pairing, name, `they refuse a bit flipped at ${at}`, !theirs);
    }
}

// Their client, our issuer; their verifier and our origin check the token.
async function voprfTheirClientOurIssuer(key, otherKey) {
    const pairing = 'their client, our issuer';
    const name = voprfSetting.name;
    const [tokenKeyHex, keyIdHex] = ours('token-key', '1', '-', key.privatePath);
    check(pairing, name, 'our token key is their key', tokenKeyHex === hex(key.publicKey));
    check(pairing, name, 'and its id theirs', keyIdHex === hex(sha256(key.publicKey)));
    const chl = new TokenChallenge(voprfEntry.value, 'issuer.example', new Uint8Array(32).fill(7), ['origin.example']);
    const client = new pv1.Client();
    const request = await client.createTokenRequest(chl, unhex(tokenKeyHex));
    const answered = ours('answer', '1', '-', key.privatePath, hex(request.serialize()));
    check(pairing, name, 'our issuer answers their request', answered !== null);
    if (answered === null) return;
    // Their client refuses our response with a bit of its proof flipped.
    let forged = null;
    try {
        const probe = new pv1.Client();
        const probeRequest = await probe.createTokenRequest(chl, unhex(tokenKeyHex));
        const probeAnswer = ours('answer', '1', '-', key.privatePath, hex(probeRequest.serialize()));
        forged = await probe.finalize(pv1.TokenResponse.deserialize(flippedProof(unhex(probeAnswer[0]))));
    } catch {
        forged = null;
    }
    check(pairing, name, 'they refuse our response with a bit of the proof flipped', forged === null);
    const token = await client.finalize(pv1.TokenResponse.deserialize(unhex(answered[0])));
    check(pairing, name, 'their verifier takes the token', await theirVoprfVerify(token, key));
    check(pairing, name, 'our origin takes the token', ourVoprfVerify(key, token.serialize(), chl.serialize()));
    check(pairing, name, 'our origin refuses the public key',
        ours('verify', '1', '-', key.publicPath, hex(token.serialize()), hex(chl.serialize()), '-') === null);
    await voprfRefusals(pairing, key, otherKey, token, chl.serialize());
}

// Our client, their issuer; our origin and their verifier check the token.
async function voprfOurClientTheirIssuer(key, otherKey) {
    const pairing = 'our client, their issuer';
    const name = voprfSetting.name;
    const chl = new TokenChallenge(voprfEntry.value, 'issuer.example', new Uint8Array(0), ['origin.example', 'other.example']);
    const made = ours('request', '1', '-', key.publicPath, hex(chl.serialize()), '-');
    check(pairing, name, 'our client makes a request', made !== null);
    if (made === null) return;
    const [requestHex, stateHex] = made;
    const issuer = new pv1.Issuer('issuer.example', key.privateKey, key.publicKey);
    let response = null;
    try {
        response = await issuer.issue(pv1.TokenRequest.deserialize(unhex(requestHex)));
    } catch (e) {
        console.log(`their issuer: ${e.message}`);
    }
    check(pairing, name, 'their issuer answers our request', response !== null);
    if (response === null) return;
    check(pairing, name, 'we refuse their response with a bit of the proof flipped',
        ours('finalize', '1', '-', key.publicPath, stateHex, hex(flippedProof(response.serialize())), '-') === null);
    const finalized = ours('finalize', '1', '-', key.publicPath, stateHex, hex(response.serialize()), '-');
    check(pairing, name, 'our client finalizes their response', finalized !== null);
    if (finalized === null) return;
    const token = Token.deserialize(voprfEntry, unhex(finalized[0]));
    check(pairing, name, 'their verifier takes the token', await theirVoprfVerify(token, key));
    check(pairing, name, 'and so does their issuer', await issuer.verify(token));
    check(pairing, name, 'our origin takes the token', ourVoprfVerify(key, token.serialize(), chl.serialize()));
    check(pairing, name, 'the token carries their key id', same(token.authInput.tokenKeyId, sha256(key.publicKey)));
    const [parsed] = AuthorizationHeader.parse(voprfEntry, finalized[1]);
    check(pairing, name, 'our Authorization value parses there', parsed !== undefined && same(parsed.token.serialize(), token.serialize()));
    await voprfRefusals(pairing, key, otherKey, token, chl.serialize());
}

// Our client and our issuer; their verifier checks our token.
async function voprfTheirVerifier(key, otherKey) {
    const pairing = 'their verifier, our tokens';
    const name = voprfSetting.name;
    const chl = new TokenChallenge(voprfEntry.value, 'issuer.example', new Uint8Array(32).fill(9), ['origin.example']);
    const [requestHex, stateHex] = ours('request', '1', '-', key.publicPath, hex(chl.serialize()), '-');
    const [responseHex] = ours('answer', '1', '-', key.privatePath, requestHex);
    const [tokenHex] = ours('finalize', '1', '-', key.publicPath, stateHex, responseHex, '-');
    const token = Token.deserialize(voprfEntry, unhex(tokenHex));
    check(pairing, name, 'their verifier takes our token', await theirVoprfVerify(token, key));
    check(pairing, name, 'their verifyToken too', await pv1.verifyToken(token, key.privateKey));
    await voprfRefusals(pairing, key, otherKey, token, chl.serialize());
}

// ---- Generic batches of 0x0001 and 0x0002 ----

const genericSetting = (partial) => (partial ? 'generic 0x0001+0x0002, partial' : 'generic 0x0001+0x0002');

// Their batch of one request of each type against our issuers (all keys, or
// the RSA key missing), their clients finalize the answered ones.
async function genericTheirsAgainstOurs(vkey, rkey, partial) {
    const pairing = 'their client, our issuer';
    const name = genericSetting(partial);
    const c1 = new TokenChallenge(voprfEntry.value, 'issuer.example', new Uint8Array(0), ['origin.example']);
    const c2 = new TokenChallenge(pv.BLIND_RSA.value, 'issuer.example', new Uint8Array(0), ['origin.example']);
    const client1 = new pv1.Client();
    const client2 = new pv.Client(pv.BlindRSAMode.PSS);
    const r1 = await client1.createTokenRequest(c1, vkey.publicKey);
    const r2 = await client2.createTokenRequest(c2, rkey.theirTokenKey);
    const batch = new gb.BatchedTokenRequest([new gb.TokenRequest(r1), new gb.TokenRequest(r2)]);
    const keys = [`1:-:${vkey.privatePath}`, ...(partial ? [] : [`2:PSS:${rkey.privatePath}`])];
    const answered = ours('generic-answer', '10', hex(batch.serialize()), ...keys);
    check(pairing, name, 'our issuers answer their batch', answered !== null);
    if (answered === null) return;
    check(pairing, name, partial ? 'one of two requests answered' : 'both requests answered', answered[1] === (partial ? '1' : '2'));
    const response = gb.GenericBatchTokenResponse.deserialize(unhex(answered[0]));
    const entries = [...response];
    check(pairing, name, 'their client reads our response', entries.length === 2);
    const t1 = await client1.finalize(entries[0].tokenResponse);
    check(pairing, name, 'their client finalizes the 0x0001 token', await theirVoprfVerify(t1, vkey));
    check(pairing, name, 'our origin takes it', ourVoprfVerify(vkey, t1.serialize(), c1.serialize()));
    if (partial) {
        check(pairing, name, 'the 0x0002 entry is absent', entries[1].tokenResponse === null);
        return;
    }
    const t2 = await client2.finalize(entries[1].tokenResponse);
    const s2 = settings.find((s) => s.name === '0x0002 PSS');
    check(pairing, name, 'their client finalizes the 0x0002 token', await theirVerify(s2, t2, rkey));
    check(pairing, name, 'our origin takes it', ourVerify(s2, rkey.publicPath, t2.serialize(), c2.serialize()));
}

// Our batch against their issuer (with both keys, or the RSA key missing).
async function genericOursAgainstTheirs(vkey, rkey, otherRsaKey, partial) {
    const pairing = 'our client, their issuer';
    const name = genericSetting(partial);
    const c1 = new TokenChallenge(voprfEntry.value, 'issuer.example', new Uint8Array(32).fill(1), ['origin.example']);
    const c2 = new TokenChallenge(pv.BLIND_RSA.value, 'issuer.example', new Uint8Array(32).fill(1), ['origin.example']);
    const entries = [`1:-:${vkey.publicPath}`, `2:PSS:${rkey.theirKeyPath}`];
    const made = ours('generic-request', `${entries[0]}:${hex(c1.serialize())}`, `${entries[1]}:${hex(c2.serialize())}`);
    check(pairing, name, 'our client makes a batch', made !== null);
    if (made === null) return;
    const [requestHex, ...states] = made;
    const rsaIssuer = partial ? theirIssuer({ metadata: false, mode: pv.BlindRSAMode.PSS }, otherRsaKey)
                              : theirIssuer({ metadata: false, mode: pv.BlindRSAMode.PSS }, rkey);
    const issuer = new gb.Issuer(new pv1.Issuer('issuer.example', vkey.privateKey, vkey.publicKey), rsaIssuer);
    let response = null;
    try {
        response = await issuer.issue(gb.BatchedTokenRequest.deserialize(unhex(requestHex)));
    } catch (e) {
        console.log(`their generic issuer: ${e.message}`);
    }
    check(pairing, name, 'their issuer answers our batch', response !== null);
    if (response === null) return;
    const responseBytes = response.serialize();
    const finalized = ours('generic-finalize', hex(responseBytes), `${entries[0]}:${states[0]}`, `${entries[1]}:${states[1]}`);
    check(pairing, name, 'our client finalizes their response', finalized !== null);
    if (finalized === null) return;
    const t1 = Token.deserialize(voprfEntry, unhex(finalized[0]));
    check(pairing, name, 'their verifier takes the 0x0001 token', await theirVoprfVerify(t1, vkey));
    check(pairing, name, 'our origin takes it', ourVoprfVerify(vkey, t1.serialize(), c1.serialize()));
    if (partial) {
        check(pairing, name, 'no token for the entry they refused', finalized[1] === '-');
    } else {
        const s2 = settings.find((s) => s.name === '0x0002 PSS');
        const t2 = Token.deserialize(pv.BLIND_RSA, unhex(finalized[1]));
        check(pairing, name, 'their origin takes the 0x0002 token', await theirVerify(s2, t2, rkey));
        check(pairing, name, 'our origin takes it', ourVerify(s2, rkey.theirKeyPath, t2.serialize(), c2.serialize()));
    }
    // The first entry's proof is at the end of its response: after the
    // vector's length, the presence byte and the type.
    const forged = Uint8Array.from(responseBytes);
    const lengthBytes = 1 << (forged[0] >> 6);
    forged[lengthBytes + 3 + voprfEntry.Ne + 2 * voprfEntry.Ns - 1] ^= 1;
    check(pairing, name, 'we refuse their response with a bit of the proof flipped',
        ours('generic-finalize', hex(forged), `${entries[0]}:${states[0]}`, `${entries[1]}:${states[1]}`) === null);
}

try {
    const plainKey = await loadKey('rsa-2048.pem');
    const safeKey = await loadKey('pbrsa-2048.pem');
    for (const typeValue of [2, 0xda7a]) {
        const t = types[typeValue];
        for (const [modeName, mode] of Object.entries(modes)) {
            const lists = typeValue === 2 ? [undefined] : extensionLists;
            lists.forEach((extensions, index) => {
                const name = typeValue === 2 ? `0x0002 ${modeName}` : `0xDA7A ${modeName} ext#${index + 1}`;
                settings.push({
                    name, entry: t.entry, typeArg: t.arg, modeName, mode, extensions,
                    metadata: extensions !== undefined,
                    extHex: extensions === undefined ? '-' : hex(extensions.serialize()),
                });
            });
        }
    }
    for (const s of settings) {
        const key = s.metadata ? safeKey : plainKey;
        const otherKey = s.metadata ? plainKey : safeKey;
        await theirClientOurIssuer(s, key, otherKey);
        await ourClientTheirIssuer(s, key, otherKey);
        await headers(s, key);
        // The tool serves 0xDA7A in the mode of the draft's vectors, PSS.
        if (tool && !(s.metadata && s.modeName === 'PSSZERO')) await toolPairing(s, key, settings.indexOf(s));
        console.log(`ok ${s.name}`);
    }
    const voprf = await voprfKey('voprf');
    const otherVoprf = await voprfKey('voprf-other');
    settings.push(voprfSetting);
    await voprfTheirClientOurIssuer(voprf, otherVoprf);
    await voprfOurClientTheirIssuer(voprf, otherVoprf);
    await voprfTheirVerifier(voprf, otherVoprf);
    console.log(`ok ${voprfSetting.name}`);
    for (const partial of [false, true]) {
        settings.push({ name: genericSetting(partial) });
        await genericTheirsAgainstOurs(voprf, plainKey, partial);
        await genericOursAgainstTheirs(voprf, plainKey, safeKey, partial);
        console.log(`ok ${genericSetting(partial)}`);
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}

// pairing x setting: checks passed (failed ones in brackets).
const names = settings.map((s) => s.name);
console.log(`\n| pairing | ${names.join(' | ')} |`);
console.log(`|---|${names.map(() => '---').join('|')}|`);
for (const [pairing, row] of table) {
    const cells = names.map((n) => {
        const [ok, bad] = row.get(n) ?? [0, 0];
        return bad > 0 ? `${ok} (${bad} failed)` : `${ok}`;
    });
    console.log(`| ${pairing} | ${cells.join(' | ')} |`);
}
console.log(`privacypass interop: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
