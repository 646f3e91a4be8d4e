// Prints every command the tools tab sends to run_ssh_command, as the page sends it, as JSON
// {actions: [{key, command}], reads: [{key, command}]}: the quick actions and the reads of the
// PM2, ports and account cards. The page's own modules, compiled here with the UI's TypeScript.
//
//   node wrapped_actions.mjs UI_DIR
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const ui = process.argv[2];
const ts = createRequire(join(ui, 'package.json'))('typescript');
const dir = mkdtempSync(join(tmpdir(), 'tessel-actions-'));
try {
  const modules = { 'exit-status': 'lib/tools', actions: 'lib/tools', pm2: 'lib/tools', ports: 'lib/tools', access: 'lib/access' };
  for (const [name, folder] of Object.entries(modules)) {
    const source = readFileSync(join(ui, folder, `${name}.ts`), 'utf8');
    const js = ts
      .transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } })
      .outputText.replaceAll("from './exit-status'", "from './exit-status.mjs'")
      .replaceAll("from '$lib/tools/exit-status'", "from './exit-status.mjs'");
    writeFileSync(join(dir, `${name}.mjs`), js);
  }
  const load = (name) => import(pathToFileURL(join(dir, `${name}.mjs`)).href);
  const { QUICK_ACTIONS } = await load('actions');
  const { withExitStatus } = await load('exit-status');
  const pm2 = await load('pm2');
  const { PORTS_COMMAND } = await load('ports');
  const { LIST_USERS_COMMAND } = await load('access');
  const reads = {
    pm2: pm2.PM2_LIST_COMMAND,
    pid_ports: pm2.PID_PORTS_COMMAND,
    nginx_domains: pm2.NGINX_DOMAINS_COMMAND,
    ports: PORTS_COMMAND,
    users: LIST_USERS_COMMAND
  };
  process.stdout.write(
    JSON.stringify({
      actions: QUICK_ACTIONS.map((a) => ({ key: a.key, command: withExitStatus(a.command) })),
      reads: Object.entries(reads).map(([key, command]) => ({ key, command: withExitStatus(command) }))
    })
  );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
