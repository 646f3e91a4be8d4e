// The limited SFTP access manager: the commands it sends and the rules its form follows.
import { failureReason, readExitStatus, readOutput, shellQuote, succeeded, withExitStatus } from '$lib/tools/exit-status';

export { shellQuote };

const LINUX_NAME = /^[a-z_][a-z0-9_-]*[$]?$/;

export function isValidLinuxName(name: string): boolean {
	return LINUX_NAME.test(name);
}

export const LIST_USERS_COMMAND = `awk -F':' '$3 >= 1000 && $1 != "nobody" {print $1}' /etc/passwd`;

export interface AccessForm {
	name: string;
	password: string;
	folder: string;
}

export const emptyAccessForm = (): AccessForm => ({ name: '', password: '', folder: '' });

export const FORM_INCOMPLETE = 'Por favor completa todos los campos.';
export const BAD_NAME = 'El nombre de usuario contiene caracteres inválidos para Linux.';
export const FOLDER_NOT_ALLOWED =
	'Esa carpeta no se puede asignar: elige una carpeta dentro de /srv, de /var/www o de la carpeta personal del usuario (por ejemplo /var/www/html/proyecto).';
export const FOLDER_REFUSED_BY_SERVER =
	'Esa carpeta no se puede asignar: en el servidor es un enlace, pasa por un enlace, no es una carpeta o no se puede comprobar.';
export const accountTaken = (name: string) =>
	`El usuario ${name} ya existe en el servidor y no lo creó este gestor: elige otro nombre.`;
export const CREATE_FAILED = 'Hubo un problema al crear el acceso.';

/** The group every account made here joins: the mark that tells them from the server's own. */
export const MANAGED_GROUP = 'tessel-sftp';

/**
 * The folder as one absolute path without empty, "." or ".." parts and without a final "/"
 * (so that the server can compare it with the folder it really names), or null.
 */
export function normalFolder(folder: string): string | null {
	if (!folder.startsWith('/')) return null;
	const parts = folder.split('/').filter((p) => p !== '');
	if (parts.some((p) => p === '.' || p === '..')) return null;
	return '/' + parts.join('/');
}

/**
 * Whether a folder may be handed to an account. The script gives the account the whole tree,
 * so only places that hold sites and data qualify: a folder inside /srv or /var/www, or inside
 * the account's own home. Everything else (the root, /etc, /var/backups, /opt/x, another
 * account's home...) is the server's or someone else's. The server then checks that the
 * folder really is where the text says (no links on the way), before anything changes.
 */
export function isAssignableFolder(folder: string, account: string): boolean {
	const path = normalFolder(folder);
	if (path === null) return false;
	const parts = path.split('/').slice(1);
	if (parts[0] === 'srv') return parts.length >= 2;
	if (parts[0] === 'var' && parts[1] === 'www') return parts.length >= 3;
	if (parts[0] === 'home' && parts[1] === account) return parts.length >= 3;
	return false;
}

/** The error text for a form that cannot be sent, or null when it can. */
export function accessFormError(form: AccessForm): string | null {
	if (!form.name.trim() || !form.password.trim() || !form.folder.trim()) return FORM_INCOMPLETE;
	if (!isValidLinuxName(form.name)) return BAD_NAME;
	if (!isAssignableFolder(form.folder.trim(), form.name.trim())) return FOLDER_NOT_ALLOWED;
	return null;
}

function base64Utf8(text: string): string {
	let binary = '';
	for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
	return btoa(binary);
}

/** Exit statuses of the creation script for the two refusals it makes before changing anything. */
export const FOLDER_REFUSED_STATUS = 10;
export const ACCOUNT_TAKEN_STATUS = 11;

/**
 * The creation script. The name has passed the name rule, so it is one plain shell word; the
 * folder is quoted; the password travels as Base64 and is decoded on the server for chpasswd.
 *
 * Before it changes anything the script checks, with the login's own rights, that the folder is
 * what its text says: the deepest part of it that exists is a folder whose physical path is that
 * same text (so no part is a link, and the folder rule the page applied to the text holds for
 * the real folder); a part that cannot be looked at counts as a refusal. Then that the account
 * is new, or one this script made (a member of MANAGED_GROUP); the server's own accounts, root
 * and the administrator's login among them, are refused. Every later step stops the script
 * when it fails, and "OK" is printed only at the end.
 */
