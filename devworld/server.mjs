// Local stand-ins for the deployment's sites, on 127.0.0.1 at the dev
// profile's ports: `node devworld/server.mjs`. The sites use Node's standard
// library only; the account server (account.mjs) is built on oidc-provider.
// Each site serves its folder; a path without a file extension that names no
// file gets the site's index.html, so a page moved with history.pushState
// survives a reload.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { UPDATE_PORT, handleUpdate } from "./update.mjs";

const root = fileURLToPath(new URL(".", import.meta.url));

export const SITES = [
  { name: "messaging", port: 18402, folder: join(root, "messaging") },
  { name: "viewer", port: 18403, folder: join(root, "viewer") },
  { name: "update", port: UPDATE_PORT, handler: handleUpdate },
];

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

// Resolves a request path inside `folder`; null for anything that would
// leave it.
function inside(folder, pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes("\0")) return null;
  const path = normalize(join(folder, decoded));
  return path === folder || path.startsWith(folder + sep) ? path : null;
}

export function serve(site, { log = true } = {}) {
  const shared = join(root, "shared");
  const server = createServer(async (req, res) => {
    if (req.method !== "GET" && req.method !== "HEAD") {
      res.writeHead(405, { Allow: "GET, HEAD" }).end();
      return;
    }
    if (site.handler) {
      try {
        await site.handler(req, res, site.port);
      } catch (e) {
        res.writeHead(500, { "Content-Type": "text/plain; charset=utf-8" }).end(`${e}\n`);
      }
      return;
    }
    const { pathname } = new URL(req.url ?? "/", "http://127.0.0.1");
    if (pathname === "/favicon.ico") {
      res.writeHead(204).end();
      return;
    }
    if (pathname === "/download") {
      // A file named by Content-Disposition rather than by its address.
      const asked = new URL(req.url ?? "/", "http://127.0.0.1").searchParams.get("name") ?? "";
      const name = /^[A-Za-z0-9 ._()-]{1,100}$/.test(asked) ? asked : "sample.txt";
      const body = Buffer.from(`downloaded ${name}\n`);
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Disposition": `attachment; filename="${name}"`,
        "Content-Length": body.length,
        "Cache-Control": "no-store",
      });
      res.end(req.method === "HEAD" ? undefined : body);
      return;
    }
    const base = pathname.startsWith("/shared/") ? shared : site.folder;
    const rest = base === shared ? pathname.slice("/shared".length) : pathname;
    let file = inside(base, rest.endsWith("/") ? rest + "index.html" : rest);
    if (file && !(await isFile(file)) && !extname(file)) file = join(site.folder, "index.html");
    if (!file || !(await isFile(file))) {
      res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" }).end("not found\n");
      return;
    }
    const body = await readFile(file);
    res.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Length": body.length,
      "Cache-Control": "no-store",
    });
    res.end(req.method === "HEAD" ? undefined : body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(site.port, "127.0.0.1", () => {
      if (log) console.log(`devworld: ${site.name} on http://127.0.0.1:${site.port}/`);
      resolve(server);
    });
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === normalize(process.argv[1])) {
  const servers = await Promise.all(SITES.map((site) => serve(site)));
  // The account server needs its npm packages (script/setup installs them).
  const { startAccountServer } = await import("./account.mjs");
  servers.push(await startAccountServer());
  const stop = () => {
    for (const s of servers) s.close();
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
