// zmodem.js over standard input and output: the Zmodem of browser terminals
// and Node programs, as a foreign peer for the end-to-end tests.
//
//   node peer.js receive DIR     takes every file offered into DIR
//   node peer.js send FILE...    sends the files to a receiver, as a terminal
//                                does once it sees the receiver's ZRINIT
//
// Like a terminal it stays silent until it sees ZRQINIT or ZRINIT. Exits 0
// when the session ended normally, 1 on any error (named on standard error).
"use strict";

const fs = require("fs");
const path = require("path");
const Zmodem = require("zmodem.js");

// Standard output is the line: zmodem.js's notes go to standard error.
console.log = console.info = console.warn = console.error;

const [mode, ...args] = process.argv.slice(2);

function fail(why) {
    process.stderr.write(`zmodemjs peer: ${why}\n`);
    process.exit(1);
}

if (mode !== "receive" && mode !== "send") fail("usage: peer.js receive DIR | send FILE...");

async function sendAll(session) {
    for (const file of args) {
        const bytes = fs.readFileSync(file);
        const xfer = await session.send_offer({
            name: path.basename(file),
            size: bytes.length,
            mtime: fs.statSync(file).mtime,
        });
        if (!xfer) continue;  // skipped by the receiver
        for (let at = 0; at < bytes.length; at += 8192)
            xfer.send(bytes.subarray(at, Math.min(at + 8192, bytes.length)));
        await xfer.end();
    }
    await session.close();
}

function receiveAll(session, dir) {
    session.on("offer", (offer) => {
        const name = path.basename(offer.get_details().name);
        offer
            .accept()
            .then((payloads) => {
                const parts = payloads.map((p) => Buffer.from(p));
                fs.writeFileSync(path.join(dir, name), Buffer.concat(parts));
            })
            .catch((e) => fail(`receiving ${name}: ${e}`));
    });
    session.start();
}

const sentry = new Zmodem.Sentry({
    to_terminal() {},
    sender(octets) {
        process.stdout.write(Buffer.from(octets));
    },
    on_retract() {},
    on_detect(detection) {
        const session = detection.confirm();
        session.on("session_end", () => {
            // What is queued for the far end goes out before the exit.
            process.stdout.write("", () => process.exit(0));
        });
        if (session.type === "send") {
            if (mode !== "send") fail("the far end wants to receive");
            sendAll(session).catch((e) => fail(`sending: ${e}`));
        } else {
            if (mode !== "receive") fail("the far end wants to send");
            receiveAll(session, args[0] || ".");
        }
    },
});

process.stdin.on("data", (chunk) => {
    try {
        sentry.consume(Array.from(chunk));
    } catch (e) {
        fail(e && e.message ? e.message : String(e));
    }
});
process.stdin.on("end", () => fail("the line closed before the session ended"));
