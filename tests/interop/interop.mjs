// SPDX-License-Identifier: Apache-2.0
// Interoperability of libchaum's blind RSA with @cloudflare/blindrsa-ts: for
// every RFC 9474 variant, and for partially blind RSA under two info strings,
//   - the package's client blinds, our issuer signs, the package finalizes;
//   - our client blinds, the package's issuer signs, we finalize;
//   - each side verifies the other's signatures;
//   - both refuse a signature under the wrong info, message or key.
// Keys pass between the two as PKCS#8 and SPKI PEM files. With chaum-token
// given too, the package verifies the tokens of the tool's token files,
// read after their header record.
//   node interop.mjs PEER KEYS_DIR [CHAUM_TOKEN]
import { execFileSync } from 'node:child_process';
import { createPrivateKey, createPublicKey, webcrypto } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// The package takes WebCrypto from the global scope, which Node.js before 19
// (Debian's own) does not fill; it is imported once the global is set.
if (!globalThis.crypto) globalThis.crypto = webcrypto;
const { RSABSSA, RSAPBSSA } = await import('@cloudflare/blindrsa-ts');

const [peer, keysDir, tool] = process.argv.slice(2);
if (!peer || !keysDir) {
    console.error('usage: node interop.mjs PEER KEYS_DIR [CHAUM_TOKEN]');
    process.exit(2);
}

const subtle = webcrypto.subtle;
const work = mkdtempSync(join(tmpdir(), 'blindrsa-interop-'));
const encoder = new TextEncoder();
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));

const variants = [
    { name: 'RSABSSA-SHA384-PSS-Randomized', suite: () => RSABSSA.SHA384.PSS.Randomized() },
    { name: 'RSABSSA-SHA384-PSSZERO-Randomized', suite: () => RSABSSA.SHA384.PSSZero.Randomized() },
    { name: 'RSABSSA-SHA384-PSS-Deterministic', suite: () => RSABSSA.SHA384.PSS.Deterministic() },
    { name: 'RSABSSA-SHA384-PSSZERO-Deterministic', suite: () => RSABSSA.SHA384.PSSZero.Deterministic() },
    { name: 'RSAPBSSA-SHA384-PSS-Randomized', suite: () => RSAPBSSA.SHA384.PSS.Randomized(), partial: true },
    { name: 'RSAPBSSA-SHA384-PSSZERO-Randomized', suite: () => RSAPBSSA.SHA384.PSSZero.Randomized(), partial: true },
    { name: 'RSAPBSSA-SHA384-PSS-Deterministic', suite: () => RSAPBSSA.SHA384.PSS.Deterministic(), partial: true },
    { name: 'RSAPBSSA-SHA384-PSSZERO-Deterministic', suite: () => RSAPBSSA.SHA384.PSSZero.Deterministic(), partial: true },
];
const infos = [encoder.encode('expires 2026-12'), encoder.encode('tier=gold')];
const wrongInfo = encoder.encode('expires 2027-01');

let passed = 0;
let failed = 0;
function check(label, condition) {
    if (condition) {
        passed++;
    } else {
        failed++;
        console.log(`FAIL ${label}`);
    }
}

// Runs a peer command; its output lines, or null when it refused.
function ours(...args) {
    try {
        return execFileSync(peer, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
            .trim()
            .split('\n');
    } catch (e) {
        if (e.status === 1) return null;
        throw e;
    }
}

// A key pair as PEM files for our side and as WebCrypto keys for the package.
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
    return {
        privatePath,
        publicPath,
        privateKey: await subtle.importKey('pkcs8', der(privatePem), algorithm, true, ['sign']),
        publicKey: await subtle.importKey('spki', der(publicPem), algorithm, true, ['verify']),
    };
}

// The package's calls take info only under partially blind variants.
const withInfo = (v, args, info) => (v.partial ? [...args, info] : args);

async function theirsVerify(v, suite, key, sig, prepared, info) {
    try {
        return await suite.verify(...withInfo(v, [key.publicKey, sig, prepared], info));
    } catch {
        return false;
    }
}

async function theirsFinalize(v, suite, key, prepared, info, blindSig, inv) {
    try {
        return await suite.finalize(...withInfo(v, [key.publicKey, prepared], info), blindSig, inv);
    } catch {
        return null;
    }
}

function oursVerify(v, key, info, prepared, sig) {
    return ours('verify', v.name, key.publicPath, hex(info), hex(prepared), hex(sig)) !== null;
}

async function theirClientOurIssuer(v, suite, key, otherKey, info, label) {
    const msg = encoder.encode(`message for ${label}`);
    const prepared = suite.prepare(msg);
    const { blindedMsg, inv } = await suite.blind(...withInfo(v, [key.publicKey, prepared], info));
    const signed = ours('sign', v.name, key.privatePath, hex(info), hex(blindedMsg));
    check(`${label}: our issuer signs their blinded message`, signed !== null);
    if (signed === null) return;
    const blindSig = unhex(signed[0]);
    const sig = await theirsFinalize(v, suite, key, prepared, info, blindSig, inv);
    check(`${label}: they finalize our blind signature`, sig !== null);
    if (sig === null) return;
    check(`${label}: they verify`, await theirsVerify(v, suite, key, sig, prepared, info));
    check(`${label}: we verify their signature`, oursVerify(v, key, info, prepared, sig));
    await refusals(v, suite, key, otherKey, info, prepared, sig, label);
    if (v.partial) {
        const other = ours('sign', v.name, key.privatePath, hex(wrongInfo), hex(blindedMsg));
        const wrong = await theirsFinalize(v, suite, key, prepared, info, unhex(other[0]), inv);
        check(`${label}: they refuse a blind signature under the wrong info`, wrong === null);
    }
}

