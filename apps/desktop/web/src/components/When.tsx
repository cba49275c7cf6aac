// A moment as the rest of the program shows it: relative and local ("3 min
// ago", a date when older), the full local time on hover.
import { relativeTime } from "../texts/daily";
import { localTime } from "../texts/format";

export function When({ at, className }: { at: string | null | undefined; className?: string }) {
  if (!at) return null;
  return (
    <time dateTime={at} title={localTime(at)} className={className}>
      {relativeTime(at) || localTime(at)}
    </time>
  );
}

