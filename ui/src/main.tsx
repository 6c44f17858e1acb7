import { render } from "preact";
import { App } from "./app/App";
import { createBridge } from "./bridge/bridge";
import { createWebkitChannel } from "./bridge/channel";
import "./styles/app.css";

window.kelvanto = createBridge(createWebkitChannel());

// Dropped files reach the page through the shell's drag events; the page
// itself must never navigate to a file dropped on it.
for (const type of ["dragover", "drop"]) {
  window.addEventListener(type, (event) => event.preventDefault());
}

render(<App />, document.getElementById("root")!);
