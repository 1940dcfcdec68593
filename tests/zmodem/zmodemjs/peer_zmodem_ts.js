#!/usr/bin/env node
// A Zmodem peer made of zmodem-ts, the TypeScript fork of zmodem.js that
// desktop terminal programs embed: the same interface, so the same peer as
// peer.js on another library (command line: peer_program.js).
"use strict";

require("./peer.js")(require("zmodem-ts"), "peer_zmodem_ts.js");
