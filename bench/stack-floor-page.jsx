// The page of the stack's floor (startup.mjs): React alone, rendering a plain
// list of about as many elements as the application's first screen in a new
// home (86), with no style sheet, no component library and no messages to the
// window.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';

function Row({ index }) {
  const [label] = useState(`Repository ${index + 1}`);
  return (
    <li>
      <span>{label}</span>
      <button type="button">Open</button>
    </li>
  );
}

function Page() {
  return (
    <main style={{ color: '#c9ccd1' }}>
      <h1>Workspace</h1>
      <ul>
        {Array.from({ length: 28 }, (_, i) => (
          <Row key={i} index={i} />
        ))}
      </ul>
    </main>
  );
}

createRoot(document.getElementById('root')).render(<Page />);
