import type { ReactNode } from "react";
import { VirtualList } from "../VirtualList";

// A plan may touch tens of thousands of files: the list draws what is in view.
// A list of exact Git command lines marks each as one (`commands`): those
// are the place where full ids and ref names belong.
export function List({ title, items, testId, commands }: { title: string; items: ReactNode[]; testId?: string; commands?: boolean }) {
  if (items.length === 0) return null;
  return (
    <section data-testid={testId}>
      <h3>
        {title} <span className="muted">({items.length})</span>
      </h3>
      <VirtualList
        items={items.map((text, index) => ({ text, index }))}
        rowHeight={22}
        getKey={(item) => String(item.index)}
        label={title}
        maxVisibleRows={10}
        renderRow={(item) =>
          commands ? (
            <code className="mono preview-item" data-command-line>
              {item.text}
            </code>
          ) : (
            <span className="mono preview-item">{item.text}</span>
          )
        }
      />
    </section>
  );
}