async function ourClientTheirIssuer(v, suite, key, otherKey, info, label) {
    const msg = encoder.encode(`our message for ${label}`);
    const [prepared, blinded, state] = ours('blind', v.name, key.publicPath, hex(info), hex(msg));
    const blindSig = await suite.blindSign(...withInfo(v, [key.privateKey, unhex(blinded)], info));
    const finalized = ours('finalize', v.name, key.publicPath, state, hex(blindSig));
    check(`${label}: we finalize their blind signature`, finalized !== null);
    if (finalized === null) return;
    const sig = unhex(finalized[0]);
    check(`${label}: they verify our signature`, await theirsVerify(v, suite, key, sig, unhex(prepared), info));
    check(`${label}: we verify`, oursVerify(v, key, info, unhex(prepared), sig));
    await refusals(v, suite, key, otherKey, info, unhex(prepared), sig, label);
    if (v.partial) {
        const other = await suite.blindSign(key.privateKey, unhex(blinded), wrongInfo);
        const wrong = ours('finalize', v.name, key.publicPath, state, hex(other));
        check(`${label}: we refuse a blind signature under the wrong info`, wrong === null);
    }
}

// The records of a record file: 4-byte big-endian lengths, each followed by
// its bytes; the same framing splits a record into its parts.
function records(bytes) {
    const out = [];
    for (let at = 0; at < bytes.length; ) {
        const len = bytes.readUInt32BE(at);
        out.push(bytes.subarray(at + 4, at + 4 + len));
        at += 4 + len;
    }
    return out;
}

// chaum-token issues two tokens in files; the package verifies each token
// record after the header, whose parts name the kind and the scheme.
async function toolTokens(v, suite, key, info, label) {
    const file = (name) => join(work, `${v.name}-${hex(info)}.${name}`);
    const scheme = ['--scheme', v.name, ...(v.partial ? ['--info-hex', hex(info)] : [])];
    const run = (...args) => execFileSync(tool, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    run('request', ...scheme, '--key', key.publicPath, '--state', file('state'), '--out', file('req'), '--count', '2');
    run('sign', ...scheme, '--key', key.privatePath, '--in', file('req'), '--out', file('resp'));
    run('finalize', '--key', key.publicPath, '--state', file('state'), '--in', file('resp'), '--out', file('tok'));
    const [header, ...tokens] = records(readFileSync(file('tok')));
    const parts = records(header);
    check(`${label}: the tool's token file starts with its header`,
        parts[0].toString() === 'chaum-token records' && parts[2].toString() === 'tokens' &&
        parts[3].toString() === v.name);
    check(`${label}: two tokens follow the header`, tokens.length === 2);
    const randomized = v.name.endsWith('-Randomized');
    for (const token of tokens) {
        const [message, ...rest] = records(token);
        const prepared = randomized ? Buffer.concat([rest[0], message]) : message;
        const sig = rest[rest.length - 1];
        check(`${label}: they verify the tool's token`,
            await theirsVerify(v, suite, key, new Uint8Array(sig), new Uint8Array(prepared), info));
    }
}

async function refusals(v, suite, key, otherKey, info, prepared, sig, label) {
    const changed = Uint8Array.from(prepared);
    changed[changed.length - 1] ^= 1;
    const cases = [['message', key, info, changed], ['key', otherKey, info, prepared]];
    if (v.partial) cases.push(['info', key, wrongInfo, prepared]);
    for (const [what, k, i, m] of cases) {
        check(`${label}: they refuse it under the wrong ${what}`, !(await theirsVerify(v, suite, k, sig, m, i)));
        check(`${label}: we refuse it under the wrong ${what}`, !oursVerify(v, k, i, m, sig));
    }
}

try {
    const plainKey = await loadKey('rsa-2048.pem');
    const safeKey = await loadKey('pbrsa-2048.pem');
    for (const v of variants) {
        const suite = v.suite();
        const key = v.partial ? safeKey : plainKey;
        const otherKey = v.partial ? plainKey : safeKey;
        for (const info of v.partial ? infos : [new Uint8Array(0)]) {
            const label = v.partial ? `${v.name} info="${Buffer.from(info)}"` : v.name;
            await theirClientOurIssuer(v, suite, key, otherKey, info, label);
            await ourClientTheirIssuer(v, suite, key, otherKey, info, label);
            if (tool) await toolTokens(v, suite, key, info, label);
            console.log(`ok ${label}`);
        }
    }
} finally {
    rmSync(work, { recursive: true, force: true });
}
console.log(`interop: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
