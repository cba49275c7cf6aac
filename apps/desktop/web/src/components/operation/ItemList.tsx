import { VirtualList } from "../VirtualList";

// A plan may touch tens of thousands of files: the list draws what is in view.
export function List({ title, items, testId }: { title: string; items: string[]; testId?: string }) {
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
        renderRow={(item) => <span className="mono preview-item">{item.text}</span>}
      />
    </section>
  );
}