export function accessScript(form: AccessForm): string {
	const name = form.name.trim();
	const folder = shellQuote(normalFolder(form.folder.trim()) ?? form.folder.trim());
	const b64 = base64Utf8(`${name}:${form.password}`);
	const lines = [
		`f=${folder}; p="$f"`,
		`while [ ! -e "$p" ] && [ ! -L "$p" ]; do p="\${p%/*}"; p="\${p:-/}"; done`,
		`[ "$(cd -P "$p" 2>/dev/null && pwd -P)" = "$p" ] || exit ${FOLDER_REFUSED_STATUS}`,
		`if id -u ${name} >/dev/null 2>&1; then`,
		`\tcase " $(id -Gn ${name}) " in *" ${MANAGED_GROUP} "*) ;; *) exit ${ACCOUNT_TAKEN_STATUS} ;; esac`,
		`else`,
		`\tsudo groupadd -f -r ${MANAGED_GROUP} && sudo useradd -m -G ${MANAGED_GROUP} ${name} || exit 1`,
		`fi`,
		`echo "${b64}" | base64 --decode | sudo chpasswd || exit 1`,
		`sudo mkdir -p ${folder} || exit 1`,
		`sudo chown -R ${name}:${name} ${folder} || exit 1`,
		`sudo ln -sfn ${folder} /home/${name}/CarpetaAsignada || exit 1`,
		`echo "OK"`
	];
	return lines.map((l) => `\n\t\t\t\t${l}`).join('') + '\n\t\t\t';
}

export function deleteUserCommand(name: string): string {
	const q = shellQuote(name);
	return `sudo userdel -r ${q} 2>/dev/null || sudo userdel ${q}`;
}

/** The account names of the listing, one a line, blank lines left out. */
export function parseUsers(text: string): string[] {
	return String(text)
		.trim()
		.split('\n')
		.filter((l) => l.trim() !== '');
}

/** A folder inside the current one. */
export function childPath(current: string, name: string): string {
	return current === '/' ? `/${name}` : `${current}/${name}`;
}

/** The folder above: the text before the last "/", or "/" when that is empty. */
export function parentPath(current: string): string {
	const up = current.slice(0, Math.max(0, current.lastIndexOf('/')));
	return up === '' ? '/' : up;
}

export interface DirEntry {
	name: string;
	is_dir: boolean;
	size: number;
}

export function foldersOf(entries: readonly DirEntry[]): DirEntry[] {
	return entries.filter((e) => e.is_dir).sort((a, b) => a.name.localeCompare(b.name));
}

export interface AccessDeps {
	run: (command: string) => Promise<string>;
	toast: { success(m: string): void; error(m: string): void };
}

/** The server's ordinary accounts; on a failure the toast and the list it had. */
export async function loadUserList(previous: string[], { run, toast }: AccessDeps): Promise<string[]> {
	try {
		return parseUsers(await readOutput(run(withExitStatus(LIST_USERS_COMMAND))));
	} catch (err) {
		toast.error(`Error leyendo usuarios: ${err}`);
		return previous;
	}
}

/** Sends the creation script; answers whether the account was created (or made again). */
export async function createAccess(form: AccessForm, { run, toast }: AccessDeps): Promise<boolean> {
	const name = form.name.trim();
	try {
		const outcome = readExitStatus(await run(withExitStatus(accessScript(form))));
		if (succeeded(outcome) && /(^|\n)OK\n?$/.test(outcome.output)) {
			toast.success(`Acceso creado con éxito para ${name}.`);
			return true;
		}
		if (outcome.status === FOLDER_REFUSED_STATUS) toast.error(FOLDER_REFUSED_BY_SERVER);
		else if (outcome.status === ACCOUNT_TAKEN_STATUS) toast.error(accountTaken(name));
		else toast.error(`${CREATE_FAILED} ${failureReason(outcome)}`);
	} catch (err) {
		toast.error(`Error de seguridad al crear usuario: ${err}`);
	}
	return false;
}

/** Removes an account and its home; answers whether the server did. */
export async function deleteAccess(name: string, { run, toast }: AccessDeps): Promise<boolean> {
	try {
		const outcome = readExitStatus(await run(withExitStatus(deleteUserCommand(name))));
		if (succeeded(outcome)) {
			toast.success(`Usuario ${name} eliminado correctamente.`);
			return true;
		}
		toast.error(`Error al eliminar ${name}: ${failureReason(outcome)}`);
	} catch (err) {
		toast.error(`Error al eliminar ${name}: ${err}`);
	}
	return false;
}

export const deleteQuestion = (name: string) => `¿Estás seguro de ELIMINAR el acceso de ${name}?`;
