// A loopback HTTP server for the tests that drive the real program: it stands for the model host and
// the update feed. Each route answers a fixed body, optionally in pieces with a pause between them (so
// that a download takes long enough for its progress to be seen); every request is recorded.
import { createServer } from 'node:http';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// routes: { '/path': { body: Buffer | string, type?, piece?: bytes, pause?: ms } }
export async function serveLoopback(routes) {
  const requests = [];
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://loopback').pathname;
    requests.push(`${request.method} ${path}`);
    const route = Object.prototype.hasOwnProperty.call(routes, path) ? routes[path] : undefined;
    if (!route) return response.writeHead(404, { 'content-length': 0 }).end();
    const body = Buffer.isBuffer(route.body) ? route.body : Buffer.from(String(route.body));
    response.writeHead(200, { 'content-type': route.type ?? 'application/octet-stream', 'content-length': body.length });
    const piece = route.piece ?? body.length;
    for (let at = 0; at < body.length && !response.destroyed; at += piece) {
      if (!response.write(body.subarray(at, at + piece))) await new Promise((resolve) => response.once('drain', resolve));
      if (route.pause && at + piece < body.length) await sleep(route.pause);
    }
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}
