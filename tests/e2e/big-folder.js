// A folder of many empty subfolders (n000001, n000002, ...), made once for a run of the tests or
// the benchmark and shared by the local and the remote browser: the fixture sshd serves the same
// machine. Subfolders rather than files, so that the last entry of the listing, whichever order
// it comes in, is one the browser can enter.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

export const entryName = (i) => 'n' + String(i).padStart(6, '0');

// On a tmpfs of its own where the machine allows it (root in a container that may mount): a
// hundred thousand directories are made several times faster there than on a loaded disk, and
// go at once with the unmount.
function mountScratch(path) {
  if (process.getuid?.() !== 0) return false;
  return spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=256m,mode=755', 'tessel-big-folder', path], { stdio: 'ignore' }).status === 0;
}

export function makeBigFolder(parent, count, name = `big-${count}`) {
  const path = join(parent, name);
  if (existsSync(path)) rmSync(path, { recursive: true, force: true });
  mkdirSync(path, { mode: 0o755 });
  const mounted = mountScratch(path);
  for (let i = 1; i <= count; i++) mkdirSync(join(path, entryName(i)), { mode: 0o755 });
  if (readdirSync(path).length !== count) throw new Error(`the fixture folder ${path} does not hold ${count} entries`);
  return {
    name,
    path,
    count,
    remove() {
      if (mounted) spawnSync('umount', [path], { stdio: 'ignore' });
      rmSync(path, { recursive: true, force: true });
    },
  };
}
