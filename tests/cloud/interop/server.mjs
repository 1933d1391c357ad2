// Starts the real `vantor-cloud serve` on a free loopback port with a fresh data folder.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export async function startServer() {
  const exe = process.env.VANTOR_CLOUD_EXE;
  if (!exe) throw new Error('VANTOR_CLOUD_EXE is not set');
  const data = mkdtempSync(join(tmpdir(), 'vantor-cloud-interop-'));
  const child = spawn(exe, ['serve', '--database-only', '--port', '0', '--data', data], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`vantor-cloud exited with ${code}`)));
  });
  return {
    address,
    host: address.split(':')[0],
    port: Number(address.split(':')[1]),
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// Collects values (snapshots) as they come; `nth(n)` waits for the n-th (1-based).
export function collector(ms = 5000) {
  const items = [];
  let waiters = [];
  return {
    items,
    push(value) {
      items.push(value);
      waiters = waiters.filter((check) => !check());
    },
    nth(n) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`timed out waiting for value ${n}`)), ms);
        const check = () => {
          if (items.length < n) return false;
          clearTimeout(timer);
          resolve(items[n - 1]);
          return true;
        };
        if (!check()) waiters.push(check);
      });
    },
  };
}
