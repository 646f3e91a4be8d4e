import type { NodeRecord } from '$lib/stores/nodes';

/** What a server record needs to be reached. */
export type ServerFields = Pick<NodeRecord, 'ip' | 'port' | 'user' | 'password'>;

export type ConnectionFields = { host: string; port: number; user: string; pass: string };

/** The fields every remote command carries; the port goes as a number. */
export function connectionFields(node: ServerFields): ConnectionFields {
	return { host: node.ip, port: Number(node.port), user: node.user, pass: node.password };
}
