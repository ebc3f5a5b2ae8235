// What the switch benchmarks share: arrival times of messages on a session
// bus as dbus-monitor stamps them, and percentiles.
import {spawn} from 'node:child_process';

// Arrival times (ms since the epoch), in order, of the messages on the bus
// at `busAddress` that `rule` matches and whose kind ('sig', 'mc') and
// member are these; by default the notifications between vexlo instances.
export function busTimes(busAddress, {
  rule = "type='signal',interface='com.vexlo.Events'", kind = 'sig', member = 'Notification',
} = {}) {
  const times = [];
  const monitor = spawn('dbus-monitor', ['--address', busAddress, '--profile', rule], {stdio: ['ignore', 'pipe', 'ignore']});
  let rest = '';
  monitor.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const fields = line.split('\t');
      if (fields[0] === kind && fields[7] === member) times.push(Number(fields[1]) * 1000);
    }
  });
  return {times, monitor, stop: () => monitor.kill()};
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
