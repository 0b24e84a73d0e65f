export const barStyle = `
:host {
  display: block;
  height: 44px;
  flex: 0 0 44px;
  position: relative;
  z-index: 50;
  color: var(--cb-fg);
  font-family: system-ui, -apple-system, 'Segoe UI', Ubuntu, Cantarell, sans-serif;
  --cb-bg: #ffffff;
  --cb-fg: #1d2330;
  --cb-dim: #5d6677;
  --cb-border: #e3e6ec;
  --cb-accent: #266397;
  --cb-accent-hover: #1e4f79;
  --cb-soft: rgba(38, 99, 151, 0.1);
  --cb-menu-bg: #ffffff;
  --cb-shadow: 0 8px 24px rgba(20, 30, 50, 0.14);
}
:host([scheme="dark"]) {
  --cb-bg: #1b1f27;
  --cb-fg: #e6e9ef;
  --cb-dim: #9aa3b2;
  --cb-border: #2a303b;
  --cb-accent: #6aa6d8;
  --cb-accent-hover: #8bbbe3;
  --cb-soft: rgba(106, 166, 216, 0.14);
  --cb-menu-bg: #222733;
  --cb-shadow: 0 8px 24px rgba(0, 0, 0, 0.45);
}
* { box-sizing: border-box; }
[hidden] { display: none !important; }
.bar {
  display: flex;
  align-items: center;
  gap: 4px;
  height: 100%;
  padding: 0 8px 0 14px;
  background: var(--cb-bg);
  border-bottom: 1px solid var(--cb-border);
  user-select: none;
  -webkit-user-select: none;
  white-space: nowrap;
  overflow: hidden;
}
.brand {
  display: flex;
  align-items: center;
  gap: 8px;
  margin-right: 10px;
  font-weight: 700;
  font-size: 0.98rem;
  letter-spacing: 0.01em;
  flex: none;
}
.mark {
  display: grid;
  place-items: center;
  width: 20px;
  height: 20px;
  border-radius: 6px;
  background: linear-gradient(135deg, var(--cb-accent), #4fa3c7);
}
.mark path { fill: none; stroke: #ffffff; stroke-width: 4.5; stroke-linecap: round; }
.wordmark { display: block; height: 17.8px; width: auto; }
.wordmark path { fill: none; stroke: currentColor; stroke-width: 2.4; stroke-linecap: round; stroke-linejoin: round; }
.spacer { flex: 1 1 auto; min-width: 0; }
button {
  display: inline-flex;
  align-items: center;
  gap: 6px;
  height: 32px;
  padding: 0 8px;
  border: 0;
  border-radius: 8px;
  background: transparent;
  color: inherit;
  font: inherit;
  cursor: pointer;
  flex: none;
}
button:hover, button[aria-expanded="true"] { background: var(--cb-soft); }
button:focus-visible { outline: 2px solid var(--cb-accent); outline-offset: 1px; }
.switcher { font-weight: 600; font-size: 0.93rem; }
.tool { color: var(--cb-dim); font-size: 0.8rem; font-weight: 600; }
.tool:hover { color: var(--cb-fg); }
.icon {
  width: 18px;
  height: 18px;
  flex: none;
  fill: none;
  stroke: currentColor;
  stroke-width: 1.7;
  stroke-linecap: round;
  stroke-linejoin: round;
}
.icon .solid { fill: currentColor; stroke: none; }
.chevron {
  width: 14px;
  height: 14px;
  flex: none;
  fill: none;
  stroke: var(--cb-dim);
  stroke-width: 2;
  stroke-linecap: round;
  stroke-linejoin: round;
}
.badge {
  min-width: 20px;
  padding: 1px 6px;
  border-radius: 999px;
  background: var(--cb-accent);
  color: #ffffff;
  font-size: 0.72rem;
  font-weight: 700;
  text-align: center;
  flex: none;
}
.invite {
  height: 30px;
  margin: 0 4px;
  padding: 0 14px;
  border-radius: 8px;
  background: var(--cb-accent);
  color: #ffffff;
  font-size: 0.85rem;
  font-weight: 600;
}
.invite:hover { background: var(--cb-accent-hover); }
.notice {
  height: 28px;
  margin: 0 4px;
  padding: 0 12px;
  border: 1px solid var(--cb-accent);
  border-radius: 999px;
  background: var(--cb-soft);
  color: var(--cb-accent);
  font-size: 0.82rem;
  font-weight: 600;
}
.notice:hover { background: var(--cb-accent); color: #ffffff; }
.offline {
  padding: 2px 8px;
  border-radius: 999px;
  background: var(--cb-soft);
  color: var(--cb-dim);
  font-size: 0.78rem;
  font-weight: 600;
  flex: none;
}
.avatar {
  display: grid;
  place-items: center;
  width: 28px;
  height: 28px;
  border-radius: 50%;
  overflow: hidden;
  background: linear-gradient(135deg, var(--cb-accent), #4fa3c7);
  color: #ffffff;
  font-size: 0.78rem;
  font-weight: 700;
}
.avatar img { width: 100%; height: 100%; object-fit: cover; }
.menu {
  position: fixed;
  z-index: 1000;
  min-width: 200px;
  max-width: 320px;
  padding: 6px;
  border-radius: 12px;
  border: 1px solid var(--cb-border);
  background: var(--cb-menu-bg);
  box-shadow: var(--cb-shadow);
  font-size: 0.9rem;
}
.entry {
  display: flex;
  width: 100%;
  height: auto;
  gap: 8px;
  padding: 7px 10px;
  border-radius: 7px;
  text-align: left;
}
.entry:hover, .entry:focus { background: var(--cb-soft); }
.entry:disabled { color: var(--cb-dim); background: transparent; cursor: default; }
.entry .label { overflow: hidden; text-overflow: ellipsis; }
.tick { width: 14px; flex: none; color: var(--cb-accent); font-weight: 700; }
.sep { height: 1px; margin: 5px 4px; background: var(--cb-border); }
@media (max-width: 559.98px) {
  .wordmark, .tool .text, .switcher .name { display: none; }
}
/* Set by the bar itself while its items would not fit otherwise. */
.bar.plain .wordmark, .bar.narrow .tool .text, .bar.narrow .switcher .name { display: none; }
.bar.compact { gap: 2px; padding: 0 4px 0 8px; }
.bar.compact .brand { margin-right: 4px; }
.bar.compact button { padding: 0 5px; }
.bar.compact .invite { margin: 0; padding: 0 10px; }
.bar.compact .notice { margin: 0; padding: 0 8px; }
.bar.compact .offline { padding: 2px 6px; }
`;
