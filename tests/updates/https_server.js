// Test update server: node https_server.js <key> <cert> <limit> [<root>]. Prints "<port> <pid>".
// Files under <root> are served at their path, a name ending in ".chunked" without a length;
// "/__requests" answers how often each path was asked for.
'use strict';
const fs = require('fs');
const path = require('path');
const https = require('https');

const [key, cert, limitText, root] = process.argv.slice(2);
const limit = Number(limitText);
const piece = Buffer.alloc(64 * 1024, 0x61);
const requests = {};

function endless(res) {
  const more = () => {
    while (res.write(piece)) {}
    res.once('drain', more);
  };
  res.on('close', () => res.removeAllListeners('drain'));
  more();
}

const routes = {
  '/updates/stable.json': (res) => res.end('{"version":"0.6.4"}'),
  '/status500': (res) => { res.statusCode = 500; res.end('{}'); },
  '/redirect': (res) => {
    res.writeHead(302, {Location: '/updates/stable.json'});
    res.end();
  },
  '/exact': (res) => res.end(Buffer.alloc(limit, 0x61)),
  '/chunked-exact': (res) => { res.write(Buffer.alloc(limit - 1, 0x61)); res.end('a'); },
  '/over': (res) => { res.write(Buffer.alloc(limit, 0x61)); res.end('a'); },
  '/lying': (res) => {
    res.writeHead(200, {'Content-Length': String(limit + 1)});
    res.flushHeaders();
  },
  '/endless': endless,
  '/__requests': (res) => res.end(JSON.stringify(requests)),
};

function serveFile(url, res) {
  if (!root) return false;
  const file = path.join(root, path.normalize(decodeURIComponent(url.split('?')[0])));
  if (!file.startsWith(root) || !fs.existsSync(file) || !fs.statSync(file).isFile()) return false;
  const body = fs.readFileSync(file);
  if (file.endsWith('.chunked')) {
    res.write(body.subarray(0, 1));
    res.end(body.subarray(1));
  } else {
    res.end(body);
  }
  return true;
}

const server = https.createServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)},
                                  (req, res) => {
                                    if (req.url !== '/__requests') {
                                      requests[req.url] = (requests[req.url] || 0) + 1;
                                    }
                                    if (serveFile(req.url, res)) return;
                                    (routes[req.url] || ((r) => {
                                      r.statusCode = 404;
                                      r.end();
                                    }))(res);
                                  });
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port} ${process.pid}`));
