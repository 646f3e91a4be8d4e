import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { readExitStatus, withExitStatus } from '$lib/tools/exit-status';
import {
	accessFormError,
	accessScript,
	accountTaken,
	BAD_NAME,
	CREATE_FAILED,
	FOLDER_REFUSED_BY_SERVER,
	childPath,
	createAccess,
	deleteAccess,
	deleteUserCommand,
	FOLDER_NOT_ALLOWED,
	foldersOf,
	FORM_INCOMPLETE,
	isValidLinuxName,
	LIST_USERS_COMMAND,
	loadUserList,
	normalFolder,
	parentPath,
	parseUsers,
	shellQuote
} from './access';

// A stand-in server for a script run in a real shell: `sudo` only prints its words in brackets
// (and what chpasswd was fed), so nothing here touches this machine; `id` answers for the
// accounts listed as "name:groups" lines. Folders are this machine's, in a scratch folder.
const SERVER_ACCOUNTS = 'root:root\ntesseltest:tesseltest\nold_dev:old_dev tessel-sftp';
const RECORDING_SUDO = 'sudo() { for a in "$@"; do printf "[%s]" "$a"; done; echo; if [ "$1" = chpasswd ]; then cat; echo; fi; }';

function onServer(script: string, sudo = RECORDING_SUDO): string {
	const prelude = [
		sudo,
		`accounts='${SERVER_ACCOUNTS}'`,
		'id() { line=$(printf "%s\\n" "$accounts" | grep "^$2:") || return 1; case "$1" in -u) echo 1000 ;; -Gn) echo "${line#*:}" ;; esac; }'
	].join('\n');
	return execFileSync('bash', ['-c', `${prelude}\n${script}`], { encoding: 'utf8' });
}
const recordSudo = (script: string) => onServer(script);

describe('shellQuote', () => {
	it('makes any text one shell word that reads back unchanged', () => {
		const cases: [string, string][] = [
			["it's", "'it'\\''s'"],
			['plain', "'plain'"],
			['', "''"],
			["''", "''\\'''\\'''"],
			['$(rm -rf /) `x` "y" \\ ; | &', "'$(rm -rf /) `x` \"y\" \\ ; | &'"]
		];
		for (const [text, quoted] of cases) {
			expect(shellQuote(text)).toBe(quoted);
			expect(execFileSync('bash', ['-c', `printf %s ${quoted}`], { encoding: 'utf8' })).toBe(text);
		}
	});
});

describe('the name rule', () => {
	it('passes Linux account names and nothing else', () => {
		const pass = ['dev_equipo', '_svc', 'web-01$', 'a', 'root2'];
		const fail = ['Dev', '1abc', 'a b', ' dev', 'dev ', '-x', 'a$$', 'a$b', 'ñu', 'a;b', ''];
		for (const n of pass) expect(isValidLinuxName(n), n).toBe(true);
		for (const n of fail) expect(isValidLinuxName(n), n).toBe(false);
	});
});

describe('accessFormError', () => {
	it('checks the fields, then the name, then the folder', () => {
		const form = (name: string, password: string, folder: string) => ({ name, password, folder });
		const cases: [ReturnType<typeof form>, string | null][] = [
			[form('dev_equipo', 'S3cret!', '/var/www/html/proyecto'), null],
			[form('', 'x', '/srv/a'), FORM_INCOMPLETE],
			[form('dev', '   ', '/srv/a'), FORM_INCOMPLETE],
			[form('dev', 'x', ' '), FORM_INCOMPLETE],
			[form(' dev', 'x', '/srv/a'), BAD_NAME],
			[form('dev ', 'x', '/srv/a'), BAD_NAME],
			[form('Dev', 'x', '/srv/a'), BAD_NAME]
		];
		for (const [f, want] of cases) expect(accessFormError(f), JSON.stringify(f)).toBe(want);
	});

	it('hands over only folders inside /srv, /var/www or the account\'s own home', () => {
		const allowed = ['/srv/app', '  /srv/app  ', "/srv/it's data", '/srv/app/', '//srv//app', '/var/www/html', '/var/www/html/proyecto', '/home/dev/web'];
		const refused = [
			'/',
			'//',
			'/srv',
			'/srv/',
			'/var',
			'/var/www',
			'/var/www/',
			'/etc',
			'/etc/nginx',
			'/usr/local/share',
			'/var/lib/mysql',
			'/var/backups',
			'/var/mail',
			'/var/spool/cron',
			'/var/cache/apt',
			'/var/tmp/x',
			'/var/log/nginx',
			'/snap/core',
			'/opt/app',
			'/tmp/x',
			'/root/x',
			'/mnt/data',
			'/home',
			'/home/dev',
			'/home/alice',
			'/home/alice/site',
			'/srv/../etc',
			'/srv/./app',
			'/var/www/html/../../../etc',
			'srv/app'
		];
		for (const folder of allowed) expect(accessFormError({ name: 'dev', password: 'x', folder }), folder).toBe(null);
		for (const folder of refused) expect(accessFormError({ name: 'dev', password: 'x', folder }), folder).toBe(FOLDER_NOT_ALLOWED);
	});

	it('writes the folder the way the server spells it', () => {
		const cases: [string, string | null][] = [
			['/srv/app', '/srv/app'],
			['/srv/app/', '/srv/app'],
			['//srv///app//', '/srv/app'],
			['/', '/'],
			['srv/app', null],
			['/srv/./app', null],
			['/srv/../etc', null]
		];
		for (const [text, want] of cases) expect(normalFolder(text), text).toBe(want);
	});
});

