import { forwardRef, type ButtonHTMLAttributes } from "react";
import { mergeClasses } from "../lib/mergeClasses";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";
export type ButtonSize = "sm" | "md" | "lg" | "icon";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

// Text on a filled accent or crit ground takes the surface colour: white in the light theme, the
// dark surface in the dark one, whose light accent and crit would not carry white text.
const VARIANTS: Record<ButtonVariant, string> = {
  primary: "bg-accent text-surface shadow-sm hover:bg-accent-hover",
  secondary: "bg-surface border border-border-strong text-primary hover:bg-elevated",
  ghost: "bg-transparent text-secondary hover:bg-elevated hover:text-primary",
  danger: "bg-status-crit text-surface shadow-sm hover:opacity-90",
};

const SIZES: Record<ButtonSize, string> = {
  sm: "h-7 px-2.5 text-caption gap-1.5",
  md: "h-8 px-3 text-body gap-2",
  lg: "h-9 px-4 text-section-title gap-2.5",
  icon: "h-8 w-8 p-0",
};

// The page's one button: a caller's class wins over a built-in one of the same group.
export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "secondary", size = "md", className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={mergeClasses(
        "inline-flex select-none items-center justify-center rounded font-medium transition-colors",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent",
        "disabled:pointer-events-none disabled:opacity-40",
        VARIANTS[variant],
        SIZES[size],
        className,
      )}
      {...rest}
    />
  );
});
Button.displayName = "Button";
