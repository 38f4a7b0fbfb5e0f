// SPDX-License-Identifier: Apache-2.0
// Posts a body far over the limit COUNT times with Node's fetch and prints
// how many answers had the wanted status, then each failure once:
//   node early_refusal.mjs URL BYTES COUNT STATUS
// It exits 1 unless every answer had the status.
const [url, bytes, count, wanted] = process.argv.slice(2);
const body = new Uint8Array(Number(bytes));
let seen = 0;
const failures = new Map();
for (let i = 0; i < Number(count); i++) {
    try {
        const answer = await fetch(url, {
            method: 'POST',
            body,
            headers: {'content-type': 'application/private-token-request'},
        });
        await answer.arrayBuffer();
        if (answer.status === Number(wanted))
            seen++;
        else
            failures.set(`status ${answer.status}`, (failures.get(`status ${answer.status}`) ?? 0) + 1);
    } catch (e) {
        const why = String(e.cause?.code ?? e.message);
        failures.set(why, (failures.get(why) ?? 0) + 1);
    }
}
console.log(`node fetch: ${wanted} in ${seen} of ${count}`);
for (const [why, n] of failures)
    console.log(`  ${n} times: ${why}`);
process.exit(seen === Number(count) ? 0 : 1);
