import { useEffect, useRef, useState } from "preact/hooks";
import { cachedThumbnail, requestThumbnail, thumbnailShown } from "../lib/thumbnails";
import "./Thumb.css";

const VIEWPORT_MARGIN = "160px";

function letterOf(name: string): string {
  const first = Array.from(name)[0];
  return first ? first.toUpperCase() : "?";
}

export function Thumb({ path, name, supported }: { path: string; name: string; supported: boolean }) {
  const [image, setImage] = useState(() => (supported && cachedThumbnail(path)) || "");
  const [visible, setVisible] = useState(() => image !== "");
  const [failed, setFailed] = useState(false);
  const cell = useRef<HTMLDivElement>(null);

  // Ask for the preview only once the cell comes near the viewport, and tell the queue while it
  // is there until the picture has come, so that the rows in view are served first.
  useEffect(() => {
    if (!supported || image) return;
    const node = cell.current;
    if (!node || typeof IntersectionObserver !== "function") {
      setVisible(true);
      return;
    }
    let inView = false;
    const observer = new IntersectionObserver(
      (records) => {
        const now = records[records.length - 1].isIntersecting;
        if (now === inView) return;
        inView = now;
        thumbnailShown(path, now);
        if (now) setVisible(true);
      },
      { rootMargin: VIEWPORT_MARGIN },
    );
    observer.observe(node);
    return () => {
      observer.disconnect();
      if (inView) thumbnailShown(path, false);
    };
  }, [supported, image, path]);

  useEffect(() => {
    if (!visible || !supported || image || failed) return;
    let current = true;
    requestThumbnail(path).then((url) => {
      if (!current) return;
      if (url) setImage(url);
      else setFailed(true);
    });
    return () => {
      current = false;
    };
  }, [visible, supported, image, failed, path]);

  let content = null;
  if (image) content = <img src={image} alt="" draggable={false} />;
  else if (failed || !supported) content = <span class="thumb-letter">{letterOf(name)}</span>;
  else if (visible) content = <span class="spinner thumb-spinner" aria-hidden="true" />;

  return (
    <div class="thumb" ref={cell}>
      {content}
    </div>
  );
}
