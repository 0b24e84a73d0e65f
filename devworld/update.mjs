// The update server stand-in: the manifest at /desktop/latest.json and the
// packages it names, signed in minisign's format with the devworld key
// (keys/update-signing-key.pem, whose public half is keys/...pub and the dev
// profile's update key).
//
// Packages are the files "corvane-<version>.tar.gz" of the folder that
// DEVWORLD_UPDATES names (default: devworld/updates); the newest one is
// offered. Without one, the manifest offers the running release, 0.1.0, so a
// check finds nothing newer. A file "flip-byte" in that folder makes the
// server change one byte of every package it sends after signing it, as a
// tampered mirror would.
import { createHash, createPrivateKey, createPublicKey, sign } from "node:crypto";
import { readFile, readdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));
const keyFile = join(root, "keys", "update-signing-key.pem");
const pubFile = join(root, "keys", "update-signing-key.pub");

export const UPDATE_PORT = 18404;
export const BASE_VERSION = "0.1.0";

function packagesDir() {
  return process.env.DEVWORLD_UPDATES || join(root, "updates");
}

// [major, minor, patch] of a plain release version, or null.
function versionParts(text) {
  const m = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/.exec(text);
  return m ? m.slice(1).map(Number) : null;
}

function newer(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
}

async function newestPackage() {
  let names;
  try {
    names = await readdir(packagesDir());
  } catch {
    return null;
  }
  let best = null;
  for (const name of names) {
    const m = /^corvane-(.+)\.tar\.gz$/.exec(name);
    const parts = m && versionParts(m[1]);
    if (parts && (!best || newer(parts, best.parts))) best = { name, version: m[1], parts };
  }
  return best;
}

let signer = null;
async function loadSigner() {
  if (signer) return signer;
  const key = createPrivateKey(await readFile(keyFile));
  const pubLine = (await readFile(pubFile, "utf8")).split("\n")[1];
  const pub = Buffer.from(pubLine, "base64");
  // The key line is "Ed", the 8-byte key id, then the 32-byte public key.
  const raw = createPublicKey(key).export({ format: "der", type: "spki" }).subarray(-32);
  if (pub.length !== 42 || !raw.equals(pub.subarray(10))) {
    throw new Error("the devworld signing key does not match its .pub file");
  }
  signer = { key, keyId: pub.subarray(2, 10) };
  return signer;
}

// The text of a ".minisig" file for `data` (prehashed form).
export async function minisign(data, fileName) {
  const { key, keyId } = await loadSigner();
  const digest = createHash("blake2b512").update(data).digest();
  const signature = sign(null, digest, key);
  const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${fileName}\thashed`;
  const global = sign(null, Buffer.concat([signature, Buffer.from(trusted)]), key);
  return (
    "untrusted comment: signature from the devworld update key\n" +
    Buffer.concat([Buffer.from("ED"), keyId, signature]).toString("base64") +
    "\n" +
    `trusted comment: ${trusted}\n` +
    global.toString("base64") +
    "\n"
  );
}

async function flipping() {
  try {
    return (await stat(join(packagesDir(), "flip-byte"))).isFile();
  } catch {
    return false;
  }
}

export async function handleUpdate(req, res, port) {
  const { pathname } = new URL(req.url ?? "/", "http://127.0.0.1");
  const json = (status, body) =>
    res
      .writeHead(status, { "Content-Type": "application/json", "Cache-Control": "no-store" })
      .end(JSON.stringify(body));
  if (pathname === "/desktop/latest.json") {
    const pkg = await newestPackage();
    const pub_date = new Date().toISOString();
    if (!pkg) return json(200, { version: BASE_VERSION, notes: "devworld", pub_date });
    const data = await readFile(join(packagesDir(), pkg.name));
    const signature = Buffer.from(await minisign(data, pkg.name)).toString("base64");
    return json(200, {
      version: pkg.version,
      notes: "devworld",
      pub_date,
      platforms: {
        "linux-x86_64": { url: `http://127.0.0.1:${port}/desktop/${pkg.name}`, signature },
      },
    });
  }
  const m = /^\/desktop\/(corvane-[0-9.]+\.tar\.gz)$/.exec(pathname);
  if (m) {
    let data;
    try {
      data = await readFile(join(packagesDir(), m[1]));
    } catch {
      return json(404, { error: "no such package" });
    }
    if (data.length > 0 && (await flipping())) data[data.length >> 1] ^= 0x01;
    res.writeHead(200, {
      "Content-Type": "application/octet-stream",
      "Content-Length": data.length,
      "Cache-Control": "no-store",
    });
    return res.end(req.method === "HEAD" ? undefined : data);
  }
  return json(404, { error: "not found" });
}
