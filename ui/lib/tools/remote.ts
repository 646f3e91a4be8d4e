// One shell command on the workspace's server, on a connection of its own.
import { invoke } from '$lib/bridge';
import type { NodeRecord } from '$lib/stores/nodes';

export type ServerFields = Pick<NodeRecord, 'ip' | 'port' | 'user' | 'password'>;

export function serverArgs(node: ServerFields) {
	return { host: node.ip, port: Number(node.port), user: node.user, pass: node.password };
}

export function runRemote(node: ServerFields, command: string): Promise<string> {
	return invoke<string>('run_ssh_command', { ...serverArgs(node), command }).catch((err) => {
		console.error(`Error executing ${command}:`, err);
		throw err;
	});
}
