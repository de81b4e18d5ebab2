#!/usr/bin/env node
// The npm smpp package's own client, for the submit benchmark: binds as a
// transmitter to 127.0.0.1:PORT and submits COUNT messages of TEXT one after
// the other (each after the previous response), as the C++ client does.
// Prints "submits_per_second N" on stdout.
'use strict';
const path = require('path');
const smpp = require(path.join(__dirname, '..', '..', 'tests', 'peers', 'node_modules', 'smpp'));
const [port, count, text] = [process.argv[2], parseInt(process.argv[3] || '2000'), process.argv[4] || 'x'];
const session = smpp.connect({ url: `smpp://127.0.0.1:${port}` });
session.on('error', (e) => { process.stderr.write(`npm_submit: ${e}\n`); process.exit(1); });
session.bind_transmitter({ system_id: 'bench', password: 'pw', system_type: 'SMPP' }, (bound) => {
  if (bound.command_status !== 0) { process.stderr.write('npm_submit: bind refused\n'); process.exit(1); }
  let left = count;
  const start = process.hrtime.bigint();
  const next = () => {
    if (left-- === 0) {
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      process.stdout.write(`submits_per_second ${(count / seconds).toFixed(0)}\n`);
      session.unbind({}, () => process.exit(0));
      return;
    }
    session.submit_sm({ source_addr: '4179000', destination_addr: '4178000', data_coding: 0, short_message: text },
      (resp) => { if (resp.command_status !== 0) process.exit(1); next(); });
  };
  next();
});
