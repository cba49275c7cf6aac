// Whether a drop-down menu is open. A press anywhere outside the element
// that holds `ref`, or Escape inside it, closes the menu.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

export function useMenuOpen() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: MouseEvent) => !ref.current?.contains(e.target as Node) && setOpen(false);
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [open]);
  const onKeyDown = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
  return { open, setOpen, ref, onKeyDown };
}
