// Test update server: node https_server.js <key> <cert> <limit>. Prints "<port> <pid>".
'use strict';
const fs = require('fs');
const https = require('https');

const [key, cert, limitText] = process.argv.slice(2);
const limit = Number(limitText);
const piece = Buffer.alloc(64 * 1024, 0x61);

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
};

const server = https.createServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)},
                                  (req, res) => (routes[req.url] || ((r) => {
                                    r.statusCode = 404;
                                    r.end();
                                  }))(res));
server.listen(0, '127.0.0.1', () => console.log(`${server.address().port} ${process.pid}`));
