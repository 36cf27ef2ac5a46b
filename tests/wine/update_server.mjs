// The update server of the update cycle's Wine test: files below ROOT over
// HTTPS on 127.0.0.1:PORT, each with its length (WinHTTP under Wine waits
// for a body without one past the end of the connection), 404 for anything
// else. Prints "escutando" once it listens; ends with its parent's signal.
//   node update_server.mjs PORT ROOT CERT KEY
import { readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import { join, normalize } from 'node:path';

const [port, root, cert, key] = process.argv.slice(2);
const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
  const path = normalize(join(root, decodeURIComponent(new URL(req.url, 'https://x').pathname)));
  let body = null;
  try {
    if (path.startsWith(root) && statSync(path).isFile()) body = readFileSync(path);
  } catch {}
  console.log(`${req.method} ${req.url} ${body ? 200 : 404}`);
  if (!body) {
    res.writeHead(404, { 'Content-Length': 0 });
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
  res.end(body);
});
server.listen(Number(port), '127.0.0.1', () => console.log('escutando'));
