import { makeIdsUnique, newUuid, readList, writeList, type KeyValueStorage } from '$lib/storage';

export interface CheatsheetItem {
	name: string;
	cmd: string;
}

export interface CheatsheetCategory {
	category: string;
	icon: string;
	color: string;
	items: CheatsheetItem[];
}

const items = (...pairs: [string, string][]): CheatsheetItem[] => pairs.map(([name, cmd]) => ({ name, cmd }));

export const CHEATSHEETS: readonly CheatsheetCategory[] = [
	{
		category: 'PM2 (Node.js)',
		icon: 'terminal',
		color: 'text-green-400',
		items: items(
			['Listar procesos', 'pm2 list'],
			['Ver logs en vivo', 'pm2 logs'],
			['Reiniciar proceso', 'pm2 restart <id>'],
			['Guardar estado actual', 'pm2 save'],
			['Configurar auto-inicio', 'pm2 startup']
		)
	},
	{
		category: 'UFW (Firewall)',
		icon: 'shield',
		color: 'text-red-400',
		items: items(
			['Ver estado', 'sudo ufw status verbose'],
			['Abrir puerto TCP', 'sudo ufw allow 80/tcp'],
			['Cerrar puerto', 'sudo ufw deny 8080'],
			['Recargar reglas', 'sudo ufw reload'],
			['Habilitar UFW', 'sudo ufw enable']
		)
	},
	{
		category: 'Docker Básicos',
		icon: 'container',
		color: 'text-blue-400',
		items: items(
			['Listar contenedores', 'docker ps -a'],
			['Ver logs', 'docker logs -f <id>'],
			['Detener todos', 'docker stop $(docker ps -a -q)'],
			['Limpiar sistema', 'docker system prune -a']
		)
	},
	{
		category: 'Linux Essentials',
		icon: 'file-code',
		color: 'text-orange-400',
		items: items(
			['Buscar archivo', 'find / -name "archivo.txt"'],
			['Ver uso de disco', 'df -h'],
			['Ver tamaño de carpetas', 'du -sh *'],
			['Permisos rápidos', 'chmod 755 archivo.sh']
		)
	},
	{
		category: 'Permisos Linux',
		icon: 'shield',
		color: 'text-red-400',
		items: items(
			['Todo para todos (Peligro)', 'chmod -R 777 /ruta/'],
			['Dueño todo, resto leer', 'chmod -R 755 /ruta/'],
			['Cambiar dueño', 'chown -R usuario:grupo /ruta/'],
			['Hacer ejecutable', 'chmod +x script.sh']
		)
	},
	{
		category: 'Docker Básico',
		icon: 'box',
		color: 'text-blue-400',
		items: items(
			['Ver contenedores', 'docker ps -a'],
			['Ver logs en vivo', 'docker logs -f <id>'],
			['Parar contenedor', 'docker stop <id>'],
			['Borrar todo lo inactivo', 'docker system prune -a']
		)
	},
	{
		category: 'Node.js & NVM',
		icon: 'code',
		color: 'text-green-500',
		items: items(
			['Ver versión de Node', 'node -v'],
			['Instalar versión 20', 'nvm install 20'],
			['Usar versión 20', 'nvm use 20'],
			['Limpiar caché NPM', 'npm cache clean --force']
		)
	},
	{
		category: 'Git Básico',
		icon: 'terminal',
		color: 'text-rose-400',
		items: items(
			['Clonar repo', 'git clone <url>'],
			['Ver estado', 'git status'],
			['Añadir y commitear', 'git add . && git commit -m "msg"'],
			['Subir cambios', 'git push origin main'],
			['Deshacer último commit', 'git reset HEAD~1']
		)
	},
	{
		category: 'Nginx Routing',
		icon: 'shield',
		color: 'text-emerald-400',
		items: items(
			['Testear sintaxis', 'sudo nginx -t'],
			['Recargar configuración', 'sudo nginx -s reload'],
			['Reiniciar Nginx', 'sudo systemctl restart nginx'],
			['Ver logs de errores', 'tail -f /var/log/nginx/error.log']
		)
	},
	{
		category: 'Compresión',
		icon: 'file-code',
		color: 'text-amber-400',
		items: items(
			['Crear .tar.gz', 'tar -czvf archivo.tar.gz carpeta/'],
			['Extraer .tar.gz', 'tar -xzvf archivo.tar.gz'],
			['Extraer .zip', 'unzip archivo.zip'],
			['Crear .zip', 'zip -r archivo.zip carpeta/']
		)
	},
	{
		category: 'SSH & Claves',
		icon: 'book',
		color: 'text-cyan-400',
		items: items(
			['Generar clave RSA', 'ssh-keygen -t rsa -b 4096'],
			['Ver clave pública', 'cat ~/.ssh/id_rsa.pub'],
			['Copiar clave a server', 'ssh-copy-id user@ip'],
			['Reiniciar SSH', 'sudo systemctl restart ssh']
		)
	}
];

