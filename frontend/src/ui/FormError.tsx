/** The failure text under a form's fields; nothing when there is none. */
export function FormError({ message }: { message: string | null }) {
  if (!message) return null;
  return (
    <p className="m-0 mt-2 text-meta text-negative [overflow-wrap:anywhere]" data-testid="form-error">
      {message}
    </p>
  );
}
