#!/usr/bin/env node
// A Zmodem peer made of the zmodem.js library, speaking over standard
// input/output, so that the door's engine can be tested against a second,
// independent implementation (the one web terminals embed).
//
//   node peer.js send FILE...   offer and send each FILE, then close the session
//   node peer.js receive [--skip NAME]... DIR
//                               accept every offer but those of the NAMEs (which
//                               are skipped, as a web terminal's "skip" does) and
//                               write the files into DIR
//
// Exit status: 0 when the session ended normally, 1 when it failed or was
// aborted, 2 for a usage error, 3 when it did not end within the time limit
// (PEER_TIMEOUT seconds, 120 unless set). PEER_DEBUG=1 turns on the
// library's own log. Everything but protocol bytes goes to standard error.
"use strict";

const fs = require("fs");
const path = require("path");

// Standard output carries only the protocol: the library's log and ours go
// to standard error.
console.log = console.info = console.warn = console.debug = console.error;

const Zmodem = require("zmodem.js");

// What the library is handed per send() call; it cuts subpackets itself.
const kChunk = 64 * 1024;

function usage() {
  console.error("usage: node peer.js send FILE... | node peer.js receive [--skip NAME]... DIR");
  process.exit(2);
}

// receive's arguments: the names to skip and the directory.
function receiveArgs(args) {
  const skip = new Set();
  while (args.length > 2 && args[0] === "--skip") {
    skip.add(args[1]);
    args = args.slice(2);
  }
  if (args.length !== 1 || args[0].startsWith("--")) usage();
  return { skip, dir: args[0] };
}

let finished = false;

// Ends the program once everything written to standard output has gone out.
function finish(code, message) {
  if (finished) return;
  finished = true;
  if (message) console.error(`peer.js: ${message}`);
  process.stdin.pause();
  process.stdout.write(Buffer.alloc(0), () => process.exit(code));
}

function writeToPeer(octets) {
  process.stdout.write(Buffer.from(octets));
}

// Receives: one Zmodem session, every offer but those to skip accepted and
// written to dir.
function receive(session, { skip, dir }) {
  session.on("offer", (offer) => {
    const details = offer.get_details();
    // Only the last part of the offered name: nothing lands outside DIR.
    const name = path.basename(String(details.name));
    if (!name || name === "." || name === ".." || skip.has(name)) {
      if (skip.has(name)) console.error(`peer.js: skipped ${name}`);
      offer.skip();
      return;
    }
    const target = path.join(dir, name);
    const fd = fs.openSync(target, "w");
    offer.on("input", (payload) => fs.writeSync(fd, Buffer.from(payload)));
    offer.accept().then(() => {
      fs.closeSync(fd);
      if (details.mtime) fs.utimesSync(target, details.mtime, details.mtime);
      console.error(`peer.js: received ${name} (${fs.statSync(target).size} bytes)`);
    }, (err) => finish(1, `receiving ${name}: ${err}`));
  });
  session.on("session_end", () => finish(0));
  session.start();
}

// Sends one file: the offer, its contents in chunks, then its end.
async function sendOne(session, file, filesRemaining, bytesRemaining) {
  const stat = fs.statSync(file);
  const xfer = await session.send_offer({
    name: path.basename(file),
    size: stat.size,
    mtime: stat.mtime,
    files_remaining: filesRemaining,
    bytes_remaining: bytesRemaining,
  });
  if (!xfer) {
    console.error(`peer.js: ${file} skipped by the receiver`);
    return;
  }
  const data = fs.readFileSync(file);
  let at = 0;
  for (; at + kChunk < data.length; at += kChunk) xfer.send(data.subarray(at, at + kChunk));
  await xfer.end(data.subarray(at));
  console.error(`peer.js: sent ${file} (${data.length} bytes)`);
}

async function send(session, files) {
  let bytesRemaining = files.reduce((sum, f) => sum + fs.statSync(f).size, 0);
  for (let i = 0; i < files.length; ++i) {
    await sendOne(session, files[i], files.length - i, bytesRemaining);
    bytesRemaining -= fs.statSync(files[i]).size;
  }
  await session.close();
  finish(0);
}

function main() {
  const [mode, ...args] = process.argv.slice(2);
  if (mode !== "send" && mode !== "receive") usage();
  if (mode === "send" && args.length < 1) usage();
  const receiving = mode === "receive" ? receiveArgs(args) : null;
  if (process.env.PEER_DEBUG) Zmodem.DEBUG = true;

  const limit = Number(process.env.PEER_TIMEOUT || 120);
  setTimeout(() => finish(3, `no end of session within ${limit} s`), limit * 1000).unref();

  const sentry = new Zmodem.Sentry({
    to_terminal(octets) {
      if (octets.length) console.error(`peer.js: ${octets.length} bytes outside Zmodem`);
    },
    sender: writeToPeer,
    on_detect(detection) {
      const session = detection.confirm();
      const role = session.type;
      if (mode === "receive" && role === "receive") {
        receive(session, receiving);
      } else if (mode === "send" && role === "send") {
        send(session, args).catch((err) => finish(1, `sending: ${err}`));
      } else {
        session.abort();
        finish(1, `the peer wants us to ${role}, not to ${mode}`);
      }
    },
    on_retract() {},
  });

  process.stdin.on("data", (chunk) => {
    if (finished) return;
    try {
      sentry.consume(new Uint8Array(chunk));
    } catch (err) {
      finish(1, `${err}`);
    }
  });
  process.stdin.on("end", () => finish(1, "the line closed before the session ended"));
}

main();
