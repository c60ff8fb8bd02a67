const SIZES = { '1': 12, '2': 16, '3': 20 } as const;

export interface SpinnerProps {
  size?: keyof typeof SIZES;
  className?: string;
}

/** A turning arc over a faint circle; pulses instead when motion is reduced. */
export function Spinner({ size = '2', className }: SpinnerProps) {
  const px = SIZES[size];
  return (
    <svg
      role="status"
      aria-label="Loading"
      width={px}
      height={px}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      className={`spinner flex-none text-ink-muted${className ? ` ${className}` : ''}`}
    >
      <circle cx="8" cy="8" r="6.25" opacity={0.2} />
      {/* A quarter arc from three o'clock to twelve. */}
      <path d="M14.25 8A6.25 6.25 0 0 0 8 1.75" />
    </svg>
  );
}
