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

// The notifications between vexlo instances on the bus at `busAddress`, as
// {at (ms since the epoch, dbus-monitor's stamp), name ("com.vexlo.ctrlTab")},
// in order: a figure that starts at a release starts at its own signal.
export function notifications(busAddress) {
  const events = [];
  const monitor = spawn('dbus-monitor', ['--address', busAddress, "type='signal',interface='com.vexlo.Events'"],
    {stdio: ['ignore', 'pipe', 'ignore']});
  let rest = '';
  let at;
  monitor.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const stamp = line.match(/^signal time=([0-9.]+) .*member=Notification/);
      if (stamp) {
        at = Number(stamp[1]) * 1000;
        continue;
      }
      const name = at !== undefined && line.match(/^\s+string "(com\.vexlo\.[A-Za-z]+)"/);
      if (name) {
        events.push({at, name: name[1]});
        at = undefined;
      }
    }
  });
  // The first notification called `name` from the `from`th on.
  const first = (name, from) => events.slice(from).find((e) => e.name === name);
  return {events, first, monitor, stop: () => monitor.kill()};
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}
