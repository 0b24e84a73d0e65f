// Loads the built page in Debian's Chromium with a fake bridge, takes screenshots in
// light and dark at a wide and a narrow size, and checks the layout and the colours;
// then checks the bar with every control showing at widths from 360 px up, and that a
// click survives a redraw asked for between its press and its release.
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

// The bar's controls that must be reachable: shown, or listed in its "more" menu.
const CONTROLS = [
  "apps",
  "settings",
  "help",
  "notice",
  "zoom-reset",
  "invite",
  "language",
  "theme",
  "user",
];
const BAR_WIDTHS = [360, 540, 700, 1280];

// Everything that is wrong with the bar's layout: scrolling, items outside the bar or
// overlapping each other, parts sticking out of their item, texts cut.
function barProblems() {
  const bar = document.querySelector("corvane-bar").shadowRoot.querySelector(".bar");
  const problems = [];
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const name = (el) => el.getAttribute("data-action") ?? el.getAttribute("class") ?? el.tagName;
  const inside = (a, b) =>
    a.left >= b.left - 0.5 &&
    a.right <= b.right + 0.5 &&
    a.top >= b.top - 0.5 &&
    a.bottom <= b.bottom + 0.5;
  if (bar.scrollWidth > bar.clientWidth) {
    problems.push(`the bar scrolls (${bar.scrollWidth} > ${bar.clientWidth})`);
  }
  const barRect = bar.getBoundingClientRect();
  const items = Array.from(bar.children).filter(
    (el) => !el.classList.contains("spacer") && shown(el),
  );
  let previous = null;
  for (const item of items) {
    const r = item.getBoundingClientRect();
    if (!inside(r, barRect)) problems.push(`${name(item)} is outside the bar`);
    if (previous && r.left < previous.rect.right - 0.5) {
      problems.push(`${name(item)} overlaps ${name(previous.item)}`);
    }
    previous = { item, rect: r };
    for (const part of item.querySelectorAll("span, svg, img")) {
      if (shown(part) && !inside(part.getBoundingClientRect(), r)) {
        problems.push(`${name(part)} sticks out of ${name(item)}`);
      }
    }
    for (const el of [item, ...item.querySelectorAll("span")]) {
      if (shown(el) && el.textContent.trim() && el.scrollWidth > el.clientWidth) {
        problems.push(`the text of ${name(el)} is cut ("${el.textContent.trim()}")`);
      }
    }
  }
  const visible = items.flatMap((el) => [el.getAttribute("data-action") ?? name(el)]);
  const badge = bar.querySelector(".badge");
  return { problems, visible, badge: badge && shown(badge) ? badge.textContent : null };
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

    // The bar with every control it has (the page itself never shows the help button
    // beside the unread badge, so the check switches it on) at widths from 360 px up.
    for (const width of BAR_WIDTHS) {
      const label = `bar at ${width} px`;
      const context = await browser.newContext({ viewport: { width, height: 400 } });
      await context.addInitScript({ content: fakeBridge });
      const page = await context.newPage();
      await page.goto(base, { timeout: 15_000 });
      await page.locator(".panel h1").first().waitFor({ timeout: 10_000 });
      await page.locator("corvane-bar [data-action=notice]").waitFor({ state: "attached" });
      await page.evaluate(() => {
        window.__fakeEmit("messaging-unread", 120);
        document.querySelector("corvane-bar").hasHelp = true;
      });
      await page.waitForFunction(() =>
        document.querySelector("corvane-bar").shadowRoot.querySelector(".badge"),
      );
      await page.screenshot({
        path: join(out, `bar-${width}.png`),
        clip: { x: 0, y: 0, width, height: 44 },
      });
      const { problems, visible, badge } = await page.evaluate(barProblems);
      check(
        `${label}: nothing overlaps, sticks out, is cut or scrolls`,
        problems.length === 0,
        problems.join("; "),
      );
      check(`${label}: the unread badge shows 99+`, badge === "99+", `${badge}`);
      check(`${label}: the offline mark shows`, visible.includes("offline"), visible.join(" "));
      let moved = [];
      if (visible.includes("more")) {
        await page.locator("corvane-bar [data-action=more]").click();
        await page.waitForFunction(() => window.__fakePopups.length > 0);
        moved = await page.evaluate(() => window.__fakePopups.at(-1).map((item) => item.id));
      }
      const missing = CONTROLS.filter((c) => !visible.includes(c) && !moved.includes(c));
      check(
        `${label}: every control is shown or in the more menu`,
        missing.length === 0,
        `missing ${missing.join(" ")}`,
      );
      await context.close();
    }

    // A redraw asked for between a press and its release (an unread count arriving) must
    // not swallow the click; the new count shows once the button is released.
    {
      const context = await browser.newContext({ viewport: { width: 1280, height: 400 } });
      await context.addInitScript({ content: fakeBridge });
      const page = await context.newPage();
      await page.goto(base, { timeout: 15_000 });
      const notice = page.locator("corvane-bar [data-action=notice]");
      await notice.waitFor({ timeout: 10_000 });
      const box = await notice.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.evaluate(() => window.__fakeEmit("messaging-unread", 7));
      await page.waitForTimeout(100);
      await page.mouse.up();
      await page.waitForTimeout(100);
      const after = await page.evaluate(() => ({
        installs: window.__fakeCalls.filter((call) => call.command === "install_update").length,
        badge: document.querySelector("corvane-bar").shadowRoot.querySelector(".badge")
          ?.textContent,
      }));
      check(
        "a click pressed before a redraw still acts",
        after.installs === 1,
        `${after.installs} installs`,
      );
      check(
        "the redraw held by the press shows after the release",
        after.badge === "7",
        `${after.badge}`,
      );
      await context.close();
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
