// A loopback proxy in front of the WebDriver server that can break one
// command's connection after the driver has it, the way a connection reset
// meets the client: the client then sends the command again.
import net from 'node:net';

export async function startDriverProxy(target) {
  const { hostname, port } = new URL(target);
  let pending = null;
  const seen = new Map();
  const server = net.createServer((client) => {
    const driver = net.connect(Number(port), hostname);
    let broken = false;
    client.on('data', (chunk) => {
      driver.write(chunk);
      const text = chunk.toString('latin1');
      for (const marker of seen.keys()) if (text.includes(marker)) seen.set(marker, seen.get(marker) + 1);
      if (pending && text.includes(pending.marker)) {
        const { afterMs } = pending;
        pending = null;
        broken = true;
        setTimeout(() => client.resetAndDestroy(), afterMs);
      }
    });
    // The broken command's answer goes nowhere; the driver still writes it.
    driver.on('data', (chunk) => { if (!broken && !client.destroyed) client.write(chunk); });
    driver.on('end', () => { if (!client.destroyed) client.end(); });
    client.on('close', () => { if (!broken) driver.destroy(); });
    client.on('error', () => {});
    driver.on('error', () => client.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    // The next command whose request carries `marker` loses its connection
    // `afterMs` after the driver has it; counts the requests carrying it.
    breakNext(marker, afterMs) {
      pending = { marker, afterMs };
      seen.set(marker, 0);
    },
    sent: (marker) => seen.get(marker) ?? 0,
    close: () => server.close(),
  };
}
