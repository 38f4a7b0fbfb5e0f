// SPDX-License-Identifier: Apache-2.0
// A plain Node.js HTTP server on loopback, what an idle kept-alive
// connection is compared with (services.sh): every GET is answered 200 with
// one line. It prints "node: listening on 127.0.0.1:PORT with node" and
// serves until SIGTERM.
import http from 'node:http';

const server = http.createServer((request, response) => {
    response.setHeader('Content-Type', 'text/plain');
    response.end('hello\n');
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => {
    console.log(`node: listening on 127.0.0.1:${server.address().port} with node`);
});
process.on('SIGTERM', () => server.close(() => process.exit(0)) && server.closeAllConnections());
