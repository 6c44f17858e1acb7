/**
 * A control reached with Tab comes whole into view, with the room its focus ring needs
 * (scroll-margin in base.css). WebKit scrolls a text field only as far as its caret, which can
 * leave the field's lower edge and its ring under the edge of the settings panel.
 */
export function revealTabbedControls(target: Window = window): () => void {
  let tabbing = false;
  const onKeyDown = (event: KeyboardEvent) => {
    tabbing = event.key === "Tab";
  };
  const onKeyUp = () => {
    tabbing = false;
  };
  const onFocusIn = (event: FocusEvent) => {
    if (tabbing && event.target instanceof Element) event.target.scrollIntoView({ block: "nearest", inline: "nearest" });
  };
  target.addEventListener("keydown", onKeyDown, true);
  target.addEventListener("keyup", onKeyUp, true);
  target.addEventListener("focusin", onFocusIn);
  return () => {
    target.removeEventListener("keydown", onKeyDown, true);
    target.removeEventListener("keyup", onKeyUp, true);
    target.removeEventListener("focusin", onFocusIn);
  };
}
