// One shell command on the workspace's server, on a connection of its own.
import { invoke } from '$lib/bridge';
import { connectionFields, type ServerFields } from '$lib/files/connection';

export function runRemote(node: ServerFields, command: string): Promise<string> {
	return invoke<string>('run_ssh_command', { ...connectionFields(node), command }).catch((err) => {
		console.error(`Error executing ${command}:`, err);
		throw err;
	});
}
