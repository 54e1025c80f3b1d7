// HTTP/2 against HTTP/1.1, both over TLS as the community site serves, on the install benchmark's slow
// link: whether libcurl's multiplexing (several downloads on one connection) would pay off against the
// installer's way (each download lane on a connection of its own, kept for its next archive). The server
// adds the handshakes of a distant host to every new connection (120 ms) and a round trip to every
// response head (40 ms), as the install benchmark's slow link does; the archives have about the install
// benchmark's sizes (42 archives, about 180 MB). The client is curl's command-line tool on the system's
// libcurl, the library the launcher uses, downloading the archives 1, 2 and 4 at a time. Prints medians of
// three rounds and the ratio of HTTP/2 to HTTP/1.1 at each width.
'use strict';

const https = require('https');
const http2 = require('http2');
const crypto = require('crypto');
const { execFile, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const CONNECT_DELAY_MS = 120;
const HEAD_DELAY_MS = 40;
const ROUNDS = 3;

const MB = 1 << 20;
const sizes = [4 * MB]                                   // the loader
  .concat(Array(4).fill(25 * MB))                        // bundles
  .concat(Array(5).fill(12 * MB))                        // many files (translations, textures)
  .concat(Array(31).fill(Math.round(0.6 * MB)))          // the small mods
  .concat([64 * 1024]);                                  // the config set
const archives = sizes.map((size, i) => ({ path: `/a${i}.zip`, bytes: crypto.randomBytes(size) }));
const byPath = new Map(archives.map((a) => [a.path, a.bytes]));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every connection is "handshaken" CONNECT_DELAY_MS after it was accepted; every answer waits for that,
// then HEAD_DELAY_MS more.
function handshaken(owner) {
  if (!owner.ready) owner.ready = sleep(CONNECT_DELAY_MS);
  return owner.ready;
}

// A throw-away certificate for 127.0.0.1 (curl is told not to check it).
function certificate(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
                           '-subj', '/CN=127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

function serveHttp1(tls) {
  const server = https.createServer(tls, async (req, res) => {
    await handshaken(req.socket);
    await sleep(HEAD_DELAY_MS);
    const bytes = byPath.get(req.url);
    if (!bytes) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': 'application/zip', 'content-length': bytes.length });
    res.end(bytes);
  });
  server.keepAliveTimeout = 60000;
  server.on('connection', (socket) => handshaken(socket));
  return server;
}

function serveHttp2(tls) {
  // A whole archive is handed to a stream at once: the session may hold several of them.
  const server = http2.createSecureServer({ ...tls, maxSessionMemory: 1024 });
  server.on('session', (session) => handshaken(session));
  server.on('stream', async (stream, headers) => {
    await handshaken(stream.session);
    await sleep(HEAD_DELAY_MS);
    const bytes = byPath.get(headers[':path']);
    if (stream.destroyed) return;
    if (!bytes) {
      stream.respond({ ':status': 404 });
      stream.end();
      return;
    }
    stream.respond({ ':status': 200, 'content-type': 'application/zip', 'content-length': bytes.length });
    stream.end(bytes);
  });
  return server;
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'http2-bench-'));
  const tls = certificate(dir);
  const h1 = serveHttp1(tls);
  const h2 = serveHttp2(tls);
  const ports = { h1: await listen(h1), h2: await listen(h2) };
  const total = sizes.reduce((a, b) => a + b, 0);
  console.log(`HTTP/2 on the slow link (+${CONNECT_DELAY_MS} ms per new connection, +${HEAD_DELAY_MS} ms per response head): ` +
              `${archives.length} archives, ${(total / MB).toFixed(1)} MB, curl on libcurl, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  const results = {};
  try {
    for (let round = 1; round <= ROUNDS; ++round) {
      for (const width of [1, 2, 4]) {
        for (const protocol of ['h1', 'h2']) {
          const ms = await download(ports[protocol], width, protocol, dir);
          (results[`${protocol}-${width}`] ||= []).push(ms);
        }
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    h1.close();
    h2.close();
  }
  for (const width of [1, 2, 4]) {
    const one = median(results[`h1-${width}`]);
    const two = median(results[`h2-${width}`]);
    console.log(`slow link, ${width} download(s) at a time: HTTP/1.1 ${one.toFixed(0)} ms (${width} connection(s)), ` +
                `HTTP/2 multiplexed ${two.toFixed(0)} ms (1 connection) = ${(two / one).toFixed(2)} of HTTP/1.1`);
  }
  process.exit(0);
}

// One download of every archive by curl, `width` at a time (curl runs beside this process, which keeps
// serving); gives the wall time in ms.
function download(port, width, protocol, dir) {
  const config = path.join(dir, `curl-${protocol}-${width}.cfg`);
  const lines = [];
  for (const a of archives) lines.push(`url = "https://127.0.0.1:${port}${a.path}"`, 'output = "/dev/null"');
  fs.writeFileSync(config, lines.join('\n') + '\n');
  const args = [protocol === 'h2' ? '--http2' : '--http1.1', '--insecure', '-sS', '--fail', '--parallel',
                '--parallel-max', String(width), '-K', config];
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    execFile('curl', args, (err) => {
      if (err) reject(err);
      else resolve(Number(process.hrtime.bigint() - start) / 1e6);
    });
  });
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
