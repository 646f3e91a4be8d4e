import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import {
	accessFormError,
	accessScript,
	BAD_NAME,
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
	parentPath,
	parseUsers,
	shellQuote
} from './access';

// Runs a script in a real shell with sudo replaced by a recorder: each call prints its words
// in brackets, and the chpasswd call prints what it was fed.
function recordSudo(script: string): string {
	const prelude = 'sudo() { for a in "$@"; do printf "[%s]" "$a"; done; echo; if [ "$1" = chpasswd ]; then cat; echo; fi; }';
	return execFileSync('bash', ['-c', `${prelude}\n${script}`], { encoding: 'utf8' });
}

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
			[form('Dev', 'x', '/srv/a'), BAD_NAME],
			[form('dev', 'x', '  /srv/app  '), null],
			[form('dev', 'x', "/srv/it's data"), null],
			[form('dev', 'x', '/home/dev/web'), null],
			[form('dev', 'x', '/'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '//'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/etc'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/etc/nginx'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/usr/local/share'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/var'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/var/www'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/var/lib/mysql'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/home'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/home/alice'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/home/alice/site'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', '/srv/../etc'), FOLDER_NOT_ALLOWED],
			[form('dev', 'x', 'srv/app'), FOLDER_NOT_ALLOWED]
		];
		for (const [f, want] of cases) expect(accessFormError(f), JSON.stringify(f)).toBe(want);
	});
});

describe('accessScript', () => {
	it('lays out the six lines with their tabs and line breaks', () => {
		const script = accessScript({ name: 'dev_equipo', password: 'pw', folder: '/srv/app' });
		expect(script).toBe(
			'\n\t\t\t\tsudo useradd -m dev_equipo || echo "El usuario ya existe";' +
				'\n\t\t\t\techo "ZGV2X2VxdWlwbzpwdw==" | base64 --decode | sudo chpasswd;' +
				"\n\t\t\t\tsudo mkdir -p '/srv/app';" +
				"\n\t\t\t\tsudo chown -R dev_equipo:dev_equipo '/srv/app';" +
				"\n\t\t\t\tsudo ln -sfn '/srv/app' /home/dev_equipo/CarpetaAsignada;" +
				'\n\t\t\t\techo "OK"' +
				'\n\t\t\t'
		);
	});

	it('hands the shell the folder as one word and chpasswd the untrimmed password', () => {
		const out = recordSudo(accessScript({ name: ' web-01$ ', password: " p'a $x ñ:\" ", folder: " /srv/it's data " }));
		expect(out).toBe(
			'[useradd][-m][web-01$]\n' +
				'[chpasswd]\n' +
				"web-01$: p'a $x ñ:\" \n" +
				"[mkdir][-p][/srv/it's data]\n" +
				"[chown][-R][web-01$:web-01$][/srv/it's data]\n" +
				"[ln][-sfn][/srv/it's data][/home/web-01$/CarpetaAsignada]\n" +
				'OK\n'
		);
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
	function deps(answer: string | { reject: string }) {
		const log: string[] = [];
		return {
			log,
			run: async (c: string) => {
				log.push(c.includes('useradd') ? 'run script' : `run ${c}`);
				if (typeof answer !== 'string') throw answer.reject;
				return answer;
			},
			toast: { success: (m: string) => log.push(`success ${m}`), error: (m: string) => log.push(`error ${m}`) }
		};
	}
	const form = { name: 'dev_equipo', password: 'pw', folder: '/srv/app' };

	it('report a creation by the OK the script prints last', async () => {
		const cases: [string | { reject: string }, boolean, string][] = [
			['El usuario ya existe\nOK\n', true, 'success Acceso creado con éxito para dev_equipo.'],
			['OK\n', true, 'success Acceso creado con éxito para dev_equipo.'],
			['useradd: Permission denied.\n', false, 'error Hubo un problema al crear el acceso.'],
			[{ reject: 'Authentication failed' }, false, 'error Error de seguridad al crear usuario: Authentication failed']
		];
		for (const [answer, ok, toast] of cases) {
			const d = deps(answer);
			expect(await createAccess(form, d)).toBe(ok);
			expect(d.log).toEqual(['run script', toast]);
		}
	});

	it('keep the old list when it cannot be read, and report deletions', async () => {
		const ok = deps('alice\nbob\n');
		expect(await loadUserList(['old'], ok)).toEqual(['alice', 'bob']);
		const bad = deps({ reject: 'Connection lost' });
		expect(await loadUserList(['old'], bad)).toEqual(['old']);
		expect(bad.log.at(-1)).toBe('error Error leyendo usuarios: Connection lost');

		const del = deps('');
		expect(await deleteAccess('bob', del)).toBe(true);
		expect(del.log).toEqual([`run ${deleteUserCommand('bob')}`, 'success Usuario bob eliminado correctamente.']);
		const delBad = deps({ reject: 'timeout' });
		expect(await deleteAccess('bob', delBad)).toBe(false);
		expect(delBad.log.at(-1)).toBe('error Error al eliminar bob: timeout');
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
