// node url_bench.js FILE ROUNDS MODE: the same measurement with Node.js's
// WHATWG URL: new URL(...).href for "href", URL.canParse for "check".
const fs = require('fs');
const cases = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length).map((l) => JSON.parse(l));
const rounds = Number(process.argv[3]);
const href = process.argv[4] === 'href';
let seen = 0;
const run = href
  ? () => { for (const [input, base] of cases) seen += new URL(input, base ?? undefined).href.length; }
  : () => { for (const [input, base] of cases) seen += URL.canParse(input, base ?? undefined); };
for (let i = 0; i < rounds / 10 + 1; i++) run();
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) run();
const elapsed = Number(process.hrtime.bigint() - start);
console.log((elapsed / (rounds * cases.length)).toFixed(1));
if (seen === 0 && href) process.exit(1);
