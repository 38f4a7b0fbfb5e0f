// SPDX-License-Identifier: Apache-2.0
// Privacy Pass type 0x0001 beside @cloudflare/privacypass-ts 0.8.1, run by
// hand: the package's issuer (Issuer.issue, BlindEvaluate with its proof,
// from the encoded request to the encoded response) and its client
// (createTokenRequest and finalize, the proof checked; the issuer's work
// between them untimed), on the key of chaum_bench's 0x0001 runs,
// tests/data/keys/voprf-p384.pem, under each crypto provider of
// @cloudflare/voprf-ts it ships (sjcl, the default, and noble). With the path
// of chaum_bench, it then runs the same steps there
// (privacypass_private_answer and privacypass_private_client of type 1) and
// prints how many times faster ours is than the package's faster provider.
// Needs `npm ci` in tests/interop first.
//   node bench/privacypass_ts_0001.mjs [CHAUM_BENCH] [--seconds S]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { webcrypto } from 'node:crypto';
import { fileURLToPath } from 'node:url';

if (!globalThis.crypto) globalThis.crypto = webcrypto;

const root = fileURLToPath(new URL('..', import.meta.url));
const modules = join(root, 'tests/interop/node_modules');
const packageVersion = JSON.parse(readFileSync(join(modules, '@cloudflare/privacypass-ts/package.json'), 'utf8')).version;

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 ? args.splice(at, 2)[1] : fallback;
};
const seconds = Number(option('--seconds', '2'));
// One provider a process: the package fixes its group when it is imported.
const provider = option('--provider', '');
const [chaumBench] = args;
const repetitions = 3;
const providers = ['sjcl', 'noble'];

const challengeFields = ['issuer.example', new Uint8Array(32).fill(5), ['origin.example']];
// The private scalar of the key file's text block, SerializeScalar(skI).
const text = readFileSync(join(root, 'tests/data/keys/voprf-p384.pem'), 'utf8');
const privateKey = new Uint8Array(Buffer.from(/KEY-----\s*([A-Za-z0-9+/=\s]+?)\s*-----END/.exec(text)[1], 'base64'));

const now = () => process.hrtime.bigint();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Microseconds per call of |step| (which gives the nanoseconds it counts),
// over |seconds|, after a warm-up; the median of |repetitions| runs.
async function time(step) {
    const runs = [];
    for (let r = 0; r < repetitions; r++) {
        for (let i = 0; i < 20; i++) await step();
        let counted = 0n;
        let calls = 0;
        const end = now() + BigInt(Math.round(seconds * 1e9));
        while (now() < end) {
            counted += await step();
            calls++;
        }
        runs.push(Number(counted) / 1e3 / calls);
    }
    return median(runs);
}

// The package's figures under the voprf-ts provider |name|, set before the
// package is imported.
async function measure(name) {
    // The build the package loads: the CommonJS one, which its exports list
    // first.
    const voprfFile = (file) => join(modules, '@cloudflare/voprf-ts/lib/cjs/src', file);
    const { setCryptoProvider } = await import(voprfFile('cryptoImpl.js'));
    const { CryptoSjcl } = await import(voprfFile('cryptoSjcl.js'));
    const { CryptoNoble } = await import(voprfFile('cryptoNoble.js'));
    setCryptoProvider(name === 'noble' ? CryptoNoble : CryptoSjcl);
    const voprf = await import(voprfFile('index.js'));
    const pp = await import(join(modules, '@cloudflare/privacypass-ts/lib/src/index.js'));
    const pv1 = pp.privateVerif;
    if (!pv1.VOPRF.group.constructor.name.toLowerCase().includes(name === 'noble' ? 'nb' : 'sj'))
        throw new Error(`the package is not on ${name}`);
    const challenge = new pp.TokenChallenge(pv1.VOPRF.value, ...challengeFields);
    const publicKey = voprf.generatePublicKey(pv1.VOPRF.suite, privateKey);
    const issuer = new pv1.Issuer('issuer.example', privateKey, publicKey);
    const request = (await new pv1.Client().createTokenRequest(challenge, publicKey)).serialize();
    const issue = async (bytes) => (await issuer.issue(pv1.TokenRequest.deserialize(bytes))).serialize();
    const issuerUs = await time(async () => {
        const start = now();
        await issue(request);
        return now() - start;
    });
    const clientUs = await time(async () => {
        const client = new pv1.Client();
        const t0 = now();
        const asked = (await client.createTokenRequest(challenge, publicKey)).serialize();
        const t1 = now();
        const answer = await issue(asked);
        const t2 = now();
        const token = await client.finalize(pv1.TokenResponse.deserialize(answer));
        const t3 = now();
        if (!(await issuer.verify(token))) throw new Error('a token that does not verify');
        return t1 - t0 + (t3 - t2);
    });
    return { issuerUs, clientUs };
}

// Our steps' microseconds per token: the medians of chaum_bench's op/s.
function ours() {
    const work = mkdtempSync(join(tmpdir(), 'privacypass-ts-bench-'));
    try {
        const out = join(work, 'out.json');
        const printed = execFileSync(chaumBench, [
            '--benchmark_filter=privacypass_private_(answer|client)_vs_fastest_mul/1$',
            '--benchmark_min_time=0.5', `--benchmark_repetitions=${repetitions}`,
            '--benchmark_report_aggregates_only=true', `--benchmark_out=${out}`,
            '--benchmark_out_format=json'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
        const report = JSON.parse(readFileSync(out, 'utf8'));
        const us = (name) => {
            const row = report.benchmarks.find((b) => b.run_name === `${name}_vs_fastest_mul/1` &&
                b.aggregate_name === 'median');
            return 1e6 / row['op/s'];
        };
        return { issuerUs: us('privacypass_private_answer'), clientUs: us('privacypass_private_client'),
            cpu: printed.split('\n').find((l) => l.startsWith('CPU')) ?? '' };
    } finally {
        rmSync(work, { recursive: true, force: true });
    }
}

if (provider) {
    console.log(JSON.stringify(await measure(provider)));
    process.exit(0);
}
const fmt = (us) => `${us.toFixed(0).padStart(7)} µs`;
console.log(`@cloudflare/privacypass-ts ${packageVersion}, Node ${process.version}, type 0x0001, per token` +
    ` (medians of ${repetitions} runs of ${seconds} s):`);
const theirs = {};
for (const name of providers) {
    const line = execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--provider', name,
        '--seconds', String(seconds)], { encoding: 'utf8' });
    theirs[name] = JSON.parse(line);
    console.log(`  ${name.padEnd(6)} issuer ${fmt(theirs[name].issuerUs)}   client ${fmt(theirs[name].clientUs)}`);
}
if (!chaumBench) {
    console.log('(give the path of chaum_bench for our figures and the ratios)');
    process.exit(0);
}
const best = (key) => Math.min(...Object.values(theirs).map((t) => t[key]));
const mine = ours();
console.log(`  chaum  issuer ${fmt(mine.issuerUs)}   client ${fmt(mine.clientUs)}   (${mine.cpu})`);
const ratio = (key) => best(key) / mine[key];
console.log(`ours over the package's faster provider: issuer ${ratio('issuerUs').toFixed(1)}x, ` +
    `client ${ratio('clientUs').toFixed(1)}x (goal: at least 10x each)`);
