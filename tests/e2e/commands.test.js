// The SSH and file commands answer through window.__TESSEL__.invoke in the real program,
// against the fixture sshd.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { invoke, sshd, useProgram } from './harness.js';

describe('remote commands through the page bridge', () => {
  const program = useProgram();
  const server = sshd();
  const keys = { host: server.host, port: server.port, user: server.user, pass: server.pass };

  it('validates credentials and runs a command', async () => {
    const { driver } = program;
    assert.deepEqual(await invoke(driver, 'validate_ssh', keys), { ok: true, value: true });
    assert.deepEqual(await invoke(driver, 'validate_ssh', { ...keys, pass: 'wrong' }), {
      ok: false,
      error: 'Authentication failed',
      type: 'string',
    });
    assert.deepEqual(await invoke(driver, 'run_ssh_command', { ...keys, command: 'echo hi' }), {
      ok: true,
      value: 'hi\n',
    });
  });

  it('uploads a local file and lists it in the remote folder', async () => {
    const { driver } = program;
    const local = join(mkdtempSync(join(tmpdir(), 'tessel-up-')), 'payload.bin');
    const bytes = randomBytes(300_000);
    writeFileSync(local, bytes);
    const remote = `${server.scratch}/payload-${Date.now()}.bin`;
    assert.deepEqual(await invoke(driver, 'local_to_sftp', { ...keys, localPath: local, remotePath: remote }), {
      ok: true,
      value: null,
    });
    assert.ok(readFileSync(remote).equals(bytes), 'the server holds the same bytes');

    // Read as text in the page: the web driver's own transport does not keep key order.
    const listed = await driver.executeAsyncScript(
      `const [args, done] = arguments;
       window.__TESSEL__.invoke('sftp_list_dir', args).then((v) => done(JSON.stringify(v)), (e) => done(e));`,
      { ...keys, path: server.scratch },
    );
    const name = remote.split('/').pop();
    assert.ok(listed.includes(`{"name":"${name}","is_dir":false,"size":${bytes.length}}`), listed);
  });

  // Built in the page: the web driver's own transport would have to carry the value itself.
  it('answers arguments nested tens of thousands deep with the reader\'s refusal, and goes on', async () => {
    const { driver } = program;
    for (const depth of [20_000, 50_000, 1_000_000]) {
      const answer = await driver.executeAsyncScript(
        `const [depth, done] = arguments;
         let deep = 'x';
         for (let i = 0; i < depth; i++) deep = [deep];
         window.__TESSEL__.invoke('local_list_dir', { path: deep }).then(
           (value) => done({ ok: true, value }),
           (error) => done({ ok: false, error: String(error) }));`,
        depth,
      );
      assert.deepEqual(answer, { ok: false, error: 'recursion limit exceeded at line 1 column 135' }, `depth ${depth}`);
    }
    assert.deepEqual(await invoke(driver, 'local_list_dir', { path: '/nonexistent-for-tessel' }), {
      ok: false,
      error: 'Directorio no existe o no es accesible: /nonexistent-for-tessel',
      type: 'string',
    });
  });
});
