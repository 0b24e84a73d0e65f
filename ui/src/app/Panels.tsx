import { isFastPolling } from "./media";
import { isSignedIn, isSignedOut, mediaPanelsShow, type Shell, type ShellState } from "./shell";

function MediaPanel({ shell, state }: { shell: Shell; state: ShellState }) {
  const engine = state.engine;
  if (!engine) return null;
  const fast = isFastPolling(state.pending, engine);

  if (!engine.activated && !fast) {
    return (
      <section class="panel">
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
      <section class="panel">
        <h1>Starting Media Manager…</h1>
        <p class="hint">It opens by itself as soon as it's up.</p>
      </section>
    );
  }
  if (engine.problem === "agent_running") {
    return (
      <section class="panel">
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
      <section class="panel">
        <h1>Media Manager isn't included</h1>
        <p>This version of the app comes without Media Manager.</p>
      </section>
    );
  }
  const failed =
    typeof engine.problem === "object" && engine.problem ? engine.problem.failed : null;
  return (
    <section class="panel">
      <h1>Media Manager isn't running</h1>
      <p>Media Manager keeps your photo and video archive on this computer.</p>
      {failed !== null && <p class="error">{String(failed)}</p>}
      <button type="button" class="primary" onClick={() => void shell.startEngine()}>
        Start Media Manager
      </button>
    </section>
  );
}

export function Panels({ shell, state }: { shell: Shell; state: ShellState }) {
  const { status } = state;
  const signedIn = isSignedIn(status);
  return (
    <>
      {(status === null || status.checking) && (
        <section class="panel">
          <p class="hint">Opening Corvane…</p>
        </section>
      )}
      {status?.signing_out && (
        <section class="panel">
          <p class="hint">Signing out…</p>
        </section>
      )}
      {isSignedOut(status) && status?.error && (
        <section class="panel">
          <h1>Sign in to Corvane</h1>
          <p class="error">{status.error}</p>
          <button type="button" class="primary" onClick={() => void shell.signIn()}>
            Sign in
          </button>
        </section>
      )}
      {signedIn && state.current === null && (
        <section class="panel">
          <h1>Welcome to Corvane</h1>
          <p>Pick Messaging, Media Viewer or Media Manager from the menu at the top left.</p>
        </section>
      )}
      {mediaPanelsShow(state) && <MediaPanel shell={shell} state={state} />}
      {state.error !== "" && (
        <section class="panel">
          <p class="error">{state.error}</p>
        </section>
      )}
    </>
  );
}