describe('accessScript', () => {
	it('lays out its lines with their tabs and line breaks', () => {
		const script = accessScript({ name: 'dev_equipo', password: 'pw', folder: '/srv/app/' });
		expect(script).toBe(
			[
				`f='/srv/app'; p="$f"`,
				'while [ ! -e "$p" ] && [ ! -L "$p" ]; do p="${p%/*}"; p="${p:-/}"; done',
				'[ "$(cd -P "$p" 2>/dev/null && pwd -P)" = "$p" ] || exit 10',
				'if id -u dev_equipo >/dev/null 2>&1; then',
				'\tcase " $(id -Gn dev_equipo) " in *" tessel-sftp "*) ;; *) exit 11 ;; esac',
				'else',
				'\tsudo groupadd -f -r tessel-sftp && sudo useradd -m -G tessel-sftp dev_equipo || exit 1',
				'fi',
				'echo "ZGV2X2VxdWlwbzpwdw==" | base64 --decode | sudo chpasswd || exit 1',
				"sudo mkdir -p '/srv/app' || exit 1",
				"sudo chown -R dev_equipo:dev_equipo '/srv/app' || exit 1",
				"sudo ln -sfn '/srv/app' /home/dev_equipo/CarpetaAsignada || exit 1",
				'echo "OK"'
			]
				.map((l) => `\n\t\t\t\t${l}`)
				.join('') + '\n\t\t\t'
		);
	});

	it('hands the shell the folder as one word and chpasswd the untrimmed password', () => {
		const out = recordSudo(accessScript({ name: ' web-01$ ', password: " p'a $x ñ:\" ", folder: " /srv/it's data " }));
		expect(out).toBe(
			'[groupadd][-f][-r][tessel-sftp]\n' +
				'[useradd][-m][-G][tessel-sftp][web-01$]\n' +
				'[chpasswd]\n' +
				"web-01$: p'a $x ñ:\" \n" +
				"[mkdir][-p][/srv/it's data]\n" +
				"[chown][-R][web-01$:web-01$][/srv/it's data]\n" +
				"[ln][-sfn][/srv/it's data][/home/web-01$/CarpetaAsignada]\n" +
				'OK\n'
		);
	});
});

