// A binary change: images side by side, otherwise what kind of file it is
// and why no text is shown (an LFS pointer, too large, binary).
import { FileWarning, ImageIcon } from "lucide-react";
import type { DiffMedia } from "../../bridge/commands/workspace";
import { t } from "../../texts";

function image(media: DiffMedia, base64: string | undefined, label: string) {
  return (
    <figure className="media-side">
      <figcaption className="muted">{label}</figcaption>
      {base64 ? (
        <img alt={label} src={`data:${media.mediaType ?? "application/octet-stream"};base64,${base64}`} data-testid="media-image" />
      ) : (
        <div className="media-none muted">{t("workspace.noImage")}</div>
      )}
    </figure>
  );
}

export function MediaView({ media }: { media: DiffMedia }) {
  const size = t("workspace.bytes", { count: media.sizeBytes });
  if (media.isLfsPointer) return <Notice text={t("workspace.lfsPointer")} testId="media-lfs" />;
  if (media.tooLarge) return <Notice text={`${t("workspace.tooLarge")} (${size})`} testId="media-too-large" />;
  if (media.isImage && (media.oldBytesBase64 || media.newBytesBase64)) {
    return (
      <div className="media-view" data-testid="media-view">
        <div className="media-pair">
          {image(media, media.oldBytesBase64, t("workspace.imageBefore"))}
          {image(media, media.newBytesBase64, t("workspace.imageAfter"))}
        </div>
        <p className="muted">
          <ImageIcon size={14} aria-hidden />{" "}
          {media.dimensions
            ? t("workspace.imageSize", { width: media.dimensions.width, height: media.dimensions.height, size })
            : size}
        </p>
      </div>
    );
  }
  return <Notice text={`${t("workspace.binary")} (${size})`} testId="media-binary" />;
}

export function Notice({ text, testId }: { text: string; testId?: string }) {
  return (
    <p className="diff-notice" data-testid={testId}>
      <FileWarning size={16} aria-hidden /> {text}
    </p>
  );
}
