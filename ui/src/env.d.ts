/// <reference types="vite/client" />
import type { HTMLAttributes, Ref } from "preact";
import type { CorvaneBar } from "./bar/corvane-bar";

interface ImportMetaEnv {
  readonly VITE_CORVANE_ACCOUNT_BASE?: string;
}

declare module "preact" {
  namespace JSX {
    interface IntrinsicElements {
      "corvane-bar": HTMLAttributes<CorvaneBar> & { ref?: Ref<CorvaneBar> };
    }
  }
}
