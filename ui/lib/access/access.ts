// The limited SFTP access manager: the commands it sends and the rules its form follows.

/** One shell word: the text between single quotes, each quote inside written as '\''. */
export function shellQuote(text: string): string {
	return `'${text.replaceAll("'", `'\\''`)}'`;
}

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
	'Esa carpeta no se puede asignar: elige una carpeta propia (por ejemplo /var/www/html/proyecto), no la raíz, una carpeta del sistema ni la de otro usuario.';

// Handing one of these (or anything inside the system ones) to an account would give it the
// server's own files: the script changes the owner of the whole tree.
const SYSTEM_TREES = ['/bin', '/boot', '/dev', '/etc', '/lib', '/lib32', '/lib64', '/libx32', '/proc', '/root', '/run', '/sbin', '/sys', '/usr'];
const SHARED_PARENTS = ['/home', '/var', '/srv', '/opt', '/mnt', '/media', '/tmp', '/var/www', '/var/lib', '/var/log'];

/**
 * Whether a folder may be handed to an account: an absolute path without "." or ".." parts,
 * outside the system trees, not a shared parent folder itself and not inside another account's
 * home (under /home only the account's own folder).
 */
export function isAssignableFolder(folder: string, account: string): boolean {
	if (!folder.startsWith('/')) return false;
	const parts = folder.split('/').filter((p) => p !== '');
	if (parts.length === 0 || parts.some((p) => p === '.' || p === '..')) return false;
	const path = '/' + parts.join('/');
	if (SYSTEM_TREES.some((t) => path === t || path.startsWith(t + '/'))) return false;
	if (path.startsWith('/var/lib/') || path.startsWith('/var/log/') || path.startsWith('/var/spool/') || path.startsWith('/var/cache/')) return false;
	if (SHARED_PARENTS.includes(path)) return false;
	if (parts[0] === 'home' && parts[1] !== account) return false;
	return true;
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

/**
 * The creation script. The name has passed the name rule, so it is one plain shell word; the
 * folder is quoted; the password travels as Base64 and is decoded on the server for chpasswd.
 */
export function accessScript(form: AccessForm): string {
	const name = form.name.trim();
	const folder = shellQuote(form.folder.trim());
	const b64 = base64Utf8(`${name}:${form.password}`);
	const lines = [
		`sudo useradd -m ${name} || echo "El usuario ya existe";`,
		`echo "${b64}" | base64 --decode | sudo chpasswd;`,
		`sudo mkdir -p ${folder};`,
		`sudo chown -R ${name}:${name} ${folder};`,
		`sudo ln -sfn ${folder} /home/${name}/CarpetaAsignada;`,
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
		return parseUsers(await run(LIST_USERS_COMMAND));
	} catch (err) {
		toast.error(`Error leyendo usuarios: ${err}`);
		return previous;
	}
}

/** Sends the creation script; answers whether the account was reported created. */
export async function createAccess(form: AccessForm, { run, toast }: AccessDeps): Promise<boolean> {
	const name = form.name.trim();
	try {
		const answer = await run(accessScript(form));
		if (String(answer).includes('OK')) {
			toast.success(`Acceso creado con éxito para ${name}.`);
			return true;
		}
		toast.error('Hubo un problema al crear el acceso.');
	} catch (err) {
		toast.error(`Error de seguridad al crear usuario: ${err}`);
	}
	return false;
}

/** Removes an account and its home; answers whether the server took the command. */
export async function deleteAccess(name: string, { run, toast }: AccessDeps): Promise<boolean> {
	try {
		await run(deleteUserCommand(name));
		toast.success(`Usuario ${name} eliminado correctamente.`);
		return true;
	} catch (err) {
		toast.error(`Error al eliminar ${name}: ${err}`);
		return false;
	}
}

export const deleteQuestion = (name: string) => `¿Estás seguro de ELIMINAR el acceso de ${name}?`;
