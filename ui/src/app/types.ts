// The answers and payloads of the native side, as the page reads them.

export interface Account {
  id: string | null;
  email: string | null;
  name: string | null;
}

export interface AuthStatus {
  signed_in: boolean;
  checking: boolean;
  signing_out: boolean;
  offline: boolean;
  account: Account | null;
  error: string | null;
}

export interface Settings {
  language?: string | null;
  theme?: string | null;
  zoom?: Record<string, number>;
  media_manager?: boolean;
}

export type EngineProblem = null | "missing" | "agent_running" | { failed: string };

export interface EngineStatus {
  activated: boolean;
  running: boolean;
  starting: boolean;
  total: number | null;
  owner: string | null;
  problem: EngineProblem;
}
