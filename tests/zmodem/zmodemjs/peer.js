#!/usr/bin/env node
// A Zmodem peer made of the zmodem.js library, speaking over standard
// input/output, so that the door's engine can be tested against a second,
// independent implementation (the one web terminals embed). The command line
// and exit status are those of every peer program (peer_program.js):
//
//   node peer.js send FILE...   offer and send each FILE, then close the session
//   node peer.js receive [--skip NAME]... [--keep] DIR
//                               accept every offer but those of the NAMEs (which
//                               are skipped, as a web terminal's "skip" does) and
//                               write the files into DIR; with --keep an offer of
//                               a name DIR holds is skipped too
//
// zmodem-ts has the same interface, so runSentryPeer serves it as well
// (peer_zmodem_ts.js).
"use strict";

const fs = require("fs");
const path = require("path");
const { startPeer, storedPath, batch } = require("./peer_program");

// What the library is handed per send() call; it cuts subpackets itself.
const kChunk = 64 * 1024;

// Receives: one Zmodem session, every offer but those to skip accepted and
// written to DIR. The library leaves a file of the offered name to the
// program: it is written over from its start, or with --keep kept.
function receive(peer, session, dir) {
  session.on("offer", (offer) => {
    const details = offer.get_details();
    const target = storedPath(dir, details.name);
    const held = target && peer.keep && fs.existsSync(target);
    const skipped = target && (peer.skip.has(path.basename(target)) || held);
    if (!target || skipped) {
      if (skipped) peer.say(`skipped ${path.basename(target)}${held ? ": held already" : ""}`);
      offer.skip();
      return;
    }
    const fd = fs.openSync(target, "w");
    offer.on("input", (payload) => fs.writeSync(fd, Buffer.from(payload)));
    offer.accept().then(() => {
      fs.closeSync(fd);
      if (details.mtime) fs.utimesSync(target, details.mtime, details.mtime);
      peer.say(`received ${details.name} (${fs.statSync(target).size} bytes)`);
    }, (err) => peer.finish(1, `receiving ${details.name}: ${err}`));
  });
  session.on("session_end", () => peer.finish(0));
  session.start();
}

// Sends one file: the offer, its contents in chunks, then its end.
async function sendOne(peer, session, entry) {
  const xfer = await session.send_offer({
    name: entry.name,
    size: entry.size,
    mtime: entry.mtime,
    files_remaining: entry.filesRemaining,
    bytes_remaining: entry.bytesRemaining,
  });
  if (!xfer) {
    peer.say(`${entry.file} skipped by the receiver`);
    return;
  }
  const data = fs.readFileSync(entry.file);
  let at = 0;
  for (; at + kChunk < data.length; at += kChunk) xfer.send(data.subarray(at, at + kChunk));
  await xfer.end(data.subarray(at));
  peer.say(`sent ${entry.file} (${data.length} bytes)`);
}

async function send(peer, session, files) {
  for (const entry of batch(files)) await sendOne(peer, session, entry);
  await session.close();
  peer.finish(0);
}

// Runs a peer on a library with zmodem.js's interface: a Sentry that watches
// the line for the other side's start and hands over a session.
function runSentryPeer(Zmodem, program) {
  const peer = startPeer(program);
  if (peer.debug) Zmodem.DEBUG = true;
  const sentry = new Zmodem.Sentry({
    to_terminal(octets) {
      if (octets.length) peer.say(`${octets.length} bytes outside Zmodem`);
    },
    sender: peer.writeToPeer,
    on_detect(detection) {
      const session = detection.confirm();
      if (peer.debug) session.DEBUG = true;
      const role = session.type;
      if (peer.mode === "receive" && role === "receive") {
        receive(peer, session, peer.args[0]);
      } else if (peer.mode === "send" && role === "send") {
        send(peer, session, peer.args).catch((err) => peer.finish(1, `sending: ${err}`));
      } else {
        session.abort();
        peer.finish(1, `the peer wants us to ${role}, not to ${peer.mode}`);
      }
    },
    on_retract() {},
  });
  peer.onInput((octets) => sentry.consume(octets));
}

module.exports = runSentryPeer;

if (require.main === module) runSentryPeer(require("zmodem.js"), "peer.js");
