// node url_bench.js FILE ROUNDS: the same measurement with Node.js's WHATWG URL.
const fs = require('fs');
const unescape = (s) => s.replace(/\\(.)/g, (m, c) => ({ t: '\t', n: '\n', r: '\r' }[c] ?? c));
const cases = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length).map((l) => {
  const [input, base] = l.split('\t');
  return [unescape(input), base ? unescape(base) : undefined];
});
const rounds = Number(process.argv[3]);
let hrefs = 0;
const run = () => {
  for (const [input, base] of cases) {
    try { hrefs += new URL(input, base).href.length; } catch (e) { /* failure, as ours */ }
  }
};
for (let i = 0; i < rounds / 10 + 1; i++) run();
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) run();
const elapsed = Number(process.hrtime.bigint() - start);
console.log((elapsed / (rounds * cases.length)).toFixed(1));
if (hrefs === 0) process.exit(1);
