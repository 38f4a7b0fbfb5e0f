// SPDX-License-Identifier: Apache-2.0
// @cloudflare/privacypass-ts 0.8.1 against chaum-issuer and chaum-origin
// behind nginx: for token type 0x0002, and 0xDA7A with an extension list,
// its fetchToken takes the challenge of the page's 401, reads the directory
// and gets a token from chaum-issuer through nginx's TLS, and the page then
// opens with it; the same token again gets 401 with a fresh challenge.
// Prints a line per check and a table of checks by token type.
//   node e2e.mjs NODE_MODULES ORIGIN_URL
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { webcrypto } from 'node:crypto';

if (!globalThis.crypto) globalThis.crypto = webcrypto;
const [modules, originUrl] = process.argv.slice(2);
if (!modules || !originUrl) {
    console.error('usage: node e2e.mjs NODE_MODULES ORIGIN_URL');
    process.exit(2);
}
const pp = await import(
    pathToFileURL(join(modules, '@cloudflare/privacypass-ts/lib/src/index.js')).href
);
const { WWWAuthenticateHeader, Extension, Extensions, fetchToken, publicVerif: pv } = pp;

const page = 'protected page\n';
const results = new Map();
let failed = 0;
function check(type, label, condition) {
    const row = results.get(type) ?? [0, 0];
    row[condition ? 0 : 1]++;
    results.set(type, row);
    if (!condition) failed++;
    console.log(`${condition ? 'ok  ' : 'FAIL'} ${type}: ${label}`);
}

async function challenged(label) {
    const res = await fetch(`${originUrl}/`);
    await res.text();
    const value = res.headers.get('WWW-Authenticate') ?? '';
    return { status: res.status, challenges: value ? WWWAuthenticateHeader.parse(value) : [] };
}

async function open(authorization) {
    const res = await fetch(`${originUrl}/`, { headers: { Authorization: authorization } });
    return { status: res.status, body: await res.text(), www: res.headers.get('WWW-Authenticate') };
}

const b64url = (bytes) => Buffer.from(bytes).toString('base64url');
const metadata = new Extensions([new Extension(0x0001, new TextEncoder().encode('tier=gold'))]);
const settings = [
    { type: '0x0002', entry: pv.BLIND_RSA, client: () => new pv.Client(pv.BlindRSAMode.PSS) },
    {
        type: '0xDA7A',
        entry: pv.PARTIALLY_BLIND_RSA,
        client: () => new pv.ClientWithMetadata(pv.BlindRSAMode.PSS, metadata),
        extensions: metadata,
    },
];

const first = await challenged();
check('both', 'the page without a token: 401', first.status === 401);
check('both', 'one challenge per token type', first.challenges.length === 2);
for (const s of settings) {
    const header = first.challenges.find((c) => c.challenge.tokenType === s.entry.value);
    check(s.type, 'a challenge of the type', header !== undefined);
    if (!header) continue;
    check(s.type, 'the challenge has a max-age', header.maxAge > 0);
    let authorization = null;
    try {
        const auth = await fetchToken(s.client(), header);
        authorization = auth.toString();
        if (s.extensions) authorization += `, extensions="${b64url(s.extensions.serialize())}"`;
    } catch (e) {
        console.log(`fetchToken: ${e.message}`);
    }
    check(s.type, 'fetchToken got a token from chaum-issuer through nginx', authorization !== null);
    if (!authorization) continue;
    const opened = await open(authorization);
    check(s.type, 'the page with the token: 200', opened.status === 200 && opened.body === page);
    const again = await open(authorization);
    check(s.type, 'the same token again: 401', again.status === 401);
    check(s.type, 'with a fresh challenge', (again.www ?? '').startsWith('PrivateToken '));
}

console.log('\n| token type | checks passed | failed |\n|---|---|---|');
for (const [type, [ok, bad]] of results) console.log(`| ${type} | ${ok} | ${bad} |`);
process.exit(failed === 0 ? 0 : 1);
