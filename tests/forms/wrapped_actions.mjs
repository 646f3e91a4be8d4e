// Prints every quick action of the tools tab as the page sends it to run_ssh_command, as JSON
// [{key, command}]: the page's own modules, compiled here with the UI's TypeScript.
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
  for (const name of ['exit-status', 'actions']) {
    const source = readFileSync(join(ui, 'lib/tools', `${name}.ts`), 'utf8');
    const js = ts
      .transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } })
      .outputText.replaceAll("from './exit-status'", "from './exit-status.mjs'");
    writeFileSync(join(dir, `${name}.mjs`), js);
  }
  const { QUICK_ACTIONS } = await import(pathToFileURL(join(dir, 'actions.mjs')).href);
  const { withExitStatus } = await import(pathToFileURL(join(dir, 'exit-status.mjs')).href);
  process.stdout.write(JSON.stringify(QUICK_ACTIONS.map((a) => ({ key: a.key, command: withExitStatus(a.command) }))));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
