import { render } from "preact";
// The shared styles come first: the components' own styles build on them.
import "./styles/palette.css";
import "./styles/base.css";
import "./styles/controls.css";
import { App } from "./app/App";
import { createBridge } from "./bridge/bridge";
import { createWebkitChannel } from "./bridge/channel";
import { revealTabbedControls } from "./lib/focusReveal";

window.kelvanto = createBridge(createWebkitChannel());

// Dropped files reach the page through the shell's drag events; the page
// itself must never navigate to a file dropped on it.
for (const type of ["dragover", "drop"]) {
  window.addEventListener(type, (event) => event.preventDefault());
}

revealTabbedControls();

render(<App />, document.getElementById("root")!);
