import { useLayoutEffect, useRef } from "preact/hooks";
import { isFastPolling } from "./media";
import { isSignedIn, isSignedOut, mediaPanelsShow, type Shell, type ShellState } from "./shell";

function MediaPanel({ shell, state }: { shell: Shell; state: ShellState }) {
  const engine = state.engine;
  if (!engine) return null;
  const fast = isFastPolling(state.pending, engine);

  if (!engine.activated && !fast) {
    return (
      <section class="panel" tabIndex={-1}>
        <h1>Media Manager</h1>
        <p>Media Manager keeps your photo and video archive on this computer, sorted by year.</p>
        <ul>
          <li>Brings photos and videos in from folders, phones and cameras.</li>
          <li>
            Uploads them to the Corvane cloud, so Media Viewer shows them on your phones and TVs.
          </li>
          <li>The Original vault keeps your original files safe.</li>
        </ul>
        <p>
          <strong>Cost:</strong> free to organize on this computer; space in the Corvane cloud comes
          with your plan.
        </p>
        <p>
          <strong>Disk space:</strong> needs room for your photos, plus about 5 % for previews.
        </p>
        <button type="button" class="primary" onClick={() => void shell.activateMediaManager()}>
          Start using Media Manager
        </button>
      </section>
    );
  }
  if (fast) {
    return (
      <section class="panel" tabIndex={-1}>
        <h1>Starting Media Manager…</h1>
        <p class="hint">It opens by itself as soon as it's up.</p>
      </section>
    );
  }
  if (engine.problem === "agent_running") {
    return (
      <section class="panel" tabIndex={-1}>
        <h1>The Agent is running on this computer</h1>
        <p>
          Media Manager in this app uses the same photo archive as the separate Agent, so only one
          of them can run at a time. Quit the Agent: right-click its icon in the taskbar's
          notification area and choose Quit. Then try again.
        </p>
        <button type="button" class="primary" onClick={() => void shell.startEngine()}>
          Try again
        </button>
      </section>
    );
  }
  if (engine.problem === "missing") {
    return (
      <section class="panel" tabIndex={-1}>
        <h1>Media Manager isn't included</h1>
        <p>This version of the app comes without Media Manager.</p>
      </section>
    );
  }
  const failed =
    typeof engine.problem === "object" && engine.problem ? engine.problem.failed : null;
  return (
    <section class="panel" tabIndex={-1}>
      <h1>Media Manager isn't running</h1>
      <p>Media Manager keeps your photo and video archive on this computer.</p>
      {failed !== null && (
        <p class="error" role="alert">
          {String(failed)}
        </p>
      )}
      <button type="button" class="primary" onClick={() => void shell.startEngine()}>
        Start Media Manager
      </button>
    </section>
  );
}

// A pressed button that the next render removes ("Start using Media Manager" becomes
// "Starting…") would drop the keyboard focus to the document; it goes to the panel instead.
// Used by the content area, whose layout effect runs after every render of the panels.
export function useFocusKeptInPanels() {
  const pressed = useRef<{ button: HTMLElement; panel: HTMLElement | null } | null>(null);
  const area = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const last = pressed.current;
    if (!last || last.button.isConnected) return;
    pressed.current = null;
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    // The panel that held the button, when it stays (its content changed), else the first.
    const panel = last.panel?.isConnected
      ? last.panel
      : (area.current?.querySelector<HTMLElement>(".panel") ?? area.current);
    panel?.focus();
  });
  const onClick = (event: MouseEvent) => {
    const button = (event.target as Element | null)?.closest?.("button");
    if (button) pressed.current = { button, panel: button.closest<HTMLElement>(".panel") };
  };
  return { area, onClick };
}

export function Panels({ shell, state }: { shell: Shell; state: ShellState }) {
  const { status } = state;
  const signedIn = isSignedIn(status);
  return (
    <>
      {(status === null || status.checking) && (
        <section class="panel" tabIndex={-1}>
          <p class="hint">Opening Corvane…</p>
        </section>
      )}
      {status?.signing_out && (
        <section class="panel" tabIndex={-1}>
          <p class="hint">Signing out…</p>
        </section>
      )}
      {isSignedOut(status) && status?.error && (
        <section class="panel" tabIndex={-1}>
          <h1>Sign in to Corvane</h1>
          <p class="error" role="alert">
            {status.error}
          </p>
          <button type="button" class="primary" onClick={() => void shell.signIn()}>
            Sign in
          </button>
        </section>
      )}
      {signedIn && state.current === null && (
        <section class="panel" tabIndex={-1}>
          <h1>Welcome to Corvane</h1>
          <p>Pick Messaging, Media Viewer or Media Manager from the menu at the top left.</p>
        </section>
      )}
      {mediaPanelsShow(state) && <MediaPanel shell={shell} state={state} />}
      {state.error !== "" && (
        <section class="panel" tabIndex={-1}>
          <p class="error" role="alert">
            {state.error}
          </p>
        </section>
      )}
    </>
  );
}
