// Loads the built page in Debian's Chromium with a fake bridge, takes screenshots in
// light and dark at a wide and a narrow size, and checks the layout and the colours.
import { existsSync, accessSync, constants } from "node:fs";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { delimiter, dirname, extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { PNG } from "pngjs";
import { builtSizes, SCRIPT_LIMIT } from "./size.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "../../dist");
const out = join(here, "out");

const COLOURS = {
  light: { page: "#f6f7f9", bar: "#ffffff", border: "#e3e6ec" },
  dark: { page: "#14171d", bar: "#1b1f27", border: "#2a303b" },
};
const SIZES = [
  { width: 1280, height: 820 },
  { width: 540, height: 820 },
];

let passed = 0;
let failed = 0;
function check(name, ok, detail = "") {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok" : "not ok"} - ${name}${ok || !detail ? "" : ` (${detail})`}`);
}

function findChromium() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

function serve() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((done) => server.listen(0, "127.0.0.1", () => done(server)));
}

function hex(png, x, y) {
  const i = (png.width * y + x) * 4;
  return "#" + [0, 1, 2].map((k) => png.data[i + k].toString(16).padStart(2, "0")).join("");
}

function near(a, b) {
  const parse = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  const [pa, pb] = [parse(a), parse(b)];
  return pa.every((v, i) => Math.abs(v - pb[i]) <= 2);
}

async function layout(page) {
  return page.evaluate(() => {
    const doc = document.documentElement;
    const bar = document.querySelector("corvane-bar");
    const content = document.querySelector(".content");
    return {
      scrollHeight: doc.scrollHeight,
      clientHeight: doc.clientHeight,
      scrollWidth: doc.scrollWidth,
      clientWidth: doc.clientWidth,
      barHeight: bar?.getBoundingClientRect().height ?? 0,
      scheme: bar?.getAttribute("scheme"),
      contentScrolls: content ? content.scrollHeight > content.clientHeight : false,
    };
  });
}

async function main() {
  if (!existsSync(join(dist, "index.html"))) {
    console.log(`not ok - no built page in ${dist}: run "npm run build" first`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  const executablePath = findChromium();
  if (!executablePath) {
    console.log("not ok - chromium is not on PATH");
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  for (const { file, raw } of builtSizes().filter(({ file }) => file.endsWith(".js"))) {
    check(`${file} is at most ${SCRIPT_LIMIT} bytes`, raw <= SCRIPT_LIMIT, `${raw} bytes`);
  }
  await mkdir(out, { recursive: true });
  const fakeBridge = await readFile(join(here, "fake-bridge.js"), "utf8");
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const args = [
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--no-first-run",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath, headless: true, args, timeout: 30_000 });

  try {
    for (const scheme of ["light", "dark"]) {
      for (const size of SIZES) {
        const label = `${scheme} ${size.width}x${size.height}`;
        const context = await browser.newContext({ viewport: size, colorScheme: scheme });
        await context.addInitScript({ content: fakeBridge });
        const page = await context.newPage();
        const errors = [];
        page.on("pageerror", (error) => errors.push(error.message));
        await page.goto(base, { timeout: 15_000 });
        await page.locator(".panel h1").first().waitFor({ timeout: 10_000 });
        await page.locator("corvane-bar [data-action=notice]").waitFor({ timeout: 10_000 });

        const file = join(out, `${scheme}-${size.width}.png`);
        const shot = await page.screenshot({ path: file });
        const png = PNG.sync.read(shot);
        const l = await layout(page);
        const want = COLOURS[scheme];

        check(
          `${label}: no document scroll bar`,
          l.scrollHeight <= l.clientHeight && l.scrollWidth <= l.clientWidth,
          `scroll ${l.scrollWidth}x${l.scrollHeight}, client ${l.clientWidth}x${l.clientHeight}`,
        );
        check(`${label}: the bar is 44 px high`, l.barHeight === 44, `${l.barHeight}`);
        check(`${label}: the bar's scheme is ${scheme}`, l.scheme === scheme, `${l.scheme}`);
        const pagePixel = hex(png, 4, size.height - 4);
        check(`${label}: page background ${want.page}`, near(pagePixel, want.page), pagePixel);
        const barPixel = hex(png, 4, 20);
        check(`${label}: bar background ${want.bar}`, near(barPixel, want.bar), barPixel);
        const borderPixel = hex(png, 4, 43);
        check(`${label}: bar border ${want.border}`, near(borderPixel, want.border), borderPixel);
        check(`${label}: no script errors`, errors.length === 0, errors.join("; "));
        await context.close();
      }
    }

    // A panel taller than the window scrolls inside the content area, never the document.
    {
      const context = await browser.newContext({ viewport: { width: 540, height: 360 } });
      await context.addInitScript({ content: fakeBridge });
      const page = await context.newPage();
      await page.goto(base, { timeout: 15_000 });
      await page.locator(".panel h1").first().waitFor({ timeout: 10_000 });
      const l = await layout(page);
      check("540x360: the long panel scrolls inside the content area", l.contentScrolls);
      check(
        "540x360: no document scroll bar",
        l.scrollHeight <= l.clientHeight && l.scrollWidth <= l.clientWidth,
        `scroll ${l.scrollWidth}x${l.scrollHeight}, client ${l.clientWidth}x${l.clientHeight}`,
      );
      await context.close();
    }

    // The dark background comes from the style sheet alone, before any script runs.
    {
      const context = await browser.newContext({
        viewport: { width: 640, height: 400 },
        colorScheme: "dark",
        javaScriptEnabled: false,
      });
      const page = await context.newPage();
      await page.goto(base, { timeout: 15_000 });
      const png = PNG.sync.read(await page.screenshot({ path: join(out, "dark-no-script.png") }));
      const pixel = hex(png, 320, 200);
      check("dark without script: background #14171d", near(pixel, COLOURS.dark.page), pixel);
      await context.close();
    }
  } finally {
    await browser.close();
    server.close();
  }

  await writeFile(join(out, "result.txt"), `${passed} passed, ${failed} failed\n`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

// Bounded: a hung browser must not hold the test run.
setTimeout(() => {
  console.log("not ok - the browser check timed out");
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
}, 120_000).unref();

main().catch((error) => {
  console.log(`not ok - ${error?.message ?? error}`);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
