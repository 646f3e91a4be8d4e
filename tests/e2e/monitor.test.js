// The statistics stream in the real program: a sample reaches a page listener.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { invoke, sshd, startProgram, stopDisplay, waitFor } from './harness.js';

describe('the statistics stream', () => {
  let program;
  before(async () => {
    program = await startProgram();
  });
  after(async () => {
    await program?.close();
    stopDisplay();
  });

  it('delivers "stats-data" samples to a listener registered through listen', async () => {
    const { driver } = program;
    const s = sshd();
    const nodeId = `e2e${Date.now().toString(36)}`;
    await driver.executeAsyncScript(`
      const done = arguments[0];
      window.__statsSamples = [];
      window.__TESSEL__
        .listen('stats-data', (e) =>
          window.__statsSamples.push({ event: e.event, keys: Object.keys(e.payload), payload: e.payload }))
        .then(() => done(), () => done());`);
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
      { timeout: 30000, message: 'a stats-data sample' },
    );
    assert.equal(sample.event, 'stats-data');
    assert.deepEqual(sample.keys, ['node_id', 'cpu', 'ram', 'disk', 'uptime', 'os']);
    for (const key of sample.keys) assert.equal(typeof sample.payload[key], 'string', key);
    assert.match(sample.payload.ram, /^\d+\.\d\d$/);
    assert.match(sample.payload.disk, /^\d+%$/);
  });
});
