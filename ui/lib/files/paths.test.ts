import { describe, expect, it } from 'vitest';
import {
	baseName,
	entryIcon,
	fileExtension,
	formatSize,
	localCanGoUp,
	localChildPath,
	localParent,
	openerFor,
	sftpCanGoUp,
	sftpChildPath,
	sftpParent
} from './paths';

describe('remote paths', () => {
	it('childPath joins with one "/" and keeps "." relative', () => {
		const cases: [string, string, string][] = [
			['.', 'docs', 'docs'],
			['docs', 'sub', 'docs/sub'],
			['/', 'etc', '/etc'],
			['/etc/', 'hosts', '/etc/hosts'],
			['/etc', 'hosts', '/etc/hosts'],
			['.', 'a/b', 'a/b']
		];
		for (const [cur, name, want] of cases) expect(sftpChildPath(cur, name), `${cur} + ${name}`).toBe(want);
	});

	it('goUp keeps relative paths relative and stops at "." and "/"', () => {
		const cases: [string, string | null][] = [
			['.', null],
			['/', null],
			['docs/sub', 'docs'],
			['docs', '/'],
			['/etc', '/'],
			['/etc/', '/'],
			['/var/log/nginx', '/var/log'],
			['//srv//www//', '/srv'],
			['./a', '.']
		];
		for (const [cur, want] of cases) {
			expect(sftpParent(cur), cur).toBe(want);
			expect(sftpCanGoUp(cur), cur).toBe(want !== null);
		}
	});
});

describe('local paths', () => {
	// "/" is the only separator on this platform: a "\\" belongs to the name it is in.
	it('childPath joins with one "/", a "\\" in a name staying part of it', () => {
		const cases: [string, string, string][] = [
			['/', 'tmp', '/tmp'],
			['/home/me', 'a.txt', '/home/me/a.txt'],
			['/home/me/back\\dir', 'inner.txt', '/home/me/back\\dir/inner.txt'],
			['/home/me', 'with\\slash.txt', '/home/me/with\\slash.txt'],
			['a', 'b', 'a/b']
		];
		for (const [cur, name, want] of cases) expect(localChildPath(cur, name), `${cur} + ${name}`).toBe(want);
	});

	it('goUp climbs by "/" to the root, a "\\" in a folder name leaving it whole', () => {
		const cases: [string, string | null, boolean][] = [
			['/', null, false],
			['.', null, true],
			['/home/me', '/home', true],
			['/tmp', '/', true],
			['a', '/', true],
			['a/b', 'a', true],
			['/home/me/back\\dir', '/home/me', true],
			['/home/back\\dir/sub', '/home/back\\dir', true],
			['/srv\\x', '/', true]
		];
		for (const [cur, want, enabled] of cases) {
			expect(localParent(cur), cur).toBe(want);
			expect(localCanGoUp(cur), cur).toBe(enabled);
		}
	});
});

describe('names and sizes', () => {
	it('fileExtension, entryIcon and the opener go by the text after the last dot, lower-cased', () => {
		const cases: [string, string, string, 'viewer' | 'editor'][] = [
			['Archive.TAR.GZ', 'gz', 'file-archive', 'editor'],
			['README', '', 'file-type-corner', 'editor'],
			['.env', 'env', 'settings', 'editor'],
			['clip.mov', 'mov', 'film', 'viewer'],
			['clip.mkv', 'mkv', 'film', 'editor'],
			['favicon.ico', 'ico', 'image', 'editor'],
			['Photo.JPG', 'jpg', 'image', 'viewer'],
			['logo.svg', 'svg', 'image', 'viewer'],
			['data.json', 'json', 'file-braces', 'editor'],
			['dump.sqlite', 'sqlite', 'database', 'editor'],
			['run.zsh', 'zsh', 'file-terminal', 'editor'],
			['App.svelte', 'svelte', 'file-code', 'editor'],
			['notes.md', 'md', 'file-text', 'editor'],
			['trailing.', '', 'file-type-corner', 'editor'],
			['a.weird', 'weird', 'file-type-corner', 'editor']
		];
		for (const [name, ext, icon, opener] of cases) {
			expect(fileExtension(name), name).toBe(ext);
			expect(entryIcon({ name, is_dir: false }), name).toBe(icon);
			expect(openerFor(ext), name).toBe(opener);
		}
		expect(entryIcon({ name: 'photos.png', is_dir: true })).toBe('folder');
	});

	it('formatSize uses one decimal without a trailing ".0" and ends at GB', () => {
		const cases: [number, string][] = [
			[0, '0 B'],
			[1, '1 B'],
			[1023, '1023 B'],
			[1024, '1 KB'],
			[1536, '1.5 KB'],
			[1_048_575, '1024 KB'],
			[1_048_576, '1 MB'],
			[1_073_741_823, '1024 MB'],
			[1_073_741_824, '1 GB'],
			[1_099_511_627_776, '1024 GB'],
			[5 * 1_099_511_627_776, '5120 GB']
		];
		for (const [size, want] of cases) expect(formatSize(size), String(size)).toBe(want);
	});

	it('baseName takes the last part after "/"', () => {
		expect(['/home/me/a.png', '/home/back\\dir/b.txt', '/home/me/x\\y.txt', 'rel/c', '/trailing/', 'plain'].map(baseName)).toEqual([
			'a.png',
			'b.txt',
			'x\\y.txt',
			'c',
			'trailing',
			'plain'
		]);
	});
});
