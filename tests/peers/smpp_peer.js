#!/usr/bin/env node
// SMPP server for the client's tests, on the npm package "smpp" (installed
// beside this script by `npm ci` in tests/peers). Binds 127.0.0.1 on a free
// port, prints the port on its first stdout line, and exits when its stdin
// closes or after --lifetime seconds. Scripted by options (see usage()).
// With --record FILE every PDU it receives is appended to FILE as one JSON
// line: {"conn", "command", "seq", "status", "fields", "raw"}; "fields" is
// what the package decoded (buffers as hex), "raw" the PDU's bytes as hex.
// The package mis-decodes data codings 0xF0 to 0xF3, so tests check "raw"
// for those.
'use strict';
const fs = require('fs');
const path = require('path');
let smpp;
try {
  smpp = require(path.join(__dirname, 'node_modules', 'smpp'));
} catch (e) {
  process.stderr.write('smpp_peer: npm package smpp missing; run npm ci in tests/peers\n');
  process.exit(2);
}

function usage() {
  return [
    'usage: smpp_peer.js [options]',
    '  --record FILE            append what arrives to FILE, one JSON line per PDU',
    '  --lifetime SECONDS       exit after this long (default 120)',
    '  --bind-status N          command_status of the bind_transmitter, bind_receiver and',
    '                           bind_transceiver responses (default 0)',
    '  --submit-status N,N,...  status of the 1st, 2nd, ... submit_sm_resp; the last repeats (default 0)',
    '  --query-status N         status of query_sm_resp (default 0)',
    '  --query-state N          message_state of query_sm_resp (default 2)',
    '  --query-error N          error_code of query_sm_resp (default 0)',
    '  --final-date TEXT        final_date of query_sm_resp (default 261227181000004+)',
    '  --unbind-status N        status of unbind_resp (default 0)',
    '  --enquire-link           before each submit_sm_resp and query_sm_resp, send an enquire_link',
    '                           and answer only once its response has come',
    '  --deliver-sm             send a deliver_sm before each submit_sm_resp',
    '  --drop-on-submit N       close the connection, unanswered, when the N-th submit_sm arrives',
    '                           (counted over all connections)',
    '  --silent-on-submit N     never answer the N-th submit_sm (counted over all connections)',
    '  --chatter-ms MS          while a submit_sm goes unanswered, send an enquire_link every MS ms',
    '  --silent-on-query N      never answer the N-th query_sm (counted over all connections)',
    '  --unbind-on-submit N     answer the N-th submit_sm with an unbind of our own and close the',
    '                           connection once the unbind_resp has come',
  ].join('\n');
}

const opts = {
  record: null, lifetime: 120, bindStatus: 0, submitStatus: [0], queryStatus: 0, queryState: 2,
  queryError: 0, finalDate: '261227181000004+', unbindStatus: 0, enquireLink: false, deliverSm: false,
  dropOnSubmit: 0, silentOnSubmit: 0, unbindOnSubmit: 0, silentOnQuery: 0, chatterMs: 0,
};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  const a = argv[i];
  const next = () => {
    if (i + 1 >= argv.length) { process.stderr.write(`smpp_peer: ${a} needs a value\n${usage()}\n`); process.exit(2); }
    return argv[++i];
  };
  const num = () => { const v = parseInt(next()); if (Number.isNaN(v)) { process.stderr.write(`smpp_peer: ${a} needs a number\n`); process.exit(2); } return v; };
  switch (a) {
    case '--record': opts.record = next(); break;
    case '--lifetime': opts.lifetime = num(); break;
    case '--bind-status': opts.bindStatus = num(); break;
    case '--submit-status': opts.submitStatus = next().split(',').map((s) => parseInt(s)); break;
    case '--query-status': opts.queryStatus = num(); break;
    case '--query-state': opts.queryState = num(); break;
    case '--query-error': opts.queryError = num(); break;
    case '--final-date': opts.finalDate = next(); break;
    case '--unbind-status': opts.unbindStatus = num(); break;
    case '--enquire-link': opts.enquireLink = true; break;
    case '--deliver-sm': opts.deliverSm = true; break;
    case '--drop-on-submit': opts.dropOnSubmit = num(); break;
    case '--silent-on-submit': opts.silentOnSubmit = num(); break;
    case '--chatter-ms': opts.chatterMs = num(); break;
    case '--silent-on-query': opts.silentOnQuery = num(); break;
    case '--unbind-on-submit': opts.unbindOnSubmit = num(); break;
    case '--help': process.stdout.write(usage() + '\n'); process.exit(0); break;
    default: process.stderr.write(`smpp_peer: unknown option ${a}\n${usage()}\n`); process.exit(2);
  }
}

