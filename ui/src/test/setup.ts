import { cleanup } from "@testing-library/preact";
import { afterEach, beforeEach } from "vitest";
import { resetThumbnails } from "../lib/thumbnails";
import { installFakeIntersectionObserver, installFakeMatchMedia } from "./fakeDom";

beforeEach(() => {
  installFakeIntersectionObserver();
  installFakeMatchMedia();
  resetThumbnails();
  document.documentElement.setAttribute("data-theme", "light");
  document.documentElement.setAttribute("data-palette", "pink");
});

afterEach(() => {
  cleanup();
});
