import { forwardRef, type ButtonHTMLAttributes } from 'react';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
}

const BASE =
  'inline-flex h-8 items-center justify-center gap-1.5 rounded-[6px] text-[12px] font-semibold leading-none ' +
  'whitespace-nowrap transition-colors cursor-pointer select-none ' +
  'disabled:opacity-50 disabled:cursor-default ' +
  'focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-brand-400 ' +
  'pointer-coarse:h-11';

const VARIANTS: Record<ButtonVariant, string> = {
  primary: 'px-3 bg-brand-500 text-white enabled:hover:bg-brand-400',
  secondary:
    'px-3 border border-white/10 text-gray-200 enabled:hover:bg-white/5 enabled:hover:border-white/20',
  ghost: 'px-2 text-gray-400 enabled:hover:text-white enabled:hover:bg-white/6',
  danger: 'px-3 border border-red-400/30 text-red-300 enabled:hover:bg-red-400/10 enabled:hover:border-red-400/50',
};

/** A button of type "button" unless told otherwise, so it never submits a form by accident. */
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', className, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={`${BASE} ${VARIANTS[variant]}${className ? ` ${className}` : ''}`}
      {...rest}
    />
  );
});

/** A text-only button that reads like a link. */
export const LinkButton = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement>>(function LinkButton(
  { className, type = 'button', ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={
        'cursor-pointer border-0 bg-transparent p-0 text-accent-soft underline-offset-2 hover:underline ' +
        'disabled:cursor-default disabled:opacity-50 focus-visible:outline-2 focus-visible:outline-brand-400' +
        (className ? ` ${className}` : '')
      }
      {...rest}
    />
  );
});
