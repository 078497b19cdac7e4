// A static server for the page, on 127.0.0.1 only, with byte ranges:
//   node serve.js DIR [PORT] [--no-ranges] [--slow MS]
// PORT 0 or absent: a free one; the address is printed. --no-ranges: every answer whole, as
// servers that do not honour ranges give. --slow MS: each answer to a range request starts MS
// milliseconds late, as over a slow network.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at < 0 ? null : args.splice(at, name === '--slow' ? 2 : 1).slice(1);
};
const ranges = option('--no-ranges') === null;
const slow = Number((option('--slow') || [0])[0]) || 0;
const root = path.resolve(args[0] || '.');
const port = Number(args[1] || 0);
const types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
               '.qvk': 'application/octet-stream'};

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  let file = path.join(root, decodeURIComponent(url.pathname));
  if (!file.startsWith(root + path.sep) && file !== root) {
    res.writeHead(403).end();
    return;
  }
  if (url.pathname.endsWith('/')) file = path.join(file, 'index.html');
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) {
      res.writeHead(404, {'Content-Type': 'text/plain'}).end('not found');
      return;
    }
    const headers = {'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                     'Cache-Control': 'no-cache'};
    if (ranges) headers['Accept-Ranges'] = 'bytes';
    let start = 0, end = st.size - 1, status = 200;
    const range = ranges && /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (range && (range[1] || range[2])) {
      if (range[1]) {
        start = Number(range[1]);
        if (range[2]) end = Math.min(end, Number(range[2]));
      } else {
        start = Math.max(0, st.size - Number(range[2]));
      }
      if (start > end) {
        res.writeHead(416, {'Content-Range': `bytes */${st.size}`}).end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${st.size}`;
    }
    headers['Content-Length'] = st.size ? end - start + 1 : 0;
    const answer = () => {
      res.writeHead(status, headers);
      if (req.method === 'HEAD' || !st.size) res.end();
      else fs.createReadStream(file, {start, end}).pipe(res);
    };
    if (slow && status === 206) setTimeout(answer, slow);
    else answer();
  });
});
server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