function toJson(value) {
  return JSON.stringify(value, function (key, v) {
    if (v && v.type === 'Buffer' && Array.isArray(v.data)) return Buffer.from(v.data).toString('hex');
    return v;
  });
}

function record(entry) {
  if (opts.record) fs.appendFileSync(opts.record, toJson(entry) + '\n');
}

let connections = 0;
let submits = 0;
let queries = 0;
let messageIds = 0;

const server = smpp.createServer(function (session) {
  const conn = ++connections;
  // Decoded PDUs and raw frames arrive in the same order; each line pairs
  // the n-th of one with the n-th of the other.
  const decoded = [];
  const raw = [];
  let pending = Buffer.alloc(0);
  const flush = () => {
    while (decoded.length && raw.length) {
      const pdu = decoded.shift();
      const fields = {};
      for (const k of Object.keys(pdu)) {
        if (['command', 'command_id', 'command_length', 'command_status', 'sequence_number'].includes(k)) continue;
        if (typeof pdu[k] === 'function') continue;
        fields[k] = pdu[k];
      }
      record({ conn, command: pdu.command, seq: pdu.sequence_number, status: pdu.command_status, fields,
        raw: raw.shift().toString('hex') });
    }
  };
  session.socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4) {
      const len = pending.readUInt32BE(0);
      if (len < 16 || pending.length < len) break;
      raw.push(pending.subarray(0, len));
      pending = pending.subarray(len);
    }
    flush();
  });
  const seen = (pdu) => { decoded.push(pdu); flush(); };
  session.on('pdu', seen);
  session.on('unknown', seen);
  session.on('error', () => {});

  // Answers after the current data event, so that its raw frame is recorded
  // before the client can see the response.
  const answer = (pdu, fields) => setImmediate(() => session.send(pdu.response(fields)));
  const beforeAnswer = (done) => {
    if (opts.deliverSm) {
      session.deliver_sm({ source_addr: '555', destination_addr: '777', short_message: 'unsolicited' }, () => {});
    }
    if (opts.enquireLink) session.enquire_link({}, () => done());
    else done();
  };

  // A gateway that also takes messages from the SMSC binds as a receiver
  // or a transceiver; all three binds get the same answer.
  for (const bind of ['bind_transmitter', 'bind_receiver', 'bind_transceiver']) {
    session.on(bind, (pdu) => answer(pdu, { command_status: opts.bindStatus }));
  }
  session.on('submit_sm', (pdu) => {
    const n = ++submits;
    if (opts.dropOnSubmit && n === opts.dropOnSubmit) {
      setImmediate(() => session.destroy());
      return;
    }
    if (opts.silentOnSubmit && n === opts.silentOnSubmit) {
      if (opts.chatterMs) {
        const chatter = setInterval(() => { try { session.enquire_link({}, () => {}); } catch (e) {} }, opts.chatterMs);
        session.on('close', () => clearInterval(chatter));
      }
      return;
    }
    if (opts.unbindOnSubmit && n === opts.unbindOnSubmit) {
      setImmediate(() => session.unbind({}, () => session.close()));
      return;
    }
    const list = opts.submitStatus;
    const status = list[Math.min(n, list.length) - 1];
    const fields = { command_status: status };
    if (status === 0) fields.message_id = 'msg-' + ++messageIds;
    setImmediate(() => beforeAnswer(() => session.send(pdu.response(fields))));
  });
  session.on('query_sm', (pdu) => {
    if (opts.silentOnQuery && ++queries === opts.silentOnQuery) return;
    const fields = { command_status: opts.queryStatus };
    if (opts.queryStatus === 0) {
      Object.assign(fields, { message_id: pdu.message_id, final_date: opts.finalDate,
        message_state: opts.queryState, error_code: opts.queryError });
    }
    setImmediate(() => beforeAnswer(() => session.send(pdu.response(fields))));
  });
  session.on('unbind', (pdu) => {
    setImmediate(() => {
      session.send(pdu.response({ command_status: opts.unbindStatus }));
      session.close();
    });
  });
  session.on('enquire_link', (pdu) => answer(pdu));
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(server.address().port + '\n');
});
setTimeout(() => process.exit(0), opts.lifetime * 1000);
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
