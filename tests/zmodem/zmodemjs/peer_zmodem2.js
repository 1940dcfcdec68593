#!/usr/bin/env node
// A Zmodem peer made of zmodem2, the library of another family of terminal
// programs: a sender and a receiver as state machines that are fed the
// line's bytes and drained of what they have ready. Command line and exit
// status as peer.js (peer_program.js).
"use strict";

const fs = require("fs");
const { Sender, SenderEvent, Receiver, ReceiverEvent } = require("zmodem2");
const { startPeer, storedPath, batch } = require("./peer_program");

const kLimits =
  "zmodem2 offers a file by name and size only (no date, no count of files to come)\n" +
  "and does not act on a receiver's ZSKIP: the session stalls until the time limit.\n" +
  "It keeps no date it receives and cannot skip an offer: an offer with no usable\n" +
  "name is received and its bytes thrown away.";

// Hands the line's bytes to the machine, moving what it has ready after each
// piece it takes in. zmodem2 stops after each header or subpacket it
// completes and says how far it read, or says 0 when it kept all it was
// given without completing one (a header not yet whole, bytes between
// frames).
function feed(machine, octets, move) {
  let input = octets;
  while (input.length) {
    const taken = machine.feedIncoming(input);
    move();
    if (!taken) return;
    input = input.subarray(taken);
  }
}

// Sends: each file offered in turn, its bytes given as the machine asks for
// them, the session closed after the last one.
function send(peer) {
  const files = batch(peer.args);
  const sender = new Sender(false); // starts on the receiver's ZRINIT
  let current = -1;
  let data = null;

  const next = () => {
    if (current >= 0) peer.say(`sent ${files[current].file} (${data.length} bytes)`);
    if (++current === files.length) {
      sender.finishSession();
      return;
    }
    data = fs.readFileSync(files[current].file);
    sender.startFile(files[current].name, data.length);
  };

  // Moves one round of what the machine has ready; false when it had nothing.
  const move = () => {
    let moved = false;
    for (;;) {
      const out = sender.drainOutgoing();
      if (out.length) peer.writeToPeer(out);
      const request = sender.pollFile();
      if (request) sender.feedFile(data.subarray(request.offset, request.offset + request.len));
      const event = sender.pollEvent();
      if (event === SenderEvent.FileComplete) next();
      if (event === SenderEvent.SessionComplete) peer.finish(0);
      if (!out.length && !request && !event) return moved;
      moved = true;
    }
  };

  next();
  move();
  peer.onInput((octets) => feed(sender, octets, move));
}

// Receives: every offer written to DIR.
function receive(peer) {
  const dir = peer.args[0];
  const receiver = new Receiver();
  let file = null; // { name, fd } of the file being received

  const open = () => {
    const name = receiver.getFileName();
    const target = storedPath(dir, name);
    if (!target) peer.say(`${JSON.stringify(name)} has no usable name: its bytes are dropped`);
    file = { name, fd: target ? fs.openSync(target, "w") : null, size: 0 };
  };
  const close = () => {
    if (file.fd !== null) fs.closeSync(file.fd);
    peer.say(`received ${file.name} (${file.size} bytes)`);
    file = null;
  };
  const store = () => {
    const bytes = receiver.drainFile();
    if (!bytes.length) return false;
    if (!file) throw new Error("zmodem2 gave file data outside a file");
    if (file.fd !== null) fs.writeSync(file.fd, bytes);
    file.size += bytes.length;
    return true;
  };

  const move = () => {
    let moved = false;
    for (;;) {
      const out = receiver.drainOutgoing();
      if (out.length) peer.writeToPeer(out);
      // The data before an event belongs to the file the event follows.
      const stored = store();
      const event = receiver.pollEvent();
      if (event === ReceiverEvent.FileStart) open();
      if (event === ReceiverEvent.FileComplete) close();
      if (event === ReceiverEvent.SessionComplete) peer.finish(0);
      if (!out.length && !stored && !event) return moved;
      moved = true;
    }
  };

  move();
  peer.onInput((octets) => feed(receiver, octets, move));
}

function main() {
  const peer = startPeer("peer_zmodem2.js", kLimits, { canSkip: false });
  if (peer.mode === "send") send(peer);
  else receive(peer);
}

main();