describe('the creation script on a server', () => {
	// A scratch tree: a folder, a file, a link to /etc, a link to nowhere.
	const top = mkdtempSync(join(tmpdir(), 'tessel-access-'));
	mkdirSync(join(top, 'site'));
	writeFileSync(join(top, 'notes.txt'), 'x');
	symlinkSync('/etc', join(top, 'link'));
	symlinkSync(join(top, 'gone'), join(top, 'dangling'));
	afterAll(() => rmSync(top, { recursive: true, force: true }));

	const changes = (name: string, folder: string, created: boolean) =>
		(created ? `[groupadd][-f][-r][tessel-sftp]\n[useradd][-m][-G][tessel-sftp][${name}]\n` : '') +
		`[chpasswd]\n${name}:pw\n[mkdir][-p][${folder}]\n[chown][-R][${name}:${name}][${folder}]\n[ln][-sfn][${folder}][/home/${name}/CarpetaAsignada]\nOK\n`;

	it('refuses, before changing anything, a folder that is not what its text says and an account it did not make', () => {
		const cases: [string, string, string][] = [
			// new accounts and accounts made here before get the whole script
			['dev_equipo', `${top}/site`, changes('dev_equipo', `${top}/site`, true)],
			['dev_equipo', `${top}/site/`, changes('dev_equipo', `${top}/site`, true)],
			['dev_equipo', `${top}/new/deeper`, changes('dev_equipo', `${top}/new/deeper`, true)],
			['old_dev', `${top}/site`, changes('old_dev', `${top}/site`, false)],
			// a link, a folder reached through a link, a link to nowhere, a file
			['dev_equipo', `${top}/link`, 'status 10'],
			['dev_equipo', `${top}/link/`, 'status 10'],
			['dev_equipo', `${top}/link/nginx`, 'status 10'],
			['dev_equipo', `${top}/link/not-there`, 'status 10'],
			['dev_equipo', `${top}/dangling`, 'status 10'],
			['dev_equipo', `${top}/dangling/sub`, 'status 10'],
			['dev_equipo', `${top}/notes.txt`, 'status 10'],
			['dev_equipo', `${top}/notes.txt/sub`, 'status 10'],
			// the server's own accounts
			['root', `${top}/site`, 'status 11'],
			['tesseltest', `${top}/site`, 'status 11']
		];
		for (const [name, folder, want] of cases) {
			const out = readExitStatus(onServer(withExitStatus(accessScript({ name, password: 'pw', folder }))));
			expect(out.status === 0 ? out.output : `status ${out.status}${out.output}`, `${name} ${folder}`).toBe(want);
		}
	});

	it('stops at the first step the server refuses', () => {
		const chownRefused =
			'sudo() { if [ "$1" = chown ]; then echo "chown: changing ownership of \'$4\': Operation not permitted" >&2; return 1; fi; printf "[%s]" "$@"; echo; [ "$1" = chpasswd ] && cat >/dev/null; true; }';
		const out = readExitStatus(onServer(withExitStatus(accessScript({ name: 'dev_equipo', password: 'pw', folder: `${top}/site` })), chownRefused));
		expect(out).toEqual({
			status: 1,
			started: true,
			output:
				'[groupadd][-f][-r][tessel-sftp]\n[useradd][-m][-G][tessel-sftp][dev_equipo]\n[chpasswd]\n' +
				`[mkdir][-p][${top}/site]\nchown: changing ownership of '${top}/site': Operation not permitted\n`
		});
	});
});

describe('the account commands', () => {
	it('list ordinary accounts and delete one by its quoted name', () => {
		expect(LIST_USERS_COMMAND).toBe(`awk -F':' '$3 >= 1000 && $1 != "nobody" {print $1}' /etc/passwd`);
		const passwd = 'root:x:0:0::/root:/bin/bash\nnobody:x:65534:65534::/:/usr/sbin/nologin\nalice:x:1000:1000::/home/alice:/bin/bash\nsvc:x:999:999::/:/bin/false\nbob:x:1001:1001::/home/bob:/bin/sh\n';
		const listed = execFileSync('sh', ['-c', LIST_USERS_COMMAND.replace('/etc/passwd', '/dev/stdin')], { input: passwd, encoding: 'utf8' });
		expect(parseUsers(listed)).toEqual(['alice', 'bob']);
		expect(deleteUserCommand("o'neil")).toBe(`sudo userdel -r 'o'\\''neil' 2>/dev/null || sudo userdel 'o'\\''neil'`);
		expect(recordSudo(deleteUserCommand("o'neil"))).toBe("[userdel][-r][o'neil]\n");
	});

	it('read the listing line by line, blank lines left out', () => {
		const cases: [string, string[]][] = [
			['alice\nbob\n', ['alice', 'bob']],
			['\n\nalice\n\n  \nbob', ['alice', 'bob']],
			['', []],
			['   \n', []]
		];
		for (const [text, want] of cases) expect(parseUsers(text)).toEqual(want);
	});
});

