// Sizes of the built page's files, raw and Brotli-compressed at the highest quality.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

export const SCRIPT_LIMIT = 60_000;

const dist = resolve(dirname(fileURLToPath(import.meta.url)), "../../dist");

export function builtSizes() {
  const files = [
    "index.html",
    ...readdirSync(join(dist, "assets")).map((name) => `assets/${name}`),
  ];
  return files.map((file) => {
    const bytes = readFileSync(join(dist, file));
    const brotli = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY },
    }).length;
    return { file, raw: bytes.length, brotli };
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  console.log("| File | Raw bytes | Brotli bytes |\n|---|---:|---:|");
  for (const { file, raw, brotli } of builtSizes()) {
    console.log(
      `| \`${file.replace(/-[\w-]{8}\./, "-<hash>.")}\` | ${raw.toLocaleString("en")} | ${brotli.toLocaleString("en")} |`,
    );
  }
}