export function cheatsheetKey(category: string, index: number): string {
	return `cmd-${category}-${index}`;
}

export interface SecurityGuide {
	image: string;
	tint: string;
	alt: string;
	title: string;
	text: string;
	shown: string;
	copied: string;
	key: string;
}

export const GUIDES: readonly SecurityGuide[] = [
	{
		image: '/images/cyber_firewall.png',
		tint: 'bg-blue-600/30',
		alt: 'Firewall',
		title: 'Arquitectura Firewall (UFW)',
		text: 'El cortafuegos es tu primera línea de defensa. Bloquea todo el tráfico entrante por defecto y solo permite puertos específicos (como el 80 para web o 22 para SSH).',
		shown: 'sudo ufw enable',
		copied: 'sudo ufw enable',
		key: 'cmd-ufw-enable'
	},
	{
		image: '/images/cyber_fail2ban.png',
		tint: 'bg-purple-600/30',
		alt: 'Fail2Ban',
		title: 'Anti Fuerza Bruta (Fail2Ban)',
		text: 'Si un hacker intenta adivinar tu contraseña de SSH múltiples veces, Fail2Ban banea su IP automáticamente modificando las reglas del firewall al vuelo.',
		shown: 'sudo apt install fail2ban',
		copied: 'sudo apt install fail2ban -y',
		key: 'cmd-fail2ban'
	},
	{
		image: '/images/cyber_rootkit.png',
		tint: 'bg-green-600/30',
		alt: 'Rootkit',
		title: 'Auditoría Malware (Rkhunter)',
		text: 'Escanea las entrañas de tu servidor buscando "Rootkits" (virus ocultos diseñados para obtener acceso root) y puertas traseras instaladas por atacantes.',
		shown: 'sudo rkhunter --check',
		copied: 'sudo rkhunter --check',
		key: 'cmd-rkhunter'
	}
];

export interface Snippet {
	id: string;
	name: string;
	code: string;
	date: string;
}

export function snippetsKey(nodeId: string | undefined): string {
	return `tessel_snippets_${nodeId || 'global'}`;
}

export const SNIPPET_INCOMPLETE = 'Completa el nombre y el código del snippet.';

/** One server's snippets, newest first; every change writes the whole list. */
/**
 * One server's snippets, newest first. Every change starts from the stored list, so two docs
 * tabs of one server keep each other's snippets.
 */
export class SnippetBook {
	list: Snippet[];
	private readonly key: string;

	constructor(
		private readonly storage: KeyValueStorage,
		nodeId: string | undefined,
		private readonly now: () => Date = () => new Date()
	) {
		this.key = snippetsKey(nodeId);
		const { list, repaired } = this.read();
		this.list = list;
		// Ids given here must be the ones the next read finds.
		if (repaired) writeList(this.storage, this.key, list);
	}

	private read(): { list: Snippet[]; repaired: boolean } {
		const list = readList<Snippet>(this.storage, this.key, (err) => console.error('Error parsing snippets:', err)).filter(
			(s) => s !== null && typeof s === 'object'
		);
		return { list, repaired: makeIdsUnique(list, newUuid) };
	}

	private change(edit: (current: Snippet[]) => Snippet[]): void {
		this.list = edit(this.read().list);
		writeList(this.storage, this.key, this.list);
	}

	/** Saves name and code as typed; refuses (returns false) when either is blank. */
	add(name: string, code: string): boolean {
		if (!name.trim() || !code.trim()) return false;
		const snippet: Snippet = { id: newUuid(), name, code, date: this.now().toISOString() };
		this.change((list) => [snippet, ...list]);
		return true;
	}

	delete(id: string): void {
		this.change((list) => list.filter((s) => s.id !== id));
	}
}

export const COPY_MARK_MS = 2000;

export interface CopyMarkDeps {
	writeText: (text: string) => Promise<void>;
	onSuccess: () => void;
	onMark: (key: string | null) => void;
}

/**
 * Copies to the clipboard and marks the item for 2000 ms. Each copy's timer clears the
 * mark, whichever item it names by then; a failed write changes nothing on screen.
 */
export function createCopier(deps: CopyMarkDeps) {
	return async function copyToClipboard(text: string, key: string): Promise<boolean> {
		try {
			await deps.writeText(text);
		} catch {
			return false;
		}
		deps.onMark(key);
		deps.onSuccess();
		setTimeout(() => deps.onMark(null), COPY_MARK_MS);
		return true;
	};
}
