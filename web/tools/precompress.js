// node precompress.js DIR: writes every page, script, wasm and data file of DIR also compressed beside
// itself, FILE.br (brotli, at its best) and FILE.gz (gzip -9), for servers that send a file's compressed
// form with its Content-Encoding (scripts/web-serve.py; nginx's gzip_static and brotli_static, Caddy's
// precompressed). Only files newer than their compressed forms are compressed, in parallel (node's
// thread pool); compressed files whose original is gone are removed.
'use strict';
const fs = require('fs');
const path = require('path');
const util = require('util');
const zlib = require('zlib');

const brotli = util.promisify(zlib.brotliCompress);
const gzip = util.promisify(zlib.gzip);
const dir = process.argv[2];
const kinds = new Set(['.html', '.js', '.wasm', '.data']);
const jobs = [];
for (const name of fs.readdirSync(dir)) {
  const file = path.join(dir, name);
  if (name.endsWith('.br') || name.endsWith('.gz')) {
    if (!fs.existsSync(file.slice(0, -3))) fs.unlinkSync(file);
    continue;
  }
  if (!kinds.has(path.extname(name)) || !fs.statSync(file).isFile()) continue;
  const mtime = fs.statSync(file).mtimeMs;
  const fresh = (p) => fs.existsSync(p) && fs.statSync(p).mtimeMs >= mtime;
  if (fresh(file + '.br') && fresh(file + '.gz')) continue;
  const data = fs.readFileSync(file);
  jobs.push(gzip(data, {level: 9}).then((z) => fs.writeFileSync(file + '.gz', z)));
  jobs.push(brotli(data, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 24,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  }).then((b) => fs.writeFileSync(file + '.br', b)));
}
Promise.all(jobs).catch((e) => {
  console.error(`precompress: ${e.message}`);
  process.exit(1);
});
