// What the Zmodem peer programs (peer.js, peer_zmodem_ts.js,
// peer_zmodem2.js) share: the command line, standard output kept for the
// protocol alone, the exit status and the time limit.
//
//   node PEER send FILE...   offer and send each FILE, then close the session
//   node PEER receive [--skip NAME]... [--keep] DIR
//                            accept every offer but those of the NAMEs (which
//                            are skipped, as a web terminal's "skip" does; only
//                            where the library can skip) and write the files
//                            into DIR, over a file of the name that DIR holds
//                            unless --keep skips such an offer (rz's rule)
//
// Exit status: 0 when the session ended normally, 1 when it failed or was
// aborted, 2 for a usage error, 3 when it did not end within the time limit
// (PEER_TIMEOUT seconds, 120 unless set). PEER_DEBUG=1 turns on the
// library's own log where it has one. Everything but protocol bytes goes to
// standard error.
"use strict";

const fs = require("fs");
const path = require("path");

// Standard output carries only the protocol: the libraries' logs and ours go
// to standard error.
console.log = console.info = console.warn = console.debug = console.error;

// Starts a peer program: checks the command line (printing `limits`, what
// the library cannot do, with the usage) and arms the time limit. Returns
// the mode ("send" or "receive"), its arguments, and the means to talk and
// to end.
function startPeer(program, limits = "", { canSkip = true } = {}) {
  const [mode, ...words] = process.argv.slice(2);
  let args = words;
  const skip = new Set();
  let keep = false;
  while (mode === "receive" && canSkip && args.length > 1) {
    if (args[0] === "--keep") {
      keep = true;
      args = args.slice(1);
    } else if (args[0] === "--skip" && args.length > 2) {
      skip.add(args[1]);
      args = args.slice(2);
    } else {
      break;
    }
  }
  const receiveOk = args.length === 1 && !args[0].startsWith("--");
  if (mode === "send" ? args.length < 1 : mode !== "receive" || !receiveOk) {
    const skipping = canSkip ? "[--skip NAME]... [--keep] " : "";
    console.error(`usage: node ${program} send FILE... | node ${program} receive ${skipping}DIR`);
    if (limits) console.error(limits);
    process.exit(2);
  }

  let finished = false;
  const say = (message) => console.error(`${program}: ${message}`);

  // Ends the program once everything written to standard output has gone out.
  const finish = (code, message) => {
    if (finished) return;
    finished = true;
    if (message) say(message);
    process.stdin.pause();
    process.stdout.write(Buffer.alloc(0), () => process.exit(code));
  };

  const limit = Number(process.env.PEER_TIMEOUT || 120);
  setTimeout(() => finish(3, `no end of session within ${limit} s`), limit * 1000).unref();

  // Hands each piece the line delivers to `consume`; an exception there, or
  // the line closing first, ends the session as failed.
  const onInput = (consume) => {
    process.stdin.on("data", (chunk) => {
      if (finished) return;
      try {
        consume(new Uint8Array(chunk));
      } catch (err) {
        finish(1, `${err}`);
      }
    });
    process.stdin.on("end", () => finish(1, "the line closed before the session ended"));
  };

  return {
    mode,
    args,
    skip,
    keep,
    say,
    finish,
    onInput,
    debug: Boolean(process.env.PEER_DEBUG),
    writeToPeer: (octets) => process.stdout.write(Buffer.from(octets)),
  };
}

// The path in DIR an offered name is stored under: only its last part, so
// that nothing lands outside DIR; null for a name with no usable last part.
function storedPath(dir, offeredName) {
  const name = path.basename(String(offeredName));
  if (!name || name === "." || name === "..") return null;
  return path.join(dir, name);
}

// The files to send, each with its size and date, and the bytes of it and
// of the files after it (what an offer announces as still to come).
function batch(files) {
  const entries = files.map((file) => {
    const stat = fs.statSync(file);
    return { file, name: path.basename(file), size: stat.size, mtime: stat.mtime };
  });
  let bytesRemaining = entries.reduce((sum, e) => sum + e.size, 0);
  entries.forEach((entry, i) => {
    entry.filesRemaining = entries.length - i;
    entry.bytesRemaining = bytesRemaining;
    bytesRemaining -= entry.size;
  });
  return entries;
}

module.exports = { startPeer, storedPath, batch };