describe('the flows', () => {
	// `answer` is what the server prints; a text with a status runs as the real shell would end it.
	function deps(server: { script?: string; sudo?: string } | { answer: string } | { reject: string }) {
		const log: string[] = [];
		return {
			log,
			run: async (c: string) => {
				log.push(c.includes('useradd') ? 'run script' : `run ${c}`);
				if ('reject' in server) throw server.reject;
				if ('answer' in server) return server.answer;
				return onServer(server.script ? withExitStatus(server.script) : c, server.sudo);
			},
			toast: { success: (m: string) => log.push(`success ${m}`), error: (m: string) => log.push(`error ${m}`) }
		};
	}
	const form = { name: 'dev_equipo', password: 'pw', folder: '/srv/app' };
	const NO_SUDO = 'PATH=/nonexistent';
	const SUDO_WANTS_PASSWORD = 'sudo() { echo "sudo: a password is required" >&2; return 1; }';

	it('report a creation only when the whole script ran', async () => {
		const cases: [Parameters<typeof deps>[0], typeof form, boolean, string][] = [
			[{}, form, true, 'success Acceso creado con éxito para dev_equipo.'],
			[{}, { ...form, name: 'old_dev' }, true, 'success Acceso creado con éxito para old_dev.'],
			[{}, { ...form, name: 'root' }, false, `error ${accountTaken('root')}`],
			[{}, { ...form, name: 'tesseltest' }, false, `error ${accountTaken('tesseltest')}`],
			[{}, { ...form, folder: '/proc/self/cwd' }, false, `error ${FOLDER_REFUSED_BY_SERVER}`],
			[{ sudo: NO_SUDO }, form, false, `error ${CREATE_FAILED} bash: line 15: sudo: command not found`],
			[{ sudo: SUDO_WANTS_PASSWORD }, form, false, `error ${CREATE_FAILED} sudo: a password is required`],
			// "OK" alone is not enough: the script must also have ended well
			[{ script: 'echo OK; exit 1' }, form, false, `error ${CREATE_FAILED} OK`],
			// the connection ended before the script did
			[{ answer: '__tessel_started\n[groupadd]\n' }, form, false, `error ${CREATE_FAILED} la conexión terminó antes de que el comando acabara`],
			[{ answer: 'This service allows sftp connections only.\n' }, form, false, `error ${CREATE_FAILED} This service allows sftp connections only.`],
			[{ reject: 'Authentication failed' }, form, false, 'error Error de seguridad al crear usuario: Authentication failed']
		];
		for (const [server, f, ok, toast] of cases) {
			const d = deps(server);
			expect(await createAccess(f, d), toast).toBe(ok);
			expect(d.log).toEqual(['run script', toast]);
		}
	});

	it('keep the old list when it cannot be read, and report only deletions the server made', async () => {
		const ok = deps({ answer: 'Welcome!\n__tessel_started\nalice\nbob\n\n__tessel_exit_status=0\n' });
		expect(await loadUserList(['old'], ok)).toEqual(['alice', 'bob']);
		expect(ok.log).toEqual([`run ${withExitStatus(LIST_USERS_COMMAND)}`]);
		const refused = deps({ answer: 'This service allows sftp connections only.\n' });
		expect(await loadUserList(['old'], refused)).toEqual(['old']);
		expect(refused.log.at(-1)).toBe('error Error leyendo usuarios: This service allows sftp connections only.');
		const bad = deps({ reject: 'Connection lost' });
		expect(await loadUserList(['old'], bad)).toEqual(['old']);
		expect(bad.log.at(-1)).toBe('error Error leyendo usuarios: Connection lost');

		const cases: [Parameters<typeof deps>[0], boolean, string][] = [
			[{}, true, 'success Usuario bob eliminado correctamente.'],
			[{ sudo: 'sudo() { [ "$1" = userdel ] && [ "$2" != -r ] && echo "userdel: user \'bob\' does not exist" >&2; return 6; }' }, false, "error Error al eliminar bob: userdel: user 'bob' does not exist"],
			[{ sudo: SUDO_WANTS_PASSWORD }, false, 'error Error al eliminar bob: sudo: a password is required'],
			[{ reject: 'timeout' }, false, 'error Error al eliminar bob: timeout']
		];
		for (const [server, done, toast] of cases) {
			const d = deps(server);
			expect(await deleteAccess('bob', d), toast).toBe(done);
			expect(d.log).toEqual([`run ${withExitStatus(deleteUserCommand('bob'))}`, toast]);
		}
	});
});

describe('the folder picker', () => {
	it('goes into and up from folders', () => {
		const up: [string, string][] = [
			['/var/www', '/var'],
			['/var', '/'],
			['/', '/'],
			['var', '/'],
			['/a/b/c', '/a/b']
		];
		for (const [from, to] of up) expect(parentPath(from), from).toBe(to);
		expect(childPath('/', 'etc')).toBe('/etc');
		expect(childPath('/var', 'www')).toBe('/var/www');
	});

	it('lists only folders, by name', () => {
		const e = (name: string, is_dir: boolean) => ({ name, is_dir, size: 0 });
		expect(foldersOf([e('zeta', true), e('file.txt', false), e('Alpha', true), e('beta', true)]).map((x) => x.name)).toEqual(['Alpha', 'beta', 'zeta']);
	});
});
