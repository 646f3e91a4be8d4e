// The statistics stream in the real program: a sample reaches a page listener; starts for one
// server and node share one stream, which ends once no page listens.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';
import { HANG_MS, invoke, listen, sshd, unlisten, useProgram, waitFor } from './harness.js';

describe('the statistics stream', () => {
  const program = useProgram();

  it('delivers "stats-data" samples to a listener registered through listen', async () => {
    const { driver } = program;
    const s = sshd();
    const nodeId = `e2e${Date.now().toString(36)}`;
    await listen(driver, 'stats-data', '__statsSamples');
    const started = await invoke(driver, 'start_stats_stream', {
      host: s.host,
      port: s.port,
      user: s.user,
      pass: s.pass,
      nodeId,
    });
    assert.deepEqual(started, { ok: true, value: null });
    const sample = await waitFor(
      () =>
        driver.executeScript(
          'return window.__statsSamples.find((e) => e.payload.node_id === arguments[0]) || null;',
          nodeId,
        ),
      { timeout: HANG_MS, message: 'a stats-data sample' },
    );
    assert.equal(sample.event, 'stats-data');
    // The first cycle after the login carries the six fixed keys in order and no round trip: the
    // login itself would be in it.
    assert.deepEqual(sample.keys, ['node_id', 'cpu', 'ram', 'disk', 'uptime', 'os']);
    for (const key of sample.keys) assert.equal(typeof sample.payload[key], 'string', key);
    assert.match(sample.payload.ram, /^\d+\.\d\d$/);
    assert.match(sample.payload.disk, /^\d+%$/);
    // The next cycle adds the link's round trip.
    const next = await waitFor(
      () =>
        driver.executeScript(
          'return window.__statsSamples.filter((e) => e.payload.node_id === arguments[0])[1] || null;',
          nodeId,
        ),
      { timeout: HANG_MS, message: 'a second stats-data sample' },
    );
    assert.deepEqual(next.keys, ['node_id', 'cpu', 'ram', 'disk', 'uptime', 'os', 'latency_ms']);
    assert.match(next.payload.latency_ms, /^\d+\.\d$/);
  });
});

describe('the statistics streams of one server', () => {
  const program = useProgram();

  it('join one stream for a second start, which ends once no page listens', async () => {
    const { driver } = program;
    const s = sshd();
    const nodeId = `join${Date.now().toString(36)}`;
    const logins = () => readFileSync(s.log, 'utf8').match(new RegExp(`Accepted password for ${s.user} from \\S+ port \\d+`, 'g')) || [];
    const loginsBefore = logins().length;
    await listen(driver, 'stats-data', '__joinSamples');
    // A dashboard opened twice for the same server.
    for (let i = 0; i < 2; i++) {
      const started = await invoke(driver, 'start_stats_stream', { host: s.host, port: s.port, user: s.user, pass: s.pass, nodeId });
      assert.deepEqual(started, { ok: true, value: null });
    }
    await waitFor(
      () => driver.executeScript('return window.__joinSamples.filter((e) => e.payload.node_id === arguments[0]).length >= 2', nodeId),
      { timeout: HANG_MS, message: 'two samples' },
    );
    const mine = logins().slice(loginsBefore);
    assert.equal(mine.length, 1, `one login for both starts: ${mine.join('; ')}`);
    const port = mine[0].match(/port (\d+)/)[1];

    // No page listens any more: the stream lets its connection go at its next cycle.
    await unlisten(driver, '__joinSamples');
    // The client may let go while the server's last channel messages are still unread on its
    // socket; the kernel then ends the connection with a reset, which sshd logs as a read error.
    const closed = new RegExp(
      `(Disconnected from user \\S+ \\S+|Connection closed by \\S+|Read error from remote host \\S+) port ${port}\\b`,
    );
    await waitFor(() => closed.test(readFileSync(s.log, 'utf8')), { timeout: HANG_MS, message: 'the stream to end' });
    assert.equal(logins().length, loginsBefore + 1);
  });
});
