// The companion plug-in fake (farstead_peer_fake, path from run-e2e.sh),
// started by a test inside its network namespace: it announces itself to the
// desktop's registry and answers control commands.
//   const peer = await startFarsteadFake('e2e-farstead-1');
//   await peer.refuse('clear_sample', 'Busy');   // then peer.allow(...)
//   await peer.telemetry({ bpm: 133.5 });
//   const commands = await peer.commands();       // [{ type, farstead_id, ... }]
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const farsteadFakeAvailable = () => Boolean(process.env.TESSARINE_FARSTEAD_FAKE);

export async function startFarsteadFake(farsteadId, persistentId = `${farsteadId}-persistent`) {
  const child = spawn(process.env.TESSARINE_FARSTEAD_FAKE, [farsteadId, persistentId], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the plug-in fake did not answer')), 15_000);
    waiting.push((answer) => { clearTimeout(timer); resolve(answer); });
  });
  const ready = await next();
  if (!ready.ready) throw new Error('the desktop never acknowledged the plug-in fake');
  const order = async (value) => {
    const answer = next();
    child.stdin.write(`${JSON.stringify(value)}\n`);
    return answer;
  };
  return {
    farsteadId,
    refuse: (type, error) => order({ refuse: type, error }),
    allow: (type) => order({ allow: type }),
    telemetry: (fields) => order({ telemetry: fields }),
    commands: async () => (await order({ commands: true })).commands,
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}
