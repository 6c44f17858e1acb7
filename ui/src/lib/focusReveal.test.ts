import { fireEvent } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { revealTabbedControls } from "./focusReveal";

describe("revealTabbedControls", () => {
  let stop: () => void;
  let field: HTMLInputElement;
  let button: HTMLButtonElement;
  let reveal: ReturnType<typeof vi.fn>;
  const original = Element.prototype.scrollIntoView;

  beforeEach(() => {
    document.body.innerHTML = `<button type="button">原文件夹</button><input type="text" aria-label="文件名后缀" />`;
    button = document.querySelector("button")!;
    field = document.querySelector("input")!;
    reveal = vi.fn();
    Element.prototype.scrollIntoView = reveal as unknown as Element["scrollIntoView"];
    stop = revealTabbedControls();
  });

  afterEach(() => {
    stop();
    Element.prototype.scrollIntoView = original;
    document.body.innerHTML = "";
  });

  it("brings a control reached with Tab whole into view, and leaves a click's focus where it is", () => {
    fireEvent.keyDown(button, { key: "Tab" });
    field.focus();
    fireEvent.keyUp(field, { key: "Tab" });
    expect(reveal.mock.contexts).toEqual([field]);
    expect(reveal.mock.calls).toEqual([[{ block: "nearest", inline: "nearest" }]]);

    button.focus();
    fireEvent.keyDown(button, { key: "a" });
    field.focus();
    expect(reveal).toHaveBeenCalledTimes(1);
  });
});
