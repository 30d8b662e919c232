// The tests' own helper: a development host that cannot listen (another
// program holds 127.0.0.1:7890) fails the start plainly, and is stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startDevHost } from './devhost.mjs';

test('with 127.0.0.1:7890 taken, starting a host fails with why, and the host is stopped', async () => {
  const holder = net.createServer(() => {});
  await new Promise((resolve) => holder.listen(7890, '127.0.0.1', resolve));
  try {
    await assert.rejects(
      startDevHost(['--no-panel']),
      (err) => /7890 is in use by another process/.test(err.message) && /end that program/.test(err.message),
    );
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }
  // Nothing was left on the port: a host starts now.
  const host = await startDevHost(['--no-panel']);
  assert.equal(await host.stop(), 0);
});
